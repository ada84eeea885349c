/*
 * Keeps one device, its context and the LUID of its adapter, and moves all three to another
 * adapter when a shared handle does not open on the current one. An open goes first to the adapter
 * named or already held, then to the others in DXGI's order. After a move, objects made on the
 * earlier device cannot be used with the new context.
 */
#include "mirror_device.h"

#include <cinttypes>
#include <cstdio>

#include "dxgi_adapters.h"

namespace kestrovix_consumer {

using Microsoft::WRL::ComPtr;

bool MirrorDevice::Create(std::string& error) {
    const D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_11_0;
    const HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &featureLevel, 1,
                                             D3D11_SDK_VERSION, _device.ReleaseAndGetAddressOf(), nullptr,
                                             _context.ReleaseAndGetAddressOf());
    if (FAILED(result)) {
        char text[64];
        std::snprintf(text, sizeof(text), "D3D11CreateDevice failed with 0x%08" PRIX32,
                      static_cast<std::uint32_t>(result));
        error = text;
        return false;
    }
    _adapter = kestrovix_tools::AdapterLuidOf(_device.Get());
    return true;
}

HRESULT MirrorDevice::CreateOn(IDXGIAdapter1* adapter) {
    const D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_11_0;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    // Direct3D takes an explicit adapter only with driver type UNKNOWN; HARDWARE here would fail
    // with E_INVALIDARG.
    const HRESULT result = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, &featureLevel, 1,
                                             D3D11_SDK_VERSION, &device, nullptr, &context);
    if (SUCCEEDED(result)) {
        // Stored only on success, so a failed attempt leaves the earlier device, context and LUID
        // in place and matching.
        _device = device;
        _context = context;
        _adapter = kestrovix_tools::LuidOf(adapter);
    }
    return result;
}

HRESULT MirrorDevice::OpenTexture(HANDLE handle, const std::optional<LUID>& adapter, ComPtr<ID3D11Texture2D>& texture) {
    texture.Reset();
    if (adapter && !kestrovix_tools::IsSameLuid(*adapter, _adapter)) {
        if (const ComPtr<IDXGIAdapter1> named = kestrovix_tools::AdapterByLuid(*adapter)) CreateOn(named.Get());
    }
    if (!_device) return E_POINTER;
    HRESULT result = _device->OpenSharedResource(handle, IID_PPV_ARGS(&texture));
    if (SUCCEEDED(result)) return result;
    // A layer without a frames block, or one whose adapter DXGI does not
    // list here: the adapter that opens the texture is the one.
    const LUID tried = _adapter;
    // `result` changes only on success: when no adapter opens the handle, the caller gets the
    // first attempt's error, not the last candidate's.
    for (UINT index = 0; FAILED(result); ++index) {
        const ComPtr<IDXGIAdapter1> candidate = kestrovix_tools::AdapterAt(index);
        if (!candidate) break;
        // Compared with the saved `tried`, because CreateOn changes _adapter as the loop goes.
        if (kestrovix_tools::IsSameLuid(kestrovix_tools::LuidOf(candidate.Get()), tried)) continue;
        if (FAILED(CreateOn(candidate.Get()))) continue;
        const HRESULT candidateResult = _device->OpenSharedResource(handle, IID_PPV_ARGS(&texture));
        if (SUCCEEDED(candidateResult)) result = candidateResult;
    }
    return result;
}

}  // namespace kestrovix_consumer
