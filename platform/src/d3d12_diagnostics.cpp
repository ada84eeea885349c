#include "d3d12_diagnostics.h"

#include <array>
#include <mutex>

namespace standin::d3d12 {
namespace {

constexpr std::size_t kCallSiteCount = static_cast<std::size_t>(CallSite::CreateCommandList) + 1;

struct PendingFailure {
    HRESULT result = S_OK;
    UINT count = 0;
};

struct Diagnostics {
    std::mutex mutex;
    std::array<PendingFailure, kCallSiteCount> failures;
    std::atomic<UINT64> rejectedCalls{0};
    std::string lastRejection;
};

// Never destroyed: objects may be released from static destructors.
Diagnostics& State() {
    static Diagnostics* diagnostics = new Diagnostics;
    return *diagnostics;
}

}  // namespace

AtomicCounters& ProcessCounters() {
    static AtomicCounters* counters = new AtomicCounters;
    return *counters;
}

std::atomic<std::size_t>& LiveObjects() {
    static std::atomic<std::size_t>* live = new std::atomic<std::size_t>(0);
    return *live;
}

void Reject(std::string reason) {
    Diagnostics& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.rejectedCalls;
    state.lastRejection = std::move(reason);
}

bool TakeInjectedFailure(CallSite site, HRESULT* result) {
    Diagnostics& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    PendingFailure& pending = state.failures[static_cast<std::size_t>(site)];
    if (pending.count == 0) return false;
    --pending.count;
    *result = pending.result;
    return true;
}

void FailNext(CallSite site, HRESULT result, UINT count) {
    Diagnostics& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failures[static_cast<std::size_t>(site)] = PendingFailure{result, count};
}

void ResetFailures() {
    Diagnostics& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failures = {};
}

Counters GetCounters() {
    AtomicCounters& counters = ProcessCounters();
    return Counters{counters.copiesExecuted,   counters.listsExecuted,    counters.signalsExecuted,
                    counters.resourcesCreated, counters.resolvesExecuted, counters.barriersExecuted,
                    counters.bytesCopied};
}

void ResetCounters() {
    AtomicCounters& counters = ProcessCounters();
    counters.copiesExecuted = 0;
    counters.listsExecuted = 0;
    counters.signalsExecuted = 0;
    counters.resourcesCreated = 0;
    counters.resolvesExecuted = 0;
    counters.barriersExecuted = 0;
    counters.bytesCopied = 0;
}

UINT64 RejectedCallCount() { return State().rejectedCalls; }

std::string LastRejection() {
    Diagnostics& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.lastRejection;
}

std::size_t LiveObjectCount() { return LiveObjects(); }

}  // namespace standin::d3d12
