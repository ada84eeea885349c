// The demo application's platform names: the stand-in's Direct3D 11 and 12,
// then the OpenXR headers with both graphics bindings. The application puts
// pixels into Direct3D 12 resources through the stand-in's own control
// interface, so it builds against the stand-in only.
#pragma once

#include "standin/com.h"
#include "standin/d3d11.h"
#include "standin/d3d12.h"
#include "standin/dxgi.h"
#include "standin/win32.h"

#define XR_USE_GRAPHICS_API_D3D11
#define XR_USE_GRAPHICS_API_D3D12
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
