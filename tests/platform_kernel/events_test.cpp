#include <gtest/gtest.h>

#include <future>

#include "standin/kernel_control.h"
#include "support/blocked_waits.h"

namespace {

// Short enough to keep the suite quick; the waits it bounds either time out
// or find the event already set.
constexpr DWORD kShortWaitMs = 50;

class EventTest : public testing::Test {
protected:
    // Compares with the count at construction rather than with zero, so handles opened before the
    // test don't matter, but one leaked by the test body does.
    void TearDown() override { EXPECT_EQ(standin::kernel::OpenHandleCount(), _openAtStart); }

    const std::size_t _openAtStart = standin::kernel::OpenHandleCount();
};

struct ResetCase {
    const char* kind;
    BOOL manualReset;
    DWORD secondWait;
};

void PrintTo(const ResetCase& mode, std::ostream* out) { *out << mode.kind; }

class EventResetTest : public EventTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(EventResetTest, WaitTimesOutUntilSetAndThenFollowsTheResetMode) {
    HANDLE event = CreateEventW(nullptr, GetParam().manualReset, FALSE, nullptr);
    ASSERT_NE(event, nullptr);

    EXPECT_EQ(WaitForSingleObject(event, kShortWaitMs), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(SetEvent(event), TRUE);
    EXPECT_EQ(WaitForSingleObject(event, kShortWaitMs), WAIT_OBJECT_0);
    // The wait above used up an auto-reset event's signal, so this poll times out; a manual-reset
    // event stays set until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(event, 0), GetParam().secondWait);

    ASSERT_EQ(ResetEvent(event), TRUE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CloseHandle(event), TRUE);
}

INSTANTIATE_TEST_SUITE_P(Modes, EventResetTest,
                         testing::Values(ResetCase{"AutoReset", FALSE, WAIT_TIMEOUT},
                                         ResetCase{"ManualReset", TRUE, WAIT_OBJECT_0}),
                         [](const testing::TestParamInfo<ResetCase>& mode) { return mode.param.kind; });

TEST_F(EventTest, InitiallySignalledEventReleasesTheFirstWait) {
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CloseHandle(event), TRUE);
}

// The waiter is counted as blocked for as long as it waits, and only then.
TEST_F(EventTest, SetFromAnotherThreadReleasesAnInfiniteWait) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(standin::kernel::BlockedWaitCount(), 0u);
    auto waiter = std::async(std::launch::async, [event] { return WaitForSingleObject(event, INFINITE); });
    // Setting the event before the waiter blocks would let its wait return at once, and the
    // release of a blocked thread would go untested.
    EXPECT_TRUE(kestrovix_test::WaitUntilBlocked()) << "the waiter never blocked";
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_EQ(SetEvent(event), TRUE);
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    EXPECT_EQ(standin::kernel::BlockedWaitCount(), 0u);
    EXPECT_EQ(CloseHandle(event), TRUE);
}

TEST_F(EventTest, AutoResetSetReleasesExactlyOneOfTwoWaiters) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto wait = [event] { return WaitForSingleObject(event, 500); };
    auto first = std::async(std::launch::async, wait);
    auto second = std::async(std::launch::async, wait);
    // The set may come before either waiter has blocked; the event then stays set until one of
    // them takes it, so the counts below don't depend on thread timing. The other waiter ends by
    // its 500 ms limit.
    ASSERT_EQ(SetEvent(event), TRUE);
    DWORD results[] = {first.get(), second.get()};
    EXPECT_EQ((results[0] == WAIT_OBJECT_0) + (results[1] == WAIT_OBJECT_0), 1);
    EXPECT_EQ((results[0] == WAIT_TIMEOUT) + (results[1] == WAIT_TIMEOUT), 1);
    EXPECT_EQ(CloseHandle(event), TRUE);
}

TEST_F(EventTest, CallsOnHandlesThatAreNotEventsFail) {
    HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(CloseHandle(closed), TRUE);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
    ASSERT_NE(mapping, nullptr);

    for (HANDLE handle : {HANDLE{nullptr}, closed, mapping}) {
        // Clearing the last error first keeps a code left by an earlier call from passing the
        // check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SetEvent(handle), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(ResetEvent(handle), FALSE);
    }
    EXPECT_EQ(CloseHandle(mapping), TRUE);
}

TEST_F(EventTest, NamedEventsAreRefused) {
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"SharedEvent"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
