// Trace events of the "OpenXRKestrovix" provider, in the TraceLogging
// self-describing format.
//
//   KESTROVIX_TRACE("xrCreateSession", TraceHandle("Instance", instance),
//                   TraceInt32("SystemId", systemId), TraceUInt64("CreateFlags", flags));
//
// While no session listens an event costs one comparison: its field values
// are not evaluated. An event's metadata is built once, at its first write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace layer_Kestrovix::trace {

// TraceLogging input types.
enum class FieldType : std::uint8_t {
    AnsiString = 2,
    Int32 = 7,
    UInt32 = 8,
    Int64 = 9,
    UInt64 = 10,
    HexInt64 = 21,
};

struct Field {
    const char* name;
    FieldType type;
    const char* text;  // AnsiString only; null is written as ""
    std::uint64_t value;
};

inline Field TraceString(const char* name, const char* text) { return {name, FieldType::AnsiString, text, 0}; }
inline Field TraceInt32(const char* name, std::int32_t value) {
    return {name, FieldType::Int32, nullptr, static_cast<std::uint32_t>(value)};
}
inline Field TraceUInt32(const char* name, std::uint32_t value) { return {name, FieldType::UInt32, nullptr, value}; }
inline Field TraceInt64(const char* name, std::int64_t value) {
    return {name, FieldType::Int64, nullptr, static_cast<std::uint64_t>(value)};
}
inline Field TraceUInt64(const char* name, std::uint64_t value) { return {name, FieldType::UInt64, nullptr, value}; }
inline Field TraceHex64(const char* name, std::uint64_t value) { return {name, FieldType::HexInt64, nullptr, value}; }

// OpenXR handles are pointers on 64-bit builds and integers elsewhere.
template <class Handle>
Field TraceHandle(const char* name, Handle handle) {
    if constexpr (sizeof(Handle) == sizeof(void*) && !std::is_integral_v<Handle>) {
        return TraceHex64(name, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)));
    } else {
        return TraceHex64(name, static_cast<std::uint64_t>(handle));
    }
}

namespace detail {

// Written only by the enable callback, on a thread of the system's choosing.
struct ProviderState {
    std::atomic<std::uint32_t> enabledLevelPlusOne{0};  // 0 while disabled; 256 for level 0
    std::atomic<std::uint64_t> matchAnyKeyword{0};
    std::atomic<std::uint64_t> matchAllKeyword{0};
};

extern ProviderState provider;

}  // namespace detail

// The enable rule: some session listens at the verbose level or at level 0.
inline bool IsEnabled() { return detail::provider.enabledLevelPlusOne.load(std::memory_order_relaxed) > 5; }

// One place in the code that writes an event; holds the event's metadata,
// built at the first write. Trivially destructible and constant-initialised,
// so a site stays usable however late in the process it is reached.
class EventSite {
public:
    static constexpr std::size_t kMaxFields = 16;

    template <class... Fields>
    void Write(const char* eventName, const Fields&... fields) noexcept {
        static_assert(sizeof...(Fields) <= kMaxFields, "too many fields for one event");
        const Field list[] = {fields..., Field{}};
        Write(eventName, list, sizeof...(Fields));
    }
    // An event whose metadata does not fit, or with an unknown field type,
    // is never written.
    void Write(const char* eventName, const Field* fields, std::size_t count) noexcept;

private:
    enum class MetadataState : std::uint8_t { Unbuilt, Building, Built, Unusable };
    static constexpr std::size_t kMetadataCapacity = 256;

    bool EnsureMetadata(const char* eventName, const Field* fields, std::size_t count) noexcept;
    bool BuildMetadata(const char* eventName, const Field* fields, std::size_t count) noexcept;

    std::atomic<MetadataState> _metadataState{MetadataState::Unbuilt};
    std::uint16_t _metadataSize = 0;
    std::uint8_t _metadata[kMetadataCapacity] = {};
};

// Registers the provider and sets its traits; called once at process attach.
void RegisterProvider();

// Undoes the registration, whose enable callback lives in this module, and
// falls silent; called when the module leaves the process.
void UnregisterProvider();

}  // namespace layer_Kestrovix::trace

#define KESTROVIX_TRACE(...)                                   \
    do {                                                       \
        if (::layer_Kestrovix::trace::IsEnabled()) {           \
            static ::layer_Kestrovix::trace::EventSite site;   \
            site.Write(__VA_ARGS__);                           \
        }                                                      \
    } while (false)
