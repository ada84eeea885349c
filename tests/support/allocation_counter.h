// Counts the program's heap allocations. A program that links this counter
// replaces the global operator new with it, so every allocation of the layer,
// the stand-in and the C++ library in the process is seen, on every thread.
#pragma once

#include <cstdint>

namespace kestrovix_test {

// Allocations since the program started.
std::uint64_t AllocationCount();

// Allocations while `work` runs.
template <class Work>
std::uint64_t CountAllocations(Work work) {
    const std::uint64_t before = AllocationCount();
    work();
    return AllocationCount() - before;
}

}  // namespace kestrovix_test
