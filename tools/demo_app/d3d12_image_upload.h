// How the demo's CPU pictures reach Direct3D 12 swapchain images, one source
// file per platform: on Windows through an upload heap and a copy on the
// application's queue; on the stand-in, which renders nothing in Direct3D 12
// and has no upload heap, through its control interface.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace kestrovix_demo {

class D3D12ImageUpload {
public:
    virtual ~D3D12ImageUpload() = default;
    // Puts packed rows of 4-byte pixels, the image's size, into the image
    // (in the render-target state before and after); false on failure.
    virtual bool Upload(ID3D12Resource* image, const std::vector<std::byte>& pixels) = 0;
};

// For images of the description; null, with `error` set, on failure.
std::unique_ptr<D3D12ImageUpload> CreateD3D12ImageUpload(ID3D12Device* device, ID3D12CommandQueue* queue,
                                                         const D3D12_RESOURCE_DESC& imageDesc, std::string& error);

}  // namespace kestrovix_demo
