/*
 * Checks the rules for handle values and the last error: a handle closes once, its value isn't
 * given to the next handle, and each thread has its own error code. Tests set the error code
 * before a call so that an older one can't pass for its result.
 */
#include <gtest/gtest.h>

#include <thread>

#include "standin/kernel_control.h"

namespace {

TEST(CloseHandle, ClosesOnceThenReportsTheHandleAsInvalid) {
    std::size_t openBefore = standin::kernel::OpenHandleCount();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(standin::kernel::OpenHandleCount(), openBefore + 1);

    EXPECT_EQ(CloseHandle(event), TRUE);
    EXPECT_EQ(standin::kernel::OpenHandleCount(), openBefore);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CloseHandle(event), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CloseHandle, RejectsHandlesThatWereNeverMade) {
    int notAHandle = 0;
    for (HANDLE handle : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, HANDLE{&notAHandle}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CloseHandle(handle), FALSE) << handle;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << handle;
    }
}

TEST(CloseHandle, NewHandlesNeverRepeatAClosedValue) {
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(CloseHandle(first), TRUE);
    HANDLE second = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(second, first);
    // The old value must not reach the newer event: closing it fails, and the close after it shows
    // that the second handle is still open.
    EXPECT_EQ(CloseHandle(first), FALSE);
    EXPECT_EQ(CloseHandle(second), TRUE);
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ALREADY_EXISTS);
    DWORD seenByOtherThread = 0;
    std::thread other([&] {
        seenByOtherThread = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    // Joining first makes the other thread's write to the plain variable visible here without a
    // lock.
    other.join();
    EXPECT_EQ(seenByOtherThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

}  // namespace
