/*
 * Turns the raw data descriptors of a written event back into names, types and values, and runs
 * the session that collects them. DecodeEvent reads descriptor 0 as provider traits and descriptor
 * 1 as the event's name and field list, then pairs the remaining descriptors with those fields in
 * order. ByteReader does the parsing and throws at the first thing that does not fit. TraceSession
 * enables the provider when constructed; its Take calls empty an event store shared with direct
 * callers of TakeWrittenEvents, so an event reaches whichever of them asks first.
 */
#include "support/trace_decoder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kestrovix_test {
namespace {

// Reads a byte buffer front to back; every read checks what is left.
class ByteReader {
public:
    ByteReader(const std::vector<std::uint8_t>& bytes, const char* what) : _bytes(bytes), _what(what) {}

    // Width may be at most 8, as a larger one would shift past the 64-bit result. The bytes 04 03
    // 02 01 give 0x01020304.
    std::uint64_t LittleEndian(std::size_t width) {
        Require(width, "an integer");
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= static_cast<std::uint64_t>(_bytes[_position + i]) << (8 * i);
        }
        _position += width;
        return value;
    }

    std::string ZeroTerminated() {
        const auto* start = _bytes.data() + _position;
        // Searches only the bytes that are left, so a missing terminator cannot lead past the
        // buffer. An empty string still consumes one byte.
        const void* terminator = std::memchr(start, 0, _bytes.size() - _position);
        if (terminator == nullptr) Fail("a string without its terminator");
        const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(terminator) - start);
        _position += length + 1;
        return std::string(reinterpret_cast<const char*>(start), length);
    }

    bool AtEnd() const { return _position == _bytes.size(); }

    // Checks run before _position moves, so a truncated item is reported at its first byte;
    // complaints about a value already read, such as a wrong size field, give the byte after it.
    [[noreturn]] void Fail(const std::string& problem) const {
        throw std::runtime_error(std::string(_what) + ": " + problem + " at byte " + std::to_string(_position));
    }

private:
    void Require(std::size_t count, const char* item) const {
        // _position never passes the size, so the subtraction cannot wrap.
        if (_bytes.size() - _position < count) Fail(std::string("truncated ") + item);
    }

    // Held by reference, and _what by pointer, so both must outlive the reader; DecodeValue keeps
    // its message in a local string for this reason.
    const std::vector<std::uint8_t>& _bytes;
    const char* _what;
    std::size_t _position = 0;
};

// A 16-bit size leads the block and counts the whole block.
void ReadSizePrefix(ByteReader& reader, std::size_t blockSize) {
    // The size includes its own two bytes: metadata for an event "Shared" without fields declares
    // 10, which is 2 for the size, 1 for the tags and 7 for the name with its terminator.
    const std::uint64_t declared = reader.LittleEndian(2);
    if (declared != blockSize) {
        reader.Fail("size field " + std::to_string(declared) + " for " + std::to_string(blockSize) + " bytes");
    }
}

// Returns 0 for a type without a fixed width, which covers both AnsiString and values outside the
// enum; IsKnownInputType has to tell these two apart.
std::size_t IntegerWidth(InputType type) {
    switch (type) {
        case InputType::Int32:
        case InputType::UInt32:
            return 4;
        case InputType::Int64:
        case InputType::UInt64:
        case InputType::HexInt64:
            return 8;
        case InputType::AnsiString:
            break;
    }
    return 0;
}

// Expects a value read from one byte. The enum's underlying type is std::uint8_t, so casting an
// unlisted value such as 135 is defined and simply finds no width.
bool IsKnownInputType(std::uint64_t type) {
    return type == static_cast<std::uint8_t>(InputType::AnsiString) ||
           IntegerWidth(static_cast<InputType>(type)) != 0;
}

void ExpectDataType(const standin::tracing::WrittenData& data, std::uint8_t expected, const std::string& what) {
    if (data.type != expected) {
        throw std::runtime_error(what + ": descriptor type " + std::to_string(data.type) + ", expected " +
                                 std::to_string(expected));
    }
}

void DecodeValue(const standin::tracing::WrittenData& data, DecodedField& field) {
    const std::string what = "value of " + field.name;
    ExpectDataType(data, EVENT_DATA_DESCRIPTOR_TYPE_NONE, what);
    ByteReader reader(data.bytes, what.c_str());
    if (const std::size_t width = IntegerWidth(field.type); width != 0) {
        field.value = reader.LittleEndian(width);
    } else {
        field.text = reader.ZeroTerminated();
    }
    // A value must fill its descriptor exactly: eight bytes behind an Int32 field fail here, four
    // behind an Int64 already in LittleEndian.
    if (!reader.AtEnd()) reader.Fail("bytes after the value");
}

