/*
 * Plays the consumer's part against the shared block and the mirror texture. Heartbeat and handle
 * go through the consumer's own block class, while the overwriting helpers map the same named
 * memory a second time, as a foreign program would. OpenMirrorTexture turns the published handle
 * into a texture on a device it keeps between calls. ReadMirrorInAnotherProcess gets the picture
 * from a child program over a pipe instead, and PixelAt picks single pixels out of the result.
 */
#include "support/mirror_consumer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "dxgi_adapters.h"
#include "standin/dxgi_control.h"

namespace kestrovix_test {

using Microsoft::WRL::ComPtr;

MirrorConsumer::MirrorConsumer() {
    std::string error;
    EXPECT_TRUE(_block.Open(error)) << error;
}

MirrorConsumer::~MirrorConsumer() = default;

namespace {

// Another program's view of the block, for what it may scribble there.
template <class Access>
void WithOwnView(Access access) {
    // When a mapping of this name already exists, Windows hands back that one, so the view shows
    // the same bytes the layer and the consumer use.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(layer_Kestrovix::MirrorBlock), layer_Kestrovix::MirrorBlockName);
    // A fatal failure returns from this helper without running the callback, so Reserved() then
    // gives 0.
    ASSERT_NE(mapping, nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(layer_Kestrovix::MirrorBlock));
    EXPECT_NE(view, nullptr);
    if (view != nullptr) {
        // Through volatile, the read or write really reaches the shared memory.
        access(*static_cast<volatile layer_Kestrovix::MirrorBlock*>(view));
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
}

}  // namespace

void MirrorConsumer::OverwriteHandleField(std::uint64_t value) {
    WithOwnView([value](volatile layer_Kestrovix::MirrorBlock& block) { block.mirrorTextureHandle = value; });
}

std::uint32_t MirrorConsumer::Reserved() const {
    std::uint32_t reserved = 0;
    WithOwnView([&reserved](volatile layer_Kestrovix::MirrorBlock& block) { reserved = block.reserved; });
    return reserved;
}

void MirrorConsumer::WriteReserved(std::uint32_t value) {
    WithOwnView([value](volatile layer_Kestrovix::MirrorBlock& block) { block.reserved = value; });
}

void MirrorConsumer::Beat() { _block.Beat(); }

std::uint32_t MirrorConsumer::Heartbeat() const { return _block.Heartbeat(); }

std::uint64_t MirrorConsumer::MirrorTextureHandle() const { return _block.MirrorTextureHandle(); }

ComPtr<ID3D11Texture2D> MirrorConsumer::OpenMirrorTexture() {
    const std::uint64_t handle = MirrorTextureHandle();
    if (handle == 0) {
        return nullptr;
    }
    LUID adapter = standin::kDefaultAdapterLuid;
    kestrovix_consumer::FramesBlock frames;
    if (frames.Open()) {
        adapter = frames.AdapterLuid();
    }
    // A shared handle opens on a device of the adapter that made the texture, so the device is
    // made anew when the adapter changes and reused otherwise.
    if (!_device || !standin::IsSameLuid(adapter, _deviceAdapter)) {
        const ComPtr<IDXGIAdapter1> dxgiAdapter = kestrovix_tools::AdapterByLuid(adapter);
        EXPECT_NE(dxgiAdapter, nullptr) << "the frames block names no adapter DXGI lists";
        ComPtr<ID3D11DeviceContext> context;
        // An explicit adapter requires the UNKNOWN driver type; any other makes the call fail.
        EXPECT_EQ(D3D11CreateDevice(dxgiAdapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                    D3D11_SDK_VERSION, _device.ReleaseAndGetAddressOf(), nullptr,
                                    context.GetAddressOf()),
                  S_OK);
        _deviceAdapter = adapter;
    }
    ComPtr<ID3D11Texture2D> texture;
    _device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)),
                                IID_PPV_ARGS(texture.GetAddressOf()));
    return texture;
}

standin::d3d11::TexturePixels ReadMirrorInAnotherProcess(const std::string& readerProgram) {
    standin::d3d11::TexturePixels pixels{};
    FILE* reader = popen(readerProgram.c_str(), "r");
    EXPECT_NE(reader, nullptr) << readerProgram;
    if (reader == nullptr) {
        return pixels;
    }
    // A header line "width height format bytesPerPixel", then the bytes.
    unsigned width = 0;
    unsigned height = 0;
    int format = 0;
    unsigned bytesPerPixel = 0;
    // The newline is taken with fgetc, since whitespace in the scanf format would also swallow
    // leading pixel bytes such as 0x20.
    if (std::fscanf(reader, "%u %u %d %u", &width, &height, &format, &bytesPerPixel) == 4 &&
        std::fgetc(reader) == '\n') {
        pixels.width = width;
        pixels.height = height;
        pixels.format = static_cast<DXGI_FORMAT>(format);
        pixels.bytesPerPixel = bytesPerPixel;
        // Widened to size_t first, so the product is not cut to 32 bits.
        pixels.bytes.resize(std::size_t{width} * height * bytesPerPixel);
        const std::size_t read = std::fread(pixels.bytes.data(), 1, pixels.bytes.size(), reader);
        EXPECT_EQ(read, pixels.bytes.size()) << "the reader's pixels end early";
    }
    EXPECT_EQ(pclose(reader), 0) << "the reader failed";
    return pixels;
}

Rgba8 PixelAt(const standin::d3d11::TexturePixels& pixels, std::uint32_t x, std::uint32_t y) {
    Rgba8 pixel{};
    if (pixels.bytesPerPixel != 4 || x >= pixels.width || y >= pixels.height) {
        ADD_FAILURE() << "no pixel (" << x << ", " << y << ") in " << pixels.width << "x" << pixels.height;
        return pixel;
    }
    // Rows lie without padding: in a picture 4 wide, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 =
    // 36.
    std::memcpy(&pixel, &pixels.bytes[(std::size_t{y} * pixels.width + x) * 4], sizeof(pixel));
    return pixel;
}

}  // namespace kestrovix_test
