// What the layer keeps per swapchain: how it was made, the runtime's images,
// and the application-side copy texture the mirror device opens.
#pragma once

#include <cstdint>
#include <vector>

#include "diagnostics/failure_policy.h"
#include "mirror/format_table.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// The longest a release, a re-enumeration or a teardown waits for the copy
// last submitted from one image.
inline constexpr DWORD kImageCopyWaitMilliseconds = 1000;

// Waits, with the bound above, until fence reaches value.
void WaitForFence(ID3D12Fence* fence, UINT64 value, HANDLE event);

struct SwapchainState {
    SwapchainState() = default;
    // Owns Windows handles: moved, never copied.
    SwapchainState(SwapchainState&& other) noexcept;
    SwapchainState& operator=(SwapchainState&& other) noexcept;
    SwapchainState(const SwapchainState&) = delete;
    SwapchainState& operator=(const SwapchainState&) = delete;
    // Waits for copies still running from the images, then closes the handles.
    ~SwapchainState();

    // Moves the per-image Direct3D 12 objects into a record of their own,
    // whose destruction waits for their copies.
    SwapchainState TakeImageCopyObjects();

    // Whether index names an image of the Direct3D 12 lists.
    bool HasD3D12Image(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < _dx12Images.size() &&
               static_cast<std::size_t>(index) < _dx12Fences.size();
    }
    bool HasD3D11Image(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < _dx11Images.size();
    }
    // The format of the copy texture made for the swapchain's images.
    DXGI_FORMAT CopyFormat() const { return CopyTextureFormat(static_cast<DXGI_FORMAT>(_createInfo.format)); }

    // Whether a copy texture of that size and format serves the swapchain.
    bool FitsCopyTexture(UINT64 width, UINT height, DXGI_FORMAT format) const {
        return width == _createInfo.width && height == _createInfo.height && format == CopyFormat();
    }

    // Whether image `index`'s copy has its event, fence, allocator and list.
    bool HasD3D12CopyObjects(std::size_t index) const {
        return index < _dx12FenceEvents.size() && _dx12FenceEvents[index] != nullptr && _dx12Fences[index] &&
               _dx12CommandAllocators[index] && _dx12CommandLists[index];
    }

    // The runtime's images, with a slot for each one's copy objects, none
    // made yet. The previous objects must have been taken out first.
    void AssignD3D12Images(const XrSwapchainImageD3D12KHR* images, std::uint32_t imageCount);

    XrSwapchain _swapchain = XR_NULL_HANDLE;
    XrSwapchainCreateInfo _createInfo{};
    std::vector<XrSwapchainImageD3D11KHR> _dx11Images;
    std::vector<XrSwapchainImageD3D12KHR> _dx12Images;
    std::int32_t _acquiredIndex = -1;
    // The copy texture holds an image released while the present consumer
    // watched (or, for a static swapchain, ever): only then is it mirrored.
    bool _copiedWhileWatched = false;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> _dx11LastTexture;
    Microsoft::WRL::ComPtr<ID3D12Resource> _dx12LastTexture;
    std::vector<Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList>> _dx12CommandLists;
    std::vector<Microsoft::WRL::ComPtr<ID3D12CommandAllocator>> _dx12CommandAllocators;
    std::vector<HANDLE> _dx12FenceEvents;
    std::vector<Microsoft::WRL::ComPtr<ID3D12Fence>> _dx12Fences;
    std::vector<UINT64> _dx12FenceValues;
    HANDLE _sharedHandle = nullptr;
    // Signalled on the application's queue after each copy into
    // _dx12LastTexture, and shared through _copyFenceHandle with the mirror
    // device, which waits for it on the GPU before reading the copy.
    Microsoft::WRL::ComPtr<ID3D12Fence> _dx12CopyFence;
    HANDLE _copyFenceHandle = nullptr;
    // Whether the mirror device has opened the copy texture.
    bool _mirrorImported = false;
    // Set while something the copies need could not be made: it is tried
    // again on the schedule's pauses.
    bool _awaitingPreparation = false;
    RetrySchedule _preparationSchedule;

private:
    void WaitForImageCopies();
    void CloseHandles();
};

}  // namespace layer_Kestrovix
