// The stand-in's own bookkeeping behind the control API: injected failures,
// operation counters, rejected calls and live objects.
#pragma once

#include <atomic>
#include <string>

#include "standin/d3d11_control.h"

namespace standin::d3d11 {

// The HRESULT an injected failure gives this call, or S_OK to go on.
HRESULT TakeInjectedFailure(CallSite site);
// Whether an injection is due at `site`, and the result it gives, which may
// be S_OK for a call that then succeeds without its output.
bool TakeInjection(CallSite site, HRESULT* result);

struct CounterSet {
    std::atomic<UINT64> copyResource{0};
    std::atomic<UINT64> copySubresourceRegion{0};
    std::atomic<UINT64> mapWriteDiscard{0};
    std::atomic<UINT64> updateSubresource{0};
    std::atomic<UINT64> drawIndexed{0};
    std::atomic<UINT64> trianglesDrawn{0};
    std::atomic<UINT64> trianglesCulled{0};
    std::atomic<UINT64> pixelsWritten{0};
    std::atomic<UINT64> clearRenderTargetView{0};
    std::atomic<UINT64> flush{0};
    std::atomic<UINT64> resourcesCreated{0};
    std::atomic<UINT64> viewsCreated{0};
    std::atomic<UINT64> readbacks{0};
    std::atomic<UINT64> resolveSubresource{0};
    std::atomic<UINT64> bytesCopied{0};
    std::atomic<UINT64> pixelsCleared{0};
};
CounterSet& Count();

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Records a call that the debug layer would refuse; `reason` names the call
// and what is wrong.
void Reject(std::string reason);
// Reject for creation calls: returns E_INVALIDARG.
HRESULT RejectInvalidArgument(std::string reason);

void ObjectCreated();
void ObjectDestroyed();

}  // namespace standin::d3d11
