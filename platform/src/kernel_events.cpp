// Events and WaitForSingleObject.
#include <atomic>
#include <chrono>

#include "kernel_event.h"
#include "standin/kernel_control.h"

namespace standin {
namespace {

// Constant-initialised and trivially destroyed: a thread may still wait
// while static destructors run, and the first wait that blocks, wherever it
// falls, allocates nothing.
std::atomic<std::size_t> blockedWaits{0};

}  // namespace

BlockedWait::BlockedWait() { ++blockedWaits; }

BlockedWait::~BlockedWait() { --blockedWaits; }

// On an auto-reset event each set grants one release while some waiter lacks one, and otherwise
// leaves the event signalled for a later wait. With two threads waiting, two sets take _releases
// to 2; a third finds 2 > 2 false and sets _signalled.
void KernelEvent::Set() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_manualReset && _waiters > _releases) {
        ++_releases;
    } else {
        _signalled = true;
    }
    // Wakes every waiter, since a manual-reset event lets them all go; on an auto-reset event
    // those that find no release left sleep again.
    _changed.notify_all();
}

// Releases already granted stay, so a reset cannot take back a set that found an auto-reset
// waiter.
void KernelEvent::Reset() {
    std::lock_guard<std::mutex> lock(_mutex);
    _signalled = false;
}

bool KernelEvent::Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    auto isReleased = [this] { return _signalled || _releases > 0; };
    ++_waiters;
    bool released = isReleased();
    if (!released) {
        const BlockedWait blocked;
        if (milliseconds == INFINITE) {
            _changed.wait(lock, isReleased);
            released = true;
        } else {
            released = _changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isReleased);
        }
    }
    --_waiters;
    if (!released) return false;
    if (_releases > 0) {
        --_releases;
    } else if (!_manualReset) {
        _signalled = false;
    }
    return true;
}

namespace {

struct InjectedEventFailure {
    std::mutex mutex;
    DWORD errorCode = ERROR_SUCCESS;
    UINT remaining = 0;
};

InjectedEventFailure& EventFailure() {
    static InjectedEventFailure* failure = new InjectedEventFailure;
    return *failure;
}

// The error code the next CreateEventW fails with, or ERROR_SUCCESS.
DWORD TakeEventFailure() {
    InjectedEventFailure& failure = EventFailure();
    std::lock_guard<std::mutex> lock(failure.mutex);
    if (failure.remaining == 0) return ERROR_SUCCESS;
    --failure.remaining;
    return failure.errorCode;
}

}  // namespace

namespace kernel {

std::size_t BlockedWaitCount() { return blockedWaits; }

// Replaces an injection still pending rather than adding to it; a count of 0 cancels it.
void FailNextCreateEvent(DWORD errorCode, UINT count) {
    InjectedEventFailure& failure = EventFailure();
    std::lock_guard<std::mutex> lock(failure.mutex);
    failure.errorCode = errorCode;
    failure.remaining = count;
}

}  // namespace kernel
}  // namespace standin

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    // Taken before the name is checked, so a call that would be refused anyway also uses up one
    // injected failure.
    if (const DWORD injected = standin::TakeEventFailure(); injected != ERROR_SUCCESS) {
        SetLastError(injected);
        return nullptr;
    }
    // Named events would be shared between processes; nothing here uses them.
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return standin::InsertHandle(std::make_shared<standin::KernelEvent>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    auto object = standin::LookupHandleAs<standin::KernelEvent>(event);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = standin::LookupHandleAs<standin::KernelEvent>(event);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // Events are the only objects here that can be waited on.
    auto object = standin::LookupHandleAs<standin::KernelEvent>(handle);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The shared pointer keeps the event alive through the wait, even if another thread closes the
    // handle meanwhile.
    return object->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
}
