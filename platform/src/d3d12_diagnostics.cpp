/*
 * Keeps the process-wide counters, refusals, injected failures and live-object count that the
 * Direct3D 12 objects write and the control functions read or reset. Two heap objects hold it all,
 * one for the atomic counters and one for the rest. Both are built on first use by function-local
 * statics, which C++ initialises once even when threads race, so no set-up call is needed.
 */
#include "d3d12_diagnostics.h"

#include "failure_injection.h"

namespace standin::d3d12 {
namespace {

using Diagnostics = StandinDiagnostics<CallSite, CallSite::CreateCommandList>;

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

std::atomic<std::size_t>& LiveObjects() { return State().liveObjects; }

void Reject(std::string reason) { State().rejections.Record(std::move(reason)); }

bool TakeInjectedFailure(CallSite site, HRESULT* result) { return State().failures.Take(site, result); }

void FailNext(CallSite site, HRESULT result, UINT count) { State().failures.FailNext(site, result, count); }

UINT PendingFailures(CallSite site) { return State().failures.Pending(site); }

void ResetFailures() { State().failures.Reset(); }

// Loads the counters one after another, so work running meanwhile may show in some and not in
// others.
Counters GetCounters() {
    AtomicCounters& counters = ProcessCounters();
    return Counters{counters.copiesExecuted,   counters.listsExecuted,    counters.signalsExecuted,
                    counters.resourcesCreated, counters.resolvesExecuted, counters.barriersExecuted,
                    counters.bytesCopied};
}

// Leaves pending injected failures and the live-object count alone; ResetFailures() handles the
// former.
void ResetCounters() {
    AtomicCounters& counters = ProcessCounters();
    counters.copiesExecuted = 0;
    counters.listsExecuted = 0;
    counters.signalsExecuted = 0;
    counters.resourcesCreated = 0;
    counters.resolvesExecuted = 0;
    counters.barriersExecuted = 0;
    counters.bytesCopied = 0;
    State().rejections.ResetCount();
}

UINT64 RejectedCallCount() { return State().rejections.Count(); }

std::string LastRejection() { return State().rejections.Last(); }

std::size_t LiveObjectCount() { return State().liveObjects; }

}  // namespace standin::d3d12
