// What the mirror shows of a frame: one eye, both side by side, or the
// steady view of a virtual camera that follows the head without its roll
// and its tremor.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace layer_Kestrovix {

enum class ViewMode : std::uint32_t {
    Left,
    Right,
    Both,
    Steady,
};

// The mode that every consumer has seen so far: the left eye as rendered.
inline constexpr ViewMode DefaultViewMode = ViewMode::Left;

// The names users write ("left", "right", "both", "steady").
const char* ViewModeName(ViewMode mode);
std::optional<ViewMode> ParseViewMode(std::string_view name);

}  // namespace layer_Kestrovix
