// The stand-in's event tracing on its own: sessions reach providers as the
// platform's do, and writes the platform would refuse are refused.
#include <gtest/gtest.h>

#include <vector>

#include "standin/tracing_control.h"

namespace {

constexpr GUID kProvider = {0x1b2c3d4e, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Codes pile up in call order, so a test can tell how often the callback ran, while level and
// keyword mask hold just the values of the latest call.
struct CallbackLog {
    std::vector<ULONG> controlCodes;
    UCHAR level = 0;
    ULONGLONG matchAnyKeyword = 0;
};

// The context is the CallbackLog pointer that was passed to EventRegister, so that log has to stay
// alive for as long as the registration does.
void NTAPI RecordCallback(LPCGUID, ULONG controlCode, UCHAR level, ULONGLONG matchAnyKeyword, ULONGLONG,
                          PEVENT_FILTER_DESCRIPTOR, PVOID context) {
    auto& log = *static_cast<CallbackLog*>(context);
    log.controlCodes.push_back(controlCode);
    log.level = level;
    log.matchAnyKeyword = matchAnyKeyword;
}

// Each test of this fixture starts with one registered provider that no session has enabled
// through it. TearDown ignores the result of EventUnregister, because CallbacksStopAtUnregister
// has already given the handle back by then.
class StandinTracingTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(EventRegister(&kProvider, RecordCallback, &log, &handle), ERROR_SUCCESS); }
    void TearDown() override { EventUnregister(handle); }

    CallbackLog log;
    REGHANDLE handle = 0;
};

// This test stays outside the fixture, whose SetUp would register the provider before the session
// could start listening. The session comes first here, so the enable has to be remembered and
// delivered during EventRegister itself: the log is read right after it, with no further control
// call.
TEST(StandinTracingRegistrationTest, ProviderRegisteringUnderAListeningSessionIsEnabledAtOnce) {
    standin::tracing::ControlProvider(kProvider, EVENT_CONTROL_CODE_ENABLE_PROVIDER, 4, 0x30, 0);
    CallbackLog log;
    REGHANDLE handle = 0;
    ASSERT_EQ(EventRegister(&kProvider, RecordCallback, &log, &handle), ERROR_SUCCESS);

    EXPECT_EQ(log.controlCodes, std::vector<ULONG>{EVENT_CONTROL_CODE_ENABLE_PROVIDER});
    EXPECT_EQ(log.level, 4);
    EXPECT_EQ(log.matchAnyKeyword, 0x30u);
    // The log is a local, so the registration that points to it must end before the test returns.
    EXPECT_EQ(EventUnregister(handle), ERROR_SUCCESS);
}

TEST_F(StandinTracingTest, CallbacksStopAtUnregister) {
    standin::tracing::ControlProvider(kProvider, EVENT_CONTROL_CODE_ENABLE_PROVIDER, 5, 0, 0);
    ASSERT_EQ(EventUnregister(handle), ERROR_SUCCESS);
    // The disable is sent to a provider that is gone. Had it still reached the callback, the log
    // would hold two codes instead of the single enable.
    standin::tracing::ControlProvider(kProvider, EVENT_CONTROL_CODE_DISABLE_PROVIDER, 0, 0, 0);

    EXPECT_EQ(log.controlCodes, std::vector<ULONG>{EVENT_CONTROL_CODE_ENABLE_PROVIDER});
    // A handle is good for one unregistration; giving it back again is an error, not a silent
    // success.
    EXPECT_EQ(EventUnregister(handle), ERROR_INVALID_HANDLE);
}

TEST_F(StandinTracingTest, TraitsAreKeptOnlyWhenWellFormed) {
    // The first two bytes are the blob's own size, low byte first: 2 for the size, 4 for the
    // letters and 1 for the terminating zero make 7. The second blob claims 9 bytes but has 7, and
    // the third states its 6 bytes correctly but ends in a letter.
    std::uint8_t traits[] = {7, 0, 'N', 'a', 'm', 'e', 0};
    std::uint8_t wrongSize[] = {9, 0, 'N', 'a', 'm', 'e', 0};
    std::uint8_t unterminated[] = {6, 0, 'N', 'a', 'm', 'e'};

    EXPECT_EQ(EventSetInformation(handle, EventProviderSetTraits, wrongSize, sizeof(wrongSize)),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(EventSetInformation(handle, EventProviderSetTraits, unterminated, sizeof(unterminated)),
              ERROR_INVALID_PARAMETER);
    // The well-formed blob is used for these two refusals, so that the information class and the
    // unknown handle are the sole reasons for them.
    EXPECT_EQ(EventSetInformation(handle, EventProviderBinaryTrackInfo, traits, sizeof(traits)), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(EventSetInformation(handle + 1000, EventProviderSetTraits, traits, sizeof(traits)),
              ERROR_INVALID_HANDLE);
    ASSERT_EQ(EventSetInformation(handle, EventProviderSetTraits, traits, sizeof(traits)), ERROR_SUCCESS);

    const auto providers = standin::tracing::RegisteredProviders();
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0].traits, std::vector<std::uint8_t>(traits, traits + sizeof(traits)));
}

