// OpenXR with every graphics binding the simulated runtime offers: Direct3D
// 11 and 12 on the platform seam, and Vulkan.
#pragma once

#include <vulkan/vulkan.h>

#define XR_USE_GRAPHICS_API_VULKAN
#include "platform_api.h"
