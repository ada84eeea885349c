// What tests and tools see of the stand-in's Direct3D 12 beyond the
// platform's own calls: failure injection, operation counters, direct pixel
// access, queue control and leak counts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "standin/d3d12.h"

namespace standin::d3d12 {

// Call sites whose next calls can be made to fail.
enum class CallSite {
    CreateDevice,  // D3D12CreateDevice
    CreateCommittedResource,
    CreateSharedHandle,
    CreateFence,
    CreateCommandAllocator,
    CreateCommandList,
};

// The next `count` calls at `site` return `result` and leave their
// out-pointers null.
STANDIN_API void FailNext(CallSite site, HRESULT result, UINT count = 1);
// Calls still to fail at `site`.
STANDIN_API UINT PendingFailures(CallSite site);
STANDIN_API void ResetFailures();

// Process-wide operation counts since start or the last ResetCounters.
// Queue work counts when the queue has carried it out, not when submitted.
struct Counters {
    UINT64 copiesExecuted;
    UINT64 listsExecuted;
    UINT64 signalsExecuted;  // queue signals; CPU-side fence signals do not count
    UINT64 resourcesCreated;
    UINT64 resolvesExecuted;
    UINT64 barriersExecuted;  // subresource transitions carried out
    UINT64 bytesCopied;       // written by copies and resolves, every sample of every subresource
};
STANDIN_API Counters GetCounters();
STANDIN_API void ResetCounters();

// Calls refused the way the debug layer would refuse them: creation calls
// that returned E_INVALIDARG, recording or submission that did nothing, an
// allocator reset while its work is in flight, and, when the queue carries
// the work out, a barrier whose StateBefore is not the subresource's state
// or a copy or resolve from or into a subresource in a state that does not
// allow it (such a copy or resolve writes nothing). Counted since start or
// the last ResetCounters; the reason of the latest one helps a failing test
// say why.
STANDIN_API UINT64 RejectedCallCount();
STANDIN_API std::string LastRejection();

// Direct3D 12 objects (devices and their children) alive in this process.
STANDIN_API std::size_t LiveObjectCount();

// A resource's pixels as stored, rows packed without padding.
struct ResourcePixels {
    UINT width;
    UINT height;
    DXGI_FORMAT format;
    UINT bytesPerPixel;
    std::vector<std::byte> bytes;
};
// Every sample of a subresource, for WriteResourcePixels.
inline constexpr UINT kAllSamples = ~0u;
// Reads and writes one subresource's memory directly (reading, of its first
// sample; writing, one sample or all), as no queue work does; the stand-in
// renders nothing in Direct3D 12, so tests and the demo put pictures in this
// way. Reading a null resource or a subresource it lacks gives empty pixels;
// writing fails for those, a sample it lacks or `bytes` not of the
// subresource's packed size.
STANDIN_API ResourcePixels ReadResourcePixels(ID3D12Resource* resource, UINT subresource = 0);
STANDIN_API bool WriteResourcePixels(ID3D12Resource* resource, const std::vector<std::byte>& bytes,
                                     UINT subresource = 0, UINT sample = kAllSamples);
// The state the queue work carried out so far left the subresource in;
// COMMON for a null resource or a subresource it lacks.
STANDIN_API D3D12_RESOURCE_STATES ResourceState(ID3D12Resource* resource, UINT subresource = 0);

// A held queue accepts work but carries none out until released, so a fence
// signalled on it stays below the value. Holds nest.
STANDIN_API void HoldQueue(ID3D12CommandQueue* queue);
STANDIN_API void ReleaseQueue(ID3D12CommandQueue* queue);

class ScopedQueueHold {
public:
    explicit ScopedQueueHold(ID3D12CommandQueue* queue) : _queue(queue) { HoldQueue(_queue); }
    ~ScopedQueueHold() { ReleaseQueue(_queue); }
    ScopedQueueHold(const ScopedQueueHold&) = delete;
    ScopedQueueHold& operator=(const ScopedQueueHold&) = delete;

private:
    ID3D12CommandQueue* _queue;
};

// Waits until the queue has carried out everything submitted to it. False at
// once, instead of waiting for ever, when the queue is held with work left.
STANDIN_API bool WaitForQueueIdle(ID3D12CommandQueue* queue);

}  // namespace standin::d3d12
