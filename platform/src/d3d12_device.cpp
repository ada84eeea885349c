// D3D12CreateDevice and the device's creation calls, with the argument
// checks of Direct3D 12's runtime and debug layer for what the stand-in holds.
#include <string>

#include "d3d12_objects.h"
#include "pixel_format.h"

namespace standin::d3d12 {
namespace {

using Microsoft::WRL::ComPtr;

// Records the reason and passes the result through, so a check can refuse and return in one
// statement.
HRESULT Refuse(HRESULT result, std::string reason) {
    Reject(std::move(reason));
    return result;
}

bool IsQueueType(D3D12_COMMAND_LIST_TYPE type) {
    return type == D3D12_COMMAND_LIST_TYPE_DIRECT || type == D3D12_COMMAND_LIST_TYPE_COMPUTE ||
           type == D3D12_COMMAND_LIST_TYPE_COPY;
}

// Bundles can be recorded but not submitted to a queue of their own, so they are valid for lists
// and allocators yet not for CreateCommandQueue.
bool IsListType(D3D12_COMMAND_LIST_TYPE type) { return IsQueueType(type) || type == D3D12_COMMAND_LIST_TYPE_BUNDLE; }

bool HasClearableTarget(D3D12_RESOURCE_FLAGS flags) {
    return (flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0;
}

// One array slice and one mip level (a full chain of a 1x1 texture is one).
bool HoldsOneSubresource(const D3D12_RESOURCE_DESC& desc) {
    // Zero mip levels asks for a full chain. For 1x1 that is one level and passes; 2x2 would need
    // two levels, so it is refused by the size test below.
    if (desc.DepthOrArraySize != 1 || desc.MipLevels > 1) return false;
    return desc.MipLevels == 1 || (desc.Width == 1 && desc.Height == 1);
}

// Why a texture description cannot be created, with the result to return;
// S_OK when it can.
HRESULT CheckTextureDesc(const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS heapFlags,
                         const D3D12_RESOURCE_DESC& desc, const D3D12_CLEAR_VALUE* clearValue) {
    if (desc.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D) {
        return Refuse(E_NOTIMPL, "CreateCommittedResource: only 2D textures are modelled");
    }
    // Width is a 64-bit field. Bounding it here is what lets CreateCommittedResource narrow it to
    // UINT without losing bits.
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
        desc.Height > D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: width and height must be 1 to 16384");
    }
    if (!HoldsOneSubresource(desc)) {
        return Refuse(E_NOTIMPL, "CreateCommittedResource: only one array slice and one mip level are modelled");
    }
    if (desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0) {
        // A count of zero is invalid on the platform as well, while a count of 4 is a legitimate
        // request that is merely not modelled.
        return Refuse(desc.SampleDesc.Count == 0 ? E_INVALIDARG : E_NOTIMPL,
                      "CreateCommittedResource: only one sample per pixel is modelled");
    }
    if (desc.Alignment != 0 && desc.Alignment != 4096 && desc.Alignment != 65536) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: alignment must be 0, 4 KB or 64 KB");
    }
    if (desc.Layout != D3D12_TEXTURE_LAYOUT_UNKNOWN) {
        return Refuse(E_NOTIMPL, "CreateCommittedResource: only the driver's own texture layout is modelled");
    }
    if (heap.Type != D3D12_HEAP_TYPE_DEFAULT) {
        // A custom heap could be a valid home for a texture, so it counts as not modelled. The
        // other heap types are refused as invalid.
        return Refuse(heap.Type == D3D12_HEAP_TYPE_CUSTOM ? E_NOTIMPL : E_INVALIDARG,
                      "CreateCommittedResource: textures live in the default heap");
    }
    // Masking out the shared bit leaves zero for both accepted values, none and shared. Any other
    // bit, alone or combined with shared, is refused.
    if ((heapFlags & ~D3D12_HEAP_FLAG_SHARED) != D3D12_HEAP_FLAG_NONE) {
        return Refuse(E_NOTIMPL, "CreateCommittedResource: heap flags other than shared are not modelled");
    }
    if ((desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS) != 0 &&
        (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) != 0) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: depth-stencil textures cannot allow simultaneous access");
    }
    // A clear value is optional, and it is refused for textures that can be neither a render
    // target nor a depth-stencil target.
    if (clearValue != nullptr && !HasClearableTarget(desc.Flags)) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: an optimised clear value needs a render-target or "
                                    "depth-stencil texture");
    }
    // Only the family has to agree, so a typeless texture can be given a clear value in one of its
    // typed formats.
    if (clearValue != nullptr && !IsSameFormatFamily(clearValue->Format, desc.Format)) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: the clear value's format is not of the texture's family");
    }
    // Storage needs a size per pixel, so a format without one is stopped before
    // TextureStorage::Create is asked for memory.
    if (BytesPerPixel(desc.Format) == 0) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: the format has no pixel layout");
    }
    return S_OK;
}

}  // namespace

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** commandQueue) {
    // The output is cleared before any check, so a caller who ignores a failure finds null and not
    // a stale pointer. The other creation calls do the same.
    if (commandQueue != nullptr) *commandQueue = nullptr;
    if (desc == nullptr || !IsQueueType(desc->Type)) {
        return Refuse(E_INVALIDARG, "CreateCommandQueue: the description must name a direct, compute or copy queue");
    }
    // Direct3D 12 lets callers pass no output pointer to test the arguments alone. S_FALSE says
    // they were valid and nothing was created, so this test follows the checks.
    if (commandQueue == nullptr) return S_FALSE;
    return HandOut(new CommandQueue(this, *desc), riid, commandQueue);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** commandAllocator) {
    if (commandAllocator != nullptr) *commandAllocator = nullptr;
    HRESULT injected = S_OK;
    // Injected failures are taken before the arguments are checked, so an invalid call uses one up
    // too. They return directly and are not recorded as rejections.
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
    // One adapter: node mask 0 and 1 both name it.
    if (nodeMask > 1) return Refuse(E_INVALIDARG, "CreateCommandList: node mask names no adapter node");
    auto* allocator = dynamic_cast<CommandAllocator*>(commandAllocator);
    // The types must be equal: a bundle list needs a bundle allocator, and a direct list cannot
    // borrow one. A null or foreign allocator fails the cast and is refused here too.
    if (allocator == nullptr || allocator->Type() != type) {
        return Refuse(E_INVALIDARG, "CreateCommandList: needs an allocator of the list's type");
    }
    // Must come before BeginRecording. A call that only tests its arguments creates no list, so
    // nothing would give the claimed allocator back.
    if (commandList == nullptr) return S_FALSE;
    if (!allocator->BeginRecording()) {
        return Refuse(E_INVALIDARG, "CreateCommandList: another command list is recording into the allocator");
    }
    // The claim on the allocator now belongs to the new list, which gives it up in Close or, if
    // still recording, in its destructor.
    return HandOut(new CommandList(this, type, allocator), riid, commandList);
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties, D3D12_HEAP_FLAGS heapFlags,
                                        const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES,
                                        const D3D12_CLEAR_VALUE* optimizedClearValue, REFIID riidResource,
                                        void** resource) {
    if (resource != nullptr) *resource = nullptr;
    HRESULT injected = S_OK;
    if (TakeInjectedFailure(CallSite::CreateCommittedResource, &injected)) return injected;
    if (heapProperties == nullptr || desc == nullptr) {
        return Refuse(E_INVALIDARG, "CreateCommittedResource: heap properties and description are required");
    }
    HRESULT checked = CheckTextureDesc(*heapProperties, heapFlags, *desc, optimizedClearValue);
    // The checks have already recorded the reason, so the result is passed on without a second
    // rejection.
    if (FAILED(checked)) return checked;
    // A call that only tests its arguments ends before memory is allocated or the resource counter
    // changes.
    if (resource == nullptr) return S_FALSE;
    // The same heap flag is tested again in CreateSharedHandle, so a resource must be made
    // shareable here to be shared later.
    bool shareable = (heapFlags & D3D12_HEAP_FLAG_SHARED) != 0;
    auto storage = TextureStorage::Create(static_cast<UINT>(desc->Width), desc->Height, desc->Format, shareable);
    if (storage == nullptr) return E_OUTOFMEMORY;
    D3D12_RESOURCE_DESC created = *desc;
    // The description may have asked for zero levels, which the checks allow only for 1x1. The
    // resource then reports the one level it really has.
    created.MipLevels = 1;
    // Reached only once storage exists, so refused calls, injected failures and argument tests do
    // not raise the count.
    ++ProcessCounters().resourcesCreated;
    return HandOut(new Resource(this, created, heapFlags, std::move(storage)), riidResource, resource);
}

