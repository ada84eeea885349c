// Direct pixel access and queue control for tests and tools.
#include <cstring>

#include "d3d12_objects.h"

namespace standin::d3d12 {

// Returns the pixels tightly packed, without the row padding of the storage. A foreign resource or
// an index out of range gives an empty result with DXGI_FORMAT_UNKNOWN.
ResourcePixels ReadResourcePixels(ID3D12Resource* resource, UINT subresource) {
    auto* own = dynamic_cast<Resource*>(resource);
    if (own == nullptr || subresource >= own->SubresourceCount()) return ResourcePixels{0, 0, DXGI_FORMAT_UNKNOWN, 0, {}};
    TextureStorage& storage = own->Plane(subresource);
    const std::size_t rowBytes = static_cast<std::size_t>(storage.Width()) * storage.BytesPerPixel();
    ResourcePixels pixels{storage.Width(), storage.Height(), storage.Format(), storage.BytesPerPixel(),
                          std::vector<std::byte>(rowBytes * storage.Height())};
    // Copies go row by row because RowPitch may exceed the bytes of a row. With 3 pixels of 4
    // bytes, row 2 lands at byte 24 of the result but is read from twice RowPitch.
    for (UINT row = 0; row < storage.Height(); ++row) {
        std::memcpy(pixels.bytes.data() + row * rowBytes,
                    storage.Data() + static_cast<std::size_t>(row) * storage.RowPitch(), rowBytes);
    }
    return pixels;
}

// Takes tightly packed rows, as ReadResourcePixels returns them, and writes them to one sample or,
// with kAllSamples, the same pixels to each.
bool WriteResourcePixels(ID3D12Resource* resource, const std::vector<std::byte>& bytes, UINT subresource,
                         UINT sample) {
    auto* own = dynamic_cast<Resource*>(resource);
    if (own == nullptr || subresource >= own->SubresourceCount() ||
        (sample != kAllSamples && sample >= own->SampleCount())) {
        return false;
    }
    // The samples form a half-open range: sample 2 gives 2 to 3, and kAllSamples gives 0 to
    // SampleCount.
    const UINT firstSample = sample == kAllSamples ? 0 : sample;
    const UINT endSample = sample == kAllSamples ? own->SampleCount() : sample + 1;
    for (UINT written = firstSample; written < endSample; ++written) {
        TextureStorage& storage = own->Plane(subresource, written);
        const std::size_t rowBytes = static_cast<std::size_t>(storage.Width()) * storage.BytesPerPixel();
        // All samples of a subresource are created with the same extent, so a wrong size is found
        // at the first plane, before anything is written.
        if (bytes.size() != rowBytes * storage.Height()) return false;
        for (UINT row = 0; row < storage.Height(); ++row) {
            std::memcpy(storage.Data() + static_cast<std::size_t>(row) * storage.RowPitch(),
                        bytes.data() + row * rowBytes, rowBytes);
        }
    }
    return true;
}

// COMMON is also the answer for a foreign resource or a bad index, so it does not prove that the
// subresource exists.
D3D12_RESOURCE_STATES ResourceState(ID3D12Resource* resource, UINT subresource) {
    auto* own = dynamic_cast<Resource*>(resource);
    if (own == nullptr || subresource >= own->SubresourceCount()) return D3D12_RESOURCE_STATE_COMMON;
    return own->State(subresource);
}

void HoldQueue(ID3D12CommandQueue* queue) {
    if (auto* own = dynamic_cast<CommandQueue*>(queue)) own->Hold();
}

void ReleaseQueue(ID3D12CommandQueue* queue) {
    if (auto* own = dynamic_cast<CommandQueue*>(queue)) own->ReleaseHold();
}

// A queue that is not of this implementation, or null, counts as idle; otherwise the result is
// that of WaitForIdle.
bool WaitForQueueIdle(ID3D12CommandQueue* queue) {
    auto* own = dynamic_cast<CommandQueue*>(queue);
    return own == nullptr || own->WaitForIdle();
}

}  // namespace standin::d3d12
