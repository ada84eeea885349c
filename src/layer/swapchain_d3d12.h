// The Direct3D 12 capture: per image the event, fence, allocator and list
// of its copy; per array slice a shareable copy resource with its NT handle,
// and the shared copy fence, all opened by the mirror device; and the copy of
// each released image's slices on the application's queue, one submission
// and one signal.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "diagnostics/failure_policy.h"
#include "layer/swapchain_capture.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// The longest a release, a re-enumeration or a teardown waits for the copy
// last submitted from one image.
inline constexpr DWORD kImageCopyWaitMilliseconds = 1000;

// Waits, with the bound above, until fence reaches value.
void WaitForFence(ID3D12Fence* fence, UINT64 value, HANDLE event);

// The application's device and queue from its graphics binding, used
// without a reference of the layer's own; shared by the session's
// swapchains, whose work it sees under the layer's lock.
struct D3D12ApplicationDevice {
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

// One swapchain image and the objects of its copy. Waits for its last copy
// and closes its event when destroyed.
class D3D12ImageCopy final : public QueuedCopy {
public:
    explicit D3D12ImageCopy(ID3D12Resource* image) : _image(image) {}
    ~D3D12ImageCopy() override;
    D3D12ImageCopy(const D3D12ImageCopy&) = delete;
    D3D12ImageCopy& operator=(const D3D12ImageCopy&) = delete;

    // Waits for the previous copy from the image, then records and submits
    // this one and signals its fence after it.
    void Submit() override;

    // Whether the event, fence, allocator and list all exist.
    bool HasCopyObjects() const { return _fenceEvent != nullptr && _fence && _allocator && _commandList; }

    ID3D12Resource* const _image;
    HANDLE _fenceEvent = nullptr;
    // Signalled after the image's copies while the swapchain has no shared
    // copy fence.
    Microsoft::WRL::ComPtr<ID3D12Fence> _fence;
    Microsoft::WRL::ComPtr<ID3D12CommandAllocator> _allocator;
    Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList> _commandList;

    // Set under the lock at a release, read by Submit() on the same thread.
    ID3D12CommandQueue* _queue = nullptr;
    // What the image's previous copy signalled: its allocator and list are
    // reused once the fence has reached the value.
    Microsoft::WRL::ComPtr<ID3D12Fence> _waitedFence;
    UINT64 _waitedFenceValue = 0;
    // Per slice the frame reads, in one submission: the slice's copy
    // texture, the subresource copied (mip 0 of the slice) and the region
    // of it. Room for every slice is made with the image.
    struct SliceDestination {
        Microsoft::WRL::ComPtr<ID3D12Resource> destination;
        UINT sourceSubresource = 0;
        D3D12_BOX region{};
    };
    std::vector<SliceDestination> _copies;
    // Whether the copy is the whole of the image's only subresource, and,
    // for a multisampled image, the typed format it is resolved through
    // (DXGI_FORMAT_UNKNOWN otherwise).
    bool _wholeImage = true;
    DXGI_FORMAT _resolveFormat = DXGI_FORMAT_UNKNOWN;
    // The one fence signalled right after the copy, and its value: the
    // shared copy fence, which the mirror waits for from the moment the
    // value is chosen, or without one the image's own. Waited for by the
    // image's next copy and before its objects go.
    Microsoft::WRL::ComPtr<ID3D12Fence> _signalledFence;
    UINT64 _signalledFenceValue = 0;
};

class D3D12Capture final : public GraphicsCapture {
public:
    explicit D3D12Capture(const XrGraphicsBindingD3D12KHR& binding);

    std::optional<LUID> AdapterLuid() const override;
    std::unique_ptr<SwapchainCapture> CaptureSwapchain(const XrSwapchainCreateInfo& createInfo) override;

private:
    std::shared_ptr<D3D12ApplicationDevice> _device;
};

// One array slice's shareable copy resource and its NT handle.
struct D3D12CopySlice {
    // Without a handle the mirror cannot open the resource, and none is kept
    // that nothing would read.
    bool Make(D3D12ApplicationDevice& device, const XrSwapchainCreateInfo& createInfo);
    void CloseHandle();

    Microsoft::WRL::ComPtr<ID3D12Resource> _copyTexture;
    HANDLE _sharedHandle = nullptr;
};

class D3D12SwapchainCapture final : public SwapchainCapture {
public:
    D3D12SwapchainCapture(std::shared_ptr<D3D12ApplicationDevice> device, const XrSwapchainCreateInfo& createInfo);
    // Waits for copies still running from the images, then closes the handles.
    ~D3D12SwapchainCapture() override;
    D3D12SwapchainCapture(const D3D12SwapchainCapture&) = delete;
    D3D12SwapchainCapture& operator=(const D3D12SwapchainCapture&) = delete;

    // The old images' objects may still be copying on the application's
    // queue: they are handed back, to go once the lock is given back.
    std::unique_ptr<RetiredImages> AssignImages(const XrSwapchainImageBaseHeader* images,
                                                std::uint32_t imageCount) override;
    std::unique_ptr<RetiredImages> ForgetImages() override;
    void ForgetMirror() override { _mirrorImported = false; }
    bool Prepare(MirrorSurface& mirror, XrSwapchain swapchain) override;
    bool HasCopyTexture() const override;
    std::uint32_t CopiedSliceCount() const override { return static_cast<std::uint32_t>(_slices.size()); }
    // The copy fence's value is chosen here and handed to the mirror.
    bool CopyReleasedImage(MirrorSurface& mirror, XrSwapchain swapchain, std::int32_t index, const SliceCopy* copies,
                           std::uint32_t copyCount, PendingCopy& pending) override;
    // The copy's signal was submitted with it: nothing is left to do.
    void FinishRelease(const PendingCopy&) override {}

private:
    bool MakeImageObjects();
    bool MakeCopyTextures();
    void MakeCopyFence();
    void CloseHandles();

    std::shared_ptr<D3D12ApplicationDevice> _device;
    XrSwapchainCreateInfo _createInfo;
    std::vector<std::shared_ptr<D3D12ImageCopy>> _images;
    // One per array slice of the swapchain.
    std::vector<D3D12CopySlice> _slices;
    // Signalled on the application's queue after each release's copies into
    // the slices' textures, and shared through _copyFenceHandle with the mirror
    // device, which waits for it on the GPU before reading the copy.
    Microsoft::WRL::ComPtr<ID3D12Fence> _copyFence;
    HANDLE _copyFenceHandle = nullptr;
    // Whether the mirror device has opened the copy texture.
    bool _mirrorImported = false;
};

}  // namespace layer_Kestrovix
