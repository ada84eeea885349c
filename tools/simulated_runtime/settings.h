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
    // Where to save the left eye of which frame, counted from 1 in each
    // session; an empty path or frame 0 saves none.
    std::string leftEyeFile;
    uint64_t leftEyeFrame = 0;
    // The place in DXGI's list of the adapter the headset hangs on, which
    // Direct3D applications are told to use; 0 is the default adapter.
    uint64_t adapterIndex = 0;
};

const Settings& GetSettings();

}  // namespace kestrovix_sim
