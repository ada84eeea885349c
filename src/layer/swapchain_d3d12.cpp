/*
 * Copies released Direct3D 12 swapchain images into a shared texture on the application's queue
 * and lets the mirror wait for the result. Prepare makes the objects per image, the shared texture
 * and the copy fence. For a release, TakeReleasedImage gathers what the copy needs into a
 * PendingD3D12Copy, Submit records and runs it without reading SwapchainState, and Signal then
 * marks the image's own fence. Both kinds of fence draw their values from the one counter
 * _nextFenceValue.
 */
#include "layer/swapchain_d3d12.h"

#include "diagnostics/log.h"

namespace layer_Kestrovix {

// Without a device Prepare has nothing to do and returns true; without a queue TakeReleasedImage
// returns its copy unfilled.
void D3D12SwapchainCopies::UseApplicationDevice(ID3D12Device* device, ID3D12CommandQueue* queue) {
    _d3d12Device = device;
    _d3d12Queue = queue;
}

void D3D12SwapchainCopies::AssignImages(SwapchainState& swapchainState, const XrSwapchainImageBaseHeader* images,
                                        std::uint32_t imageCount) {
    swapchainState.AssignD3D12Images(reinterpret_cast<const XrSwapchainImageD3D12KHR*>(images), imageCount);
    if (swapchainState._dx12LastTexture) {
        const D3D12_RESOURCE_DESC existing = swapchainState._dx12LastTexture->GetDesc();
        if (!swapchainState.FitsCopyTexture(existing.Width, existing.Height, existing.Format)) {
            // The shared handle of the dropped texture stays open here; MakeCopyTexture closes it
            // once a replacement exists. Until then TakeReleasedImage finds no destination and
            // sets copies to false.
            swapchainState._dx12LastTexture.Reset();
            swapchainState._mirrorImported = false;
        }
    }
}

bool D3D12SwapchainCopies::Prepare(MirrorSurface& mirror, XrSwapchain swapchain, SwapchainState& swapchainState) {
    if (swapchainState._dx12Images.empty() || _d3d12Device == nullptr) {
        return true;
    }
    // A failure here does not stop the texture from being made and imported below, but it does
    // make the result false. What succeeded is kept, so a later call makes up just what is
    // missing.
    const bool imageObjectsMade = MakeImageObjects(swapchainState);
    if ((swapchainState._dx12LastTexture || MakeCopyTexture(swapchainState)) && !swapchainState._mirrorImported) {
        swapchainState._mirrorImported = mirror.ImportTextureD3D12(swapchain, swapchainState._sharedHandle);
        if (swapchainState._mirrorImported) {
            // The fence follows a successful import, so a new texture gets a new fence. Its
            // failure does not change the result of Prepare, and the handle is passed on even when
            // it is null.
            MakeCopyFence(swapchainState);
            mirror.ImportCopyFence(swapchain, swapchainState._copyFenceHandle);
        }
    }
    const bool prepared = imageObjectsMade && swapchainState._mirrorImported;
    if (prepared) {
        _copyPreparationReport.Succeeded();
    } else {
        _copyPreparationReport.Failed();
    }
    return prepared;
}

// Only the missing objects are made; an image without all four is not copied.
bool D3D12SwapchainCopies::MakeImageObjects(SwapchainState& swapchainState) {
    bool allMade = true;
    for (std::size_t i = 0; i < swapchainState._dx12Images.size(); ++i) {
        if (swapchainState._dx12FenceEvents[i] == nullptr) {
            // An auto-reset event that starts unsignalled: a satisfied wait resets it, so it can
            // serve the image's next wait without a ResetEvent.
            swapchainState._dx12FenceEvents[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (swapchainState._dx12FenceEvents[i] == nullptr && _copyPreparationReport.IsReporting()) {
                Log("CreateEventW(nullptr, FALSE, FALSE, nullptr) failed with error %lu\n",
                    static_cast<unsigned long>(GetLastError()));
                _copyPreparationReport.Reported();
            }
        }
        if (!swapchainState._dx12Fences[i]) {
            // The stored value must match the new fence, which starts at 0. The first wait for
            // this image then asks for 0, a value already reached; an older value such as 8 might
            // never come.
            swapchainState._dx12FenceValues[i] = 0;
            CHECK_DX_REPORTED(_copyPreparationReport, _d3d12Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(swapchainState._dx12Fences[i].ReleaseAndGetAddressOf())));
        }
        if (!swapchainState._dx12CommandAllocators[i]) {
            CHECK_DX_REPORTED(_copyPreparationReport, _d3d12Device->CreateCommandAllocator( D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(swapchainState._dx12CommandAllocators[i].ReleaseAndGetAddressOf())));
        }
        if (!swapchainState._dx12CommandLists[i] && swapchainState._dx12CommandAllocators[i]) {
            CHECK_DX_REPORTED(_copyPreparationReport, _d3d12Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, swapchainState._dx12CommandAllocators[i].Get(), nullptr, IID_PPV_ARGS(swapchainState._dx12CommandLists[i].ReleaseAndGetAddressOf())));
            if (swapchainState._dx12CommandLists[i]) {
                // A command list is created open for recording. Submit begins by resetting the
                // allocator and the list, and both resets fail while the list is still open.
                swapchainState._dx12CommandLists[i]->Close();
            }
        }
        allMade = allMade && swapchainState.HasD3D12CopyObjects(i);
    }
    return allMade;
}

