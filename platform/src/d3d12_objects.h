// The stand-in's Direct3D 12 objects. Queue work runs for real on one worker
// thread per queue, in submission order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "d3d12_diagnostics.h"
#include "fence_timeline.h"
#include "kernel_event.h"
#include "pixel_format.h"
#include "standin/d3d12.h"
#include "texture_storage.h"

namespace standin::d3d12 {

// Reference counting and QueryInterface for an object that implements
// `Implemented` and, through it, the interfaces `Bases` (IUnknown implied).
template <class Implemented, class... Bases>
class ComObject : public Implemented {
public:
    // Adds the new object to the LiveObjects count and the destructor takes it off again, so the
    // count stays above its earlier level for as long as some reference is unreleased.
    ComObject() { ++LiveObjects(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    // Virtual because Release deletes through a ComObject pointer; without it the members of the
    // derived class, such as its ComPtrs, would never be released.
    virtual ~ComObject() { --LiveObjects(); }

    // Tries the interfaces one after the other and stops at the first whose id matches. On an
    // unknown id the caller gets E_NOINTERFACE and a null pointer, and the reference count stays
    // as it was.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        bool found = Offer<Implemented>(riid, object) || (Offer<Bases>(riid, object) || ...) ||
                     Offer<IUnknown>(riid, object);
        if (!found) return E_NOINTERFACE;
        // The pointer handed out is a reference of its own, which the caller gives back with
        // Release.
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decision rests on the value this decrement returned. Reading _references again could
        // see another thread's change, or memory that thread has already freed.
        ULONG left = --_references;
        // Objects delete themselves here, so they must be created with new and not touched by
        // whoever released the last reference.
        if (left == 0) delete this;
        return left;
    }

private:
    template <class Interface>
    bool Offer(REFIID riid, void** object) {
        // A mismatch leaves the output alone, so the fold in QueryInterface can go on to the next
        // interface.
        if (riid != UuidOf<Interface>()) return false;
        *object = static_cast<Interface*>(this);
        return true;
    }

    // Starts at one for the creator, which HandOut or a matching Release has to give back.
    std::atomic<ULONG> _references{1};
};

// Copies and clear values may change the format only within its family.
inline bool IsSameFormatFamily(DXGI_FORMAT a, DXGI_FORMAT b) {
    // Two different formats without a family both map to DXGI_FORMAT_UNKNOWN, and the test against
    // it keeps them from passing as relatives. R8G8B8A8_UNORM and R8G8B8A8_UNORM_SRGB, by
    // contrast, share one typeless family and match.
    return a == b || (TypelessFamily(a) != DXGI_FORMAT_UNKNOWN && TypelessFamily(a) == TypelessFamily(b));
}

// Hands a new object (holding the creator's one reference) to the caller as
// the interface it asked for.
template <class Object>
HRESULT HandOut(Object* created, REFIID riid, void** out) {
    // On success the count goes from 1 to 2 and back to 1, leaving the caller as sole owner. If
    // the interface is refused it goes from 1 to 0 and the object is deleted, so `created` must
    // not be used after this function.
    HRESULT result = created->QueryInterface(riid, out);
    created->Release();
    return result;
}

class Device final : public ComObject<ID3D12Device, ID3D12Object> {
public:
    explicit Device(const LUID& adapterLuid) : _adapterLuid(adapterLuid) {}

    LUID STDMETHODCALLTYPE GetAdapterLuid() override { return _adapterLuid; }
    HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                                 void** commandQueue) override;
    HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                     void** commandAllocator) override;
    HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                                ID3D12CommandAllocator* commandAllocator,
                                                ID3D12PipelineState* initialState, REFIID riid,
                                                void** commandList) override;
    HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties,
                                                      D3D12_HEAP_FLAGS heapFlags, const D3D12_RESOURCE_DESC* desc,
                                                      D3D12_RESOURCE_STATES initialResourceState,
                                                      const D3D12_CLEAR_VALUE* optimizedClearValue,
                                                      REFIID riidResource, void** resource) override;
    HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid,
                                          void** fence) override;
    HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild* object, const SECURITY_ATTRIBUTES* attributes,
                                                 DWORD access, LPCWSTR name, HANDLE* handle) override;

private:
    const LUID _adapterLuid;
};

