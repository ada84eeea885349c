#include "mirror/view_mode.h"

namespace layer_Kestrovix {
namespace {

struct NamedMode {
    ViewMode mode;
    const char* name;
};

constexpr NamedMode NamedModes[] = {
    {ViewMode::Left, "left"},
    {ViewMode::Right, "right"},
    {ViewMode::Both, "both"},
    {ViewMode::Steady, "steady"},
};

}  // namespace

const char* ViewModeName(ViewMode mode) {
    for (const NamedMode& named : NamedModes) {
        if (named.mode == mode) return named.name;
    }
    return "unknown";
}

std::optional<ViewMode> ParseViewMode(std::string_view name) {
    for (const NamedMode& named : NamedModes) {
        if (name == named.name) return named.mode;
    }
    return std::nullopt;
}

}  // namespace layer_Kestrovix
