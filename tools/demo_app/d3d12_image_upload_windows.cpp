// Windows: the pictures go into a persistently mapped buffer in an upload
// heap, laid out as the device's copyable footprints of the image's
// subresources, and copies on the application's queue move them into the
// image. A multisampled image is painted instead by clears of rectangles of
// a render-target view of each slice. The demo waits for each upload, so one
// buffer, or one descriptor, serves every image of the swapchain.
#include <cstring>
#include <vector>

#include "colour_rectangles.h"
#include "d3d12_image_upload.h"

namespace kestrovix_demo {

namespace {

using Microsoft::WRL::ComPtr;

// Copies of a few megabytes; a queue that takes longer has hung.
constexpr DWORD kCopyTimeoutMilliseconds = 5000;

// Covers all subresources at once, so every slice and mip level must be in the before state.
D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* image, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = image;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

// Create must succeed once before Upload is called. The sample count decides which members are
// filled: the descriptor heap and its handle for a multisampled image, the buffer, its mapping and
// the footprints for any other. One allocator and one command list are enough because Upload waits
// for the GPU before it returns true.
class UploadHeapImageUpload final : public D3D12ImageUpload {
public:
    // The event is a plain handle and needs closing; the ComPtr members release themselves.
    ~UploadHeapImageUpload() override {
        if (_copied != nullptr) CloseHandle(_copied);
    }

    bool Create(ID3D12Device* device, ID3D12CommandQueue* queue, const D3D12_RESOURCE_DESC& imageDesc,
                const ImageShape& shape, std::string& error) {
        _device = device;
        _queue = queue;
        _shape = shape;
        // A new command list is open for recording, but Upload begins with Reset, which needs a
        // closed one, hence the Close here.
        if (FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&_allocator))) ||
            FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, _allocator.Get(), nullptr,
                                             IID_PPV_ARGS(&_list))) ||
            FAILED(_list->Close()) || FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&_fence)))) {
            error = "creating the upload's command list or fence failed";
            return false;
        }
        // Auto-reset and initially unset: a wait that succeeds also clears it for the next upload.
        _copied = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (_copied == nullptr) {
            error = "CreateEvent failed";
            return false;
        }
        return shape.sampleCount > 1 ? CreateTargetDescriptor(error) : CreateUploadBuffer(imageDesc, error);
    }

    // Records the copies or clears, submits them and blocks until the queue has passed them. The
    // queue works in order, so the wait also covers work the application submitted to it earlier.
    bool Upload(ID3D12Resource* image, SwapchainImages& pictures) override {
        // An allocator may be reset only when the GPU has finished with the commands recorded from
        // it, which the wait at the end of a successful Upload ensures.
        if (FAILED(_allocator->Reset()) || FAILED(_list->Reset(_allocator.Get(), nullptr))) return false;
        if (_shape.sampleCount > 1) {
            for (std::uint32_t slice = 0; slice < _shape.arraySize; ++slice) Paint(image, slice, pictures);
        } else if (!RecordCopies(image, pictures)) {
            return false;
        }
        if (FAILED(_list->Close())) return false;
        ID3D12CommandList* const lists[] = {_list.Get()};
        _queue->ExecuteCommandLists(1, lists);
        // Each upload signals a value one higher than the last, starting with 1 on a fence created
        // at 0, so an earlier signal can't be taken for this one.
        ++_fenceValue;
        if (FAILED(_queue->Signal(_fence.Get(), _fenceValue))) return false;
        // Skips the event if the GPU has already finished. Otherwise a timeout counts as failure,
        // like a failed call.
        if (_fence->GetCompletedValue() >= _fenceValue) return true;
        return SUCCEEDED(_fence->SetEventOnCompletion(_fenceValue, _copied)) &&
               WaitForSingleObject(_copied, kCopyTimeoutMilliseconds) == WAIT_OBJECT_0;
    }

