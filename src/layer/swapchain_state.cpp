/*
 * Moves, waits for and tears down the record of one swapchain. AssignD3D12Images sizes parallel
 * lists, in which one index selects an image's event, fence, fence value, allocator and command
 * list. Move assignment and destruction first wait on those fences, then close the handles, so
 * that running copies get a bounded time to finish before their objects go.
 */
#include "layer/swapchain_state.h"

#include <utility>

namespace layer_Kestrovix {

void WaitForFence(ID3D12Fence* fence, UINT64 value, HANDLE event) {
    // On a removed device the completed value reads as the highest UINT64, so this returns at once
    // instead of waiting.
    if (fence == nullptr || event == nullptr || fence->GetCompletedValue() >= value) {
        return;
    }
    // A wait that times out lets the caller go on; a lost copy only costs
    // one mirrored frame.
    if (SUCCEEDED(fence->SetEventOnCompletion(value, event))) {
        WaitForSingleObject(event, kImageCopyWaitMilliseconds);
    }
}

SwapchainState::SwapchainState(SwapchainState&& other) noexcept { *this = std::move(other); }

SwapchainState& SwapchainState::operator=(SwapchainState&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    // Wait before close: the waits use the very events that CloseHandles closes. In a move
    // construction the members are still empty and both calls do nothing.
    WaitForImageCopies();
    CloseHandles();
    _swapchain = other._swapchain;
    _createInfo = other._createInfo;
    _dx11Images = std::move(other._dx11Images);
    _dx12Images = std::move(other._dx12Images);
    _acquiredIndex = other._acquiredIndex;
    _copiedWhileWatched = other._copiedWhileWatched;
    _dx11LastTexture = std::move(other._dx11LastTexture);
    _dx12LastTexture = std::move(other._dx12LastTexture);
    _dx12CommandLists = std::move(other._dx12CommandLists);
    _dx12CommandAllocators = std::move(other._dx12CommandAllocators);
    // Handles are exchanged for empty values, or the destructor of other would close them a second
    // time.
    _dx12FenceEvents = std::exchange(other._dx12FenceEvents, {});
    _dx12Fences = std::move(other._dx12Fences);
    _dx12FenceValues = std::move(other._dx12FenceValues);
    _sharedHandle = std::exchange(other._sharedHandle, nullptr);
    _dx12CopyFence = std::move(other._dx12CopyFence);
    _copyFenceHandle = std::exchange(other._copyFenceHandle, nullptr);
    _mirrorImported = other._mirrorImported;
    _awaitingPreparation = other._awaitingPreparation;
    _preparationSchedule = other._preparationSchedule;
    return *this;
}

SwapchainState::~SwapchainState() {
    WaitForImageCopies();
    CloseHandles();
}

void SwapchainState::AssignD3D12Images(const XrSwapchainImageD3D12KHR* images, std::uint32_t imageCount) {
    _dx12Images.assign(images, images + imageCount);
    // resize keeps elements that are already there, and the assign below overwrites event handles
    // without closing them, hence the need for empty lists on entry.
    _dx12CommandAllocators.resize(imageCount);
    _dx12CommandLists.resize(imageCount);
    _dx12FenceEvents.assign(imageCount, nullptr);
    _dx12Fences.resize(imageCount);
    _dx12FenceValues.assign(imageCount, 0);
}

// The returned record's destructor waits image by image, so three stalled images can take 3 x 1000
// ms. The caller chooses where that time is spent by where it lets the record go.
SwapchainState SwapchainState::TakeImageCopyObjects() {
    SwapchainState retired;
    retired._dx12CommandLists = std::exchange(_dx12CommandLists, {});
    retired._dx12CommandAllocators = std::exchange(_dx12CommandAllocators, {});
    retired._dx12FenceEvents = std::exchange(_dx12FenceEvents, {});
    retired._dx12Fences = std::exchange(_dx12Fences, {});
    retired._dx12FenceValues = std::exchange(_dx12FenceValues, {});
    return retired;
}

void SwapchainState::WaitForImageCopies() {
    for (std::size_t i = 0; i < _dx12Fences.size() && i < _dx12FenceValues.size() && i < _dx12FenceEvents.size();
         ++i) {
        // An image not yet copied has value 0, which a new fence has already reached; a slot
        // without objects is passed over.
        WaitForFence(_dx12Fences[i].Get(), _dx12FenceValues[i], _dx12FenceEvents[i]);
    }
}

void SwapchainState::CloseHandles() {
    for (HANDLE event : _dx12FenceEvents) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    _dx12FenceEvents.clear();
    if (_sharedHandle != nullptr) {
        CloseHandle(_sharedHandle);
        _sharedHandle = nullptr;
    }
    if (_copyFenceHandle != nullptr) {
        CloseHandle(_copyFenceHandle);
        _copyFenceHandle = nullptr;
    }
}

}  // namespace layer_Kestrovix