HRESULT Device::CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence) {
    if (fence != nullptr) *fence = nullptr;
    HRESULT injected = S_OK;
    if (TakeInjectedFailure(CallSite::CreateFence, &injected)) return injected;
    // As with the heap flags, clearing the shared bit leaves zero for the two accepted values and
    // something else for any other flag.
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
    if (handle == nullptr) return Refuse(E_INVALIDARG, "CreateSharedHandle: no place for the handle");
    if (name != nullptr) return Refuse(E_NOTIMPL, "CreateSharedHandle: named shared handles are not modelled");
    // Resources can only be shared with full access.
    if (access != GENERIC_ALL) return Refuse(E_INVALIDARG, "CreateSharedHandle: access must be GENERIC_ALL");
    // The object's actual type picks the path. A fence shares its timeline and a resource its
    // storage, so what is opened from the handle refers to that state rather than to a copy.
    if (auto* fence = dynamic_cast<Fence*>(object)) {
        if (!fence->IsShared()) {
            return Refuse(E_INVALIDARG, "CreateSharedHandle: the fence was not created with D3D12_FENCE_FLAG_SHARED");
        }
        *handle = CreateSharedFenceHandle(fence->Timeline());
        return S_OK;
    }
    auto* resource = dynamic_cast<Resource*>(object);
    // Both casts give null for a null object, so it is refused here together with queues, lists
    // and allocators.
    if (resource == nullptr) {
        return Refuse(E_INVALIDARG, "CreateSharedHandle: only committed resources and fences are shared here");
    }
    if ((resource->HeapFlags() & D3D12_HEAP_FLAG_SHARED) == 0) {
        return Refuse(E_INVALIDARG, "CreateSharedHandle: the resource was not created with D3D12_HEAP_FLAG_SHARED");
    }
    *handle = CreateNtSharedHandle(resource->Storage());
    // A null handle is reported as lack of memory, without a recorded rejection, because the
    // arguments were valid.
    return *handle != nullptr ? S_OK : E_OUTOFMEMORY;
}