// A 2D texture: its subresources (mips of the first slice, then of the
// next), each with one plane of pixels per sample and a state of its own.
class Resource final : public ComObject<ID3D12Resource, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
public:
    // `planes` holds MipLevels * DepthOrArraySize * SampleDesc.Count
    // storages, a subresource's samples side by side.
    Resource(Device* device, const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_FLAGS heapFlags,
             std::vector<std::shared_ptr<TextureStorage>> planes, D3D12_RESOURCE_STATES initialState);

    D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return _desc; }

    Device* OwningDevice() const { return _device.Get(); }
    D3D12_HEAP_FLAGS HeapFlags() const { return _heapFlags; }
    // The first sample of the first subresource.
    const std::shared_ptr<TextureStorage>& Storage() const { return _planes.front(); }
    UINT SubresourceCount() const { return static_cast<UINT>(_desc.MipLevels) * _desc.DepthOrArraySize; }
    UINT SampleCount() const { return _desc.SampleDesc.Count; }
    // Requires subresource < SubresourceCount() and sample < SampleCount().
    TextureStorage& Plane(UINT subresource, UINT sample = 0) const {
        return *_planes[static_cast<std::size_t>(subresource) * _desc.SampleDesc.Count + sample];
    }
    bool AllowsSimultaneousAccess() const {
        return (_desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS) != 0;
    }
    // The state queue work leaves a subresource in; requires subresource <
    // SubresourceCount().
    D3D12_RESOURCE_STATES State(UINT subresource) const;
    void SetState(UINT subresource, D3D12_RESOURCE_STATES state);

private:
    Microsoft::WRL::ComPtr<Device> _device;
    const D3D12_RESOURCE_DESC _desc;
    const D3D12_HEAP_FLAGS _heapFlags;
    const std::vector<std::shared_ptr<TextureStorage>> _planes;
    mutable std::mutex _stateMutex;
    std::vector<D3D12_RESOURCE_STATES> _states;
};

class Fence final : public ComObject<ID3D12Fence, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
public:
    Fence(Device* device, UINT64 initialValue, D3D12_FENCE_FLAGS flags);

    // Reads an atomic, so polling never waits for a thread that is completing the fence.
    UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return _timeline->CompletedValue(); }
    HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override;
    HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override;

    // Sets the completed value and fires the events it reaches; queues call
    // this when their signal comes up.
    void Complete(UINT64 value);

    bool IsShared() const { return (_flags & D3D12_FENCE_FLAG_SHARED) != 0; }
    const std::shared_ptr<FenceTimeline>& Timeline() const { return _timeline; }

private:
    Microsoft::WRL::ComPtr<Device> _device;
    const D3D12_FENCE_FLAGS _flags;
    // Shared so that the value and its waiters can outlive this object when another holder, such
    // as a shared handle, still refers to them.
    const std::shared_ptr<FenceTimeline> _timeline;
};

// Tracks two independent things: whether a list is recording into it, and how many submitted lists
// have yet to run. Both are atomic because the application's threads and a queue's worker touch
// them concurrently.
class CommandAllocator final
    : public ComObject<ID3D12CommandAllocator, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
public:
    CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type);

    HRESULT STDMETHODCALLTYPE Reset() override;

    D3D12_COMMAND_LIST_TYPE Type() const { return _type; }
    // One list at a time records into an allocator.
    bool BeginRecording() { return !_recording.exchange(true); }
    void EndRecording() { _recording = false; }
    // Submitted work whose commands live in this allocator until it has run.
    void WorkSubmitted() { ++_workInFlight; }
    // Has to pair with an earlier WorkSubmitted: the count is unsigned, so an extra call at 0
    // would wrap to the largest UINT.
    void WorkFinished() { --_workInFlight; }

private:
    Microsoft::WRL::ComPtr<Device> _device;
    const D3D12_COMMAND_LIST_TYPE _type;
    // The exchange in BeginRecording returns the former value, so of two competing callers just
    // one sees false and wins; the other is refused until EndRecording.
    std::atomic<bool> _recording{false};
    // Counts lists, not calls: submitting one closed list twice makes it 2, and it is back at 0
    // only after both runs.
    std::atomic<UINT> _workInFlight{0};
};

// A copy of every subresource (CopyResource), or of one subresource's box
// to a point of another's (CopyTextureRegion).
struct CopyCommand {
    Microsoft::WRL::ComPtr<Resource> destination;
    Microsoft::WRL::ComPtr<Resource> source;
    bool whole = true;
    UINT dstSubresource = 0;
    UINT dstX = 0;
    UINT dstY = 0;
    UINT srcSubresource = 0;
    D3D12_BOX box{};
};

