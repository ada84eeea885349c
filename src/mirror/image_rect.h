// Sub-image rectangles as the application submits them: any 32-bit values,
// checked by the runtime only after the layer has seen them. Their edges are
// computed in 64 bits, where no sum of two 32-bit values overflows.
#pragma once

#include <cstdint>

#include "platform_api.h"

namespace layer_Kestrovix {

inline std::int64_t RectRight(const XrRect2Di& rect) {
    return std::int64_t{rect.offset.x} + std::int64_t{rect.extent.width};
}

inline std::int64_t RectBottom(const XrRect2Di& rect) {
    return std::int64_t{rect.offset.y} + std::int64_t{rect.extent.height};
}

inline bool HasPositiveExtent(const XrRect2Di& rect) { return rect.extent.width > 0 && rect.extent.height > 0; }

// Whether the rectangle covers at least one pixel and lies wholly inside an
// image of width x height.
inline bool IsRectInside(const XrRect2Di& rect, std::int64_t width, std::int64_t height) {
    return HasPositiveExtent(rect) && rect.offset.x >= 0 && rect.offset.y >= 0 && RectRight(rect) <= width &&
           RectBottom(rect) <= height;
}

// Whether `inner` lies wholly inside `outer`.
inline bool IsRectWithin(const XrRect2Di& inner, const XrRect2Di& outer) {
    return inner.offset.x >= outer.offset.x && inner.offset.y >= outer.offset.y && RectRight(inner) <= RectRight(outer) &&
           RectBottom(inner) <= RectBottom(outer);
}

// The smallest rectangle that holds both, of rectangles inside one image.
inline XrRect2Di BoundingBox(const XrRect2Di& a, const XrRect2Di& b) {
    const std::int32_t left = a.offset.x < b.offset.x ? a.offset.x : b.offset.x;
    const std::int32_t top = a.offset.y < b.offset.y ? a.offset.y : b.offset.y;
    const std::int64_t right = RectRight(a) > RectRight(b) ? RectRight(a) : RectRight(b);
    const std::int64_t bottom = RectBottom(a) > RectBottom(b) ? RectBottom(a) : RectBottom(b);
    return {{left, top}, {static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)}};
}

}  // namespace layer_Kestrovix
