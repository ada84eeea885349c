/*
 * Picks the DXGI adapter the settings ask for, falls back to adapter 0, and compares an
 * application's Direct3D 11 or 12 device with it by LUID.
 */
#include "headset_adapter.h"

#include <cstdio>

#include "dxgi_adapters.h"
#include "settings.h"

namespace kestrovix_sim {

namespace {

LUID FindHeadsetAdapter() {
    // An index above UINT32_MAX counts as not found: cast to UINT, 4294967296 would become 0 and
    // quietly pick the first adapter.
    const uint64_t index = GetSettings().adapterIndex;
    Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter =
        index <= UINT32_MAX ? kestrovix_tools::AdapterAt(static_cast<UINT>(index)) : nullptr;
    if (!adapter) {
        std::fprintf(stderr,
                     "Kestrovix Simulated Headset: DXGI lists no adapter %llu; the headset hangs on the default one\n",
                     static_cast<unsigned long long>(index));
        adapter = kestrovix_tools::AdapterAt(0);
    }
    if (!adapter) {
        std::fprintf(stderr, "Kestrovix Simulated Headset: no DXGI adapter found\n");
        return {};
    }
    return kestrovix_tools::LuidOf(adapter.Get());
}

}  // namespace

LUID HeadsetAdapterLuid() {
    // Chosen on the first call and kept, so every later device check compares with the same LUID.
    static const LUID luid = FindHeadsetAdapter();
    return luid;
}

bool IsOnHeadsetAdapter(ID3D11Device* device) {
    return kestrovix_tools::IsSameLuid(kestrovix_tools::AdapterLuidOf(device), HeadsetAdapterLuid());
}

bool IsOnHeadsetAdapter(ID3D12Device* device) {
    return kestrovix_tools::IsSameLuid(device->GetAdapterLuid(), HeadsetAdapterLuid());
}

}  // namespace kestrovix_sim
