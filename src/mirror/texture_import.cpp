#include "diagnostics/check.h"
#include "diagnostics/log.h"
#include "mirror/format_table.h"
#include "mirror/mirror_surface.h"

namespace layer_Kestrovix {

using Microsoft::WRL::ComPtr;

namespace {

// Releases in declaration order: resource, texture, view.
void Empty(SharedTextureData& data) {
    data._mirrorSharedResource.Reset();
    data._mirrorTexture.Reset();
    data._quadTextureView.Reset();
}

}  // namespace

void MirrorSurface::ImportTextureD3D11(XrSwapchain swapchain, ID3D11Texture2D* tex) {
    SharedTextureData& data = _sharedTextures[swapchain];
    Empty(data);
    if (tex == nullptr || !_d3d11MirrorDevice) return;

    ComPtr<IDXGIResource> pOtherResource;
    CHECK_DX(tex->QueryInterface(IID_PPV_ARGS(&pOtherResource)));
    if (!pOtherResource) return;
    HANDLE sharedHandle = nullptr;
    pOtherResource->GetSharedHandle(&sharedHandle);

    CHECK_DX(_d3d11MirrorDevice->OpenSharedResource(sharedHandle, IID_PPV_ARGS(&data._mirrorSharedResource)));
    if (!data._mirrorSharedResource) return;
    CHECK_DX(data._mirrorSharedResource->QueryInterface(IID_PPV_ARGS(&data._mirrorTexture)));
    if (!data._mirrorTexture) {
        Empty(data);
        return;
    }
    CreateQuadTextureView(data);
}

void MirrorSurface::ImportTextureD3D12(XrSwapchain swapchain, HANDLE handle) {
    SharedTextureData& data = _sharedTextures[swapchain];
    Empty(data);
    if (handle == nullptr || !_d3d11MirrorDevice) return;

    ComPtr<ID3D11Device1> pDevice;
    CHECK_DX(_d3d11MirrorDevice->QueryInterface(IID_PPV_ARGS(&pDevice)));
    if (!pDevice) return;
    CHECK_DX(pDevice->OpenSharedResource1(handle, IID_PPV_ARGS(&data._mirrorTexture)));
    pDevice.Reset();
    if (!data._mirrorTexture) return;
    CreateQuadTextureView(data);
}

void MirrorSurface::CreateQuadTextureView(SharedTextureData& data) {
    D3D11_TEXTURE2D_DESC textureDesc = {};
    data._mirrorTexture->GetDesc(&textureDesc);
    FormatDescription formatDescription = {};
    if (!FormatInfo(textureDesc.Format, formatDescription)) {
        Log("Unknown DXGI texture format %d\n", static_cast<int>(textureDesc.Format));
    }

    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = ShaderViewFormat(textureDesc.Format, formatDescription);
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MostDetailedMip = 0;
    viewDesc.Texture2D.MipLevels = 1;
    CHECK_DX(_d3d11MirrorDevice->CreateShaderResourceView( data._mirrorTexture.Get(), &viewDesc, data._quadTextureView.GetAddressOf()));
    // Half an import is no import: without a view nothing of it is kept.
    if (!data._quadTextureView) Empty(data);
}

}  // namespace layer_Kestrovix
