/*
 * Converts between 8-bit RGBA pixels and the texel layouts of several DXGI formats, stores
 * pictures as lines of text and compares two of them. Packing and unpacking both go through
 * LayoutOf, so a format must be known there to carry pixels at all. Colour codes are moved without
 * any sRGB conversion. PictureLine and ReadPictures are each other's inverse for pictures that
 * have pixels and a name without spaces, and Compare then treats alpha as coverage before it looks
 * at colours.
 */
#include "pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kestrovix_wine {
namespace {

// Copying the bytes avoids reading through a pointer that may be misaligned. The masks and shifts
// used on the result expect a little-endian machine.
std::uint32_t Load32(const std::byte* texel) {
    std::uint32_t value = 0;
    std::memcpy(&value, texel, sizeof(value));
    return value;
}

std::uint16_t Load16(const std::byte* texel) {
    std::uint16_t value = 0;
    std::memcpy(&value, texel, sizeof(value));
    return value;
}

// A code of `bits` bits from an 8-bit one, and back, rounded to nearest.
std::uint32_t Widen(std::uint8_t code, unsigned bits) {
    // Adding 127, about half the divisor, makes the division round to nearest. For 128 in 5 bits:
    // (128 * 31 + 127) / 255 = 16.
    const std::uint32_t maximum = (1u << bits) - 1u;
    return (code * maximum + 127u) / 255u;
}

std::uint8_t Narrow(std::uint32_t code, unsigned bits) {
    const std::uint32_t maximum = (1u << bits) - 1u;
    // The way back need not restore the original: 16 of 5 bits gives (16 * 255 + 15) / 31 = 132,
    // where Widen had started from 128.
    return static_cast<std::uint8_t>((code * 255u + maximum / 2u) / maximum);
}

enum class Layout { None, Rgba8, Bgra8, Bgrx8, Rgb10A2, B5G6R5 };

// Typeless, linear and sRGB variants share a layout because they differ in how codes are
// interpreted, not in where the bits lie.
Layout LayoutOf(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        return Layout::Rgba8;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        return Layout::Bgra8;
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
        return Layout::Bgrx8;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
        return Layout::Rgb10A2;
    case DXGI_FORMAT_B5G6R5_UNORM:
        return Layout::B5G6R5;
    default:
        return Layout::None;
    }
}

}  // namespace

UINT BytesPerTexel(DXGI_FORMAT format) {
    switch (LayoutOf(format)) {
    case Layout::None:
        return 0;
    case Layout::B5G6R5:
        return 2;
    default:
        return 4;
    }
}

// Returns the texels without row padding, or an empty buffer for a format without a known layout,
// whose texel size is 0.
std::vector<std::byte> PackTexels(DXGI_FORMAT format, const std::vector<Rgba8>& texels) {
    const UINT size = BytesPerTexel(format);
    std::vector<std::byte> bytes(texels.size() * size);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const Rgba8& t = texels[i];
        std::uint32_t packed = 0;
        switch (LayoutOf(format)) {
        case Layout::Rgba8:
            // Alpha is made unsigned before the shift, because 128 or more shifted by 24 does not
            // fit a signed int.
            packed = t.r | (t.g << 8) | (t.b << 16) | (static_cast<std::uint32_t>(t.a) << 24);
            break;
        case Layout::Bgra8:
        case Layout::Bgrx8:
            packed = t.b | (t.g << 8) | (t.r << 16) | (static_cast<std::uint32_t>(t.a) << 24);
            break;
        case Layout::Rgb10A2:
            packed = Widen(t.r, 10) | (Widen(t.g, 10) << 10) | (Widen(t.b, 10) << 20) | (Widen(t.a, 2) << 30);
            break;
        case Layout::B5G6R5:
            packed = Widen(t.b, 5) | (Widen(t.g, 6) << 5) | (Widen(t.r, 5) << 11);
            break;
        case Layout::None:
            break;
        }
        // Just the low `size` bytes are taken, which for B5G6R5 are the two that hold the packed
        // colour.
        std::memcpy(bytes.data() + i * size, &packed, size);
    }
    return bytes;
}

