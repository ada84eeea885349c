#include "fence_timeline.h"

namespace standin {
namespace {

class SharedFenceObject final : public KernelObject {
public:
    SharedFenceObject(std::shared_ptr<FenceTimeline> sharedTimeline, const LUID& fenceAdapter)
        : timeline(std::move(sharedTimeline)), adapter(fenceAdapter) {}
    const std::shared_ptr<FenceTimeline> timeline;
    const LUID adapter;
};

}  // namespace

// The events are set under the lock (an event never calls back into a
// timeline), so that completing keeps no list of the events it reached.
void FenceTimeline::Complete(UINT64 value) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _completedValue = value;
        for (auto pending = _pendingEvents.begin(); pending != _pendingEvents.end();) {
            if (pending->value <= value) {
                pending->event->Set();
                pending = _pendingEvents.erase(pending);
            } else {
                ++pending;
            }
        }
    }
    _reached.notify_all();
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
    const auto reached = [&] { return _completedValue >= value; };
    if (reached()) return;
    const BlockedWait blocked;
    _reached.wait(lock, reached);
}

HANDLE CreateSharedFenceHandle(std::shared_ptr<FenceTimeline> timeline, const LUID& adapter) {
    return InsertHandle(std::make_shared<SharedFenceObject>(std::move(timeline), adapter));
}

std::shared_ptr<FenceTimeline> OpenSharedFenceHandle(HANDLE handle, LUID& adapter) {
    const auto object = LookupHandleAs<SharedFenceObject>(handle);
    if (object == nullptr) return nullptr;
    adapter = object->adapter;
    return object->timeline;
}

}  // namespace standin
