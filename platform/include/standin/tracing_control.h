// The session side of the stand-in's event tracing: a test or a tool enables
// a provider as a trace session would and receives what it writes.
//
// Every event that a registered provider writes is kept, whatever the
// session's level and keywords: a test sees what the provider decided to
// write, not what a session would have filtered. All functions are
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "standin/evntprov.h"

namespace standin::tracing {

struct RegisteredProvider {
    GUID id;
    std::vector<std::uint8_t> traits;  // as set with EventProviderSetTraits; empty if never set
};

struct WrittenData {
    std::uint8_t type;  // EVENT_DATA_DESCRIPTOR_TYPE_*
    std::uint64_t address;  // where the provider kept the bytes at the time of the write
    std::vector<std::uint8_t> bytes;
};

struct WrittenEvent {
    GUID provider;
    EVENT_DESCRIPTOR descriptor;
    std::optional<GUID> activityId;
    std::optional<GUID> relatedActivityId;
    std::vector<WrittenData> data;
};

// Sends a control code to every registration of the provider, as a session
// does: the enable callback runs before this returns. The session's state
// is kept, so a provider that registers later is enabled at registration.
STANDIN_API void ControlProvider(const GUID& provider, ULONG controlCode, UCHAR level, ULONGLONG matchAnyKeyword,
                                 ULONGLONG matchAllKeyword);

STANDIN_API std::vector<RegisteredProvider> RegisteredProviders();

// Returns the events kept since the last call, in the order written.
STANDIN_API std::vector<WrittenEvent> TakeWrittenEvents();

// With keeping off, writes are only counted: nothing is copied or allocated.
STANDIN_API void KeepWrittenEvents(bool keep);

// Every successful EventWriteTransfer since the process started.
STANDIN_API std::uint64_t WrittenEventCount();

}  // namespace standin::tracing
