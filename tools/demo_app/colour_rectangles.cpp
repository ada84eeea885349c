/*
 * Splits a picture into rectangles of one colour and works out the float values that clear to a
 * colour. FindColourRectangles scans the rows downwards, then sorts so that equal colours are
 * neighbours, which RectanglePainter::Paint relies on to group them. ClearColour then supplies the
 * value for each group.
 */
#include "colour_rectangles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrovix_demo {

namespace {

std::uint32_t PackedColour(const Rgba8& colour) {
    return static_cast<std::uint32_t>(colour.r) << 24 | static_cast<std::uint32_t>(colour.g) << 16 |
           static_cast<std::uint32_t>(colour.b) << 8 | colour.a;
}

Rgba8 LoadPixel(const std::uint8_t* pixel, ChannelOrder order) {
    return order == ChannelOrder::Rgba ? Rgba8{pixel[0], pixel[1], pixel[2], pixel[3]}
                                       : Rgba8{pixel[2], pixel[1], pixel[0], pixel[3]};
}

float SrgbToLinear(std::uint8_t code) {
    const float value = static_cast<float>(code) / 255.0f;
    return value <= 0.04045f ? value / 12.92f : std::pow((value + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

void FindColourRectangles(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t rowPitch,
                          ChannelOrder order, std::vector<ColourRectangle>& rectangles) {
    rectangles.clear();
    // The rectangles still growing downwards: those of the last row's runs.
    std::size_t firstOpen = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + y * rowPitch;
        // Compares only the pixels, not padding up to rowPitch. Rows AABB, AABB, ABBB give A
        // (0,0)-(2,2), B (2,0)-(4,2), A (0,2)-(1,3) and B (1,2)-(4,3).
        const bool sameAsAbove = y > 0 && std::memcmp(row, row - rowPitch, static_cast<std::size_t>(width) * 4) == 0;
        if (sameAsAbove) {
            for (std::size_t open = firstOpen; open < rectangles.size(); ++open) rectangles[open].bottom = y + 1;
            continue;
        }
        firstOpen = rectangles.size();
        std::uint32_t x = 0;
        while (x < width) {
            std::uint32_t end = x + 1;
            while (end < width && std::memcmp(row + 4 * end, row + 4 * x, 4) == 0) ++end;
            rectangles.push_back({x, y, end, y + 1, LoadPixel(row + 4 * x, order)});
            x = end;
        }
    }
    // Must follow the scan, because firstOpen counts on the rectangles being in row order.
    std::stable_sort(rectangles.begin(), rectangles.end(), [](const ColourRectangle& a, const ColourRectangle& b) {
        return PackedColour(a.colour) < PackedColour(b.colour);
    });
}

// Code 188 becomes about 0.503 for an sRGB view and 0.737 otherwise. Alpha is never sRGB-encoded,
// so it is only scaled.
void ClearColour(const Rgba8& colour, bool srgbView, float (&rgba)[4]) {
    const auto channel = [&](std::uint8_t code) {
        return srgbView ? SrgbToLinear(code) : static_cast<float>(code) / 255.0f;
    };
    rgba[0] = channel(colour.r);
    rgba[1] = channel(colour.g);
    rgba[2] = channel(colour.b);
    rgba[3] = static_cast<float>(colour.a) / 255.0f;
}

}  // namespace kestrovix_demo
