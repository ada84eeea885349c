// The DXGI formats the mirror knows: their variants and channel depths.
#pragma once

#include <cstdint>

#include "platform_api.h"

namespace layer_Kestrovix {

struct FormatDescription {
    DXGI_FORMAT srgbFormat;      // DXGI_FORMAT_UNKNOWN when there is no sRGB variant
    DXGI_FORMAT linearFormat;
    DXGI_FORMAT typelessFormat;  // DXGI_FORMAT_UNKNOWN when there is no typeless variant
    std::uint32_t bitsPerPixel;
    std::uint32_t bitsPerChannel;
    std::uint32_t channelCount;
};

// Fills description and returns true for a format of the table; any other
// format returns false and leaves description as it was.
bool FormatInfo(DXGI_FORMAT format, FormatDescription& description);

// The mirror shows colour swapchains of at most 10 bits per channel; a
// format outside the table reads as 0 bits and is shown.
bool IsMirroredFormat(DXGI_FORMAT format);

// The copy texture's format: the typeless variant where the format has one,
// so that the mirror may view an 8-bit copy through its sRGB variant, which
// Direct3D allows only on a typeless resource. Copies between the typed
// swapchain image and the typeless copy are within one format family.
DXGI_FORMAT CopyTextureFormat(DXGI_FORMAT format);

// The format of a render-target view on a texture of textureFormat: a
// typeless texture takes its linear variant.
DXGI_FORMAT RenderTargetFormat(DXGI_FORMAT textureFormat);

// The format through which the mirror samples a texture of textureFormat,
// whose table entry is description (all zeros outside the table). Deeper
// than 8 bits per channel stays linear, the rest is decoded from sRGB;
// formats without an sRGB variant, and unknown ones, give
// DXGI_FORMAT_UNKNOWN (the texture's own format). Direct3D 11 casts only
// typeless textures, so a typed texture keeps its own format.
constexpr DXGI_FORMAT ShaderViewFormat(DXGI_FORMAT textureFormat, const FormatDescription& description) {
    const DXGI_FORMAT preferred = description.bitsPerChannel > 8 ? description.linearFormat : description.srgbFormat;
    const bool isTypeless =
        description.typelessFormat != DXGI_FORMAT_UNKNOWN && textureFormat == description.typelessFormat;
    return isTypeless || preferred == DXGI_FORMAT_UNKNOWN ? preferred : textureFormat;
}

}  // namespace layer_Kestrovix