Resource::Resource(Device* device, const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_FLAGS heapFlags,
                   std::shared_ptr<TextureStorage> storage)
    : _device(device), _desc(desc), _heapFlags(heapFlags), _storage(std::move(storage)) {}

}  // namespace standin::d3d12

extern "C" HRESULT WINAPI D3D12CreateDevice(IUnknown*, D3D_FEATURE_LEVEL minimumFeatureLevel, REFIID riid,
                                            void** device) {
    using namespace standin::d3d12;
    if (device != nullptr) *device = nullptr;
    HRESULT injected = S_OK;
    if (TakeInjectedFailure(CallSite::CreateDevice, &injected)) return injected;
    // Feature level values rise with the level, so plain comparisons work. A level below 11_0 is
    // an invalid argument for Direct3D 12, while one above 12_1 is a valid request this device
    // cannot meet.
    if (minimumFeatureLevel < D3D_FEATURE_LEVEL_11_0) return E_INVALIDARG;
    if (minimumFeatureLevel > D3D_FEATURE_LEVEL_12_1) return DXGI_ERROR_UNSUPPORTED;
    // Tested after the feature level, so a caller can ask whether a level is supported without
    // creating a device.
    if (device == nullptr) return S_FALSE;
    return HandOut(new Device, riid, device);
}
