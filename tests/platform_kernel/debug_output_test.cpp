/*
 * Checks that text passed to OutputDebugStringA is captured in memory in call order, stays whole
 * when several threads write, and is copied to stderr when an environment variable asks for it.
 * The captured text is shared by the whole process, so each test clears it before writing and then
 * compares all of it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "standin/kernel_control.h"

namespace {

TEST(OutputDebugString, CapturesTextInOrderUntilCleared) {
    standin::kernel::ClearDebugOutput();
    OutputDebugStringA("first line\n");
    // A null pointer adds nothing, so the text on both sides of it must join up.
    OutputDebugStringA(nullptr);
    OutputDebugStringA("second ");
    OutputDebugStringA("line\n");
    EXPECT_EQ(standin::kernel::DebugOutput(), "first line\nsecond line\n");

    standin::kernel::ClearDebugOutput();
    EXPECT_EQ(standin::kernel::DebugOutput(), "");
}

TEST(OutputDebugString, KeepsEveryLineWholeWhenThreadsWriteAtOnce) {
    standin::kernel::ClearDebugOutput();
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 500;
    const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz\n";
    std::vector<std::thread> writers;
    for (int thread = 0; thread < kThreads; ++thread) {
        writers.emplace_back([&] {
            for (int i = 0; i < kLinesPerThread; ++i) OutputDebugStringA(line.c_str());
        });
    }
    for (std::thread& writer : writers) writer.join();

    std::string expected;
    for (int i = 0; i < kThreads * kLinesPerThread; ++i) expected += line;
    // All lines are equal, so the order in which threads get their turn doesn't matter: 4 * 500 =
    // 2000 copies are expected. A line split by another, or lost, would make the texts differ.
    EXPECT_EQ(standin::kernel::DebugOutput(), expected);
}

// Each test runs in its own process, so the switch is read fresh here.
TEST(OutputDebugString, EchoesToStderrOnlyWhenAsked) {
    ASSERT_EQ(setenv("STANDIN_DEBUG_OUTPUT", "stderr", 1), 0);
    standin::kernel::ClearDebugOutput();
    testing::internal::CaptureStderr();
    OutputDebugStringA("echoed line\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "echoed line\n");
    EXPECT_EQ(standin::kernel::DebugOutput(), "echoed line\n");
}

TEST(OutputDebugString, StaysOffStderrByDefault) {
    ASSERT_EQ(unsetenv("STANDIN_DEBUG_OUTPUT"), 0);
    standin::kernel::ClearDebugOutput();
    testing::internal::CaptureStderr();
    OutputDebugStringA("quiet line\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(standin::kernel::DebugOutput(), "quiet line\n");
}

}  // namespace
