// The stand-in Direct3D 12's counters, refusals and injected failures, shared
// by its objects and read through d3d12_control.h.
#pragma once

#include <atomic>
#include <string>

#include "standin/d3d12_control.h"

namespace standin::d3d12 {

struct AtomicCounters {
    std::atomic<UINT64> copiesExecuted{0};
    std::atomic<UINT64> listsExecuted{0};
    std::atomic<UINT64> signalsExecuted{0};
    std::atomic<UINT64> resourcesCreated{0};
    std::atomic<UINT64> resolvesExecuted{0};
    std::atomic<UINT64> barriersExecuted{0};
    std::atomic<UINT64> bytesCopied{0};
};
AtomicCounters& ProcessCounters();

std::atomic<std::size_t>& LiveObjects();

// Counts a call that the debug layer would refuse and keeps its reason.
void Reject(std::string reason);

// True when the call at `site` is to fail; `result` is then what it returns.
bool TakeInjectedFailure(CallSite site, HRESULT* result);

}  // namespace standin::d3d12
