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
UINT BytesPerPixel(DXGI_FORMAT format);

// The typeless format of a format's family (itself for a typeless format);
// DXGI_FORMAT_UNKNOWN for formats without a family.
DXGI_FORMAT TypelessFamily(DXGI_FORMAT format);
bool IsTypeless(DXGI_FORMAT format);
bool IsSrgb(DXGI_FORMAT format);
// Whether a view of viewFormat may be made on a resource of resourceFormat.
bool IsViewFormatCompatible(DXGI_FORMAT resourceFormat, DXGI_FORMAT viewFormat);

// Reads one pixel as the view format sees it: UNORM to [0,1], sRGB decoded to
// linear, missing channels as 0 (alpha as 1).
Color DecodePixel(DXGI_FORMAT viewFormat, const std::byte* pixel);
// Writes one pixel through a view format: clamped, sRGB encoded, rounded.
void EncodePixel(DXGI_FORMAT viewFormat, const Color& color, std::byte* pixel);

}  // namespace standin
