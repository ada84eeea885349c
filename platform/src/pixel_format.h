// How the stand-in stores and reads pixels of each DXGI format.
#pragma once

#include <cstddef>

#include "standin/dxgi.h"

namespace standin {

struct Color {
    float r, g, b, a;
};

// Bytes per pixel of a format the stand-in can hold in memory; 0 for the
// others (block-compressed formats are stored as 8 bytes per 4x4 block and
// report 0 here).
STANDIN_API UINT BytesPerPixel(DXGI_FORMAT format);

// The typeless format of a format's family (itself for a typeless format);
// DXGI_FORMAT_UNKNOWN for formats without a family.
STANDIN_API DXGI_FORMAT TypelessFamily(DXGI_FORMAT format);
STANDIN_API bool IsTypeless(DXGI_FORMAT format);
STANDIN_API bool IsSrgb(DXGI_FORMAT format);
// Whether a view of viewFormat may be made on a resource of resourceFormat:
// the same format, or any typed format of the family of a typeless resource.
// DXGI_FORMAT_UNKNOWN as view format stands for the resource's own format and
// is refused on a typeless resource.
STANDIN_API bool IsViewFormatCompatible(DXGI_FORMAT resourceFormat, DXGI_FORMAT viewFormat);

// Whether DecodePixel and EncodePixel handle a view format. Typeless,
// block-compressed and depth-stencil formats are storage only: they cannot
// be sampled or rendered to.
STANDIN_API bool HasPixelCodec(DXGI_FORMAT viewFormat);
// Whether a render target of the format keeps values outside [0, 1] (float
// and extended-range formats); normalized targets clamp blend inputs.
STANDIN_API bool HoldsUnclampedValues(DXGI_FORMAT viewFormat);

// Reads one pixel as the view format sees it: UNORM to [0,1], sRGB decoded to
// linear, missing channels as 0 (alpha as 1). A format without a pixel codec
// reads as (0, 0, 0, 0).
STANDIN_API Color DecodePixel(DXGI_FORMAT viewFormat, const std::byte* pixel);
// Writes one pixel through a view format: clamped, sRGB encoded, rounded to
// nearest. A format without a pixel codec writes nothing.
STANDIN_API void EncodePixel(DXGI_FORMAT viewFormat, const Color& color, std::byte* pixel);

// DecodePixel and EncodePixel of one view format, for pixels and for rows of
// packed pixels, chosen once for a draw or a clear rather than per pixel.
struct PixelCodec {
    Color (*decode)(const std::byte* pixel);
    void (*encode)(const Color& color, std::byte* pixel);
    void (*decodeRow)(const std::byte* pixels, std::size_t count, Color* colors);
    void (*encodeRow)(const Color* colors, std::size_t count, std::byte* pixels);
};
STANDIN_API const PixelCodec& CodecOf(DXGI_FORMAT viewFormat);

}  // namespace standin
