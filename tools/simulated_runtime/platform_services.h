// What the runtime does differently on the stand-in and on Windows, one
// source file per platform.
#pragma once

#include "openxr_headers.h"

namespace kestrovix_sim {

// KESTROVIX_SIM_TRACE_FILE. Enables the layer's trace provider, if a file is
// named; the stand-in keeps the session, so a provider that registers later
// is enabled at its registration.
void StartTraceRecording();

// Appends the names of the events written since the last call.
void SaveTraceRecording();

}  // namespace kestrovix_sim
