/*
 * Opens the application's copy textures in the mirror device and keeps them, each with a shader
 * view, in a record per swapchain. An import empties the record it is about to fill, opens the
 * texture by the Direct3D 11 or 12 route, then makes the view; a failure at any step empties the
 * swapchain's whole record. Slice 0 has to come first, since its import also drops the later
 * slices and the fence. For Direct3D 12, the copy fence follows the texture, and each recorded
 * copy value is then waited for on the GPU before the texture is read.
 */
#include "diagnostics/check.h"
#include "diagnostics/log.h"
#include "mirror/format_table.h"
#include "mirror/mirror_surface.h"

namespace layer_Kestrovix {

using Microsoft::WRL::ComPtr;

namespace {

// Drops all of an import: the texture with its views, and the copy fence
// with the values waited for, so that a new import starts from nothing.
void Empty(SharedTextureData& data) {
    data._mirrorSharedResource.Reset();
    data._mirrorTexture.Reset();
    data._quadTextureView.Reset();
    // The view and its format go together: a format left behind would describe an attempt on the
    // previous texture.
    data._texelView.Reset();
    data._texelViewFormat = DXGI_FORMAT_UNKNOWN;
    data._copyFence.Reset();
    data._copyFenceValue = 0;
    data._waitedCopyFenceValue = 0;
    data._laterSlices.clear();
}

}  // namespace

SharedTextureData& MirrorSurface::StartImport(XrSwapchain swapchain, std::uint32_t slice) {
    SharedTextureData& data = _sharedTextures[swapchain];
    if (slice == 0) {
        Empty(data);
        return data;
    }
    // Slice n lives at index n - 1, so slice 3 on an empty record makes three entries, the first
    // two without a texture. Growing the vector may move its entries, so a reference to a later
    // slice does not outlast the next import.
    if (data._laterSlices.size() < slice) data._laterSlices.resize(slice);
    SharedTextureData& sliceData = data._laterSlices[slice - 1];
    Empty(sliceData);
    return sliceData;
}

bool MirrorSurface::ImportTextureD3D11(XrSwapchain swapchain, ID3D11Texture2D* tex, std::uint32_t slice) {
    SharedTextureData& data = StartImport(swapchain, slice);
    // A null texture or absent device still goes through FinishImport, so it counts as a failed
    // import. After a failure, data may refer to an entry that the clean-up below destroys and
    // must not be used again.
    const bool imported = FinishImport(data, tex != nullptr && _d3d11MirrorDevice && OpenTextureD3D11(data, tex));
    // A swapchain with a slice missing is not half shown.
    if (!imported) Empty(_sharedTextures[swapchain]);
    return imported;
}

bool MirrorSurface::ImportTextureD3D12(XrSwapchain swapchain, HANDLE handle, std::uint32_t slice) {
    SharedTextureData& data = StartImport(swapchain, slice);
    const bool imported = FinishImport(data, handle != nullptr && _d3d11MirrorDevice && OpenTextureD3D12(data, handle));
    if (!imported) Empty(_sharedTextures[swapchain]);
    return imported;
}

bool MirrorSurface::OpenTextureD3D11(SharedTextureData& data, ID3D11Texture2D* tex) {
    ComPtr<IDXGIResource> pOtherResource;
    CHECK_DX_REPORTED(_importReport, tex->QueryInterface(IID_PPV_ARGS(&pOtherResource)));
    if (!pOtherResource) return false;
    HANDLE sharedHandle = nullptr;
    const HRESULT handleResult = pOtherResource->GetSharedHandle(&sharedHandle);
    // The handle decides, not the result code, because opening needs a handle; the code is just
    // logged.
    if (sharedHandle == nullptr) {
        if (_importReport.IsReporting()) {
            Log("GetSharedHandle gave a swapchain's copy texture no handle (0x%08x)\n",
                static_cast<unsigned int>(handleResult));
            _importReport.Reported();
        }
        return false;
    }
    CHECK_DX_REPORTED(_importReport, _d3d11MirrorDevice->OpenSharedResource(sharedHandle, IID_PPV_ARGS(&data._mirrorSharedResource)));
    if (!data._mirrorSharedResource) return false;
    CHECK_DX_REPORTED(_importReport, data._mirrorSharedResource->QueryInterface(IID_PPV_ARGS(&data._mirrorTexture)));
    return static_cast<bool>(data._mirrorTexture);
}

bool MirrorSurface::OpenTextureD3D12(SharedTextureData& data, HANDLE handle) {
    ComPtr<ID3D11Device1> pDevice;
    CHECK_DX_REPORTED(_importReport, _d3d11MirrorDevice->QueryInterface(IID_PPV_ARGS(&pDevice)));
    if (!pDevice) return false;
    // The handle is not closed here; that stays with the caller.
    CHECK_DX_REPORTED(_importReport, pDevice->OpenSharedResource1(handle, IID_PPV_ARGS(&data._mirrorTexture)));
    return static_cast<bool>(data._mirrorTexture);
}

// Half an import is no import: without its view nothing of it is kept.
bool MirrorSurface::FinishImport(SharedTextureData& data, bool opened) {
    // The order matters: making the view dereferences the texture, which is null when opening
    // failed.
    if (opened && CreateQuadTextureView(data)) {
        _importReport.Succeeded();
        return true;
    }
    Empty(data);
    _importReport.Failed();
    return false;
}

void MirrorSurface::ImportCopyFence(XrSwapchain swapchain, HANDLE fenceHandle) {
    const auto found = _sharedTextures.find(swapchain);
    // The fence is kept in slice 0's record, so that texture must be open already. This also means
    // that a mirror device exists when FindFenceInterfaces queries it.
    if (found == _sharedTextures.end() || !found->second._mirrorTexture || fenceHandle == nullptr) return;
    if (!FindFenceInterfaces()) return;
    SharedTextureData& data = found->second;
    CHECK_DX_REPORTED(_copyFenceReport, _d3d11MirrorDevice5->OpenSharedFence(fenceHandle, IID_PPV_ARGS(&data._copyFence)));
    if (data._copyFence) {
        _copyFenceReport.Succeeded();
    } else {
        _copyFenceReport.Failed();
    }
}

bool MirrorSurface::FindFenceInterfaces() {
    if (!_fenceInterfacesLookedUp) {
        // Set before the queries, so a failed lookup is neither repeated nor logged again.
        _fenceInterfacesLookedUp = true;
        const HRESULT deviceResult = _d3d11MirrorDevice.As(&_d3d11MirrorDevice5);
        const HRESULT contextResult = _d3d11MirrorContext.As(&_d3d11MirrorContext4);
        if (FAILED(deviceResult) || FAILED(contextResult)) {
            Log("Direct3D 12 copies are read without waiting for them: the mirror device lacks %s (0x%08x)\n",
                FAILED(deviceResult) ? "ID3D11Device5" : "ID3D11DeviceContext4",
                static_cast<unsigned int>(FAILED(deviceResult) ? deviceResult : contextResult));
            // One interface without the other is of no use, so both are dropped.
            _d3d11MirrorDevice5.Reset();
            _d3d11MirrorContext4.Reset();
        }
    }
    return _d3d11MirrorDevice5 && _d3d11MirrorContext4;
}

void MirrorSurface::RecordApplicationCopy(XrSwapchain swapchain, UINT64 fenceValue) {
    const auto found = _sharedTextures.find(swapchain);
    if (found != _sharedTextures.end()) found->second._copyFenceValue = fenceValue;
}

void MirrorSurface::WaitForApplicationCopy(XrSwapchain swapchain) {
    const auto found = _sharedTextures.find(swapchain);
    if (found != _sharedTextures.end()) WaitForApplicationCopy(found->second);
}

void MirrorSurface::WaitForApplicationCopy(SharedTextureData& data) {
    // With 7 recorded and 5 waited for, this queues a wait for 7; a second call finds 7 and 7 and
    // returns. A fence is opened only after both interfaces were found, so the context below is
    // not null.
    if (!data._copyFence || data._copyFenceValue <= data._waitedCopyFenceValue) return;
    _d3d11MirrorContext4->Wait(data._copyFence.Get(), data._copyFenceValue);
    data._waitedCopyFenceValue = data._copyFenceValue;
}

bool MirrorSurface::CreateQuadTextureView(SharedTextureData& data) {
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
    // GetAddressOf does not release a view already held; StartImport has emptied the record
    // beforehand.
    CHECK_DX_REPORTED(_importReport, _d3d11MirrorDevice->CreateShaderResourceView( data._mirrorTexture.Get(), &viewDesc, data._quadTextureView.GetAddressOf()));
    return static_cast<bool>(data._quadTextureView);
}

}  // namespace layer_Kestrovix
