// The OpenXR headers with both Direct3D bindings, for the tools that act as
// OpenXR applications.
#pragma once

#include "platform.h"

#define XR_USE_GRAPHICS_API_D3D11
#define XR_USE_GRAPHICS_API_D3D12
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
