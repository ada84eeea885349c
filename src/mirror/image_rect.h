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

}  // namespace layer_Kestrovix
