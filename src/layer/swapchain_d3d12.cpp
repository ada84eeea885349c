/*
 * Copies released Direct3D 12 swapchain images into shareable textures that the mirror device
 * opens. Prepare() makes each image's command objects, then the slices' textures with their
 * handles, and has the mirror import those before the shared fence. CopyReleasedImage() only fills
 * in the image's copy record and chooses a fence value; recording and submission wait until
 * Submit() runs on the pending copy. Fence values come from one counter in the shared device
 * record. Images that are replaced go back to the caller in a retired object, because destroying
 * one may block on its copy.
 */
#include "layer/swapchain_d3d12.h"

#include <algorithm>
#include <utility>

#include "diagnostics/log.h"

namespace layer_Kestrovix {
namespace {

// Holds a share of the images and nothing else. When it goes, an image that has no other owner
// runs its destructor and may wait there; one that a pending copy still holds lives on.
class D3D12RetiredImages final : public RetiredImages {
public:
    explicit D3D12RetiredImages(std::vector<std::shared_ptr<D3D12ImageCopy>> images) : _images(std::move(images)) {}

private:
    std::vector<std::shared_ptr<D3D12ImageCopy>> _images;
};

}  // namespace

void WaitForFence(ID3D12Fence* fence, UINT64 value, HANDLE event) {
    // An image that was never copied has a null fence here, so it returns at once. A fence at 7
    // satisfies a wait for 7, while a wait for 8 arms the event. A removed device reports the
    // highest possible value and so does not block.
    if (fence == nullptr || event == nullptr || fence->GetCompletedValue() >= value) {
        return;
    }
    // A wait that times out lets the caller go on; a lost copy only costs
    // one mirrored frame.
    if (SUCCEEDED(fence->SetEventOnCompletion(value, event))) {
        WaitForSingleObject(event, kImageCopyWaitMilliseconds);
    }
}

// The ComPtr members are released only after this body, so the allocator and the list outlast the
// wait for the GPU that reads them.
D3D12ImageCopy::~D3D12ImageCopy() {
    WaitForFence(_signalledFence.Get(), _signalledFenceValue, _fenceEvent);
    if (_fenceEvent != nullptr) {
        CloseHandle(_fenceEvent);
    }
}

// The signal always follows a chosen value: the mirror may already wait for
// it. Queue order makes it mark the copy's end for the mirror, for the
// image's next copy and for the application's later work alike.
void D3D12ImageCopy::Submit() {
    // An allocator may be reset only once the GPU has finished the lists recorded from it. The
    // previous copy's fence is in _waitedFence by now, since CopyReleasedImage() has already put
    // the new copy's fence and value in _signalledFence.
    WaitForFence(_waitedFence.Get(), _waitedFenceValue, _fenceEvent);
    _allocator->Reset();
    // Reset() needs a closed list: it was closed after its last recording, or straight after
    // creation in MakeImageObjects().
    _commandList->Reset(_allocator.Get(), nullptr);
    // A released colour image is in RENDER_TARGET, and goes back to it. The
    // copy texture allows simultaneous access: it is promoted out of COMMON
    // to what the copy needs and decays back once the list has run.
    const bool resolves = _resolveFormat != DXGI_FORMAT_UNKNOWN;
    // The state has to match the command recorded below: a resolve and a plain copy each demand
    // their own source state.
    const D3D12_RESOURCE_STATES reading = resolves ? D3D12_RESOURCE_STATE_RESOLVE_SOURCE
                                                   : D3D12_RESOURCE_STATE_COPY_SOURCE;
    // One structure serves both barriers of each slice. It names single subresources, so slices
    // and mips that are not copied keep the state they are in.
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.Transition.pResource = _image;
    for (const SliceDestination& copy : _copies) {
        barrier.Transition.Subresource = copy.sourceSubresource;
        barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_RENDER_TARGET;
        barrier.Transition.StateAfter = reading;
        _commandList->ResourceBarrier(1, &barrier);
        if (resolves) {
            // Resolved whole: the region form is ID3D12GraphicsCommandList1's,
            // more than the layer asks of the application's device.
            _commandList->ResolveSubresource(copy.destination.Get(), 0, _image, copy.sourceSubresource, _resolveFormat);
        } else if (_wholeImage) {
            // CopyResource() needs both resources to have the same size, mip count and array size.
            // The copy texture has one mip and one layer, so this branch depends on _wholeImage
            // being set only for an image with a single subresource.
            _commandList->CopyResource(copy.destination.Get(), _image);
        } else {
            // The copy texture has only subresource 0, whichever slice it serves. The region is
            // written where it was read, so one at (100, 50) lands at (100, 50) and the texture
            // keeps the image's coordinates.
            D3D12_TEXTURE_COPY_LOCATION destination{};
            destination.pResource = copy.destination.Get();
            destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            destination.SubresourceIndex = 0;
            D3D12_TEXTURE_COPY_LOCATION source{};
            source.pResource = _image;
            source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            source.SubresourceIndex = copy.sourceSubresource;
            _commandList->CopyTextureRegion(&destination, copy.region.left, copy.region.top, 0, &source, &copy.region);
        }
        // The state before must be exactly what the first barrier left, which is why both take it
        // from the same variable.
        barrier.Transition.StateBefore = reading;
        barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_RENDER_TARGET;
        _commandList->ResourceBarrier(1, &barrier);
    }
    _commandList->Close();
    ID3D12CommandList* const lists[] = {_commandList.Get()};
    _queue->ExecuteCommandLists(1, lists);
    _queue->Signal(_signalledFence.Get(), _signalledFenceValue);
}

// Null pointers in the binding are kept as they are: AdapterLuid() and Prepare() test the device,
// and CopyReleasedImage() tests the queue.
D3D12Capture::D3D12Capture(const XrGraphicsBindingD3D12KHR& binding)
    : _device(std::make_shared<D3D12ApplicationDevice>()) {
    _device->_d3d12Device = binding.device;
    _device->_d3d12Queue = binding.queue;
}

std::optional<LUID> D3D12Capture::AdapterLuid() const {
    if (_device->_d3d12Device == nullptr) {
        return std::nullopt;
    }
    return _device->_d3d12Device->GetAdapterLuid();
}

// The swapchain gets a share of the device record, so the fence counter and the failure reports
// are common to all swapchains made here and outlive this object if one of them does.
std::unique_ptr<SwapchainCapture> D3D12Capture::CaptureSwapchain(const XrSwapchainCreateInfo& createInfo) {
    return std::make_unique<D3D12SwapchainCapture>(_device, createInfo);
}

// The slice entries are made here and their number stays fixed, so a slice number in a release
// indexes them directly.
D3D12SwapchainCapture::D3D12SwapchainCapture(std::shared_ptr<D3D12ApplicationDevice> device,
                                             const XrSwapchainCreateInfo& createInfo)
    : _device(std::move(device)), _createInfo(createInfo), _slices(ArraySize(createInfo)) {}

D3D12SwapchainCapture::~D3D12SwapchainCapture() {
    // The images go first, while the fence, textures and handles still exist, as destroying an
    // image may wait for a copy that uses them.
    _images.clear();
    CloseHandles();
}

// Setting the handle to null lets this be called again without closing it twice. The global
// function is named with its scope because this member would otherwise hide it.
void D3D12CopySlice::CloseHandle() {
    if (_sharedHandle != nullptr) {
        ::CloseHandle(_sharedHandle);
        _sharedHandle = nullptr;
    }
}

void D3D12SwapchainCapture::CloseHandles() {
    for (D3D12CopySlice& slice : _slices) {
        slice.CloseHandle();
    }
    if (_copyFenceHandle != nullptr) {
        CloseHandle(_copyFenceHandle);
        _copyFenceHandle = nullptr;
    }
}

std::unique_ptr<RetiredImages> D3D12SwapchainCapture::AssignImages(const XrSwapchainImageBaseHeader* images,
                                                                   std::uint32_t imageCount) {
    // The old images leave the list before the new ones enter it, so that an index from a later
    // release can only mean a new image.
    std::unique_ptr<RetiredImages> retired = ForgetImages();
    const auto d3d12Images = reinterpret_cast<const XrSwapchainImageD3D12KHR*>(images);
    _images.reserve(imageCount);
    for (std::uint32_t i = 0; i < imageCount; ++i) {
        _images.push_back(std::make_shared<D3D12ImageCopy>(d3d12Images[i].texture));
        _images.back()->_copies.reserve(_slices.size());
    }
    for (D3D12CopySlice& slice : _slices) {
        if (slice._copyTexture) {
            // A texture that still fits is kept together with its handle, which spares the mirror
            // another import after a re-enumeration.
            const D3D12_RESOURCE_DESC existing = slice._copyTexture->GetDesc();
            if (!FitsCopyTexture(_createInfo, existing.Width, existing.Height, existing.Format)) {
                slice._copyTexture.Reset();
                // The one flag stands for all slices, so dropping a single texture makes Prepare()
                // import every slice again.
                _mirrorImported = false;
            }
        }
    }
    return retired;
}

// Null means there was nothing to retire. The exchange leaves an empty list, so releases are
// refused until images are assigned again; the copy textures and the fence stay.
std::unique_ptr<RetiredImages> D3D12SwapchainCapture::ForgetImages() {
    if (_images.empty()) {
        return nullptr;
    }
    return std::make_unique<D3D12RetiredImages>(std::exchange(_images, {}));
}

bool D3D12SwapchainCapture::Prepare(MirrorSurface& mirror, XrSwapchain swapchain) {
    // Having nothing to prepare counts as prepared, and neither report is touched.
    if (_images.empty() || _device->_d3d12Device == nullptr) {
        return true;
    }
    // Kept in a variable rather than returned on failure, so that the textures are still tried and
    // one call makes as much as it can.
    const bool imageObjectsMade = MakeImageObjects();
    if (MakeCopyTextures() && !_mirrorImported) {
        // Slice 0's import starts the mirror's record of the swapchain afresh.
        _mirrorImported = true;
        // Stops at the first slice the mirror refuses. The flag is then false, and the next call
        // starts again from slice 0.
        for (std::uint32_t slice = 0; slice < _slices.size() && _mirrorImported; ++slice) {
            _mirrorImported = mirror.ImportTextureD3D12(swapchain, _slices[slice]._sharedHandle, slice);
        }
        if (_mirrorImported) {
            // This follows the texture imports because slice 0's import restarts the mirror's
            // record. If the fence could not be made, the handle passed on is null and the
            // swapchain still counts as prepared.
            MakeCopyFence();
            mirror.ImportCopyFence(swapchain, _copyFenceHandle);
        }
    }
    const bool prepared = imageObjectsMade && _mirrorImported;
    if (prepared) {
        _device->_copyPreparationReport.Succeeded();
    } else {
        _device->_copyPreparationReport.Failed();
    }
    return prepared;
}

// Only the missing objects are made; an image without all four is not copied.
bool D3D12SwapchainCapture::MakeImageObjects() {
    D3D12ApplicationDevice& device = *_device;
    FailureReport& report = device._copyPreparationReport;
    bool allMade = true;
    for (const std::shared_ptr<D3D12ImageCopy>& image : _images) {
        if (image->_fenceEvent == nullptr) {
            // Auto-reset and initially unsignalled: a wait that succeeds clears the event, so it
            // can serve the image's next wait.
            image->_fenceEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (image->_fenceEvent == nullptr && report.IsReporting()) {
                Log("CreateEventW(nullptr, FALSE, FALSE, nullptr) failed with error %lu\n",
                    static_cast<unsigned long>(GetLastError()));
                report.Reported();
            }
        }
        if (!image->_fence) {
            CHECK_DX_REPORTED(report, device._d3d12Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(image->_fence.ReleaseAndGetAddressOf())));
        }
        if (!image->_allocator) {
            CHECK_DX_REPORTED(report, device._d3d12Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(image->_allocator.ReleaseAndGetAddressOf())));
        }
        // A list cannot be created without an allocator, so a failed allocator leaves both to the
        // next call.
        if (!image->_commandList && image->_allocator) {
            CHECK_DX_REPORTED(report, device._d3d12Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, image->_allocator.Get(), nullptr, IID_PPV_ARGS(image->_commandList.ReleaseAndGetAddressOf())));
            if (image->_commandList) {
                // A new list is open for recording, but Submit() begins with a Reset(), which
                // needs a closed one.
                image->_commandList->Close();
            }
        }
        // One incomplete image makes the result false without ending the loop. The complete images
        // can still be copied, since a release checks only its own image.
        allMade = allMade && image->HasCopyObjects();
    }
    return allMade;
}

