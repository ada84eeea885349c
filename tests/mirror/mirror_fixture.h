// What the mirror tests share: a clean stand-in per test, the debugger
// output as the log's witness, an application-side device that makes
// shareable textures, and a consumer's view of the shared block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mirror/mirror_block.h"
#include "mirror/mirror_surface.h"
#include "mirror/texture_descriptions.h"
#include "platform_api.h"
#include "standin/d3d11_control.h"
#include "standin/kernel_control.h"

namespace kestrovix_test {

using Microsoft::WRL::ComPtr;

inline bool DebugOutputContains(const std::string& text) {
    return standin::kernel::DebugOutput().find(text) != std::string::npos;
}

inline std::string CheckDxLine(const std::string& callText) {
    return "CHECK_DX failed on: " + callText + " DirectX error - see log for details\n";
}

class MirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::d3d11::ResetFailures();
        standin::d3d11::ResetCounters();
        standin::kernel::ClearDebugOutput();
    }
};

// The application's own Direct3D 11 device, as a layer sees it from outside.
class ApplicationDevice {
public:
    ApplicationDevice() {
        const HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                 D3D11_SDK_VERSION, _device.GetAddressOf(), nullptr,
                                                 _context.GetAddressOf());
        EXPECT_TRUE(SUCCEEDED(result));
    }

    // A shareable texture, the kind of copy texture the layer opens.
    ComPtr<ID3D11Texture2D> CreateSharedTexture(UINT width, UINT height, DXGI_FORMAT format) {
        const D3D11_TEXTURE2D_DESC desc = layer_Kestrovix::CopyTextureDescription(width, height, format);
        ComPtr<ID3D11Texture2D> texture;
        EXPECT_TRUE(SUCCEEDED(_device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf())));
        return texture;
    }

    ID3D11Device* Device() const { return _device.Get(); }

private:
    ComPtr<ID3D11Device> _device;
    ComPtr<ID3D11DeviceContext> _context;
};

// RGBA8 pixels in rows, for textures of 8 bits per channel.
inline std::vector<std::uint8_t> SolidRgba8(UINT width, UINT height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                            std::uint8_t a) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t{width} * height * 4);
    for (UINT i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, g, b, a});
    return pixels;
}

// One frame of an opaque black eye of width x height, composed and published
// as after the runtime accepted it: what hands the mirror texture to a consumer.
inline void PublishOpaqueEye(layer_Kestrovix::MirrorSurface& surface, ApplicationDevice& application, UINT width,
                             UINT height) {
    const XrSwapchain swapchain = reinterpret_cast<XrSwapchain>(std::uintptr_t{0xe1e});
    const ComPtr<ID3D11Texture2D> eye = application.CreateSharedTexture(width, height, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_TRUE(surface.ImportTextureD3D11(swapchain, eye.Get()));
    const XrRect2Di whole = {{0, 0}, {static_cast<int32_t>(width), static_cast<int32_t>(height)}};
    surface.EnsureMirrorTextures(width, height, DXGI_FORMAT_R8G8B8A8_UNORM);
    surface.BeginComposition();
    surface.ComposeEyeImage(XrSwapchainSubImage{swapchain, whole, 0}, whole, layer_Kestrovix::LayerBlend::Opaque);
    EXPECT_TRUE(surface.PublishComposition(1, {}));
}

// The consumer's side of the block, opened in this process by name.
class ConsumerBlock {
public:
    ConsumerBlock() {
        _mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(layer_Kestrovix::MirrorBlock), layer_Kestrovix::MirrorBlockName);
        EXPECT_NE(_mapping, nullptr);
        _block = static_cast<layer_Kestrovix::MirrorBlock*>(
            MapViewOfFile(_mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(layer_Kestrovix::MirrorBlock)));
        EXPECT_NE(_block, nullptr);
    }
    ~ConsumerBlock() {
        if (_block != nullptr) UnmapViewOfFile(_block);
        if (_mapping != nullptr) CloseHandle(_mapping);
    }
    ConsumerBlock(const ConsumerBlock&) = delete;
    ConsumerBlock& operator=(const ConsumerBlock&) = delete;

    void SetHeartbeat(std::uint32_t value) { _block->heartbeat = value; }
    std::uint32_t Heartbeat() const { return _block->heartbeat; }
    std::uint64_t MirrorTextureHandle() const { return _block->mirrorTextureHandle; }
    void SetMirrorTextureHandle(std::uint64_t value) { _block->mirrorTextureHandle = value; }

private:
    HANDLE _mapping = nullptr;
    layer_Kestrovix::MirrorBlock* _block = nullptr;
};

}  // namespace kestrovix_test
