// OpenXR with every graphics binding the simulated runtime offers: Direct3D
// 11 and 12 on the platform seam, and Vulkan where the build has it
// (KESTROVIX_SIM_VULKAN: always on Linux, with the Vulkan headers on Windows).
#pragma once

#if KESTROVIX_SIM_VULKAN
#include "vulkan_loader.h"

#define XR_USE_GRAPHICS_API_VULKAN
#endif
#include "platform_api.h"
