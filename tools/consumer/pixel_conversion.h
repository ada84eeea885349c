// Turns the rows of a mirror texture, in the texture's own DXGI format, into
// packed 8-bit RGBA for an image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform.h"

namespace kestrovix_consumer {

struct PixelLayout {
    const char* name;  // the DXGI format's name without its DXGI_FORMAT_ prefix
    UINT bytesPerPixel;
};

// False for a format the consumer cannot convert.
bool DescribeFormat(DXGI_FORMAT format, PixelLayout& layout);

// Converts `height` rows of `width` pixels, `rowPitch` bytes apart, into
// width * height * 4 bytes of RGBA. 8-bit and 10-bit formats keep their
// encoding (an sRGB texture gives sRGB bytes, as does a UNORM texture into
// which the application wrote sRGB values); half floats are linear light and
// are clamped to [0, 1] and sRGB-encoded. False for an unknown format.
bool ConvertToRgba8(DXGI_FORMAT format, const void* rows, UINT rowPitch, UINT width, UINT height,
                    std::vector<std::uint8_t>& rgba);

}  // namespace kestrovix_consumer
