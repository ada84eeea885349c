// Events and WaitForSingleObject.
#include <chrono>

#include "kernel_event.h"

namespace standin {

void KernelEvent::Set() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_manualReset && _waiters > _releases) {
        ++_releases;
    } else {
        _signalled = true;
    }
    _changed.notify_all();
}

void KernelEvent::Reset() {
    std::lock_guard<std::mutex> lock(_mutex);
    _signalled = false;
}

bool KernelEvent::Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    auto isReleased = [this] { return _signalled || _releases > 0; };
    ++_waiters;
    bool released = true;
    if (milliseconds == INFINITE) {
        _changed.wait(lock, isReleased);
    } else {
        released = _changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isReleased);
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

}  // namespace standin

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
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
    return object->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
}
