// Records the layer's trace events in a file, for runs in which nothing else
// listens to the stand-in's event tracing (KESTROVIX_SIM_TRACE_FILE).
#pragma once

namespace kestrovix_sim {

// Enables the provider, if a file is named; the stand-in keeps the session,
// so a provider that registers later is enabled at its registration.
void StartTraceRecording();

// Appends the names of the events written since the last call.
void SaveTraceRecording();

}  // namespace kestrovix_sim
