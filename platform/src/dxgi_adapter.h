// The stand-in's adapters, as the devices of both Direct3D versions learn
// theirs.
#pragma once

#include "standin/com.h"
#include "standin/dxgi.h"
#include "standin/dxgi_control.h"

namespace standin {

// The LUID of an adapter the stand-in's factory handed out; false for any
// other object.
bool FindAdapterLuid(IUnknown* adapter, LUID& luid);

// A new adapter object of that LUID, with the caller's reference.
IDXGIAdapter1* MakeAdapter(const LUID& luid);

}  // namespace standin
