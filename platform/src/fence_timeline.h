// The value of a fence and who waits for it: one timeline shared by the
// Direct3D 12 fence that made it and every Direct3D 11 fence opened from its
// shared handle, so that one device's queue can wait for another's signal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel_event.h"
#include "kernel_object.h"

namespace standin {

class FenceTimeline {
public:
    // With room for a few waiting events: a fence waited for frame after
    // frame then allocates nothing.
    explicit FenceTimeline(UINT64 initialValue) : _completedValue(initialValue) { _pendingEvents.reserve(4); }

    UINT64 CompletedValue() const { return _completedValue; }
    // Sets the completed value and wakes whoever waits for a value it reaches.
    void Complete(UINT64 value);
    // Sets `event` once the value is reached, at once if it already is.
    void SetEventOnCompletion(UINT64 value, std::shared_ptr<KernelEvent> event);
    // Returns once the value is reached.
    void WaitFor(UINT64 value);

private:
    struct PendingEvent {
        UINT64 value;
        std::shared_ptr<KernelEvent> event;
    };

    std::mutex _mutex;
    std::condition_variable _reached;
    std::atomic<UINT64> _completedValue;
    std::vector<PendingEvent> _pendingEvents;
};

// An NT handle to a fence's timeline, as ID3D12Device::CreateSharedHandle
// makes for a shared fence of a device on `adapter`.
HANDLE CreateSharedFenceHandle(std::shared_ptr<FenceTimeline> timeline, const LUID& adapter);
// The timeline a handle refers to, and the adapter of the fence's device;
// null for any other handle.
std::shared_ptr<FenceTimeline> OpenSharedFenceHandle(HANDLE handle, LUID& adapter);

}  // namespace standin
