// Direct pixel access and queue control for tests and tools.
#include <cstring>

#include "d3d12_objects.h"

namespace standin::d3d12 {

ResourcePixels ReadResourcePixels(ID3D12Resource* resource) {
    auto* own = dynamic_cast<Resource*>(resource);
    // A null or foreign resource yields an empty result with zero sizes, not an error.
    if (own == nullptr) return ResourcePixels{0, 0, DXGI_FORMAT_UNKNOWN, 0, {}};
    TextureStorage& storage = *own->Storage();
    // Widened before the multiplication so that it is not done in 32 bits. The result's rows are
    // packed: 3 pixels of 4 bytes take 12 bytes each, even where the storage's row pitch is
    // larger.
    const std::size_t rowBytes = static_cast<std::size_t>(storage.Width()) * storage.BytesPerPixel();
    ResourcePixels pixels{storage.Width(), storage.Height(), storage.Format(), storage.BytesPerPixel(),
                          std::vector<std::byte>(rowBytes * storage.Height())};
    for (UINT row = 0; row < storage.Height(); ++row) {
        std::memcpy(pixels.bytes.data() + row * rowBytes,
                    storage.Data() + static_cast<std::size_t>(row) * storage.RowPitch(), rowBytes);
    }
    return pixels;
}

bool WriteResourcePixels(ID3D12Resource* resource, const std::vector<std::byte>& bytes) {
    auto* own = dynamic_cast<Resource*>(resource);
    if (own == nullptr) return false;
    TextureStorage& storage = *own->Storage();
    const std::size_t rowBytes = static_cast<std::size_t>(storage.Width()) * storage.BytesPerPixel();
    // The input must be exactly the packed size, in the layout ReadResourcePixels returns. A
    // mismatch is refused before any row is written.
    if (bytes.size() != rowBytes * storage.Height()) return false;
    for (UINT row = 0; row < storage.Height(); ++row) {
        // The destination advances by the row pitch and the source by the packed row, so padding
        // between stored rows is left untouched.
        std::memcpy(storage.Data() + static_cast<std::size_t>(row) * storage.RowPitch(),
                    bytes.data() + row * rowBytes, rowBytes);
    }
    return true;
}

void HoldQueue(ID3D12CommandQueue* queue) {
    if (auto* own = dynamic_cast<CommandQueue*>(queue)) own->Hold();
}

void ReleaseQueue(ID3D12CommandQueue* queue) {
    if (auto* own = dynamic_cast<CommandQueue*>(queue)) own->ReleaseHold();
}

bool WaitForQueueIdle(ID3D12CommandQueue* queue) {
    auto* own = dynamic_cast<CommandQueue*>(queue);
    // A null or foreign queue has nothing to wait for here and counts as idle.
    return own == nullptr || own->WaitForIdle();
}

}  // namespace standin::d3d12
