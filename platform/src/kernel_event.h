// An event object, as CreateEventW makes, for the stand-in's own parts that
// signal events (fences).
#pragma once

#include <condition_variable>
#include <mutex>

#include "kernel_object.h"

namespace standin {

// Counted, for BlockedWaitCount, while a thread is blocked in a wait whose
// condition was not met when it began.
class BlockedWait {
public:
    BlockedWait();
    ~BlockedWait();
    BlockedWait(const BlockedWait&) = delete;
    BlockedWait& operator=(const BlockedWait&) = delete;
};

class KernelEvent final : public KernelObject {
public:
    KernelEvent(bool manualReset, bool initialState) : _manualReset(manualReset), _signalled(initialState) {}

    void Set();
    void Reset();
    // True when the event was signalled within the time-out (INFINITE waits
    // for ever); an auto-reset event is reset by the wait that it releases.
    bool Wait(DWORD milliseconds);

private:
    const bool _manualReset;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _signalled;
    // Auto-reset: a set that finds waiters releases exactly one of them and
    // leaves the event reset, so two sets release two waiters.
    unsigned _waiters = 0;
    unsigned _releases = 0;
};

}  // namespace standin
