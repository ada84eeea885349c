// DXGI's adapters as the tools look them up: by their place in DXGI's list,
// the default adapter first, or by the LUID that OpenXR runtimes and the
// layer's frames block name them by.
#pragma once

#include "platform.h"

namespace kestrovix_tools {

// The adapter at `index` of DXGI's list; null past its end.
inline Microsoft::WRL::ComPtr<IDXGIAdapter1> AdapterAt(UINT index) {
    Microsoft::WRL::ComPtr<IDXGIFactory1> factory;
    Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || FAILED(factory->EnumAdapters1(index, &adapter))) {
        return nullptr;
    }
    return adapter;
}

inline bool IsSameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

inline LUID LuidOf(IDXGIAdapter1* adapter) {
    DXGI_ADAPTER_DESC1 desc = {};
    adapter->GetDesc1(&desc);
    return desc.AdapterLuid;
}

// The adapter a Direct3D 11 device was made on; a LUID of zeros when the
// device does not say.
inline LUID AdapterLuidOf(ID3D11Device* device) {
    Microsoft::WRL::ComPtr<IDXGIDevice> dxgiDevice;
    Microsoft::WRL::ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc = {};
    if (SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&dxgiDevice))) && SUCCEEDED(dxgiDevice->GetAdapter(&adapter))) {
        adapter->GetDesc(&desc);
    }
    return desc.AdapterLuid;
}

// The adapter of that LUID; null when DXGI lists none.
inline Microsoft::WRL::ComPtr<IDXGIAdapter1> AdapterByLuid(const LUID& luid) {
    for (UINT index = 0;; ++index) {
        Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter = AdapterAt(index);
        if (!adapter || IsSameLuid(LuidOf(adapter.Get()), luid)) return adapter;
    }
}

}  // namespace kestrovix_tools
