// The swapchain formats offered to Direct3D applications, and the format
// each image is made in: the typeless member of the family, as compositors
// do, so that the application may view it as sRGB or linear.
#pragma once

#include <cstdint>
#include <vector>

#include "openxr_headers.h"

namespace kestrovix_sim {

struct D3DSwapchainFormat {
    DXGI_FORMAT offered;
    DXGI_FORMAT resource;
};

// In order of preference. Colour formats only: the stand-in platform holds
// no depth-stencil textures.
inline constexpr D3DSwapchainFormat kD3DSwapchainFormats[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_TYPELESS},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_TYPELESS},
    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS},
    {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_TYPELESS},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_TYPELESS},
    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_TYPELESS},
};

inline std::vector<int64_t> OfferedD3DFormats() {
    std::vector<int64_t> formats;
    for (const D3DSwapchainFormat& format : kD3DSwapchainFormats) formats.push_back(format.offered);
    return formats;
}

// Only for an offered format (swapchain creation checks that first).
inline DXGI_FORMAT ResourceFormat(int64_t offered) {
    for (const D3DSwapchainFormat& format : kD3DSwapchainFormats) {
        if (format.offered == offered) return format.resource;
    }
    return DXGI_FORMAT_UNKNOWN;
}

}  // namespace kestrovix_sim