// One slice without a texture is enough for false, and CopyReleasedImage() then refuses the
// release, whichever slices it names.
bool D3D12SwapchainCapture::HasCopyTexture() const {
    return std::all_of(_slices.begin(), _slices.end(),
                       [](const D3D12CopySlice& slice) { return static_cast<bool>(slice._copyTexture); });
}

// The slices that lack a copy texture get one; true once all have one.
bool D3D12SwapchainCapture::MakeCopyTextures() {
    bool made = true;
    for (D3D12CopySlice& slice : _slices) {
        // Make() stands left of the running result, so a slice that failed does not keep later
        // ones from being tried.
        made = (slice._copyTexture || slice.Make(*_device, _createInfo)) && made;
    }
    return made;
}

// The texture and its handle succeed or fail together, so a texture that is present always has a
// handle to import.
bool D3D12CopySlice::Make(D3D12ApplicationDevice& device, const XrSwapchainCreateInfo& createInfo) {
    D3D12_HEAP_PROPERTIES heapProperties{};
    heapProperties.Type = D3D12_HEAP_TYPE_DEFAULT;
    heapProperties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
    heapProperties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
    heapProperties.CreationNodeMask = 0;
    heapProperties.VisibleNodeMask = 0;
    D3D12_RESOURCE_DESC d3d12TextureDesc{};
    d3d12TextureDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    d3d12TextureDesc.Alignment = 0;
    d3d12TextureDesc.Width = createInfo.width;
    d3d12TextureDesc.Height = createInfo.height;
    // One layer, one mip and one sample whatever the swapchain has: each slice has a texture of
    // its own, and a multisampled image arrives already resolved.
    d3d12TextureDesc.DepthOrArraySize = 1;
    d3d12TextureDesc.MipLevels = 1;
    d3d12TextureDesc.Format = CopyTextureFormat(createInfo);
    d3d12TextureDesc.SampleDesc.Count = 1;
    d3d12TextureDesc.SampleDesc.Quality = 0;
    d3d12TextureDesc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    // Simultaneous access is what lets Submit() record no barriers for this texture. The render
    // target flag is also needed because a clear value is passed at creation.
    d3d12TextureDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
    D3D12_CLEAR_VALUE clearValue{};
    // A clear value names a typed format, the swapchain's own.
    clearValue.Format = static_cast<DXGI_FORMAT>(createInfo.format);
    CHECK_DX_REPORTED(device._copyPreparationReport, device._d3d12Device->CreateCommittedResource(&heapProperties, D3D12_HEAP_FLAG_SHARED, &d3d12TextureDesc, D3D12_RESOURCE_STATE_COMMON, &clearValue, IID_PPV_ARGS(&_copyTexture)));
    if (!_copyTexture) {
        return false;
    }
    // If AssignImages() dropped an earlier texture, its handle is still open and would leak once
    // overwritten.
    CloseHandle();
    CHECK_DX_REPORTED(device._copyPreparationReport, device._d3d12Device->CreateSharedHandle(_copyTexture.Get(), nullptr, GENERIC_ALL, nullptr, &_sharedHandle));
    if (_sharedHandle == nullptr) {
        // Dropping the texture as well keeps HasCopyTexture() false, so a later Prepare() tries
        // both again.
        _copyTexture.Reset();
        return false;
    }
    return true;
}

