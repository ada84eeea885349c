// The environment switches of the simulated runtime (documented at the top
// of runtime.cpp), read once.
#pragma once

#include <cstdint>
#include <string>

#include "head_motion.h"

namespace kestrovix_sim {

struct Settings {
    // Frames after which the runtime ends the session; 0 runs until the application stops.
    uint64_t framesBeforeExit = 0;
    // The display's refresh rate, which predicted display times follow.
    double refreshRateHz = 90.0;
    // Whether xrWaitFrame waits for the display, or returns at once.
    bool paced = true;
    HeadMotion headMotion = HeadMotion::Sway;
    // Where to record the layer's trace events; empty records none.
    std::string traceFile;
};

const Settings& GetSettings();

}  // namespace kestrovix_sim
