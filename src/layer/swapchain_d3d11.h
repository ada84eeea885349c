// The Direct3D 11 capture: per array slice a shareable copy texture in the
// application's device, opened by the mirror device, and the copy of each
// released image's slices into them on the application's immediate context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "diagnostics/failure_policy.h"
#include "layer/swapchain_capture.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// The application's device from its graphics binding, and its immediate
// context, held with a reference of the layer's own; shared by the
// session's swapchains.
struct D3D11ApplicationDevice {
    ID3D11Device* _d3d11Device = nullptr;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> _d3d11Context;
    // Reported once per run however many swapchains meet the failure.
    FailureReport _copyPreparationReport{"Preparing a swapchain's copies"};
};

class D3D11Capture final : public GraphicsCapture {
public:
    explicit D3D11Capture(const XrGraphicsBindingD3D11KHR& binding);

    std::optional<LUID> AdapterLuid() const override { return _adapterLuid; }
    std::unique_ptr<SwapchainCapture> CaptureSwapchain(const XrSwapchainCreateInfo& createInfo) override;

private:
    std::shared_ptr<D3D11ApplicationDevice> _device;
    std::optional<LUID> _adapterLuid;
};

// One array slice's copy texture in the application's device, and whether
// the mirror device has opened it.
struct D3D11CopySlice {
    // Makes the texture if it is missing and has the mirror device open it.
    bool Prepare(MirrorSurface& mirror, XrSwapchain swapchain, std::uint32_t slice,
                 const XrSwapchainCreateInfo& createInfo);

    std::shared_ptr<D3D11ApplicationDevice> _device;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> _copyTexture;
    bool _mirrorImported = false;
};

class D3D11SwapchainCapture final : public SwapchainCapture {
public:
    D3D11SwapchainCapture(std::shared_ptr<D3D11ApplicationDevice> device, const XrSwapchainCreateInfo& createInfo);

    std::unique_ptr<RetiredImages> AssignImages(const XrSwapchainImageBaseHeader* images,
                                                std::uint32_t imageCount) override;
    std::unique_ptr<RetiredImages> ForgetImages() override;
    void ForgetMirror() override;
    bool Prepare(MirrorSurface& mirror, XrSwapchain swapchain) override;
    bool HasCopyTexture() const override;
    std::uint32_t CopiedSliceCount() const override { return static_cast<std::uint32_t>(_slices.size()); }
    bool CopyReleasedImage(MirrorSurface& mirror, XrSwapchain swapchain, std::int32_t index, const SliceCopy* copies,
                           std::uint32_t copyCount, PendingCopy& pending) override;
    void FinishRelease(const PendingCopy&) override {}

private:
    bool HasImage(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < _images.size();
    }

    std::shared_ptr<D3D11ApplicationDevice> _device;
    XrSwapchainCreateInfo _createInfo;
    std::vector<XrSwapchainImageD3D11KHR> _images;
    // One per array slice of the swapchain.
    std::vector<D3D11CopySlice> _slices;
};

}  // namespace layer_Kestrovix