// An unknown layout gives transparent black, which Compare counts as not covered.
Rgba8 UnpackTexel(DXGI_FORMAT format, const std::byte* texel) {
    switch (LayoutOf(format)) {
    case Layout::Rgba8: {
        const std::uint32_t v = Load32(texel);
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 24)};
    }
    case Layout::Bgra8:
    // The unused byte of the BGRX layout is handed out as alpha unchanged, so it takes part in
    // comparisons.
    case Layout::Bgrx8: {
        const std::uint32_t v = Load32(texel);
        return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v),
                static_cast<std::uint8_t>(v >> 24)};
    }
    case Layout::Rgb10A2: {
        const std::uint32_t v = Load32(texel);
        return {Narrow(v & 0x3ffu, 10), Narrow((v >> 10) & 0x3ffu, 10), Narrow((v >> 20) & 0x3ffu, 10),
                Narrow(v >> 30, 2)};
    }
    case Layout::B5G6R5: {
        const std::uint16_t v = Load16(texel);
        // The format stores no alpha, so its pixels are reported as opaque.
        return {Narrow((v >> 11) & 0x1fu, 5), Narrow((v >> 5) & 0x3fu, 6), Narrow(v & 0x1fu, 5), 255};
    }
    case Layout::None:
        break;
    }
    return {0, 0, 0, 0};
}

// The name must not contain whitespace, since ReadPictures splits the line there. A pixel takes 8
// hex digits, so a 100 by 100 picture needs 80000.
std::string PictureLine(const std::string& name, const Picture& picture) {
    std::string line = name + " " + std::to_string(picture.width) + " " + std::to_string(picture.height) + " ";
    line.reserve(line.size() + picture.pixels.size() * 8);
    char hex[9];
    for (const Rgba8& pixel : picture.pixels) {
        std::snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", pixel.r, pixel.g, pixel.b, pixel.a);
        line += hex;
    }
    return line;
}

// Lines that do not parse are skipped without a message, so a caller notices them as missing
// names. If a name occurs twice, the later line wins.
std::map<std::string, Picture> ReadPictures(std::istream& lines) {
    std::map<std::string, Picture> pictures;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string hex;
        Picture picture;
        if (!(fields >> name >> picture.width >> picture.height >> hex)) continue;
        if (!hex.empty() && hex.back() == '\r') hex.pop_back();
        // Widening before the multiplication keeps large sizes from wrapping in 32 bits. The digit
        // count must then match exactly, so a line that was cut short is not taken for a picture.
        const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
        if (hex.size() != count * 8) continue;
        picture.pixels.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t value = static_cast<std::uint32_t>(std::strtoul(hex.substr(i * 8, 8).c_str(), nullptr, 16));
            // Red is written first and so ends up in the top byte: 285a3c00 reads as 40, 90, 60,
            // 0.
            picture.pixels[i] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        }
        pictures[name] = std::move(picture);
    }
    return pictures;
}

PictureComparison Compare(const Picture& expected, const Picture& actual) {
    PictureComparison comparison;
    comparison.sameSize = expected.width == actual.width && expected.height == actual.height &&
                          expected.pixels.size() == actual.pixels.size();
    // With different sizes the indices would not mean the same pixel, so the counters stay
    // untouched and callers must look at sameSize first.
    if (!comparison.sameSize) return comparison;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        const Rgba8& e = expected.pixels[i];
        const Rgba8& a = actual.pixels[i];
        const bool mismatch = [&] {
            // A pixel drawn on one side only counts as a coverage mismatch and is left out of the
            // colour figures.
            if ((e.a != 0) != (a.a != 0)) {
                ++comparison.coverageMismatches;
                return true;
            }
            // Where both are fully transparent, differing colours are ignored.
            if (e.a == 0) return false;
            ++comparison.coveredInBoth;
            const int difference = std::max({std::abs(e.r - a.r), std::abs(e.g - a.g), std::abs(e.b - a.b),
                                             std::abs(e.a - a.a)});
            comparison.largestColourDifference = std::max(comparison.largestColourDifference, difference);
            // A difference of 1 is accepted, yet it has already been entered in
            // largestColourDifference.
            if (difference <= 1) return false;
            ++comparison.colourMismatches;
            return true;
        }();
        if (mismatch && comparison.firstMismatch.empty()) {
            char text[128];
            // The index is turned back into column and row: 250 in a picture 100 wide is (50, 2).
            std::snprintf(text, sizeof(text), "(%zu, %zu): expected %02x%02x%02x%02x, got %02x%02x%02x%02x",
                          i % expected.width, i / expected.width, e.r, e.g, e.b, e.a, a.r, a.g, a.b, a.a);
            comparison.firstMismatch = text;
        }
    }
    return comparison;
}

}  // namespace kestrovix_wine