struct ResolveCommand {
    Microsoft::WRL::ComPtr<Resource> destination;
    UINT dstSubresource;
    Microsoft::WRL::ComPtr<Resource> source;
    UINT srcSubresource;
    DXGI_FORMAT format;
};

// A transition of one subresource, or of all of them.
struct BarrierCommand {
    Microsoft::WRL::ComPtr<Resource> resource;
    UINT subresource;
    D3D12_RESOURCE_STATES before;
    D3D12_RESOURCE_STATES after;
};

using Command = std::variant<CopyCommand, ResolveCommand, BarrierCommand>;

// One submission a queue carries out: a list's commands, copied at
// submission into storage that the queue reuses from work to work, or a
// fence's signal.
struct QueueWork {
    std::vector<Command> commands;
    Microsoft::WRL::ComPtr<CommandAllocator> allocator;  // set for a list
    Microsoft::WRL::ComPtr<Fence> fence;                 // set for a signal
    UINT64 value = 0;

    // Lets go of the references and keeps the storage.
    void Clear() {
        commands.clear();
        allocator.Reset();
        fence.Reset();
    }
};

class CommandList final : public ComObject<ID3D12GraphicsCommandList, ID3D12CommandList, ID3D12DeviceChild,
                                           ID3D12Object> {
public:
    // Starts recording into `allocator`, which the caller has checked.
    CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator);
    ~CommandList() override;

    D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return _type; }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) override;
    void STDMETHODCALLTYPE CopyResource(ID3D12Resource* destination, ID3D12Resource* source) override;
    void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* destination, UINT dstX, UINT dstY,
                                             UINT dstZ, const D3D12_TEXTURE_COPY_LOCATION* source,
                                             const D3D12_BOX* sourceBox) override;
    void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* destination, UINT dstSubresource,
                                              ID3D12Resource* source, UINT srcSubresource,
                                              DXGI_FORMAT format) override;
    void STDMETHODCALLTYPE ResourceBarrier(UINT barrierCount, const D3D12_RESOURCE_BARRIER* barriers) override;

    bool IsRecording() const { return _recording; }
    const std::vector<Command>& Commands() const { return _commands; }
    CommandAllocator* Allocator() const { return _allocator.Get(); }

private:
    bool CheckRecording(const char* call);
    // Records a refused call: the list's Close() then fails.
    void RefuseRecorded(std::string reason);

    Microsoft::WRL::ComPtr<Device> _device;
    const D3D12_COMMAND_LIST_TYPE _type;
    Microsoft::WRL::ComPtr<CommandAllocator> _allocator;
    bool _recording = true;
    bool _recordedInvalidCall = false;
    std::vector<Command> _commands;
};

class CommandQueue final : public ComObject<ID3D12CommandQueue, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
public:
    CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
    // Carries out what is left, held or not, before the worker ends.
    ~CommandQueue() override;

    void STDMETHODCALLTYPE ExecuteCommandLists(UINT commandListCount, ID3D12CommandList* const* commandLists) override;
    HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override;

    void Hold();
    void ReleaseHold();
    // True once nothing is queued or running, false if work is left that a hold keeps from
    // starting.
    bool WaitForIdle();

private:
    // Under the lock: the slot after the pending work's last, the ring grown
    // when every slot is taken.
    QueueWork& AddPendingWork();
    void RunWorker();

    Microsoft::WRL::ComPtr<Device> _device;
    const D3D12_COMMAND_QUEUE_DESC _desc;
    std::mutex _mutex;
    std::condition_variable _workArrived;
    std::condition_variable _workDone;
    // The pending work in submission order: a ring of _pendingCount slots
    // from _firstPending. The slots keep their storage, and the worker swaps
    // the work it carries out with its own, so nothing is allocated once the
    // storage has grown to a frame's needs.
    std::vector<QueueWork> _pending;
    std::size_t _firstPending = 0;
    std::size_t _pendingCount = 0;
    UINT _holds = 0;
    // Marks an item that has left _pending but is still being carried out; without it the queue
    // would look idle too early.
    bool _carrying = false;
    bool _stopping = false;
    // Must stay the last member: members are initialised in declaration order, and the thread uses
    // the mutex, conditions and flags as soon as it starts.
    std::thread _worker;
};

}  // namespace standin::d3d12
