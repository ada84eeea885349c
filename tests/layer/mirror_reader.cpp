// A consumer in a process of its own: opens the shared block by name and the
// mirror texture by the handle published there, on a device of its own, and
// writes what it reads to stdout: "width height format bytesPerPixel", a
// line break, then the pixel bytes, rows packed.
#include <cstdint>
#include <cstdio>

#include "mirror/mirror_block.h"
#include "platform_api.h"
#include "standin/d3d11_control.h"

using layer_Kestrovix::MirrorBlock;
using Microsoft::WRL::ComPtr;

int main() {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(MirrorBlock),
                                        layer_Kestrovix::MirrorBlockName);
    if (mapping == nullptr) {
        std::fprintf(stderr, "mirror_reader: no shared block\n");
        return 1;
    }
    auto* block = static_cast<MirrorBlock*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(MirrorBlock)));
    const std::uint64_t handle = block != nullptr ? block->mirrorTextureHandle : 0;

    int status = 1;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<ID3D11Texture2D> texture;
    if (handle == 0) {
        std::fprintf(stderr, "mirror_reader: no mirror texture published\n");
    } else if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                        device.GetAddressOf(), nullptr, context.GetAddressOf()))) {
        std::fprintf(stderr, "mirror_reader: no device\n");
    } else if (FAILED(device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)),
                                                 IID_PPV_ARGS(texture.GetAddressOf())))) {
        std::fprintf(stderr, "mirror_reader: handle 0x%llx does not open\n", static_cast<unsigned long long>(handle));
    } else {
        const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(texture.Get());
        std::printf("%u %u %d %u\n", pixels.width, pixels.height, static_cast<int>(pixels.format),
                    pixels.bytesPerPixel);
        std::fwrite(pixels.bytes.data(), 1, pixels.bytes.size(), stdout);
        status = 0;
    }

    texture.Reset();
    context.Reset();
    device.Reset();
    if (block != nullptr) {
        UnmapViewOfFile(block);
    }
    CloseHandle(mapping);
    return status;
}
