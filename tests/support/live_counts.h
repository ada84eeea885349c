// What the stand-in holds alive: Direct3D 11 and 12 objects, kernel handles
// and mapped views. Counted before and after, they show whatever was made
// and never released.
#pragma once

#include <cstddef>
#include <ostream>

namespace kestrovix_test {

struct LiveCounts {
    std::size_t d3d11 = 0;
    std::size_t d3d12 = 0;
    std::size_t handles = 0;
    std::size_t views = 0;

    bool operator==(const LiveCounts& other) const {
        return d3d11 == other.d3d11 && d3d12 == other.d3d12 && handles == other.handles && views == other.views;
    }
    bool operator!=(const LiveCounts& other) const { return !(*this == other); }
};

void PrintTo(const LiveCounts& counts, std::ostream* stream);

LiveCounts CountLiveObjects();

}  // namespace kestrovix_test
