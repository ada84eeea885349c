// Waiting, without a fixed sleep, until a thread that a test watches is
// blocked in one of the stand-in's waits: on an event, or for a fence.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

#include "standin/kernel_control.h"

namespace kestrovix_test {

// True once at least `count` threads are blocked in the stand-in's waits;
// false after `limit`, which a loaded machine never needs.
inline bool WaitUntilBlocked(std::size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (standin::kernel::BlockedWaitCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kestrovix_test
