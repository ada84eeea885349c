// Windows: trace sessions are the system's (wpr, tracelog), so the runtime
// records none itself.
#include <cstdio>

#include "platform_services.h"
#include "settings.h"

namespace kestrovix_sim {

void StartTraceRecording() {
    if (GetSettings().traceFile.empty()) return;
    std::fprintf(stderr, "Kestrovix Simulated Headset: KESTROVIX_SIM_TRACE_FILE works on the stand-in only; "
                         "on Windows, record the provider OpenXRKestrovix with wpr or tracelog\n");
}

void SaveTraceRecording() {}

}  // namespace kestrovix_sim
