#include "support/mirror_consumer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace kestrovix_test {

using Microsoft::WRL::ComPtr;
using layer_Kestrovix::MirrorBlock;

MirrorConsumer::MirrorConsumer() {
    _mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(MirrorBlock),
                                  layer_Kestrovix::MirrorBlockName);
    EXPECT_NE(_mapping, nullptr);
    if (_mapping != nullptr) {
        _block = static_cast<MirrorBlock*>(MapViewOfFile(_mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(MirrorBlock)));
    }
    EXPECT_NE(_block, nullptr);
}

MirrorConsumer::~MirrorConsumer() {
    if (_block != nullptr) {
        UnmapViewOfFile(const_cast<MirrorBlock*>(_block));
    }
    if (_mapping != nullptr) {
        CloseHandle(_mapping);
    }
}

void MirrorConsumer::Beat() { _block->heartbeat = _block->heartbeat + 1; }

std::uint64_t MirrorConsumer::MirrorTextureHandle() const { return _block->mirrorTextureHandle; }

void MirrorConsumer::OverwriteHandleField(std::uint64_t value) { _block->mirrorTextureHandle = value; }

std::uint32_t MirrorConsumer::Reserved() const { return _block->reserved; }

void MirrorConsumer::WriteReserved(std::uint32_t value) { _block->reserved = value; }

ComPtr<ID3D11Texture2D> MirrorConsumer::OpenMirrorTexture() {
    const std::uint64_t handle = MirrorTextureHandle();
    if (handle == 0) {
        return nullptr;
    }
    if (!_device) {
        ComPtr<ID3D11DeviceContext> context;
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    _device.GetAddressOf(), nullptr, context.GetAddressOf()),
                  S_OK);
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
    if (std::fscanf(reader, "%u %u %d %u", &width, &height, &format, &bytesPerPixel) == 4 &&
        std::fgetc(reader) == '\n') {
        pixels.width = width;
        pixels.height = height;
        pixels.format = static_cast<DXGI_FORMAT>(format);
        pixels.bytesPerPixel = bytesPerPixel;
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
    std::memcpy(&pixel, &pixels.bytes[(std::size_t{y} * pixels.width + x) * 4], sizeof(pixel));
    return pixel;
}

}  // namespace kestrovix_test
