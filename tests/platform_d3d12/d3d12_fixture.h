// A device and a direct queue, and textures with known pixels; every test
// ends with no Direct3D 12 object and no handle left.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "standin/d3d12_control.h"
#include "standin/kernel_control.h"

namespace d3d12_test {

using Microsoft::WRL::ComPtr;

// The copy texture as the layer describes it.
inline D3D12_RESOURCE_DESC TextureDesc(UINT width, UINT height, DXGI_FORMAT format) {
    // Zeroing leaves Alignment at 0, which lets Direct3D choose it.
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = width;
    desc.Height = height;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    // The render target flag is also what permits the clear value that MakeTexture passes.
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
    return desc;
}

// A default heap must leave page property and memory pool unknown. Node masks of 0 mean a single
// adapter.
inline D3D12_HEAP_PROPERTIES DefaultHeap() {
    return D3D12_HEAP_PROPERTIES{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                                 0, 0};
}

inline D3D12_CLEAR_VALUE ClearValue(DXGI_FORMAT format) {
    D3D12_CLEAR_VALUE clear{};
    clear.Format = format;
    return clear;
}

// Bytes that differ from pixel to pixel and from seed to seed.
inline std::vector<std::byte> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::byte> bytes(size);
    // The factor 7 is odd, so a byte value recurs only after 256 bytes. Seed 1 starts 32, 39, 46
    // and seed 2 starts at 63.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + seed * 31 + 1) & 0xff);
    return bytes;
}

class D3D12Test : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&_device)), S_OK);
        D3D12_COMMAND_QUEUE_DESC queueDesc{D3D12_COMMAND_LIST_TYPE_DIRECT, D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                                           D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
        ASSERT_EQ(_device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&_queue)), S_OK);
    }

    // A derived fixture must release its own objects and handles before calling this, since the
    // counts below have to be zero. Locals of the test body are already gone.
    void TearDown() override {
        _queue.Reset();
        _device.Reset();
        EXPECT_EQ(standin::d3d12::LiveObjectCount(), 0u);
        EXPECT_EQ(standin::kernel::OpenHandleCount(), 0u);
    }

    ComPtr<ID3D12Resource> MakeTexture(UINT width, UINT height, DXGI_FORMAT format,
                                       D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE) {
        D3D12_HEAP_PROPERTIES heap = DefaultHeap();
        D3D12_RESOURCE_DESC desc = TextureDesc(width, height, format);
        D3D12_CLEAR_VALUE clear = ClearValue(format);
        ComPtr<ID3D12Resource> texture;
        // Fatal assertions need a void function, so a failure is recorded here and the caller
        // receives a null texture.
        EXPECT_EQ(_device->CreateCommittedResource(&heap, heapFlags, &desc, D3D12_RESOURCE_STATE_COMMON, &clear,
                                                   IID_PPV_ARGS(&texture)),
                  S_OK);
        return texture;
    }

    // Takes tightly packed rows, width times height pixels in total.
    ComPtr<ID3D12Resource> MakeTextureWith(const std::vector<std::byte>& pixels, UINT width, UINT height,
                                           DXGI_FORMAT format) {
        ComPtr<ID3D12Resource> texture = MakeTexture(width, height, format);
        EXPECT_TRUE(standin::d3d12::WriteResourcePixels(texture.Get(), pixels));
        return texture;
    }

    ComPtr<ID3D12Device> _device;
    ComPtr<ID3D12CommandQueue> _queue;
};

}  // namespace d3d12_test
