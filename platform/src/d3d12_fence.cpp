// Fences: the value that queue work (or the CPU) has reached, and the events
// waiting for a value. A shared fence's timeline is also seen by the
// Direct3D 11 fences opened from its handle.
#include "d3d12_objects.h"

namespace standin::d3d12 {

Fence::Fence(Device* device, UINT64 initialValue, D3D12_FENCE_FLAGS flags)
    : _device(device), _flags(flags), _timeline(std::make_shared<FenceTimeline>(initialValue)) {}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
    // Without an event the call itself waits, as the platform's does.
    if (event == nullptr) {
        _timeline->WaitFor(value);
        return S_OK;
    }
    auto kernelEvent = LookupHandleAs<KernelEvent>(event);
    if (kernelEvent == nullptr) {
        Reject("SetEventOnCompletion: the handle is not an event");
        return E_INVALIDARG;
    }
    _timeline->SetEventOnCompletion(value, std::move(kernelEvent));
    return S_OK;
}

HRESULT Fence::Signal(UINT64 value) {
    Complete(value);
    return S_OK;
}

void Fence::Complete(UINT64 value) { _timeline->Complete(value); }

}  // namespace standin::d3d12
