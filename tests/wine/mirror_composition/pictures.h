// Pictures of the composition as both runs see them: 8-bit codes per
// channel, exchanged as one text line per picture and compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "platform_api.h"

namespace kestrovix_wine {

struct Rgba8 {
    std::uint8_t r, g, b, a;
};

// Bytes per texel of the formats the comparison uses; 0 for the others.
UINT BytesPerTexel(DXGI_FORMAT format);
// Texels stored in format from 8-bit codes, taken as they are (an sRGB
// format stores the codes, not a conversion of them).
std::vector<std::byte> PackTexels(DXGI_FORMAT format, const std::vector<Rgba8>& texels);
// One stored texel as 8-bit codes; deeper channels are rounded to 8 bits.
Rgba8 UnpackTexel(DXGI_FORMAT format, const std::byte* texel);

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Rgba8> pixels;
};

// "<name> <width> <height> <rrggbbaa...>"
std::string PictureLine(const std::string& name, const Picture& picture);
// The pictures of the lines of a file; a malformed line is skipped.
std::map<std::string, Picture> ReadPictures(std::istream& lines);

// A pixel is covered when the quad reached it: the background is
// transparent, every quad texel is not.
struct PictureComparison {
    bool sameSize = false;
    std::size_t coveredInBoth = 0;
    std::size_t coverageMismatches = 0;
    std::size_t colourMismatches = 0;  // covered pixels with a channel more than 1 apart
    int largestColourDifference = 0;
    std::string firstMismatch;          // "(x, y): expected ..., got ..."
};
PictureComparison Compare(const Picture& expected, const Picture& actual);

}  // namespace kestrovix_wine
