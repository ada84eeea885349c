// Fences on the Direct3D 11 side: opened from a Direct3D 12 fence's shared
// handle, and waited for by the immediate context. The stand-in's context
// carries out its work as it is issued, so its wait holds the caller until
// the value is reached, as the GPU would hold the work that follows.
#include "d3d11_device.h"
#include "fence_timeline.h"

namespace standin::d3d11 {
namespace {

class Fence final : public DeviceChild<ID3D11Fence> {
public:
    Fence(std::shared_ptr<DeviceLink> link, std::shared_ptr<FenceTimeline> timeline)
        : DeviceChild(std::move(link)), _timeline(std::move(timeline)) {}

    UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return _timeline->CompletedValue(); }

    FenceTimeline& Timeline() const { return *_timeline; }

private:
    HRESULT FindInterface(REFIID riid, void** object) override { return FindChildInterface<ID3D11Fence>(riid, this, object); }

    const std::shared_ptr<FenceTimeline> _timeline;
};

}  // namespace

HRESULT Device::OpenSharedFence(HANDLE hFence, REFIID returnedInterface, void** fence) {
    if (fence == nullptr) return RejectInvalidArgument("OpenSharedFence: no out-pointer");
    *fence = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::OpenSharedFence);
    if (FAILED(injected)) return injected;
    LUID fenceAdapter{};
    std::shared_ptr<FenceTimeline> timeline = OpenSharedFenceHandle(hFence, fenceAdapter);
    if (timeline == nullptr) return RejectInvalidArgument("OpenSharedFence: the handle names no shared fence");
    if (!IsSameLuid(fenceAdapter, _adapterLuid)) {
        return RejectInvalidArgument("OpenSharedFence: the fence belongs to another adapter");
    }
    auto* opened = new Fence(Link(), std::move(timeline));
    const HRESULT result = opened->QueryInterface(returnedInterface, fence);
    opened->Release();
    return result;
}

HRESULT Context::Wait(ID3D11Fence* fence, UINT64 value) {
    auto* own = dynamic_cast<Fence*>(fence);
    if (own == nullptr || !IsOwn(own)) {
        return RejectInvalidArgument("ID3D11DeviceContext4::Wait: no fence of this device");
    }
    own->Timeline().WaitFor(value);
    return S_OK;
}

}  // namespace standin::d3d11
