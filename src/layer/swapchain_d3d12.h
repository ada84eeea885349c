// The Direct3D 12 work of mirrored swapchains: per image the event, fence,
// allocator and list of its copy; the shareable copy resource with its NT
// handle and the shared copy fence, both opened by the mirror device; and the
// copy of each released image on the application's queue.
#pragma once

#include <cstdint>

#include "diagnostics/failure_policy.h"
#include "layer/swapchain_state.h"
#include "mirror/mirror_surface.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// What a release copies, with references of its own, so that it can be
// waited for and submitted outside the lock.
struct PendingD3D12Copy {
    Microsoft::WRL::ComPtr<ID3D12Fence> fence;
    HANDLE fenceEvent = nullptr;
    UINT64 lastSignalledValue = 0;
    Microsoft::WRL::ComPtr<ID3D12CommandAllocator> allocator;
    Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList> commandList;
    Microsoft::WRL::ComPtr<ID3D12Resource> destination;
    ID3D12Resource* source = nullptr;
    ID3D12CommandQueue* queue = nullptr;
    std::int32_t imageIndex = -1;
    // Whether there is a copy to submit, not only a fence to signal.
    bool copies = false;
    // The shared fence and the value it is signalled with right after the
    // copy; the mirror waits for that value from the moment it is chosen.
    Microsoft::WRL::ComPtr<ID3D12Fence> copyFence;
    UINT64 copyFenceValue = 0;
};

class D3D12SwapchainCopies {
public:
    // The application's device and queue from its graphics binding, used
    // without a reference of the layer's own.
    void UseApplicationDevice(ID3D12Device* device, ID3D12CommandQueue* queue);

    // The runtime's images of an enumeration, each with an empty slot for its
    // copy objects; a copy resource made for another size or format goes.
    // The previous copy objects must have been taken out first.
    static void AssignImages(SwapchainState& swapchainState, const XrSwapchainImageBaseHeader* images,
                             std::uint32_t imageCount);

    // Makes whatever of the copies' objects is missing and has the mirror
    // device open the copy resource and its fence; true once all of it
    // exists, or when there is nothing to copy.
    bool Prepare(MirrorSurface& mirror, XrSwapchain swapchain, SwapchainState& swapchainState);

    // Under the lock: what releasing the acquired image copies and signals.
    // The copy fence's value is chosen here and handed to the mirror.
    PendingD3D12Copy TakeReleasedImage(MirrorSurface& mirror, XrSwapchain swapchain, SwapchainState& swapchainState);

    // Outside the lock: waits for the previous copy from the same image,
    // then records and submits this one and signals the copy fence after it.
    static void Submit(const PendingD3D12Copy& copy);

    // Under the lock, after the release: signals the image's fence, unless a
    // re-enumeration in between replaced it.
    void Signal(SwapchainState& swapchainState, const PendingD3D12Copy& copy);

private:
    bool MakeImageObjects(SwapchainState& swapchainState);
    bool MakeCopyTexture(SwapchainState& swapchainState);
    void MakeCopyFence(SwapchainState& swapchainState);

    ID3D12Device* _d3d12Device = nullptr;
    ID3D12CommandQueue* _d3d12Queue = nullptr;
    // A new fence already stands at 0: the first signal must be above it, or
    // the next release of that image would not wait for the copy. Shared by
    // all swapchains, so that every fence only sees rising values.
    UINT64 _nextFenceValue = 1;
    // Reported once per run however many swapchains meet the failure.
    FailureReport _copyPreparationReport{"Preparing a swapchain's copies"};
    FailureReport _copyFenceReport{"Making a swapchain's copy fence"};
};

}  // namespace layer_Kestrovix
