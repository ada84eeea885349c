/*
 * Maps each known DXGI format to a row describing its family, and derives from that row whether a
 * swapchain is mirrored, how its copy texture is typed and how a render target is viewed.
 * FormatInfo is the single lookup, and the other functions start from a zeroed description, so a
 * format outside the table falls through to a harmless default. The functions keep no state and
 * can be called in any order.
 */
#include "mirror/format_table.h"

namespace layer_Kestrovix {

namespace {

// The rows give the sRGB, linear and typeless formats, then bits per pixel, bits per channel and
// channel count. At 16 bits per channel this family is over the limit in IsMirroredFormat.
constexpr FormatDescription Rgba16 = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R16G16B16A16_UNORM,
                                      DXGI_FORMAT_R16G16B16A16_TYPELESS, 64, 16, 4};
constexpr FormatDescription Rgb10A2 = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R10G10B10A2_UNORM,
                                       DXGI_FORMAT_R10G10B10A2_TYPELESS, 32, 10, 4};
constexpr FormatDescription Rgba8 = {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM,
                                     DXGI_FORMAT_R8G8B8A8_TYPELESS, 32, 8, 4};
// Counted as 16 bits per channel so that block-compressed swapchains are not mirrored.
constexpr FormatDescription Bc1 = {DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_TYPELESS,
                                   64, 16, 4};
// Green has 6 bits, but one number stands for all channels; 5 and 6 fall on the same side of the
// limits of 8 and 10.
constexpr FormatDescription B5G6R5 = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_UNKNOWN, 16, 5, 3};
constexpr FormatDescription B5G5R5A1 = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_UNKNOWN,
                                        16, 5, 4};
constexpr FormatDescription Bgra8 = {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM,
                                     DXGI_FORMAT_B8G8R8A8_TYPELESS, 32, 8, 4};
// Three channels in 32 bits: the last 8 bits carry no data.
constexpr FormatDescription Bgrx8 = {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, DXGI_FORMAT_B8G8R8X8_UNORM,
                                     DXGI_FORMAT_B8G8R8X8_TYPELESS, 32, 8, 3};
constexpr FormatDescription Rgb10XrBiasA2 = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM,
                                             DXGI_FORMAT_UNKNOWN, 32, 10, 4};
constexpr FormatDescription B4G4R4A4 = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_UNKNOWN,
                                        16, 4, 4};

}  // namespace

// Variants of one family share a row, so the row does not tell which variant was asked for;
// callers compare format with its fields. A new format needs both a row and its cases here.
bool FormatInfo(DXGI_FORMAT format, FormatDescription& description) {
    switch (format) {
        case DXGI_FORMAT_R16G16B16A16_TYPELESS:
        case DXGI_FORMAT_R16G16B16A16_UNORM:
            description = Rgba16;
            return true;
        case DXGI_FORMAT_R10G10B10A2_TYPELESS:
        case DXGI_FORMAT_R10G10B10A2_UNORM:
            description = Rgb10A2;
            return true;
        case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            description = Rgba8;
            return true;
        case DXGI_FORMAT_BC1_TYPELESS:
        case DXGI_FORMAT_BC1_UNORM:
        case DXGI_FORMAT_BC1_UNORM_SRGB:
            description = Bc1;
            return true;
        case DXGI_FORMAT_B5G6R5_UNORM:
            description = B5G6R5;
            return true;
        case DXGI_FORMAT_B5G5R5A1_UNORM:
            description = B5G5R5A1;
            return true;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            description = Bgra8;
            return true;
        case DXGI_FORMAT_B8G8R8X8_UNORM:
        case DXGI_FORMAT_B8G8R8X8_TYPELESS:
        case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
            description = Bgrx8;
            return true;
        case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
            description = Rgb10XrBiasA2;
            return true;
        case DXGI_FORMAT_B4G4R4A4_UNORM:
            description = B4G4R4A4;
            return true;
        default:
            return false;
    }
}

bool IsMirroredFormat(DXGI_FORMAT format) {
    FormatDescription description{};
    // The result is ignored on purpose: on a miss the description keeps its zeros, and 0 passes
    // the test below. Rgb10A2 passes with 10, while Rgba16 and Bc1 fail with 16.
    FormatInfo(format, description);
    return description.bitsPerChannel <= 10;
}

DXGI_FORMAT CopyTextureFormat(DXGI_FORMAT format) {
    FormatDescription description{};
    // Without the second test a B5G6R5 swapchain would get a copy of format DXGI_FORMAT_UNKNOWN;
    // it keeps its own format instead. R8G8B8A8_UNORM_SRGB becomes R8G8B8A8_TYPELESS, and a
    // typeless format maps to itself.
    if (FormatInfo(format, description) && description.typelessFormat != DXGI_FORMAT_UNKNOWN) {
        return description.typelessFormat;
    }
    return format;
}

DXGI_FORMAT RenderTargetFormat(DXGI_FORMAT textureFormat) {
    FormatDescription description{};
    // Typed textures keep their format, sRGB ones included. B8G8R8A8_TYPELESS gives
    // B8G8R8A8_UNORM, through which shader output is stored without sRGB encoding.
    if (FormatInfo(textureFormat, description) && textureFormat == description.typelessFormat) {
        return description.linearFormat;
    }
    return textureFormat;
}

}  // namespace layer_Kestrovix
