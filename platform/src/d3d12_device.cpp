// D3D12CreateDevice and the device's creation calls, with the argument
// checks of Direct3D 12's runtime and debug layer for what the stand-in holds.
#include <new>
#include <string>
#include <vector>

#include "d3d12_objects.h"
#include "dxgi_adapter.h"
#include "pixel_format.h"

namespace standin::d3d12 {
namespace {

using Microsoft::WRL::ComPtr;

// Reports the reason and passes the result through, so a check can reject and return in one
// statement.
HRESULT Refuse(HRESULT result, std::string reason) {
    Reject(std::move(reason));
    return result;
}

// Bundles are left out: they are recorded like other lists but run from within a direct list,
// never on a queue of their own.
bool IsQueueType(D3D12_COMMAND_LIST_TYPE type) {
    return type == D3D12_COMMAND_LIST_TYPE_DIRECT || type == D3D12_COMMAND_LIST_TYPE_COMPUTE ||
           type == D3D12_COMMAND_LIST_TYPE_COPY;
}

bool IsListType(D3D12_COMMAND_LIST_TYPE type) { return IsQueueType(type) || type == D3D12_COMMAND_LIST_TYPE_BUNDLE; }

// True when either flag is set. It decides both whether a texture may be multisampled and whether
// it may carry an optimised clear value.
bool HasClearableTarget(D3D12_RESOURCE_FLAGS flags) {
    return (flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0;
}

constexpr UINT kMaxSampleCount = 8;

// The levels of a full mip chain down to 1 x 1.
UINT16 FullMipCount(UINT64 width, UINT height) {
    // Counts the halvings of the larger side, rounded down, plus the top level. For 256 x 100 the
    // sizes run from 256 to 1, which makes 9 levels; for a side of 5 they are 5, 2 and 1, so 3. A
    // zero size gives 1 and leaves the refusal to CheckTextureDesc.
    UINT16 levels = 1;
    for (UINT64 size = width > height ? width : height; size > 1; size /= 2) ++levels;
    return levels;
}

// The shorter side reaches zero before the longer one, so it is held at 1. A 256 x 4 texture has
// height 4 >> 2 = 1 at mip 2, and 4 >> 3 = 0, taken as 1, at mip 3.
UINT MipExtent(UINT64 extent, UINT mip) { return (extent >> mip) > 0 ? static_cast<UINT>(extent >> mip) : 1; }

// Why a texture of this shape is refused, or null. Direct3D holds
// multisampled textures of one mip that are render or depth targets.
const char* ShapeFault(const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_FLAGS heapFlags) {
    const UINT samples = desc.SampleDesc.Count;
    if (desc.DepthOrArraySize == 0) return "CreateCommittedResource: an array has at least one slice";
    // A count of 0, which asks for the full chain, has been replaced by CreateCommittedResource
    // before this runs, so only too many levels need refusing.
    if (desc.MipLevels > FullMipCount(desc.Width, desc.Height)) {
        return "CreateCommittedResource: more mip levels than the size has";
    }
    // A power of two has a single bit set, so clearing its lowest bit leaves zero: 4 & 3 is 0,
    // while 6 & 5 is 4 and is refused. Zero would pass that test and is excluded separately.
    if (samples == 0 || samples > kMaxSampleCount || (samples & (samples - 1)) != 0 || desc.SampleDesc.Quality != 0) {
        return "CreateCommittedResource: the sample count is a power of two up to 8, of quality level 0";
    }
    if (samples > 1 && desc.MipLevels != 1) return "CreateCommittedResource: a multisampled texture has one mip level";
    if (samples > 1 && !HasClearableTarget(desc.Flags)) {
        return "CreateCommittedResource: a multisampled texture is a render-target or depth-stencil texture";
    }
    // CreateSharedHandle hands out a single storage, so a shared texture must consist of exactly
    // one plane.
    if ((heapFlags & D3D12_HEAP_FLAG_SHARED) != 0 && (desc.DepthOrArraySize != 1 || desc.MipLevels != 1 || samples != 1)) {
        return "CreateCommittedResource: the stand-in shares textures of one mip level, slice and sample";
    }
    return nullptr;
}

// Why a texture description cannot be created, with the result to return;
// S_OK when it can.
HRESULT CheckTextureDesc(const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS heapFlags,
                         const D3D12_RESOURCE_DESC& desc, const D3D12_CLEAR_VALUE* clearValue) {
    // Throughout these checks E_NOTIMPL marks what is not modelled here, and E_INVALIDARG marks a
    // description that is wrong in itself. The first failing check decides the result.
    if (desc.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D) {
        return Refuse(E_NOTIMPL, "CreateCommittedResource: only 2D textures are modelled");
    }
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
        desc.Height > D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: width and height must be 1 to 16384");
    }
    if (const char* fault = ShapeFault(desc, heapFlags)) return Refuse(E_INVALIDARG, fault);
    if (desc.Alignment != 0 && desc.Alignment != 4096 && desc.Alignment != 65536) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: alignment must be 0, 4 KB or 64 KB");
    }
    if (desc.Layout != D3D12_TEXTURE_LAYOUT_UNKNOWN) {
        return Refuse(E_NOTIMPL, "CreateCommittedResource: only the driver's own texture layout is modelled");
    }
    if (heap.Type != D3D12_HEAP_TYPE_DEFAULT) {
        return Refuse(heap.Type == D3D12_HEAP_TYPE_CUSTOM ? E_NOTIMPL : E_INVALIDARG,
                      "CreateCommittedResource: textures live in the default heap");
    }
    // Clearing the shared bit leaves the flags that are not handled; any remaining bit refuses the
    // call.
    if ((heapFlags & ~D3D12_HEAP_FLAG_SHARED) != D3D12_HEAP_FLAG_NONE) {
        return Refuse(E_NOTIMPL, "CreateCommittedResource: heap flags other than shared are not modelled");
    }
    if ((desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS) != 0 &&
        (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) != 0) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: depth-stencil textures cannot allow simultaneous access");
    }
    if (clearValue != nullptr && !HasClearableTarget(desc.Flags)) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: an optimised clear value needs a render-target or "
                                    "depth-stencil texture");
    }
    // Comparing families rather than formats lets a typeless texture take a clear value of a typed
    // format.
    if (clearValue != nullptr && !IsSameFormatFamily(clearValue->Format, desc.Format)) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: the clear value's format is not of the texture's family");
    }
    // Storage and row sizes are computed from the bytes per pixel, so a format without a pixel
    // size cannot be given memory.
    if (BytesPerPixel(desc.Format) == 0) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: the format has no pixel layout");
    }
    return S_OK;
}

}  // namespace

