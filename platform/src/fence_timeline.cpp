#include "fence_timeline.h"

namespace standin {
namespace {

class SharedFenceObject final : public KernelObject {
public:
    explicit SharedFenceObject(std::shared_ptr<FenceTimeline> sharedTimeline) : timeline(std::move(sharedTimeline)) {}
    const std::shared_ptr<FenceTimeline> timeline;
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
