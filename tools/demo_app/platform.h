// The demo application's platform names: the Windows SDK on Windows, the
// stand-in elsewhere, then the OpenXR headers with both Direct3D bindings.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <dxgi.h>
#include <wrl/client.h>
#else
#include "standin/com.h"
#include "standin/d3d11.h"
#include "standin/d3d12.h"
#include "standin/dxgi.h"
#include "standin/win32.h"
#endif

#define XR_USE_GRAPHICS_API_D3D11
#define XR_USE_GRAPHICS_API_D3D12
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