// Made with each copy resource. Without it the mirror reads without
// waiting: its failure is reported, not retried.
void D3D12SwapchainCapture::MakeCopyFence() {
    D3D12ApplicationDevice& device = *_device;
    if (_copyFenceHandle != nullptr) {
        CloseHandle(_copyFenceHandle);
        _copyFenceHandle = nullptr;
    }
    // Replacing the fence does not destroy one still in use: an image that signalled it holds its
    // own reference until its next copies have moved on.
    CHECK_DX_REPORTED(device._copyFenceReport, device._d3d12Device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(_copyFence.ReleaseAndGetAddressOf())));
    if (_copyFence) {
        CHECK_DX_REPORTED(device._copyFenceReport, device._d3d12Device->CreateSharedHandle(_copyFence.Get(), nullptr, GENERIC_ALL, nullptr, &_copyFenceHandle));
    }
    if (_copyFenceHandle != nullptr) {
        device._copyFenceReport.Succeeded();
    } else {
        // With no fence kept, CopyReleasedImage() falls back to the image's own fence and gives
        // the mirror no value to wait for.
        _copyFence.Reset();
        device._copyFenceReport.Failed();
    }
}

// A release that copies nothing (an index outside the list, as at a release
// before any acquire, or no copy texture) submits and signals nothing.
bool D3D12SwapchainCapture::CopyReleasedImage(MirrorSurface& mirror, XrSwapchain swapchain, std::int32_t index,
                                              const SliceCopy* copies, std::uint32_t copyCount, PendingCopy& pending) {
    // A negative index is caught before the cast, which would turn -1 into a huge number. Both
    // early returns leave the image's record untouched, so its last fence and value still stand.
    if (index < 0 || static_cast<std::size_t>(index) >= _images.size() || _device->_d3d12Queue == nullptr ||
        !HasCopyTexture() || copyCount == 0) {
        return false;
    }
    const std::shared_ptr<D3D12ImageCopy>& image = _images[static_cast<std::size_t>(index)];
    if (!image->HasCopyObjects() || image->_image == nullptr) {
        return false;
    }
    image->_queue = _device->_d3d12Queue;
    // Clearing keeps the room reserved in AssignImages(), so filling the list does not allocate.
    image->_copies.clear();
    for (const SliceCopy* copy = copies; copy != copies + copyCount; ++copy) {
        const UINT left = static_cast<UINT>(copy->region.offset.x);
        const UINT top = static_cast<UINT>(copy->region.offset.y);
        // Direct3D counts the mips of one slice before the next slice, so with 3 mip levels mip 0
        // of slice 1 is subresource 3. The box holds edges, not sizes, with right and bottom
        // exclusive: offset (100, 50) and extent 800 by 600 give left 100, top 50, right 900 and
        // bottom 650.
        image->_copies.push_back({_slices[copy->slice]._copyTexture, SubresourceIndex(0, copy->slice, MipLevels(_createInfo)),
                                  D3D12_BOX{left, top, 0, left + static_cast<UINT>(copy->region.extent.width),
                                            top + static_cast<UINT>(copy->region.extent.height), 1}});
    }
    // Looking at the first region is enough, because an image with a single subresource has only
    // one slice to copy.
    image->_wholeImage = IsSingleSubresource(_createInfo) && IsWholeImage(copies[0].region, _createInfo);
    image->_resolveFormat =
        _createInfo.sampleCount > 1 ? static_cast<DXGI_FORMAT>(_createInfo.format) : DXGI_FORMAT_UNKNOWN;
    // The old pair must be moved out before the new one is written, or Submit() would wait for a
    // value it has yet to signal. If the last copy signalled 5 and the counter stands at 9,
    // Submit() waits for 5 and signals 9, and the counter becomes 10. Fence and value travel
    // together because the fence may differ from one copy to the next.
    image->_waitedFence = std::move(image->_signalledFence);
    image->_waitedFenceValue = image->_signalledFenceValue;
    image->_signalledFence = _copyFence ? _copyFence : image->_fence;
    image->_signalledFenceValue = _device->_nextFenceValue++;
    // A frame ended on another thread reads the copy textures only after
    // this copy, however the two threads interleave.
    if (_copyFence) {
        mirror.RecordApplicationCopy(swapchain, image->_signalledFenceValue);
    }
    // The share held here keeps the image alive until Submit(), even if its swapchain retires it
    // first. Returning true commits the caller to that call, as the chosen value is signalled
    // nowhere else.
    pending.queued = image;
    return true;
}

}  // namespace layer_Kestrovix