// The out-pointer is cleared before any check, so a failed call leaves null in it; the other
// creation calls do the same. A valid description with no out-pointer gives S_FALSE and creates
// nothing.
HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** commandQueue) {
    if (commandQueue != nullptr) *commandQueue = nullptr;
    if (desc == nullptr || !IsQueueType(desc->Type)) {
        return Refuse(E_INVALIDARG, "CreateCommandQueue: the description must name a direct, compute or copy queue");
    }
    if (commandQueue == nullptr) return S_FALSE;
    return HandOut(new CommandQueue(this, *desc), riid, commandQueue);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** commandAllocator) {
    if (commandAllocator != nullptr) *commandAllocator = nullptr;
    HRESULT injected = S_OK;
    // An injected result is taken before the arguments are checked, so it comes back even from a
    // call that would have been refused. The other creation calls that take injections keep this
    // order.
    if (TakeInjectedFailure(CallSite::CreateCommandAllocator, &injected)) return injected;
    if (!IsListType(type)) return Refuse(E_INVALIDARG, "CreateCommandAllocator: unknown command list type");
    if (commandAllocator == nullptr) return S_FALSE;
    return HandOut(new CommandAllocator(this, type), riid, commandAllocator);
}

HRESULT Device::CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* commandAllocator,
                                  ID3D12PipelineState*, REFIID riid, void** commandList) {
    if (commandList != nullptr) *commandList = nullptr;
    HRESULT injected = S_OK;
    if (TakeInjectedFailure(CallSite::CreateCommandList, &injected)) return injected;
    // One node per adapter: node mask 0 and 1 both name it.
    if (nodeMask > 1) return Refuse(E_INVALIDARG, "CreateCommandList: node mask names no adapter node");
    // The cast gives null for a null or foreign allocator, so one test covers both, and the type
    // comparison runs only on one of ours.
    auto* allocator = dynamic_cast<CommandAllocator*>(commandAllocator);
    if (allocator == nullptr || allocator->Type() != type) {
        return Refuse(E_INVALIDARG, "CreateCommandList: needs an allocator of the list's type");
    }
    // This return stands before BeginRecording, so that a call which only checks its arguments
    // does not leave the allocator claimed.
    if (commandList == nullptr) return S_FALSE;
    // The claim passes to the new list, which gives it up in Close or, if still recording, in its
    // destructor. Until then no second list can record into the allocator.
    if (!allocator->BeginRecording()) {
        return Refuse(E_INVALIDARG, "CreateCommandList: another command list is recording into the allocator");
    }
    return HandOut(new CommandList(this, type, allocator), riid, commandList);
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties, D3D12_HEAP_FLAGS heapFlags,
                                        const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initialState,
                                        const D3D12_CLEAR_VALUE* optimizedClearValue, REFIID riidResource,
                                        void** resource) {
    if (resource != nullptr) *resource = nullptr;
    HRESULT injected = S_OK;
    if (TakeInjectedFailure(CallSite::CreateCommittedResource, &injected)) return injected;
    if (heapProperties == nullptr || desc == nullptr) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: heap properties and description are required");
    }
    // Works on a copy, since the caller's description is const. The resource then keeps the actual
    // number of mip levels instead of the 0 that asked for a full chain.
    D3D12_RESOURCE_DESC created = *desc;
    if (created.MipLevels == 0) created.MipLevels = FullMipCount(created.Width, created.Height);
    HRESULT checked = CheckTextureDesc(*heapProperties, heapFlags, created, optimizedClearValue);
    if (FAILED(checked)) return checked;
    // A call without an out-pointer ends here, with the description checked but no pixel memory
    // allocated.
    if (resource == nullptr) return S_FALSE;
    const bool shareable = (heapFlags & D3D12_HEAP_FLAG_SHARED) != 0;
    // One subresource per mip level of each slice: 3 levels and 2 slices make 6. Samples are not
    // counted, as they multiply the planes and not the subresources.
    const UINT subresources = static_cast<UINT>(created.MipLevels) * created.DepthOrArraySize;
    std::vector<std::shared_ptr<TextureStorage>> planes;
    try {
        // Planes are stored subresource by subresource, with the samples of each side by side.
        // With 4 samples, sample 2 of subresource 1 is at 1 * 4 + 2 = 6.
        planes.reserve(static_cast<std::size_t>(subresources) * created.SampleDesc.Count);
        for (UINT i = 0; i < subresources; ++i) {
            // Subresources run through the mips of one slice before the next slice, as Direct3D
            // numbers them. With 3 levels, subresource 4 is mip 1 of slice 1.
            const UINT mip = i % created.MipLevels;
            for (UINT sample = 0; sample < created.SampleDesc.Count; ++sample) {
                planes.push_back(TextureStorage::Create(MipExtent(created.Width, mip), MipExtent(created.Height, mip),
                                                        created.Format, shareable, _adapterLuid));
                // Memory can run out in two ways, a null storage here or bad_alloc from the
                // vector, and both end as E_OUTOFMEMORY. Planes already made are released with the
                // vector.
                if (planes.back() == nullptr) return E_OUTOFMEMORY;
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Counted only after every plane exists, so refused descriptions and failed allocations do not
    // appear in the counter.
    ++ProcessCounters().resourcesCreated;
    return HandOut(new Resource(this, created, heapFlags, std::move(planes), initialState), riidResource, resource);
}

HRESULT Device::CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence) {
    if (fence != nullptr) *fence = nullptr;
    HRESULT injected = S_OK;
    if (TakeInjectedFailure(CallSite::CreateFence, &injected)) return injected;
    // The shared flag is masked out and any other flag refuses the call. CreateSharedHandle later
    // asks the fence itself whether it was created shared.
    if ((flags & ~D3D12_FENCE_FLAG_SHARED) != D3D12_FENCE_FLAG_NONE) {
        return Refuse(E_NOTIMPL, "CreateFence: only unshared and shared fences are modelled");
    }
    if (fence == nullptr) return S_FALSE;
    return HandOut(new Fence(this, initialValue, flags), riid, fence);
}

HRESULT Device::CreateSharedHandle(ID3D12DeviceChild* object, const SECURITY_ATTRIBUTES*, DWORD access, LPCWSTR name,
                                   HANDLE* handle) {
    if (handle != nullptr) *handle = nullptr;
    HRESULT injected = S_OK;
    if (TakeInjectedFailure(CallSite::CreateSharedHandle, &injected)) return injected;
    // Unlike the creation calls, which answer S_FALSE, a missing out-pointer is an error here,
    // since the handle is the only result. The security attributes are ignored.
    if (handle == nullptr) return Refuse(E_INVALIDARG, "CreateSharedHandle: no place for the handle");
    if (name != nullptr) return Refuse(E_NOTIMPL, "CreateSharedHandle: named shared handles are not modelled");
    // Resources can only be shared with full access.
    if (access != GENERIC_ALL) return Refuse(E_INVALIDARG, "CreateSharedHandle: access must be GENERIC_ALL");
    // A null object fails this cast and the one to Resource below, so it ends in the refusal there
    // without a test of its own.
    if (auto* fence = dynamic_cast<Fence*>(object)) {
        if (!fence->IsShared()) {
            return Refuse(E_INVALIDARG, "CreateSharedHandle: the fence was not created with D3D12_FENCE_FLAG_SHARED");
        }
        *handle = CreateSharedFenceHandle(fence->Timeline(), _adapterLuid);
        return S_OK;
    }
    auto* resource = dynamic_cast<Resource*>(object);
    if (resource == nullptr) {
        return Refuse(E_INVALIDARG, "CreateSharedHandle: only committed resources and fences are shared here");
    }
    if ((resource->HeapFlags() & D3D12_HEAP_FLAG_SHARED) == 0) {
        return Refuse(E_INVALIDARG, "CreateSharedHandle: the resource was not created with D3D12_HEAP_FLAG_SHARED");
    }
    *handle = CreateNtSharedHandle(resource->Storage());
    // Unlike the fence branch, this one tests the new handle: null is reported as E_OUTOFMEMORY.
    return *handle != nullptr ? S_OK : E_OUTOFMEMORY;
}

// _states gets one entry per subresource, shared by all its samples, each starting in
// initialState. SubresourceCount() runs on a partly built object, so the members it reads must be
// declared before _states: members are initialised in declaration order, whatever the order of
// this list.
Resource::Resource(Device* device, const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_FLAGS heapFlags,
                   std::vector<std::shared_ptr<TextureStorage>> planes, D3D12_RESOURCE_STATES initialState)
    : _device(device),
      _desc(desc),
      _heapFlags(heapFlags),
      _planes(std::move(planes)),
      _states(SubresourceCount(), initialState) {}

// The index is not checked here; callers must keep it below SubresourceCount(), as ResourceState
// does.
D3D12_RESOURCE_STATES Resource::State(UINT subresource) const {
    std::lock_guard<std::mutex> lock(_stateMutex);
    return _states[subresource];
}

// The lock covers a single read or write. A State call followed by SetState is two steps, and
// another thread may change the state in between.
void Resource::SetState(UINT subresource, D3D12_RESOURCE_STATES state) {
    std::lock_guard<std::mutex> lock(_stateMutex);
    _states[subresource] = state;
}

}  // namespace standin::d3d12

