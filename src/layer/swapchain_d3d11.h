// The Direct3D 11 work of mirrored swapchains: the shareable copy texture in
// the application's device, opened by the mirror device, and the copy of
// each released image into it on the application's immediate context.
#pragma once

#include <cstdint>

#include "diagnostics/failure_policy.h"
#include "layer/swapchain_state.h"
#include "mirror/mirror_surface.h"
#include "platform_api.h"

namespace layer_Kestrovix {

class D3D11SwapchainCopies {
public:
    // The application's device from its graphics binding, and its immediate
    // context, held with a reference of the layer's own.
    void UseApplicationDevice(ID3D11Device* device);

    // The runtime's images of an enumeration; a copy texture made for
    // another size or format goes.
    static void AssignImages(SwapchainState& swapchainState, const XrSwapchainImageBaseHeader* images,
                             std::uint32_t imageCount);

    // Makes the copy texture when it is missing and has the mirror device
    // open it; true once both are done, or when there is nothing to copy.
    bool Prepare(MirrorSurface& mirror, XrSwapchain swapchain, SwapchainState& swapchainState);

    // Copies the acquired image into the copy texture; false when there was
    // nothing to copy.
    bool CopyReleasedImage(SwapchainState& swapchainState);

private:
    ID3D11Device* _d3d11Device = nullptr;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> _d3d11Context;
    // Reported once per run however many swapchains meet the failure.
    FailureReport _copyPreparationReport{"Preparing a swapchain's copies"};
};

}  // namespace layer_Kestrovix