// Without a handle the mirror cannot open the resource, and none is kept
// that nothing would read.
bool D3D12SwapchainCopies::MakeCopyTexture(SwapchainState& swapchainState) {
    const XrSwapchainCreateInfo& createInfo = swapchainState._createInfo;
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
    d3d12TextureDesc.DepthOrArraySize = 1;
    d3d12TextureDesc.MipLevels = 1;
    d3d12TextureDesc.Format = swapchainState.CopyFormat();
    d3d12TextureDesc.SampleDesc.Count = 1;
    d3d12TextureDesc.SampleDesc.Quality = 0;
    d3d12TextureDesc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    // Simultaneous access lets the application's queue write while another device reads, and lets
    // the texture be promoted from the common state and decay back to it. Submit therefore records
    // no barrier for the destination.
    d3d12TextureDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
    D3D12_CLEAR_VALUE clearValue{};
    // A clear value names a typed format, the swapchain's own.
    clearValue.Format = static_cast<DXGI_FORMAT>(createInfo.format);
    CHECK_DX_REPORTED(_copyPreparationReport, _d3d12Device->CreateCommittedResource(&heapProperties, D3D12_HEAP_FLAG_SHARED, &d3d12TextureDesc, D3D12_RESOURCE_STATE_COMMON, &clearValue, IID_PPV_ARGS(&swapchainState._dx12LastTexture)));
    if (!swapchainState._dx12LastTexture) {
        return false;
    }
    // This handle belongs to an earlier texture that AssignImages dropped. It is an NT handle, so
    // it must be closed before the variable is reused, or it would leak.
    if (swapchainState._sharedHandle != nullptr) {
        CloseHandle(swapchainState._sharedHandle);
        swapchainState._sharedHandle = nullptr;
    }
    CHECK_DX_REPORTED(_copyPreparationReport, _d3d12Device->CreateSharedHandle(swapchainState._dx12LastTexture.Get(), nullptr, GENERIC_ALL, nullptr, &swapchainState._sharedHandle));
    if (swapchainState._sharedHandle == nullptr) {
        // Prepare takes an existing texture as a sign that its handle exists too. Dropping the
        // texture makes the next Prepare start again from here.
        swapchainState._dx12LastTexture.Reset();
        return false;
    }
    return true;
}

// Made with each copy resource. Without it the mirror reads without
// waiting: its failure is reported, not retried.
void D3D12SwapchainCopies::MakeCopyFence(SwapchainState& swapchainState) {
    if (swapchainState._copyFenceHandle != nullptr) {
        CloseHandle(swapchainState._copyFenceHandle);
        swapchainState._copyFenceHandle = nullptr;
    }
    CHECK_DX_REPORTED(_copyFenceReport, _d3d12Device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(swapchainState._dx12CopyFence.ReleaseAndGetAddressOf())));
    if (swapchainState._dx12CopyFence) {
        CHECK_DX_REPORTED(_copyFenceReport, _d3d12Device->CreateSharedHandle(swapchainState._dx12CopyFence.Get(), nullptr, GENERIC_ALL, nullptr, &swapchainState._copyFenceHandle));
    }
    if (swapchainState._copyFenceHandle != nullptr) {
        _copyFenceReport.Succeeded();
    } else {
        // TakeReleasedImage tests this fence before it records a value with the mirror. Without a
        // handle the mirror has no fence to open, so no value may be promised on it.
        swapchainState._dx12CopyFence.Reset();
        _copyFenceReport.Failed();
    }
}

