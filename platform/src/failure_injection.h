// What a graphics API's stand-in keeps for its control API, one
// implementation for Direct3D 11 and 12 alike: the failures a test asked for
// at the next calls of a call site, the calls refused as the debug layer
// would refuse them, and the objects alive.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "standin/win32.h"

namespace standin {

// Failures due at each of the call sites up to `kLastSite`, the last
// enumerator of `CallSite`. Safe from any thread; taking one takes no lock,
// as the sites include calls made every frame.
template <class CallSite, CallSite kLastSite>
class FailureInjection {
public:
    void FailNext(CallSite site, HRESULT result, UINT count) { Slot(site) = Pack(result, count); }
    UINT Pending(CallSite site) const { return CountOf(Slot(site)); }
    void Reset() {
        for (std::atomic<std::uint64_t>& slot : _slots) slot = 0;
    }
    // Whether a failure is due at `site`, taking it if so; `*result` is then
    // what the call returns, with its out-pointers null.
    bool Take(CallSite site, HRESULT* result) {
        std::atomic<std::uint64_t>& slot = Slot(site);
        std::uint64_t pending = slot;
        do {
            if (CountOf(pending) == 0) return false;
        } while (!slot.compare_exchange_weak(pending, pending - 1));
        *result = ResultOf(pending);
        return true;
    }

private:
    // The result in the high half and the calls left in the low one: a call
    // takes its failure and a test sets a new one each in one atomic step.
    static std::uint64_t Pack(HRESULT result, UINT count) {
        return (std::uint64_t{static_cast<std::uint32_t>(result)} << 32) | count;
    }
    static UINT CountOf(std::uint64_t pending) { return static_cast<UINT>(pending); }
    static HRESULT ResultOf(std::uint64_t pending) { return static_cast<HRESULT>(pending >> 32); }

    std::atomic<std::uint64_t>& Slot(CallSite site) { return _slots[static_cast<std::size_t>(site)]; }
    const std::atomic<std::uint64_t>& Slot(CallSite site) const { return _slots[static_cast<std::size_t>(site)]; }

    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(kLastSite) + 1> _slots{};
};

// Calls refused the way the debug layer would refuse them, from any thread
// (the Direct3D 12 queue refuses work as it carries it out). The count and
// the reason change together: whoever sees the count go up reads that
// call's reason, or a later one.
class Rejections {
public:
    void Record(std::string reason) {
        std::lock_guard<std::mutex> lock(_mutex);
        _last = std::move(reason);
        ++_count;
    }
    UINT64 Count() const { return _count; }
    std::string Last() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _last;
    }
    void ResetCount() { _count = 0; }

private:
    mutable std::mutex _mutex;
    std::atomic<UINT64> _count{0};
    std::string _last;
};

template <class CallSite, CallSite kLastSite>
struct StandinDiagnostics {
    FailureInjection<CallSite, kLastSite> failures;
    Rejections rejections;
    std::atomic<std::size_t> liveObjects{0};
};

}  // namespace standin
