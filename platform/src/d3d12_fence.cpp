// Fences: the value that queue work (or the CPU) has reached, and the events
// waiting for a value.
#include "d3d12_objects.h"

namespace standin::d3d12 {

Fence::Fence(Device* device, UINT64 initialValue) : _device(device), _completedValue(initialValue) {}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Without an event the call itself waits, as the platform's does.
    if (event == nullptr) {
        _reached.wait(lock, [&] { return _completedValue >= value; });
        return S_OK;
    }
    auto kernelEvent = LookupHandleAs<KernelEvent>(event);
    if (kernelEvent == nullptr) {
        Reject("SetEventOnCompletion: the handle is not an event");
        return E_INVALIDARG;
    }
    if (_completedValue >= value) {
        lock.unlock();
        kernelEvent->Set();
        return S_OK;
    }
    _pendingEvents.push_back(PendingEvent{value, std::move(kernelEvent)});
    return S_OK;
}

HRESULT Fence::Signal(UINT64 value) {
    Complete(value);
    return S_OK;
}

void Fence::Complete(UINT64 value) {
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
    for (const auto& event : reached) event->Set();
}

}  // namespace standin::d3d12
