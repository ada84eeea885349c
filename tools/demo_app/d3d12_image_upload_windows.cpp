// Windows: the picture goes into a persistently mapped buffer in an upload
// heap, laid out as the device's copyable footprint of the image, and a copy
// on the application's queue moves it into the image. The demo waits for
// each copy, so one buffer serves every image of the swapchain.
#include <cstring>

#include "d3d12_image_upload.h"

namespace kestrovix_demo {

namespace {

using Microsoft::WRL::ComPtr;

// Copies of a few megabytes; a queue that takes longer has hung.
constexpr DWORD kCopyTimeoutMilliseconds = 5000;

// The states must be the ones the image is really in at that point of the command list; Upload
// uses this in pairs, there and back.
D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* image, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = image;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

// Create must succeed once before Upload is called. One buffer, one allocator and one command list
// serve every picture, which works because a successful Upload returns only after the GPU has
// passed the fence.
class UploadHeapImageUpload final : public D3D12ImageUpload {
public:
    ~UploadHeapImageUpload() override {
        // The event is a plain handle that no ComPtr releases. The buffer needs no Unmap, as its
        // release ends the mapping.
        if (_copied != nullptr) CloseHandle(_copied);
    }

    bool Create(ID3D12Device* device, ID3D12CommandQueue* queue, const D3D12_RESOURCE_DESC& imageDesc,
                std::string& error) {
        _queue = queue;
        // Assumes 4-byte pixels, as the interface promises; the format is not checked.
        _rowBytes = static_cast<std::size_t>(imageDesc.Width) * 4;
        UINT64 totalBytes = 0;
        // Asks the device how subresource 0 must lie in a buffer. Direct3D 12 aligns rows to 256
        // bytes, so an image 100 pixels wide has 400 bytes of pixels per row but a RowPitch of
        // 512. The total sizes the buffer below.
        device->GetCopyableFootprints(&imageDesc, 0, 1, 0, &_footprint, &_rowCount, nullptr, &totalBytes);

        const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                            D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
        D3D12_RESOURCE_DESC bufferDesc = {};
        bufferDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        bufferDesc.Width = totalBytes;
        bufferDesc.Height = 1;
        bufferDesc.DepthOrArraySize = 1;
        bufferDesc.MipLevels = 1;
        bufferDesc.Format = DXGI_FORMAT_UNKNOWN;
        bufferDesc.SampleDesc = {1, 0};
        bufferDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        // Direct3D 12 requires resources in an upload heap to start in the GENERIC_READ state and
        // to stay there, so the buffer never needs a barrier.
        if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                   IID_PPV_ARGS(&_buffer)))) {
            error = "CreateCommittedResource of the upload buffer failed";
            return false;
        }
        // Never read by the CPU.
        const D3D12_RANGE noRead = {0, 0};
        void* mapped = nullptr;
        if (FAILED(_buffer->Map(0, &noRead, &mapped))) {
            error = "Map of the upload buffer failed";
            return false;
        }
        _mapped = static_cast<std::byte*>(mapped);
        // A new command list is already recording. It is closed at once because Upload begins with
        // a Reset, which needs a closed list.
        if (FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&_allocator))) ||
            FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, _allocator.Get(), nullptr,
                                             IID_PPV_ARGS(&_list))) ||
            FAILED(_list->Close()) || FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&_fence)))) {
            error = "creating the upload's command list or fence failed";
            return false;
        }
        // Auto-reset and initially unsignalled: a wait that succeeds clears the event for the next
        // upload.
        _copied = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (_copied == nullptr) {
            error = "CreateEvent failed";
            return false;
        }
        return true;
    }

    bool Upload(ID3D12Resource* image, const std::vector<std::byte>& pixels) override {
        // The copies below trust these sizes, so a picture of any other size is refused before
        // memory is touched.
        if (pixels.size() != _rowBytes * _rowCount) return false;
        for (UINT row = 0; row < _rowCount; ++row) {
            // The source rows are packed while the destination rows are RowPitch apart. With
            // 400-byte rows and a pitch of 512, row 2 is read at 800 and written at 1024 past the
            // footprint's offset.
            std::memcpy(_mapped + _footprint.Offset + static_cast<std::size_t>(row) * _footprint.Footprint.RowPitch,
                        pixels.data() + row * _rowBytes, _rowBytes);
        }
        // The allocator may be reset only when the GPU has finished the commands recorded from it,
        // which the wait at the end of the previous upload ensures.
        if (FAILED(_allocator->Reset()) || FAILED(_list->Reset(_allocator.Get(), nullptr))) return false;
        const D3D12_RESOURCE_BARRIER toCopy =
            Transition(image, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_DEST);
        _list->ResourceBarrier(1, &toCopy);
        D3D12_TEXTURE_COPY_LOCATION destination = {};
        destination.pResource = image;
        destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        destination.SubresourceIndex = 0;
        D3D12_TEXTURE_COPY_LOCATION source = {};
        source.pResource = _buffer.Get();
        source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        source.PlacedFootprint = _footprint;
        // With no source box the whole footprint is copied, to the top left corner of subresource
        // 0.
        _list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
        const D3D12_RESOURCE_BARRIER back =
            Transition(image, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
        // Gives the image back in the state in which the caller handed it over.
        _list->ResourceBarrier(1, &back);
        if (FAILED(_list->Close())) return false;
        ID3D12CommandList* const lists[] = {_list.Get()};
        _queue->ExecuteCommandLists(1, lists);
        // The fence starts at 0 and the first upload signals 1. Each upload needs a higher value
        // than the last, or the check below would find it already reached.
        ++_fenceValue;
        // The signal is queued behind the copy, so reaching the value means that the copy is done.
        if (FAILED(_queue->Signal(_fence.Get(), _fenceValue))) return false;
        // A copy that has already finished needs no event.
        if (_fence->GetCompletedValue() >= _fenceValue) return true;
        return SUCCEEDED(_fence->SetEventOnCompletion(_fenceValue, _copied)) &&
               WaitForSingleObject(_copied, kCopyTimeoutMilliseconds) == WAIT_OBJECT_0;
    }

private:
    // Holds a reference, so the queue outlives the uploads made through it.
    ComPtr<ID3D12CommandQueue> _queue;
    ComPtr<ID3D12Resource> _buffer;
    // Points into _buffer and is valid as long as the buffer is. Upload only writes through it;
    // reading from an upload heap is slow.
    std::byte* _mapped = nullptr;
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT _footprint = {};
    UINT _rowCount = 0;
    // Bytes of pixels in a row without padding, unlike the footprint's RowPitch.
    std::size_t _rowBytes = 0;
    ComPtr<ID3D12CommandAllocator> _allocator;
    ComPtr<ID3D12GraphicsCommandList> _list;
    ComPtr<ID3D12Fence> _fence;
    UINT64 _fenceValue = 0;
    HANDLE _copied = nullptr;
};

}  // namespace

std::unique_ptr<D3D12ImageUpload> CreateD3D12ImageUpload(ID3D12Device* device, ID3D12CommandQueue* queue,
                                                         const D3D12_RESOURCE_DESC& imageDesc, std::string& error) {
    auto upload = std::make_unique<UploadHeapImageUpload>();
    // When Create fails halfway, destroying the object releases whatever it had already made.
    if (!upload->Create(device, queue, imageDesc, error)) return nullptr;
    return upload;
}

}  // namespace kestrovix_demo
