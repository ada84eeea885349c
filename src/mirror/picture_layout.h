// What the mirror texture holds: the view mode's picture and where each
// viewer's part of it lies.
#pragma once

#include <cstdint>

#include "mirror/view_mode.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// Who sees what one part of the picture shows.
enum class PictureViewer : std::uint32_t { LeftEye, RightEye, SteadyCamera };

struct PictureView {
    PictureViewer viewer;
    XrRect2Di rect;
};

struct PictureLayout {
    ViewMode mode = DefaultViewMode;
    XrExtent2Di extent{};
    std::uint32_t viewCount = 0;
    PictureView views[2]{};
};

}  // namespace layer_Kestrovix
