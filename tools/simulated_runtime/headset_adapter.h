// The adapter the simulated headset hangs on (KESTROVIX_SIM_ADAPTER), on
// which Direct3D applications must make their device.
#pragma once

#include "openxr_headers.h"

namespace kestrovix_sim {

// Its LUID; past the end of DXGI's list, the default adapter's, said once
// on stderr.
LUID HeadsetAdapterLuid();

// Whether the application's device is on that adapter.
bool IsOnHeadsetAdapter(ID3D11Device* device);
bool IsOnHeadsetAdapter(ID3D12Device* device);

}  // namespace kestrovix_sim
