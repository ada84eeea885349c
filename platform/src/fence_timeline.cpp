/*
 * Moves a fence's value forward for its waiters and passes the timeline between holders by handle.
 * Complete stores the value, then wakes threads blocked in WaitFor and sets the events that are
 * due; SetEventOnCompletion either sets its event at once or leaves it for Complete. The two
 * handle functions wrap the shared timeline in a kernel object and take it out again, so every
 * opener sees the same value.
 */
#include "fence_timeline.h"

namespace standin {
namespace {

class SharedFenceObject final : public KernelObject {
public:
    explicit SharedFenceObject(std::shared_ptr<FenceTimeline> sharedTimeline) : timeline(std::move(sharedTimeline)) {}
    const std::shared_ptr<FenceTimeline> timeline;
};

}  // namespace

void FenceTimeline::Complete(UINT64 value) {
    std::vector<std::shared_ptr<KernelEvent>> reached;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _completedValue = value;
        for (auto pending = _pendingEvents.begin(); pending != _pendingEvents.end();) {
            if (pending->value <= value) {
                reached.push_back(std::move(pending->event));
                pending = _pendingEvents.erase(pending);
            } else {
                ++pending;
            }
        }
    }
    _reached.notify_all();
    // Set after the lock is released, so a woken thread can use the timeline without waiting for
    // this one.
    for (const auto& event : reached) event->Set();
}

void FenceTimeline::SetEventOnCompletion(UINT64 value, std::shared_ptr<KernelEvent> event) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Test and insertion share one lock, so a Complete cannot slip in between and leave the event
    // unset.
    if (_completedValue >= value) {
        lock.unlock();
        event->Set();
        return;
    }
    _pendingEvents.push_back(PendingEvent{value, std::move(event)});
}

void FenceTimeline::WaitFor(UINT64 value) {
    std::unique_lock<std::mutex> lock(_mutex);
    _reached.wait(lock, [&] { return _completedValue >= value; });
}

HANDLE CreateSharedFenceHandle(std::shared_ptr<FenceTimeline> timeline) {
    return InsertHandle(std::make_shared<SharedFenceObject>(std::move(timeline)));
}

std::shared_ptr<FenceTimeline> OpenSharedFenceHandle(HANDLE handle) {
    const auto object = LookupHandleAs<SharedFenceObject>(handle);
    return object != nullptr ? object->timeline : nullptr;
}

}  // namespace standin
