/*
 * Registers an event provider with Event Tracing for Windows and writes self-describing events to
 * it, so that a listening session can decode them without a manifest. RegisterProvider hands the
 * system OnEnableChange, which stores the session's level and keywords in detail::provider; the
 * trace macro reads that level before it evaluates anything. An enabled event goes through
 * EventSite::Write, which has the site's metadata built once, then passes provider metadata, event
 * metadata and field values as separate descriptors in that order. UnregisterProvider withdraws
 * the callback and sets the level to disabled.
 */
#include "diagnostics/trace.h"

#include <array>
#include <cstring>
#include <thread>
#include <type_traits>

#include "platform_api.h"

// Older SDK headers, mingw-w64's among them, predate the TraceLogging names.
#ifndef EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA
#define EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA 1
#endif
#ifndef EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA
#define EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA 2
#endif

namespace layer_Kestrovix::trace {

namespace detail {

ProviderState provider;

}  // namespace detail

namespace {

// The name hash of "OpenXRKestrovix", so that tools find the provider by
// its name ("*OpenXRKestrovix") without a manifest.
constexpr GUID kProviderId = {0xba0c3e02, 0x10bc, 0x5996, {0x5d, 0x82, 0xfb, 0x04, 0x18, 0x2a, 0x69, 0x50}};

constexpr char kProviderName[] = "OpenXRKestrovix";

// EventProviderSetTraits. Older headers end the enumeration before it; there
// the documented value is passed as the enumeration's bytes.
template <class InfoClass, class = void>
struct ProviderTraitsClass {
    static InfoClass Get() {
        constexpr std::underlying_type_t<InfoClass> kDocumentedValue = 2;
        InfoClass infoClass;
        // The bytes are copied because a static_cast of a value outside the range of an
        // enumeration without a fixed underlying type is undefined.
        std::memcpy(&infoClass, &kDocumentedValue, sizeof(infoClass));
        return infoClass;
    }
};

template <class InfoClass>
struct ProviderTraitsClass<InfoClass, std::void_t<decltype(InfoClass::EventProviderSetTraits)>> {
    static InfoClass Get() { return InfoClass::EventProviderSetTraits; }
};

constexpr ULONG kControlCodeDisable = 0;
constexpr ULONG kControlCodeEnable = 1;

// Level 0 in an enable request means no limit, so it must pass the greater-than-5 test of
// IsEnabled. Ordinary levels are stored one higher: 5 becomes 6 and passes, 4 becomes 5 and does
// not.
constexpr std::uint32_t kLevelPlusOneForLevelZero = 256;

// The provider's traits, which also lead every event: a 16-bit total size,
// then the zero-terminated name.
constexpr std::array<std::uint8_t, 2 + sizeof(kProviderName)> MakeProviderMetadata() {
    std::array<std::uint8_t, 2 + sizeof(kProviderName)> metadata{};
    // sizeof(kProviderName) counts the terminator: 15 characters and a zero make 16, and with the
    // two size bytes the total is 18, stored as 18 and 0.
    metadata[0] = static_cast<std::uint8_t>(metadata.size() & 0xFF);
    metadata[1] = static_cast<std::uint8_t>(metadata.size() >> 8);
    for (std::size_t i = 0; i < sizeof(kProviderName); ++i) {
        metadata[2 + i] = static_cast<std::uint8_t>(kProviderName[i]);
    }
    return metadata;
}

constexpr auto kProviderMetadata = MakeProviderMetadata();

// id, version, channel (TraceLogging), level (verbose), opcode, task, keyword
constexpr EVENT_DESCRIPTOR kEventDescriptor = {0, 0, 11, 5, 0, 0, 0};

REGHANDLE g_registration = 0;

void NTAPI OnEnableChange(LPCGUID, ULONG controlCode, UCHAR level, ULONGLONG matchAnyKeyword,
                          ULONGLONG matchAllKeyword, PEVENT_FILTER_DESCRIPTOR, PVOID context) {
    auto& state = *static_cast<detail::ProviderState*>(context);
    // Other control codes, such as a request to capture state, leave the stored level and keywords
    // as they are.
    if (controlCode == kControlCodeDisable) {
        state.enabledLevelPlusOne.store(0, std::memory_order_relaxed);
    } else if (controlCode == kControlCodeEnable) {
        state.matchAnyKeyword.store(matchAnyKeyword, std::memory_order_relaxed);
        state.matchAllKeyword.store(matchAllKeyword, std::memory_order_relaxed);
        state.enabledLevelPlusOne.store(level == 0 ? kLevelPlusOneForLevelZero : level + 1u,
                                        std::memory_order_relaxed);
    }
}

// Bytes of a field's value when it is an integer; 0 for strings and for
// types this provider does not write.
std::size_t IntegerWidth(FieldType type) {
    switch (type) {
        case FieldType::Int32:
        case FieldType::UInt32:
            return 4;
        case FieldType::Int64:
        case FieldType::UInt64:
        case FieldType::HexInt64:
            return 8;
        case FieldType::AnsiString:
            break;
    }
    return 0;
}

bool IsKnownType(FieldType type) { return type == FieldType::AnsiString || IntegerWidth(type) != 0; }

void StoreLittleEndian(std::uint8_t* destination, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        destination[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The descriptor keeps the pointer, not the bytes, so the data must live until EventWriteTransfer
// has returned.
void DescribeData(EVENT_DATA_DESCRIPTOR& descriptor, const void* data, std::size_t size, ULONG type) {
    EventDataDescCreate(&descriptor, data, static_cast<ULONG>(size));
    // The type sits in the low byte of Reserved, which older headers do
    // not split out.
    descriptor.Reserved = type;
}

}  // namespace

// Lays out two size bytes, a zero tag byte, the event name with its terminator, then for each
// field its name with terminator and a type byte. An event "A" with one Int32 field "Id" takes 2 +
// 1 + 2 + 3 + 1 = 9 bytes.
bool EventSite::BuildMetadata(const char* eventName, const Field* fields, std::size_t count) noexcept {
    std::size_t size = 2;
    const auto append = [&](const void* bytes, std::size_t length) {
        // The size never exceeds the capacity, so this subtraction cannot wrap, whereas size +
        // length could.
        if (length > kMetadataCapacity - size) return false;
        std::memcpy(_metadata + size, bytes, length);
        size += length;
        return true;
    };
    const std::uint8_t noTags = 0;
    if (eventName == nullptr || !append(&noTags, 1) || !append(eventName, std::strlen(eventName) + 1)) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto inputType = static_cast<std::uint8_t>(fields[i].type);
        if (fields[i].name == nullptr || !IsKnownType(fields[i].type) ||
            !append(fields[i].name, std::strlen(fields[i].name) + 1) || !append(&inputType, 1)) {
            return false;
        }
    }
    StoreLittleEndian(_metadata, size, 2);
    _metadataSize = static_cast<std::uint16_t>(size);
    return true;
}

bool EventSite::EnsureMetadata(const char* eventName, const Field* fields, std::size_t count) noexcept {
    MetadataState state = _metadataState.load(std::memory_order_acquire);
    // A lost exchange puts the other thread's state into the local variable, so the loser either
    // waits below or goes straight to the result. The acquire loads pair with the release store:
    // whoever sees Built also sees the finished bytes and size. Unusable is final, so a failed
    // build is not repeated.
    if (state == MetadataState::Unbuilt &&
        _metadataState.compare_exchange_strong(state, MetadataState::Building, std::memory_order_acquire)) {
        state = BuildMetadata(eventName, fields, count) ? MetadataState::Built : MetadataState::Unusable;
        _metadataState.store(state, std::memory_order_release);
    }
    // Another thread's first write is building it; that takes a moment.
    while (state == MetadataState::Building) {
        std::this_thread::yield();
        state = _metadataState.load(std::memory_order_acquire);
    }
    return state == MetadataState::Built;
}

void EventSite::Write(const char* eventName, const Field* fields, std::size_t count) noexcept {
    // The metadata stems from the site's first write, so later writes must pass the same field
    // types in the same order, or the values would be decoded wrongly.
    if (count > kMaxFields || !EnsureMetadata(eventName, fields, count)) return;

    EVENT_DATA_DESCRIPTOR data[2 + kMaxFields];
    std::uint8_t integers[kMaxFields][8];
    DescribeData(data[0], kProviderMetadata.data(), kProviderMetadata.size(),
                 EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA);
    DescribeData(data[1], _metadata, _metadataSize, EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA);
    for (std::size_t i = 0; i < count; ++i) {
        const Field& field = fields[i];
        if (const std::size_t width = IntegerWidth(field.type); width != 0) {
            // Integers get a slot in a local array, which outlives the loop and so is still valid
            // when the event is written.
            StoreLittleEndian(integers[i], field.value, width);
            DescribeData(data[2 + i], integers[i], width, 0);
        } else {
            const char* text = field.text != nullptr ? field.text : "";
            DescribeData(data[2 + i], text, std::strlen(text) + 1, 0);
        }
    }
    EventWriteTransfer(g_registration, &kEventDescriptor, nullptr, nullptr, static_cast<ULONG>(2 + count), data);
}

void RegisterProvider() {
    if (g_registration != 0) return;
    REGHANDLE registration = 0;
    if (EventRegister(&kProviderId, OnEnableChange, &detail::provider, &registration) != ERROR_SUCCESS) return;
    g_registration = registration;
    EventSetInformation(registration, ProviderTraitsClass<EVENT_INFO_CLASS>::Get(),
                        const_cast<std::uint8_t*>(kProviderMetadata.data()),
                        static_cast<ULONG>(kProviderMetadata.size()));
}

void UnregisterProvider() {
    if (g_registration == 0) return;
    EventUnregister(g_registration);
    g_registration = 0;
    // Cleared after the unregistration, since a callback that is still registered could raise the
    // level again.
    detail::provider.enabledLevelPlusOne.store(0, std::memory_order_relaxed);
}

}  // namespace layer_Kestrovix::trace
