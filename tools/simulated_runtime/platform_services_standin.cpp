// The stand-in's way: its event-tracing controller in place of a trace
// session.
#include <cstdio>
#include <string>

#include "platform_services.h"
#include "settings.h"
#include "standin/tracing_control.h"

namespace kestrovix_sim {

namespace {

// The id that event-tracing tools derive from the name "OpenXRKestrovix".
constexpr GUID kLayerProviderId = {0xba0c3e02, 0x10bc, 0x5996, {0x5d, 0x82, 0xfb, 0x04, 0x18, 0x2a, 0x69, 0x50}};
constexpr UCHAR kVerboseLevel = 5;

// A TraceLogging event's metadata: a 16-bit size, tag bytes (each with its
// high bit set while more follow), then the zero-terminated event name.
std::string EventName(const standin::tracing::WrittenEvent& event) {
    for (const standin::tracing::WrittenData& data : event.data) {
        if (data.type != EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA) continue;
        size_t position = 2;
        while (position < data.bytes.size() && (data.bytes[position] & 0x80) != 0) ++position;
        ++position;
        std::string name;
        while (position < data.bytes.size() && data.bytes[position] != 0) {
            name += static_cast<char>(data.bytes[position++]);
        }
        return name;
    }
    return std::string();
}

}  // namespace

void StartTraceRecording() {
    if (GetSettings().traceFile.empty()) return;
    standin::tracing::ControlProvider(kLayerProviderId, EVENT_CONTROL_CODE_ENABLE_PROVIDER, kVerboseLevel, 0, 0);
}

void SaveTraceRecording() {
    const std::string& path = GetSettings().traceFile;
    if (path.empty()) return;
    const std::vector<standin::tracing::WrittenEvent> events = standin::tracing::TakeWrittenEvents();
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        std::fprintf(stderr, "Kestrovix Simulated Headset: cannot open the trace file %s\n", path.c_str());
        return;
    }
    for (const standin::tracing::WrittenEvent& event : events) {
        if (event.provider == kLayerProviderId) std::fprintf(file, "%s\n", EventName(event).c_str());
    }
    std::fclose(file);
}

}  // namespace kestrovix_sim
