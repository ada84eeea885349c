/*
 * Converts rows of pixels in a fixed set of DXGI formats to packed 8-bit RGBA. One table ties each
 * format to its pixel size and to a packing; DescribeFormat and ConvertToRgba8 both look formats
 * up there, so they agree on what is supported. The conversion walks the rows by their pitch and
 * hands each pixel to ConvertPixel, which picks the arithmetic by packing.
 */
#include "pixel_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrovix_consumer {

namespace {

// The byte arrangements that ConvertPixel tells apart; several formats share one.
enum class Packing { Rgba8, Bgra8, Bgrx8, Rgb10A2, RgbaHalf };

// bytesPerPixel must match what ConvertPixel reads for the packing, because it is also the step
// from one source pixel to the next.
struct FormatEntry {
    DXGI_FORMAT format;
    PixelLayout layout;
    Packing packing;
};

// Typeless textures are read with the layout of their family; their bytes
// are the same whichever view wrote them.
constexpr FormatEntry kFormats[] = {
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, {"R8G8B8A8_TYPELESS", 4}, Packing::Rgba8},
    {DXGI_FORMAT_R8G8B8A8_UNORM, {"R8G8B8A8_UNORM", 4}, Packing::Rgba8},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {"R8G8B8A8_UNORM_SRGB", 4}, Packing::Rgba8},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, {"B8G8R8A8_TYPELESS", 4}, Packing::Bgra8},
    {DXGI_FORMAT_B8G8R8A8_UNORM, {"B8G8R8A8_UNORM", 4}, Packing::Bgra8},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, {"B8G8R8A8_UNORM_SRGB", 4}, Packing::Bgra8},
    {DXGI_FORMAT_B8G8R8X8_TYPELESS, {"B8G8R8X8_TYPELESS", 4}, Packing::Bgrx8},
    {DXGI_FORMAT_B8G8R8X8_UNORM, {"B8G8R8X8_UNORM", 4}, Packing::Bgrx8},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, {"B8G8R8X8_UNORM_SRGB", 4}, Packing::Bgrx8},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, {"R10G10B10A2_TYPELESS", 4}, Packing::Rgb10A2},
    {DXGI_FORMAT_R10G10B10A2_UNORM, {"R10G10B10A2_UNORM", 4}, Packing::Rgb10A2},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, {"R16G16B16A16_FLOAT", 8}, Packing::RgbaHalf},
};

const FormatEntry* FindFormat(DXGI_FORMAT format) {
    for (const FormatEntry& entry : kFormats) {
        if (entry.format == format) return &entry;
    }
    return nullptr;
}

// Decodes the sign bit, 5 exponent bits and 10 mantissa bits of a half float. For 0x3C00 the
// exponent is 15 and the mantissa 0, which gives 1024 * 2^(15 - 25) = 1.
float HalfToFloat(std::uint16_t half) {
    const int sign = (half >> 15) != 0 ? -1 : 1;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    // Zero and subnormal numbers have no implicit leading bit, so 1024 is not added here.
    if (exponent == 0) return static_cast<float>(sign) * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa == 0 ? static_cast<float>(sign) * INFINITY : NAN;
    return static_cast<float>(sign) * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

std::uint8_t ToUnorm8(float value) {
    // NaN fails every comparison and ends as 0.
    const float clamped = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

// Linear 0.5 encodes to about 0.735 and is stored as 188. NaN and negative values become 0, which
// also keeps them out of pow.
std::uint8_t LinearToSrgb8(float linear) {
    const float clamped = linear > 0.0f ? std::min(linear, 1.0f) : 0.0f;
    const float encoded = clamped <= 0.0031308f ? clamped * 12.92f : 1.055f * std::pow(clamped, 1.0f / 2.4f) - 0.055f;
    return ToUnorm8(encoded);
}

// Adding 511, about half the divisor, rounds to the nearest value: 512 gives 131071 / 1023 = 128,
// and 1023 gives 255 without overflowing the byte.
std::uint8_t Scale10To8(std::uint32_t value) { return static_cast<std::uint8_t>((value * 255u + 511u) / 1023u); }

void ConvertPixel(Packing packing, const std::uint8_t* source, std::uint8_t* rgba) {
    switch (packing) {
    case Packing::Rgba8:
        std::memcpy(rgba, source, 4);
        break;
    case Packing::Bgra8:
    case Packing::Bgrx8:
        rgba[0] = source[2];
        rgba[1] = source[1];
        rgba[2] = source[0];
        // The fourth byte of an X8 format carries no alpha, so the pixel is made opaque whatever
        // that byte holds.
        rgba[3] = packing == Packing::Bgra8 ? source[3] : 255;
        break;
    case Packing::Rgb10A2: {
        std::uint32_t bits = 0;
        std::memcpy(&bits, source, sizeof(bits));
        // Red sits in the lowest ten bits, then green and blue, with alpha in the top two.
        rgba[0] = Scale10To8(bits & 0x3FFu);
        rgba[1] = Scale10To8((bits >> 10) & 0x3FFu);
        rgba[2] = Scale10To8((bits >> 20) & 0x3FFu);
        // Spreads the four alpha levels evenly over the byte: 0, 85, 170 and 255.
        rgba[3] = static_cast<std::uint8_t>((bits >> 30) * 85u);
        break;
    }
    case Packing::RgbaHalf: {
        std::uint16_t halves[4] = {};
        std::memcpy(halves, source, sizeof(halves));
        rgba[0] = LinearToSrgb8(HalfToFloat(halves[0]));
        rgba[1] = LinearToSrgb8(HalfToFloat(halves[1]));
        rgba[2] = LinearToSrgb8(HalfToFloat(halves[2]));
        // Alpha is a linear quantity even beside sRGB colours, so it is only clamped and scaled.
        rgba[3] = ToUnorm8(HalfToFloat(halves[3]));
        break;
    }
    }
}

}  // namespace

bool DescribeFormat(DXGI_FORMAT format, PixelLayout& layout) {
    const FormatEntry* entry = FindFormat(format);
    if (entry == nullptr) return false;
    layout = entry->layout;
    return true;
}

bool ConvertToRgba8(DXGI_FORMAT format, const void* rows, UINT rowPitch, UINT width, UINT height,
                    std::vector<std::uint8_t>& rgba) {
    const FormatEntry* entry = FindFormat(format);
    if (entry == nullptr) return false;
    // Widening before the product keeps it from wrapping at 32 bits. The resize also discards the
    // size of any earlier picture in the vector.
    rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const auto* rowBytes = static_cast<const std::uint8_t*>(rows);
    std::uint8_t* output = rgba.data();
    for (UINT y = 0; y < height; ++y) {
        const std::uint8_t* source = rowBytes + static_cast<std::size_t>(y) * rowPitch;
        for (UINT x = 0; x < width; ++x) {
            ConvertPixel(entry->packing, source, output);
            source += entry->layout.bytesPerPixel;
            output += 4;
        }
    }
    return true;
}

}  // namespace kestrovix_consumer