private:
    // Makes one buffer big enough for all subresources, numbered mip + slice * mipCount. With 2
    // slices of 3 mips there are 6, and number 4 is mip 1 of slice 1.
    bool CreateUploadBuffer(const D3D12_RESOURCE_DESC& imageDesc, std::string& error) {
        const UINT subresources = _shape.arraySize * _shape.mipCount;
        _footprints.resize(subresources);
        _rowCounts.resize(subresources);
        UINT64 totalBytes = 0;
        // Fills in where each subresource starts in the buffer, its row pitch and row count, and
        // the total size. Direct3D 12 aligns row pitches to 256 bytes, so a row of 100 four-byte
        // pixels takes 512 bytes, not 400.
        _device->GetCopyableFootprints(&imageDesc, 0, subresources, 0, _footprints.data(), _rowCounts.data(), nullptr,
                                       &totalBytes);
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
        // A resource in an upload heap has to be created in the GENERIC_READ state and stays in
        // it, so the buffer needs no barriers.
        if (FAILED(_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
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
        // Stays mapped for the buffer's whole life, which Direct3D 12 allows, so RecordCopies can
        // write without mapping again.
        _mapped = static_cast<std::byte*>(mapped);
        return true;
    }

    // One descriptor is enough, since Paint rewrites it for each slice. _target points into the
    // heap, so _targetHeap must live as long as it is used.
    bool CreateTargetDescriptor(std::string& error) {
        D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
        heapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
        heapDesc.NumDescriptors = 1;
        if (FAILED(_device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&_targetHeap)))) {
            error = "CreateDescriptorHeap of a render-target view failed";
            return false;
        }
        _target = _targetHeap->GetCPUDescriptorHandleForHeapStart();
        return true;
    }

    // Writes all pictures into the mapped buffer first, then records the copies, which run only
    // once Upload submits the list.
    bool RecordCopies(ID3D12Resource* image, SwapchainImages& pictures) {
        for (UINT subresource = 0; subresource < _footprints.size(); ++subresource) {
            const std::vector<std::byte>& pixels = pictures.SubresourcePixels(subresource);
            // The remainder gives the mip level, on which the source's row pitch depends.
            const std::size_t rowBytes = pictures.RowPitch(subresource % _shape.mipCount);
            // Guards the memcpy below against reading past the end of pixels when the picture and
            // the image's footprint disagree on size.
            if (pixels.size() != rowBytes * _rowCounts[subresource]) return false;
            const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint = _footprints[subresource];
            for (UINT row = 0; row < _rowCounts[subresource]; ++row) {
                // Row by row, because the two pitches can differ: with 400-byte rows and a
                // 512-byte footprint pitch, row 2 goes from source offset 800 to 1024 past the
                // footprint's start.
                std::memcpy(_mapped + footprint.Offset + static_cast<std::size_t>(row) * footprint.Footprint.RowPitch,
                            pixels.data() + row * rowBytes, rowBytes);
            }
        }
        // CopyTextureRegion needs the image as a copy destination; the barrier after the loop
        // restores the state that callers expect.
        const D3D12_RESOURCE_BARRIER toCopy =
            Transition(image, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_DEST);
        _list->ResourceBarrier(1, &toCopy);
        for (UINT subresource = 0; subresource < _footprints.size(); ++subresource) {
            D3D12_TEXTURE_COPY_LOCATION destination = {};
            destination.pResource = image;
            destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            destination.SubresourceIndex = subresource;
            D3D12_TEXTURE_COPY_LOCATION source = {};
            source.pResource = _buffer.Get();
            source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
            // The same footprint the rows were written with, so the GPU reads them where the CPU
            // put them.
            source.PlacedFootprint = _footprints[subresource];
            _list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
        }
        const D3D12_RESOURCE_BARRIER back =
            Transition(image, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
        _list->ResourceBarrier(1, &back);
        return true;
    }

    // The image stays in the render-target state the clears need. One clear
    // for all rectangles of a colour.
    void Paint(ID3D12Resource* image, std::uint32_t slice, SwapchainImages& pictures) {
        D3D12_RENDER_TARGET_VIEW_DESC viewDesc = {};
        viewDesc.Format = static_cast<DXGI_FORMAT>(_shape.format);
        viewDesc.ViewDimension =
            _shape.arraySize > 1 ? D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D12_RTV_DIMENSION_TEXTURE2DMS;
        // These fields count only for the array view; a plain TEXTURE2DMS view has no slice to
        // choose and ignores them.
        viewDesc.Texture2DMSArray.FirstArraySlice = slice;
        viewDesc.Texture2DMSArray.ArraySize = 1;
        // Overwriting the descriptor used for the previous slice is allowed before the list runs,
        // because render-target descriptors are read when a clear is recorded, not when it
        // executes.
        _device->CreateRenderTargetView(image, &viewDesc, _target);
        // Hands over mip 0 only, as a multisampled texture has no other levels. The sRGB flag must
        // match the view's format, or the clear would store other bytes than the picture's.
        _painter.Paint(pictures.Pixels(slice, 0), pictures.Width(), pictures.Height(), pictures.RowPitch(),
                       _shape.order, IsSrgbFormat(_shape.format),
                       [&](const float (&rgba)[4], const RECT* rects, UINT count) {
                           _list->ClearRenderTargetView(_target, rgba, count, rects);
                       });
    }

    ComPtr<ID3D12Device> _device;
    ComPtr<ID3D12CommandQueue> _queue;
    ImageShape _shape;
    ComPtr<ID3D12Resource> _buffer;
    std::byte* _mapped = nullptr;
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> _footprints;
    std::vector<UINT> _rowCounts;
    ComPtr<ID3D12DescriptorHeap> _targetHeap;
    D3D12_CPU_DESCRIPTOR_HANDLE _target = {};
    RectanglePainter _painter;
    ComPtr<ID3D12CommandAllocator> _allocator;
    ComPtr<ID3D12GraphicsCommandList> _list;
    ComPtr<ID3D12Fence> _fence;
    // The last value signalled, or 0 before the first upload.
    UINT64 _fenceValue = 0;
    HANDLE _copied = nullptr;
};

}  // namespace

std::unique_ptr<D3D12ImageUpload> CreateD3D12ImageUpload(ID3D12Device* device, ID3D12CommandQueue* queue,
                                                         const D3D12_RESOURCE_DESC& imageDesc,
                                                         const ImageShape& shape, std::string& error) {
    auto upload = std::make_unique<UploadHeapImageUpload>();
    // On failure the half-built object goes out of scope here and frees whatever Create had made;
    // error already holds the reason.
    if (!upload->Create(device, queue, imageDesc, shape, error)) return nullptr;
    return upload;
}

}  // namespace kestrovix_demo