std::string FormatValue(const DecodedField& field) {
    char text[32];
    switch (field.type) {
        case InputType::AnsiString:
            // Quotes inside the text are not escaped.
            return '"' + field.text + '"';
        case InputType::Int32:
            // The stored value is zero-extended, so the sign has to be recovered at 32 bits: -2 is
            // held as 0xFFFFFFFE, and a direct cast to 64 bits would print 4294967294.
            return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(field.value)));
        case InputType::Int64:
            return std::to_string(static_cast<std::int64_t>(field.value));
        case InputType::HexInt64:
            std::snprintf(text, sizeof(text), "0x%" PRIx64, field.value);
            return text;
        case InputType::UInt32:
        case InputType::UInt64:
            break;
    }
    return std::to_string(field.value);
}

}  // namespace

std::string DecodedEvent::ToString() const {
    std::string text = name + "(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) text += ", ";
        text += fields[i].name + "=" + FormatValue(fields[i]);
    }
    return text + ")";
}

std::string DecodeProviderTraits(const std::vector<std::uint8_t>& traits) {
    ByteReader reader(traits, "provider traits");
    ReadSizePrefix(reader, traits.size());
    std::string name = reader.ZeroTerminated();
    if (!reader.AtEnd()) reader.Fail("bytes after the provider name");
    return name;
}

DecodedEvent DecodeEvent(const standin::tracing::WrittenEvent& event) {
    // Guards the two fixed indexes below and keeps size() - 2 from wrapping.
    if (event.data.size() < 2) throw std::runtime_error("event without provider and event metadata");
    DecodedEvent decoded{};
    decoded.descriptor = event.descriptor;

    ExpectDataType(event.data[0], EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA, "provider metadata");
    decoded.provider = DecodeProviderTraits(event.data[0].bytes);

    ExpectDataType(event.data[1], EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA, "event metadata");
    const std::vector<std::uint8_t>& metadata = event.data[1].bytes;
    ByteReader reader(metadata, "event metadata");
    ReadSizePrefix(reader, metadata.size());
    // Only a single zero tag byte is accepted; the name is expected right behind it.
    if (reader.LittleEndian(1) != 0) reader.Fail("event tags");
    decoded.name = reader.ZeroTerminated();
    while (!reader.AtEnd()) {
        DecodedField field{};
        field.name = reader.ZeroTerminated();
        const std::uint64_t inputType = reader.LittleEndian(1);
        // An unknown type stops the decoding here, since DecodeValue would otherwise take it for a
        // string.
        if (!IsKnownInputType(inputType)) reader.Fail("input type " + std::to_string(inputType));
        field.type = static_cast<InputType>(inputType);
        decoded.fields.push_back(std::move(field));
    }

    // Checked before the loop, so that every index 2 + i exists and no value is left without a
    // field.
    if (event.data.size() - 2 != decoded.fields.size()) {
        throw std::runtime_error(decoded.name + ": " + std::to_string(decoded.fields.size()) + " fields but " +
                                 std::to_string(event.data.size() - 2) + " values");
    }
    for (std::size_t i = 0; i < decoded.fields.size(); ++i) {
        DecodeValue(event.data[2 + i], decoded.fields[i]);
    }
    return decoded;
}

std::string FormatGuid(const GUID& id) {
    // The text takes 38 characters, 32 digits with four hyphens and two braces, plus the
    // terminator.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08" PRIx32 "-%04" PRIx16 "-%04" PRIx16 "-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  id.Data1, id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                  id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

GUID FindProviderId(const std::string& providerName) {
    for (const auto& provider : standin::tracing::RegisteredProviders()) {
        // Providers without traits are passed over because decoding an empty buffer throws. The
        // first match wins.
        if (!provider.traits.empty() && DecodeProviderTraits(provider.traits) == providerName) return provider.id;
    }
    throw std::runtime_error("no registered provider named " + providerName);
}

TraceSession::TraceSession(UCHAR level, ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword)
    : _provider(FindProviderId(kProviderName)) {
    // Drops what was written earlier, so the first TakeEvents returns only events of this session.
    // The id was looked up before this, so an unregistered provider throws with nothing enabled.
    standin::tracing::TakeWrittenEvents();
    standin::tracing::ControlProvider(_provider, EVENT_CONTROL_CODE_ENABLE_PROVIDER, level, matchAnyKeyword,
                                      matchAllKeyword);
}

TraceSession::~TraceSession() {
    standin::tracing::ControlProvider(_provider, EVENT_CONTROL_CODE_DISABLE_PROVIDER, 0, 0, 0);
}

std::vector<DecodedEvent> TraceSession::TakeEvents() {
    std::vector<DecodedEvent> events;
    for (const auto& event : standin::tracing::TakeWrittenEvents()) {
        // Events of other providers are lost here, since the take has already removed them from
        // the store.
        if (event.provider == _provider) events.push_back(DecodeEvent(event));
    }
    return events;
}

std::vector<std::string> TraceSession::TakeEventTexts() {
    std::vector<std::string> texts;
    for (const auto& event : TakeEvents()) texts.push_back(event.ToString());
    return texts;
}

}  // namespace kestrovix_test
