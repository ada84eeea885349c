// How the demo's CPU pictures reach Direct3D 12 swapchain images, one source
// file per platform: on Windows through an upload heap and a copy on the
// application's queue, or, into a multisampled image, which no copy from a
// buffer fills, clears of rectangles of a render-target view; on the
// stand-in, which renders nothing in Direct3D 12 and has no upload heap,
// through its control interface.
#pragma once

#include <memory>
#include <string>

#include "graphics.h"
#include "platform.h"

namespace kestrovix_demo {

class D3D12ImageUpload {
public:
    virtual ~D3D12ImageUpload() = default;
    // Puts the picture of every subresource into the image (in the
    // render-target state before and after); false on failure.
    virtual bool Upload(ID3D12Resource* image, SwapchainImages& pictures) = 0;
};

// For images of the description and shape; null, with `error` set, on failure.
std::unique_ptr<D3D12ImageUpload> CreateD3D12ImageUpload(ID3D12Device* device, ID3D12CommandQueue* queue,
                                                         const D3D12_RESOURCE_DESC& imageDesc,
                                                         const ImageShape& shape, std::string& error);

}  // namespace kestrovix_demo
