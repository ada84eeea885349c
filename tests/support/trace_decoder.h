// Reads TraceLogging events back, as a trace viewer does: provider traits,
// event metadata and field data become names, types and values. Malformed
// bytes raise std::runtime_error naming what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform_api.h"
#include "standin/tracing_control.h"

namespace kestrovix_test {

// TraceLogging input types, as the metadata carries them.
enum class InputType : std::uint8_t {
    AnsiString = 2,
    Int32 = 7,
    UInt32 = 8,
    Int64 = 9,
    UInt64 = 10,
    HexInt64 = 21,
};

struct DecodedField {
    std::string name;
    InputType type;
    std::string text;     // AnsiString: the text without its terminator
    std::uint64_t value;  // integers: the little-endian bytes, zero-extended
};

struct DecodedEvent {
    std::string provider;  // the name in the provider metadata
    EVENT_DESCRIPTOR descriptor;
    std::string name;
    std::vector<DecodedField> fields;

    // "name(Field=value, ...)": strings quoted, HEXINT64 as 0x..., signed
    // types signed.
    std::string ToString() const;
};

// The name in provider traits (or in an event's provider metadata).
std::string DecodeProviderTraits(const std::vector<std::uint8_t>& traits);

DecodedEvent DecodeEvent(const standin::tracing::WrittenEvent& event);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case.
std::string FormatGuid(const GUID& id);

// The id of the registered provider whose traits carry this name.
GUID FindProviderId(const std::string& providerName);

inline constexpr char kProviderName[] = "OpenXRKestrovix";

// A trace session on the layer's provider for the length of a test.
class TraceSession {
public:
    explicit TraceSession(UCHAR level = 5, ULONGLONG matchAnyKeyword = 0, ULONGLONG matchAllKeyword = 0);
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    // Decoded events of the provider written since the last call.
    std::vector<DecodedEvent> TakeEvents();
    // The same, each as DecodedEvent::ToString().
    std::vector<std::string> TakeEventTexts();

private:
    GUID _provider;
};

}  // namespace kestrovix_test