extern "C" HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimumFeatureLevel, REFIID riid,
                                            void** device) {
    using namespace standin::d3d12;
    if (device != nullptr) *device = nullptr;
    HRESULT injected = S_OK;
    if (TakeInjectedFailure(CallSite::CreateDevice, &injected)) return injected;
    // Levels from 11_0 to 12_1 inclusive are accepted. A lower one is an invalid argument, while a
    // higher one is reported as unsupported, so a caller can try again with a lower level.
    if (minimumFeatureLevel < D3D_FEATURE_LEVEL_11_0) return E_INVALIDARG;
    if (minimumFeatureLevel > D3D_FEATURE_LEVEL_12_1) return DXGI_ERROR_UNSUPPORTED;
    // Without an adapter the device belongs to the default one; otherwise FindAdapterLuid replaces
    // this value.
    LUID adapterLuid = standin::kDefaultAdapterLuid;
    if (adapter != nullptr && !standin::FindAdapterLuid(adapter, adapterLuid)) {
        return Refuse(E_INVALIDARG, "D3D12CreateDevice: the adapter is none of the DXGI factory's");
    }
    // Passing no out-pointer is the usual way to ask whether a device could be created; S_FALSE
    // says yes, and none is made.
    if (device == nullptr) return S_FALSE;
    // The device keeps this LUID and passes it on to every texture storage and shared fence handle
    // it creates.
    return HandOut(new Device(adapterLuid), riid, device);
}
