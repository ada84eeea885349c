/*
 * Copies released Direct3D 11 swapchain images into one copy texture per array slice, using the
 * application's own device and immediate context. D3D11Capture takes these from the session's
 * binding and shares them with each swapchain's capture. Images must be assigned and Prepare must
 * have made the textures before CopyReleasedImage copies anything. Losing the mirror clears only
 * the imported flags, so the textures themselves are reused.
 */
#include "layer/swapchain_d3d11.h"

#include <algorithm>
#include <utility>

#include "mirror/format_table.h"
#include "mirror/texture_descriptions.h"

namespace layer_Kestrovix {

D3D11Capture::D3D11Capture(const XrGraphicsBindingD3D11KHR& binding)
    : _device(std::make_shared<D3D11ApplicationDevice>()) {
    _device->_d3d11Device = binding.device;
    // Without a device the context stays empty too: Prepare then reports nothing to do and
    // CopyReleasedImage returns false.
    if (_device->_d3d11Device == nullptr) {
        return;
    }
    _device->_d3d11Device->GetImmediateContext(_device->_d3d11Context.ReleaseAndGetAddressOf());
    Microsoft::WRL::ComPtr<IDXGIDevice> dxgiDevice;
    Microsoft::WRL::ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC description = {};
    // If any step fails, the adapter's LUID is simply not recorded.
    if (SUCCEEDED(_device->_d3d11Device->QueryInterface(IID_PPV_ARGS(&dxgiDevice))) &&
        SUCCEEDED(dxgiDevice->GetAdapter(&adapter)) && SUCCEEDED(adapter->GetDesc(&description))) {
        _adapterLuid = description.AdapterLuid;
    }
}

std::unique_ptr<SwapchainCapture> D3D11Capture::CaptureSwapchain(const XrSwapchainCreateInfo& createInfo) {
    return std::make_unique<D3D11SwapchainCapture>(_device, createInfo);
}

// ArraySize counts 0 as 1, so there is at least one slice; each starts without a texture and not
// yet imported.
D3D11SwapchainCapture::D3D11SwapchainCapture(std::shared_ptr<D3D11ApplicationDevice> device,
                                             const XrSwapchainCreateInfo& createInfo)
    : _device(std::move(device)),
      _createInfo(createInfo),
      _slices(ArraySize(createInfo), D3D11CopySlice{_device, {}, false}) {}

std::unique_ptr<RetiredImages> D3D11SwapchainCapture::AssignImages(const XrSwapchainImageBaseHeader* images,
                                                                   std::uint32_t imageCount) {
    const auto d3d11Images = reinterpret_cast<const XrSwapchainImageD3D11KHR*>(images);
    // The entries hold plain texture pointers and take no reference.
    _images.assign(d3d11Images, d3d11Images + imageCount);
    for (D3D11CopySlice& slice : _slices) {
        if (slice._copyTexture) {
            D3D11_TEXTURE2D_DESC existing{};
            slice._copyTexture->GetDesc(&existing);
            if (!FitsCopyTexture(_createInfo, existing.Width, existing.Height, existing.Format)) {
                slice._copyTexture.Reset();
                // The mirror had opened the texture just dropped, so the next Prepare must make
                // and import a new one.
                slice._mirrorImported = false;
            }
        }
    }
    // Nothing needs retiring: Direct3D 11 itself keeps a released resource alive until the GPU
    // work using it is done.
    return nullptr;
}

std::unique_ptr<RetiredImages> D3D11SwapchainCapture::ForgetImages() {
    _images.clear();
    return nullptr;
}

void D3D11SwapchainCapture::ForgetMirror() {
    for (D3D11CopySlice& slice : _slices) {
        slice._mirrorImported = false;
    }
}

bool D3D11SwapchainCapture::HasCopyTexture() const {
    return std::all_of(_slices.begin(), _slices.end(),
                       [](const D3D11CopySlice& slice) { return static_cast<bool>(slice._copyTexture); });
}

// The mirror's record of the swapchain starts afresh with slice 0: once one
// slice is missing there, all are opened again.
bool D3D11SwapchainCapture::Prepare(MirrorSurface& mirror, XrSwapchain swapchain) {
    if (_images.empty() || _device->_d3d11Device == nullptr) {
        return true;
    }
    if (std::all_of(_slices.begin(), _slices.end(), [](const D3D11CopySlice& slice) { return slice._mirrorImported; })) {
        _device->_copyPreparationReport.Succeeded();
        return true;
    }
    bool imported = true;
    for (std::uint32_t slice = 0; slice < _slices.size(); ++slice) {
        // Every flag is cleared, but after the first failure no further slice is tried. If slice 1
        // of 3 fails, slice 0 stays marked and 1 and 2 do not, so the next call begins again at
        // slice 0.
        _slices[slice]._mirrorImported = false;
        imported = imported && _slices[slice].Prepare(mirror, swapchain, slice, _createInfo);
    }
    if (imported) {
        _device->_copyPreparationReport.Succeeded();
    } else {
        _device->_copyPreparationReport.Failed();
    }
    return imported;
}

bool D3D11CopySlice::Prepare(MirrorSurface& mirror, XrSwapchain swapchain, std::uint32_t slice,
                             const XrSwapchainCreateInfo& createInfo) {
    FailureReport& report = _device->_copyPreparationReport;
    // A texture from an earlier call is kept, so a retry after a failed import only repeats the
    // import.
    if (!_copyTexture) {
        const D3D11_TEXTURE2D_DESC desc = CopyTextureDescription(createInfo.width, createInfo.height,
                                                                 CopyTextureFormat(createInfo));
        CHECK_DX_REPORTED(report, _device->_d3d11Device->CreateTexture2D(&desc, NULL, _copyTexture.ReleaseAndGetAddressOf()));
    }
    // Without a copy texture there is nothing to open in the mirror.
    if (_copyTexture) {
        _mirrorImported = mirror.ImportTextureD3D11(swapchain, _copyTexture.Get(), slice);
    }
    return _mirrorImported;
}

// The copies are recorded on the immediate context right here, under the layer's lock, so
// `pending` stays empty.
bool D3D11SwapchainCapture::CopyReleasedImage(MirrorSurface&, XrSwapchain, std::int32_t index, const SliceCopy* copies,
                                              std::uint32_t copyCount, PendingCopy&) {
    // One missing copy texture stops the copy for all slices, so the loop below can use any
    // slice's texture unchecked.
    if (!HasImage(index) || !HasCopyTexture() || !_device->_d3d11Context || copyCount == 0) {
        return false;
    }
    ID3D11DeviceContext* const context = _device->_d3d11Context.Get();
    ID3D11Texture2D* const image = _images[static_cast<std::size_t>(index)].texture;
    for (const SliceCopy* copy = copies; copy != copies + copyCount; ++copy) {
        ID3D11Texture2D* const copyTexture = _slices[copy->slice]._copyTexture.Get();
        // With 3 mips, mip 0 of slice 2 is subresource 0 + 2 * 3 = 6. The copy texture has a
        // single subresource, 0.
        const UINT subresource = SubresourceIndex(0, copy->slice, MipLevels(_createInfo));
        const XrRect2Di& region = copy->region;
        if (_createInfo.sampleCount > 1) {
            // Direct3D 11's resolve has no region: the whole subresource is
            // resolved. The copy texture may be typeless; the swapchain's
            // format is the typed one of its family that both resources take.
            context->ResolveSubresource(copyTexture, 0, image, subresource, static_cast<DXGI_FORMAT>(_createInfo.format));
        } else if (IsSingleSubresource(_createInfo) && IsWholeImage(region, _createInfo)) {
            // CopyResource needs both textures to have the same size and subresources, so it
            // serves only whole images with one mip and one slice.
            context->CopyResource(copyTexture, image);
        } else {
            const UINT left = static_cast<UINT>(region.offset.x);
            const UINT top = static_cast<UINT>(region.offset.y);
            // Right and bottom are exclusive: offset (100, 50) with extent 640 x 480 gives the box
            // 100, 50 to 740, 530. The same left and top are the destination, so the region keeps
            // its place.
            const D3D11_BOX box{left, top, 0, left + static_cast<UINT>(region.extent.width),
                                top + static_cast<UINT>(region.extent.height), 1};
            context->CopySubresourceRegion(copyTexture, 0, left, top, 0, image, subresource, &box);
        }
    }
    return true;
}

}  // namespace layer_Kestrovix
