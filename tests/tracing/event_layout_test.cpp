// The bytes of an event as a session receives them, and how an event site
// keeps its metadata.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/trace.h"
#include "support/trace_decoder.h"

namespace kestrovix_test {
namespace {

using namespace layer_Kestrovix::trace;
using Bytes = std::vector<std::uint8_t>;

void AppendText(Bytes& bytes, const char* text) {
    // The + 1 copies the terminator too, which the layout needs to separate a name from what
    // follows it.
    bytes.insert(bytes.end(), text, text + std::char_traits<char>::length(text) + 1);
}

Bytes ProviderMetadata() {
    // The size field in little-endian order: 2 bytes for itself, 15 for the name and 1 for its
    // terminator make 18.
    Bytes bytes = {18, 0};
    AppendText(bytes, "OpenXRKestrovix");
    return bytes;
}

TEST(EventLayoutTest, EveryFieldTypeIsWrittenInTheTraceLoggingLayout) {
    TraceSession session;
    // The wide values have a different number in each byte, so a swapped or truncated byte shows
    // up; the negative ones check the sign bytes.
    KESTROVIX_TRACE("LayoutProbe", TraceString("Text", "ab"), TraceInt32("I32", -2), TraceUInt32("U32", 0x01020304),
                    TraceInt64("I64", -3), TraceUInt64("U64", 0x0102030405060708), TraceHex64("Hex", 0xA1B2C3D4E5F60718),
                    TraceHandle("Handle", reinterpret_cast<XrInstance>(std::uintptr_t{0x1122})));

    const auto events = standin::tracing::TakeWrittenEvents();
    ASSERT_EQ(events.size(), 1u);
    const standin::tracing::WrittenEvent& event = events[0];
    EXPECT_EQ(event.descriptor.Id, 0);
    EXPECT_EQ(event.descriptor.Version, 0);
    EXPECT_EQ(event.descriptor.Channel, 11);
    EXPECT_EQ(event.descriptor.Level, 5);
    EXPECT_EQ(event.descriptor.Opcode, 0);
    EXPECT_EQ(event.descriptor.Task, 0);
    EXPECT_EQ(event.descriptor.Keyword, 0u);
    EXPECT_FALSE(event.activityId.has_value());
    EXPECT_FALSE(event.relatedActivityId.has_value());

    // 54 is 2 for the size, 1 for the tags, 12 for "LayoutProbe" with its terminator and 39 for
    // the fields. Each field takes its name, a terminator and a type byte: 6 for Text, 5 for each
    // of the five three-letter names and 8 for Handle.
    Bytes eventMetadata = {54, 0, 0};
    AppendText(eventMetadata, "LayoutProbe");
    for (const auto& [name, inputType] : std::vector<std::pair<const char*, std::uint8_t>>{
             {"Text", 2}, {"I32", 7}, {"U32", 8}, {"I64", 9}, {"U64", 10}, {"Hex", 21}, {"Handle", 21}}) {
        AppendText(eventMetadata, name);
        eventMetadata.push_back(inputType);
    }
    // Checks the hand-built expectation itself, so a field added above without a new size fails
    // here and not in a byte comparison.
    ASSERT_EQ(eventMetadata.size(), 54u);

    // Descriptors come in a fixed order: provider, event metadata, then one value per field.
    // Integers are little-endian two's complement, so -2 in 32 bits is FE FF FF FF, and a handle
    // always takes eight bytes.
    const std::vector<std::pair<std::uint8_t, Bytes>> expected = {
        {EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA, ProviderMetadata()},
        {EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA, eventMetadata},
        {0, {'a', 'b', 0}},
        {0, {0xFE, 0xFF, 0xFF, 0xFF}},
        {0, {0x04, 0x03, 0x02, 0x01}},
        {0, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {0, {0x18, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1}},
        {0, {0x22, 0x11, 0, 0, 0, 0, 0, 0}},
    };
    ASSERT_EQ(event.data.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(event.data[i].type, expected[i].first) << "data descriptor " << i;
        EXPECT_EQ(event.data[i].bytes, expected[i].second) << "data descriptor " << i;
    }

    // With the bytes confirmed, the same event now checks the decoder: 0x01020304 must come back
    // as 16909060.
    const DecodedEvent decoded = DecodeEvent(event);
    EXPECT_EQ(decoded.provider, "OpenXRKestrovix");
    EXPECT_EQ(decoded.ToString(),
              "LayoutProbe(Text=\"ab\", I32=-2, U32=16909060, I64=-3, U64=72623859790382856, "
              "Hex=0xa1b2c3d4e5f60718, Handle=0x1122)");
}

TEST(EventLayoutTest, NullStringIsWrittenAsEmptyString) {
    TraceSession session;
    KESTROVIX_TRACE("NullText", TraceString("Text", nullptr), TraceUInt32("After", 7));

    const auto events = standin::tracing::TakeWrittenEvents();
    ASSERT_EQ(events.size(), 1u);
    // Two metadata descriptors and two values: the null string keeps its own descriptor, so the
    // field after it still lines up.
    ASSERT_EQ(events[0].data.size(), 4u);
    // One zero byte, the terminator alone, not an empty vector.
    EXPECT_EQ(events[0].data[2].bytes, Bytes{0});
    EXPECT_EQ(DecodeEvent(events[0]).ToString(), "NullText(Text=\"\", After=7)");
}

TEST(EventLayoutTest, SiteBuildsItsMetadataOnceAndReusesIt) {
    TraceSession session;
    for (std::uint32_t index = 0; index < 3; ++index) {
        // The macro has to stay inside the loop, as three separate uses would be three sites, each
        // with its own metadata.
        KESTROVIX_TRACE("Repeated", TraceUInt32("Index", index));
    }

    const auto events = standin::tracing::TakeWrittenEvents();
    ASSERT_EQ(events.size(), 3u);
    for (std::uint32_t index = 0; index < 3; ++index) {
        const auto& metadata = events[index].data[1];
        // Equal addresses show that the metadata was reused; equal bytes alone would also hold for
        // a copy rebuilt on each write.
        EXPECT_EQ(metadata.address, events[0].data[1].address) << "write " << index;
        EXPECT_EQ(metadata.bytes, events[0].data[1].bytes) << "write " << index;
        EXPECT_EQ(DecodeEvent(events[index]).ToString(), "Repeated(Index=" + std::to_string(index) + ")");
    }
}

TEST(EventLayoutTest, SitesSharingANameKeepTheirOwnFieldLists) {
    TraceSession session;
    // The second pass runs when both sites already have their metadata, so a lookup by name would
    // show up as a wrong field list.
    for (const char* layer : {"First", "Second"}) {
        KESTROVIX_TRACE("Shared");
        KESTROVIX_TRACE("Shared", TraceString("LayerName", layer));
    }

    EXPECT_EQ(session.TakeEventTexts(), (std::vector<std::string>{"Shared()", "Shared(LayerName=\"First\")",
                                                                   "Shared()", "Shared(LayerName=\"Second\")"}));
}

TEST(EventLayoutTest, EventWhoseMetadataDoesNotFitIsNeverWritten) {
    TraceSession session;
    // A name longer than the room a site has for its metadata.
    const std::string longName(300, 'n');
    // The second attempt meets a site whose metadata has already failed to fit, and it must stay
    // silent too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        KESTROVIX_TRACE(longName.c_str(), TraceUInt32("Attempt", static_cast<std::uint32_t>(attempt)));
    }
    // Shows that the failed site does not stop other sites from writing.
    KESTROVIX_TRACE("AfterTheLongOne");

    EXPECT_EQ(session.TakeEventTexts(), std::vector<std::string>{"AfterTheLongOne()"});
}

TEST(EventLayoutTest, ConcurrentFirstWritesShareOneMetadata) {
    TraceSession session;
    constexpr int kThreads = 8;
    constexpr int kWritesPerThread = 50;
    // A starting gate: each thread counts itself down and then spins until the count is 0, so the
    // first writes come as close together as possible and compete to build the metadata.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&waiting, thread] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int write = 0; write < kWritesPerThread; ++write) {
                // All threads run this one lambda, so they share a single event site.
                KESTROVIX_TRACE("Concurrent", TraceInt32("Thread", thread));
            }
        });
    }
    // Joining comes before the take, so all 400 writes are finished, and the threads end while the
    // counter they hold by reference still exists.
    for (auto& thread : threads) thread.join();

    const auto events = standin::tracing::TakeWrittenEvents();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kWritesPerThread));
    std::vector<int> writesPerThread(kThreads, 0);
    for (const auto& event : events) {
        EXPECT_EQ(event.data[1].address, events[0].data[1].address);
        const DecodedEvent decoded = DecodeEvent(event);
        ASSERT_EQ(decoded.name, "Concurrent");
        // The decoded value is zero-extended, which suits thread numbers 0 to 7 as an index; at()
        // throws if a damaged value lies outside that range.
        ++writesPerThread.at(decoded.fields.at(0).value);
    }
    // Checks 50 writes for each thread, as a correct total could hide one thread's lost event
    // behind another's duplicate.
    EXPECT_EQ(writesPerThread, std::vector<int>(kThreads, kWritesPerThread));
}

}  // namespace
}  // namespace kestrovix_test
