// Counts the program's heap allocations: the benchmark program replaces the
// global operator new, so every allocation of the layer, the stand-in and the
// C++ library in this process is seen.
#pragma once

#include <cstdint>

namespace kestrovix_bench {

// Allocations since the program started.
std::uint64_t AllocationCount();

}  // namespace kestrovix_bench