TEST_F(StandinTracingTest, WritesThePlatformRefusesAreRefusedAndNotKept) {
    const EVENT_DESCRIPTOR descriptor = {0, 0, 11, 5, 0, 0, 0};
    // At 70000 bytes this is above the 64 KB an event may hold. It is static to keep it off the
    // stack.
    static std::uint8_t large[70000];
    std::vector<EVENT_DATA_DESCRIPTOR> tooMany(MAX_EVENT_DATA_DESCRIPTORS + 1);
    // One byte per descriptor keeps the total small, so the count, one above the maximum, is what
    // gets the write refused.
    for (auto& data : tooMany) EventDataDescCreate(&data, large, 1);
    EVENT_DATA_DESCRIPTOR tooLarge;
    EventDataDescCreate(&tooLarge, large, sizeof(large));
    EVENT_DATA_DESCRIPTOR missingBytes;
    // Four bytes are promised at a null address, which must be refused rather than read.
    EventDataDescCreate(&missingBytes, nullptr, 4);

    EXPECT_EQ(EventWriteTransfer(handle + 1000, &descriptor, nullptr, nullptr, 0, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(EventWriteTransfer(handle, &descriptor, nullptr, nullptr, static_cast<ULONG>(tooMany.size()),
                                 tooMany.data()),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(EventWriteTransfer(handle, &descriptor, nullptr, nullptr, 1, &tooLarge), ERROR_ARITHMETIC_OVERFLOW);
    EXPECT_EQ(EventWriteTransfer(handle, &descriptor, nullptr, nullptr, 1, &missingBytes), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(standin::tracing::TakeWrittenEvents().empty());
}

TEST_F(StandinTracingTest, WrittenEventKeepsDescriptorActivityIdsAndTypedBytes) {
    const EVENT_DESCRIPTOR descriptor = {3, 1, 11, 4, 2, 7, 0x40};
    const GUID activity = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
    const std::uint8_t metadata[] = {1, 2, 3};
    const std::uint32_t value = 0x11223344;
    EVENT_DATA_DESCRIPTOR data[2];
    EventDataDescCreate(&data[0], metadata, sizeof(metadata));
    // The type is set after EventDataDescCreate, which resets that field; set earlier, it would be
    // lost. The second descriptor keeps the reset value and is expected to come back as the plain
    // type.
    data[0].Type = EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA;
    EventDataDescCreate(&data[1], &value, sizeof(value));

    ASSERT_EQ(EventWriteTransfer(handle, &descriptor, &activity, nullptr, 2, data), ERROR_SUCCESS);

    const auto events = standin::tracing::TakeWrittenEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].provider, kProvider);
    EXPECT_EQ(events[0].descriptor.Id, 3);
    EXPECT_EQ(events[0].descriptor.Level, 4);
    EXPECT_EQ(events[0].descriptor.Keyword, 0x40u);
    ASSERT_TRUE(events[0].activityId.has_value());
    EXPECT_EQ(*events[0].activityId, activity);
    // The null related id passed to the write must come back as absent, not as an all-zero GUID.
    EXPECT_FALSE(events[0].relatedActivityId.has_value());
    ASSERT_EQ(events[0].data.size(), 2u);
    EXPECT_EQ(events[0].data[0].type, EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA);
    EXPECT_EQ(events[0].data[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(events[0].data[1].type, EVENT_DATA_DESCRIPTOR_TYPE_NONE);
    // The value's bytes are kept as they lie in memory, so 0x11223344 starts with its lowest byte,
    // 0x44.
    EXPECT_EQ(events[0].data[1].bytes, (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

}  // namespace
