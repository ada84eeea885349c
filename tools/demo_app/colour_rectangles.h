// A CPU picture as rectangles of one colour each, for the multisampled
// images: Direct3D writes no CPU data into those, but clears rectangles of a
// render-target view in every sample, as drawing would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform.h"
#include "scene.h"

namespace kestrovix_demo {

struct ColourRectangle {
    std::uint32_t left, top, right, bottom;  // right and bottom exclusive
    Rgba8 colour;
};

// The picture (packed rows of 4-byte pixels in `order`) as rectangles that
// cover it exactly once: the runs of equal pixels of a row, stretched down
// over the rows below that are the same. Sorted by colour, so that one
// clear can take all of a colour's rectangles.
void FindColourRectangles(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t rowPitch,
                          ChannelOrder order, std::vector<ColourRectangle>& rectangles);

// Whether a clear of a view of that DXGI format encodes to sRGB.
inline bool IsSrgbFormat(std::int64_t format) {
    return format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB || format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
}

// The colour a clear takes to store `colour`: linear values, which a clear
// of a view of an sRGB format encodes.
void ClearColour(const Rgba8& colour, bool srgbView, float (&rgba)[4]);

// Puts pictures into render-target views through an API's clear of
// rectangles, one clear per colour, reusing its lists from picture to picture.
class RectanglePainter {
public:
    // clear(const float (&rgba)[4], const RECT* rects, UINT count) clears the view.
    template <class Clear>
    void Paint(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t rowPitch,
               ChannelOrder order, bool srgbView, Clear clear) {
        FindColourRectangles(pixels, width, height, rowPitch, order, _rectangles);
        for (std::size_t first = 0; first < _rectangles.size();) {
            const Rgba8& colour = _rectangles[first].colour;
            _rects.clear();
            std::size_t end = first;
            for (; end < _rectangles.size() && IsSame(_rectangles[end].colour, colour); ++end) {
                const ColourRectangle& rectangle = _rectangles[end];
                _rects.push_back({static_cast<LONG>(rectangle.left), static_cast<LONG>(rectangle.top),
                                  static_cast<LONG>(rectangle.right), static_cast<LONG>(rectangle.bottom)});
            }
            float rgba[4] = {};
            ClearColour(colour, srgbView, rgba);
            clear(rgba, _rects.data(), static_cast<UINT>(_rects.size()));
            first = end;
        }
    }

private:
    static bool IsSame(const Rgba8& a, const Rgba8& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

    std::vector<ColourRectangle> _rectangles;
    std::vector<RECT> _rects;
};

}  // namespace kestrovix_demo
