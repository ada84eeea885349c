// The process's handle table, CloseHandle and the per-thread last-error code.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "kernel_object.h"
#include "standin/kernel_control.h"

namespace standin {
namespace {

class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<KernelObject> object) {
        std::lock_guard<std::mutex> lock(_mutex);
        // Values are multiples of four, as Windows hands them out, and never
        // reused, so that a stale handle is always detected as closed.
        _lastValue += 4;
        _objects.emplace(_lastValue, std::move(object));
        return reinterpret_cast<HANDLE>(_lastValue);
    }

    std::shared_ptr<KernelObject> Lookup(HANDLE handle) {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _objects.find(reinterpret_cast<std::uintptr_t>(handle));
        return found == _objects.end() ? nullptr : found->second;
    }

    // Hands the object back so that it is destroyed outside the lock: a
    // destructor may itself use the table.
    std::shared_ptr<KernelObject> Remove(HANDLE handle) {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == _objects.end()) return nullptr;
        std::shared_ptr<KernelObject> object = std::move(found->second);
        _objects.erase(found);
        return object;
    }

    std::size_t Count() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _objects.size();
    }

private:
    std::mutex _mutex;
    std::uintptr_t _lastValue = 0;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> _objects;
};

// Never destroyed: modules close their handles from their own static
// destructors and unload notifications, in no order we control.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) { return Table().Insert(std::move(object)); }

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) { return Table().Lookup(handle); }

bool RemoveHandle(HANDLE handle) { return Table().Remove(handle) != nullptr; }

namespace kernel {

std::size_t OpenHandleCount() { return Table().Count(); }

}  // namespace kernel
}  // namespace standin

extern "C" {

DWORD GetLastError() { return standin::lastError; }

void SetLastError(DWORD code) { standin::lastError = code; }

BOOL CloseHandle(HANDLE handle) {
    if (!standin::RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
}