// Runs before Submit and reads all the swapchain state that the copy needs. The image's last
// signalled value is taken along because Submit must wait for it before it reuses the allocator.
PendingD3D12Copy D3D12SwapchainCopies::TakeReleasedImage(MirrorSurface& mirror, XrSwapchain swapchain,
                                                         SwapchainState& swapchainState) {
    PendingD3D12Copy copy;
    const std::int32_t i = swapchainState._acquiredIndex;
    // An index outside the lists (a release before any acquire) copies and
    // signals nothing.
    if (!swapchainState.HasD3D12Image(i) || !swapchainState.HasD3D12CopyObjects(static_cast<std::size_t>(i)) ||
        _d3d12Queue == nullptr) {
        return copy;
    }
    const auto image = static_cast<std::size_t>(i);
    copy.fence = swapchainState._dx12Fences[image];
    copy.fenceEvent = swapchainState._dx12FenceEvents[image];
    copy.lastSignalledValue = swapchainState._dx12FenceValues[image];
    copy.allocator = swapchainState._dx12CommandAllocators[image];
    copy.commandList = swapchainState._dx12CommandLists[image];
    copy.destination = swapchainState._dx12LastTexture;
    copy.source = swapchainState._dx12Images[image].texture;
    copy.queue = _d3d12Queue;
    copy.imageIndex = i;
    // This can be false with the fence, event and queue filled in, for instance while there is no
    // copy texture. Submit does not check it and uses the destination and source as they are, so
    // the caller has to.
    copy.copies = copy.destination && copy.source != nullptr;
    // A frame ended on another thread reads the copy texture only after this
    // copy, however the two threads interleave.
    if (copy.copies && swapchainState._dx12CopyFence) {
        copy.copyFence = swapchainState._dx12CopyFence;
        // With the counter at 7, this copy gets 7 on the copy fence and Signal later puts 8 on the
        // image's fence. Each fence sees gaps, which do no harm, since its values need only rise.
        // The mirror learns the value before the queue signals it.
        copy.copyFenceValue = _nextFenceValue++;
        mirror.RecordApplicationCopy(swapchain, copy.copyFenceValue);
    }
    return copy;
}

// The copy fence's signal always follows a chosen value: the mirror may
// already wait for it.
void D3D12SwapchainCopies::Submit(const PendingD3D12Copy& copy) {
    // The allocator's memory may be reset only after the GPU has finished the commands recorded in
    // it. If Signal last stored 8 for this image, this waits until its fence reaches 8.
    WaitForFence(copy.fence.Get(), copy.lastSignalledValue, copy.fenceEvent);
    copy.allocator->Reset();
    copy.commandList->Reset(copy.allocator.Get(), nullptr);
    copy.commandList->CopyResource(copy.destination.Get(), copy.source);
    copy.commandList->Close();
    ID3D12CommandList* const lists[] = {copy.commandList.Get()};
    copy.queue->ExecuteCommandLists(1, lists);
    if (copy.copyFence) {
        // Queued behind the command list on the same queue, so the fence reaches the value only
        // once the copy has finished.
        copy.queue->Signal(copy.copyFence.Get(), copy.copyFenceValue);
    }
}

// Call it after Submit. If the value were signalled ahead of the copy, the next Submit for this
// image could pass its wait and reset an allocator the GPU is still using.
void D3D12SwapchainCopies::Signal(SwapchainState& swapchainState, const PendingD3D12Copy& copy) {
    if (!swapchainState.HasD3D12Image(copy.imageIndex)) {
        return;
    }
    const auto image = static_cast<std::size_t>(copy.imageIndex);
    // The swapchain's objects may have been replaced since TakeReleasedImage. Storing the value
    // beside a different fence would make a later Submit wait for a number that fence was never
    // given.
    if (swapchainState._dx12Fences[image].Get() != copy.fence.Get()) {
        return;
    }
    copy.queue->Signal(copy.fence.Get(), _nextFenceValue);
    // TakeReleasedImage hands this value to the next copy of the same image as lastSignalledValue.
    swapchainState._dx12FenceValues[image] = _nextFenceValue;
    ++_nextFenceValue;
}

}  // namespace layer_Kestrovix
