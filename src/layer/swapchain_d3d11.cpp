/*
 * Keeps a copy of a swapchain's released Direct3D 11 image in a texture that the mirror has
 * imported. AssignImages stores the enumerated images, Prepare makes and imports the texture, and
 * CopyReleasedImage fills it on the immediate context, so a copy needs the other two first. The
 * state between calls lives in SwapchainState, where _mirrorImported says whether the current
 * texture has reached the mirror.
 */
#include "layer/swapchain_d3d11.h"

#include "mirror/texture_descriptions.h"

namespace layer_Kestrovix {

void D3D11SwapchainCopies::UseApplicationDevice(ID3D11Device* device) {
    _d3d11Device = device;
    _d3d11Context.Reset();
    if (_d3d11Device != nullptr) {
        _d3d11Device->GetImmediateContext(_d3d11Context.ReleaseAndGetAddressOf());
    }
}

void D3D11SwapchainCopies::AssignImages(SwapchainState& swapchainState, const XrSwapchainImageBaseHeader* images,
                                        std::uint32_t imageCount) {
    const auto d3d11Images = reinterpret_cast<const XrSwapchainImageD3D11KHR*>(images);
    swapchainState._dx11Images.assign(d3d11Images, d3d11Images + imageCount);
    // A texture that still fits survives a new enumeration with its import. Otherwise the flag is
    // cleared with the texture, or Prepare would make a new one and never import it.
    if (swapchainState._dx11LastTexture) {
        D3D11_TEXTURE2D_DESC existing{};
        swapchainState._dx11LastTexture->GetDesc(&existing);
        if (!swapchainState.FitsCopyTexture(existing.Width, existing.Height, existing.Format)) {
            swapchainState._dx11LastTexture.Reset();
            swapchainState._mirrorImported = false;
        }
    }
}

bool D3D11SwapchainCopies::Prepare(MirrorSurface& mirror, XrSwapchain swapchain, SwapchainState& swapchainState) {
    if (swapchainState._dx11Images.empty() || _d3d11Device == nullptr) {
        return true;
    }
    if (!swapchainState._dx11LastTexture) {
        const XrSwapchainCreateInfo& createInfo = swapchainState._createInfo;
        const D3D11_TEXTURE2D_DESC desc =
            CopyTextureDescription(createInfo.width, createInfo.height, swapchainState.CopyFormat());
        CHECK_DX_REPORTED(_copyPreparationReport, _d3d11Device->CreateTexture2D( &desc, NULL, swapchainState._dx11LastTexture.ReleaseAndGetAddressOf()));
    }
    // Without a copy texture there is nothing to open in the mirror.
    if (swapchainState._dx11LastTexture && !swapchainState._mirrorImported) {
        // A failed import leaves the flag false and the texture in place, so the next Prepare
        // repeats just the import.
        swapchainState._mirrorImported = mirror.ImportTextureD3D11(swapchain, swapchainState._dx11LastTexture.Get());
    }
    if (swapchainState._mirrorImported) {
        _copyPreparationReport.Succeeded();
    } else {
        _copyPreparationReport.Failed();
    }
    return swapchainState._mirrorImported;
}

bool D3D11SwapchainCopies::CopyReleasedImage(SwapchainState& swapchainState) {
    const std::int32_t i = swapchainState._acquiredIndex;
    if (!swapchainState.HasD3D11Image(i) || !swapchainState._dx11LastTexture || !_d3d11Context) {
        return false;
    }
    // CopyResource needs matching sizes and compatible formats, which is why AssignImages drops a
    // texture that no longer fits.
    _d3d11Context->CopyResource(swapchainState._dx11LastTexture.Get(),
                                swapchainState._dx11Images[static_cast<std::size_t>(i)].texture);
    return true;
}

}  // namespace layer_Kestrovix
