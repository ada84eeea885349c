// The runtime below the layer in the benchmarks. Set-up calls (instance,
// session, spaces, swapchains and their images) go to the test suite's fake
// next layer, which makes real images on the application's device. The frame
// calls are answered here at a small fixed cost, with no lock, no record and
// no allocation, so that what a benchmark measures above them is the layer's.
//
// One application thread calls in at a time.
#pragma once

#include <cstdint>

#include "bootstrap/intercepted_functions.h"
#include "platform_api.h"

namespace kestrovix_bench {

// The functions an application calls every frame, from wherever it looked
// them up.
struct FrameFunctions {
#define KESTROVIX_FRAME_FUNCTION(name, parameters, arguments) PFN_##name name = nullptr;
    KESTROVIX_FRAME_FUNCTIONS(KESTROVIX_FRAME_FUNCTION)
#undef KESTROVIX_FRAME_FUNCTION
};

namespace frame_runtime {

// What the layer is given as its next layer's lookup function.
PFN_xrGetInstanceProcAddr GetInstanceProcAddr();

// The runtime's own frame functions, as a call that bypasses the layer
// reaches them.
FrameFunctions DirectFrameFunctions();

// Frames the runtime has been handed since the process started.
std::uint64_t EndedFrameCount();

}  // namespace frame_runtime
}  // namespace kestrovix_bench
