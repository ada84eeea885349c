// Command queues: submitted lists and signals are carried out on the queue's
// own worker thread, one after the other, in submission order.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "d3d12_objects.h"
#include "row_copies.h"

namespace standin::d3d12 {
namespace {

// Both return the bytes written.
UINT64 CopyStorage(TextureStorage& destination, TextureStorage& source) {
    // The size comes from the source, so the destination must be at least as large. Pitches are
    // passed separately and row padding is not counted: 1920x1080 at 4 bytes gives 7680 * 1080 =
    // 8294400 bytes, whatever the pitches.
    const std::size_t rowBytes = static_cast<std::size_t>(source.Width()) * source.BytesPerPixel();
    CopyRows(destination.Data(), destination.RowPitch(), source.Data(), source.RowPitch(), rowBytes, source.Height());
    return static_cast<UINT64>(rowBytes) * source.Height();
}

// The box's right and bottom are exclusive. With left 2, right 6 and 4-byte pixels, a row is 16
// bytes and starts 8 bytes into the source row. Nothing is clipped here, so the box must already
// fit both textures. One pixel size serves both sides.
UINT64 CopyBox(TextureStorage& destination, UINT dstX, UINT dstY, TextureStorage& source, const D3D12_BOX& box) {
    const std::size_t pixel = source.BytesPerPixel();
    const std::size_t rowBytes = (box.right - box.left) * pixel;
    CopyRows(destination.Data() + static_cast<std::size_t>(dstY) * destination.RowPitch() + dstX * pixel,
             destination.RowPitch(),
             source.Data() + static_cast<std::size_t>(box.top) * source.RowPitch() + box.left * pixel,
             source.RowPitch(), rowBytes, box.bottom - box.top);
    return static_cast<UINT64>(rowBytes) * (box.bottom - box.top);
}

// Each texel of the destination the mean of the source's samples, decoded
// and encoded through `format`.
void ResolveSamples(const ResolveCommand& resolve) {
    // The loops run over the target's size and read the source at the same coordinates, so the
    // source subresource must be at least that large. Four samples with red 1, 1, 0 and 0 sum to 2
    // and are scaled by 0.25 to 0.5.
    TextureStorage& target = resolve.destination->Plane(resolve.dstSubresource);
    const UINT samples = resolve.source->SampleCount();
    for (UINT y = 0; y < target.Height(); ++y) {
        for (UINT x = 0; x < target.Width(); ++x) {
            Color sum{0.0f, 0.0f, 0.0f, 0.0f};
            for (UINT sample = 0; sample < samples; ++sample) {
                TextureStorage& plane = resolve.source->Plane(resolve.srcSubresource, sample);
                const Color color =
                    DecodePixel(resolve.format, plane.Data() + static_cast<std::size_t>(y) * plane.RowPitch() +
                                                    static_cast<std::size_t>(x) * plane.BytesPerPixel());
                sum = Color{sum.r + color.r, sum.g + color.g, sum.b + color.b, sum.a + color.a};
            }
            const float scale = 1.0f / static_cast<float>(samples);
            EncodePixel(resolve.format, Color{sum.r * scale, sum.g * scale, sum.b * scale, sum.a * scale},
                        target.Data() + static_cast<std::size_t>(y) * target.RowPitch() +
                            static_cast<std::size_t>(x) * target.BytesPerPixel());
        }
    }
}

std::string StateText(D3D12_RESOURCE_STATES state) {
    // The longest text is "0x", eight hex digits and the terminator, 11 characters, so it fits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(state));
    return text;
}

bool IsReadOnlyState(D3D12_RESOURCE_STATES state) {
    const UINT readStates = D3D12_RESOURCE_STATE_COPY_SOURCE | D3D12_RESOURCE_STATE_RESOLVE_SOURCE |
                            D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
                            D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_DEPTH_READ;
    // COMMON is zero and would pass the mask test, so it is excluded by name. A single write bit,
    // such as COPY_DEST, makes the whole state count as not read-only.
    return state != D3D12_RESOURCE_STATE_COMMON && (state & ~readStates) == 0;
}

// The state tracking of a command list's run: implicit promotion out of
// COMMON on first use, and the decay back to COMMON once the run is done.
// One tracker serves a queue's runs one after the other, with its storage.
class StateTracker {
public:
    // Whether the subresource may be used in `needed`: it is in that state,
    // or in COMMON and promoted to it. Promotion takes a texture from COMMON
    // into a copy or shader-resource state; a simultaneous-access texture
    // into any state but a depth one.
    bool Use(Resource& resource, UINT subresource, D3D12_RESOURCE_STATES needed) {
        Touch(resource);
        const D3D12_RESOURCE_STATES state = resource.State(subresource);
        // A combined read state serves each of its parts: COPY_SOURCE | PIXEL_SHADER_RESOURCE
        // satisfies a need for COPY_SOURCE.
        if ((state & needed) == needed && state != D3D12_RESOURCE_STATE_COMMON) return true;
        // Only COMMON can be promoted. A subresource already promoted to COPY_SOURCE is therefore
        // refused as COPY_DEST until a barrier or the decay changes its state.
        if (state != D3D12_RESOURCE_STATE_COMMON || !MayPromote(resource, needed)) return false;
        resource.SetState(subresource, needed);
        // Only read promotions are noted for decay. An ordinary texture promoted to COPY_DEST
        // stays in that state after the run, and later lists must start from there.
        if (IsReadOnlyState(needed)) _promotedToRead.emplace_back(&resource, subresource);
        return true;
    }

    void Transition(const BarrierCommand& barrier) {
        Resource& resource = *barrier.resource.Get();
        Touch(resource);
        // The range is half open: ALL_SUBRESOURCES gives 0 to SubresourceCount(), and subresource
        // 3 alone gives 3 to 4.
        const UINT first = barrier.subresource == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES ? 0 : barrier.subresource;
        const UINT end = barrier.subresource == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES ? resource.SubresourceCount()
                                                                                       : barrier.subresource + 1;
        for (UINT subresource = first; subresource < end; ++subresource) {
            const D3D12_RESOURCE_STATES state = resource.State(subresource);
            // A mismatch is reported but does not stop the transition: the state still moves to
            // StateAfter, and later commands are checked against that. Barriers are counted per
            // subresource, so one ALL_SUBRESOURCES barrier on a texture with 6 of them adds 6.
            if (state != barrier.before) {
                Reject("ResourceBarrier: subresource " + std::to_string(subresource) + " is in state " +
                       StateText(state) + ", not in the barrier's StateBefore " + StateText(barrier.before));
            }
            resource.SetState(subresource, barrier.after);
            ++ProcessCounters().barriersExecuted;
        }
    }

    // The run is over: what was promoted to a read state, and every
    // subresource of a simultaneous-access texture, decays to COMMON.
    void Decay() {
        for (auto& [resource, subresource] : _promotedToRead) resource->SetState(subresource, D3D12_RESOURCE_STATE_COMMON);
        for (Resource* resource : _touched) {
            if (!resource->AllowsSimultaneousAccess()) continue;
            for (UINT subresource = 0; subresource < resource->SubresourceCount(); ++subresource) {
                resource->SetState(subresource, D3D12_RESOURCE_STATE_COMMON);
            }
        }
        // Clearing keeps the vectors' capacity for the next run and drops pointers that may not
        // outlive this one.
        _promotedToRead.clear();
        _touched.clear();
    }

private:
    // An ordinary texture is promoted only to exactly one of these four states. The resolve states
    // are not among them, so a resolve on such a texture needs explicit barriers first.
    static bool MayPromote(const Resource& resource, D3D12_RESOURCE_STATES needed) {
        if (resource.AllowsSimultaneousAccess()) {
            return (needed & (D3D12_RESOURCE_STATE_DEPTH_WRITE | D3D12_RESOURCE_STATE_DEPTH_READ)) == 0;
        }
        return needed == D3D12_RESOURCE_STATE_COPY_SOURCE || needed == D3D12_RESOURCE_STATE_COPY_DEST ||
               needed == D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE ||
               needed == D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    }

    // Keeps each resource once, so that Decay() visits it once however many commands use it. The
    // search is linear over the resources of one run.
    void Touch(Resource& resource) {
        for (Resource* touched : _touched) {
            if (touched == &resource) return;
        }
        _touched.push_back(&resource);
    }

    // Raw pointers suffice because the commands of the work being carried out hold references to
    // these resources, and Decay() empties both lists before RunWorker() clears that work.
    std::vector<std::pair<Resource*, UINT>> _promotedToRead;
    std::vector<Resource*> _touched;
};

// Whether every subresource the copy reads is in COPY_SOURCE and every one
// it writes in COPY_DEST (or promoted there); refuses it otherwise.
bool MayCopy(const CopyCommand& copy, StateTracker& states) {
    // All states are checked before Carry() moves a byte, so a refused copy writes no pixels.
    // Promotions made before the failing subresource remain in effect, though. For a whole copy,
    // both resources are indexed by the source's subresource count.
    const UINT count = copy.whole ? copy.source->SubresourceCount() : 1;
    for (UINT i = 0; i < count; ++i) {
        const UINT from = copy.whole ? i : copy.srcSubresource;
        const UINT to = copy.whole ? i : copy.dstSubresource;
        const char* call = copy.whole ? "CopyResource" : "CopyTextureRegion";
        if (!states.Use(*copy.source.Get(), from, D3D12_RESOURCE_STATE_COPY_SOURCE)) {
            Reject(std::string(call) + ": the source subresource " + std::to_string(from) +
                   " is not in the COPY_SOURCE state but in " + StateText(copy.source->State(from)));
            return false;
        }
        if (!states.Use(*copy.destination.Get(), to, D3D12_RESOURCE_STATE_COPY_DEST)) {
            Reject(std::string(call) + ": the destination subresource " + std::to_string(to) +
                   " is not in the COPY_DEST state but in " + StateText(copy.destination->State(to)));
            return false;
        }
    }
    return true;
}

void Carry(const CopyCommand& copy, StateTracker& states) {
    // A copy refused here counts neither bytes nor a copy, and the list's remaining commands still
    // run.
    if (!MayCopy(copy, states)) return;
    UINT64 bytes = 0;
    if (copy.whole) {
        for (UINT subresource = 0; subresource < copy.source->SubresourceCount(); ++subresource) {
            for (UINT sample = 0; sample < copy.source->SampleCount(); ++sample) {
                bytes += CopyStorage(copy.destination->Plane(subresource, sample),
                                     copy.source->Plane(subresource, sample));
            }
        }
    } else {
        for (UINT sample = 0; sample < copy.source->SampleCount(); ++sample) {
            bytes += CopyBox(copy.destination->Plane(copy.dstSubresource, sample), copy.dstX, copy.dstY,
                             copy.source->Plane(copy.srcSubresource, sample), copy.box);
        }
    }
    ProcessCounters().bytesCopied += bytes;
    ++ProcessCounters().copiesExecuted;
}

void Carry(const ResolveCommand& resolve, StateTracker& states) {
    if (!states.Use(*resolve.source.Get(), resolve.srcSubresource, D3D12_RESOURCE_STATE_RESOLVE_SOURCE)) {
        return Reject("ResolveSubresource: the source subresource " + std::to_string(resolve.srcSubresource) +
                      " is not in the RESOLVE_SOURCE state but in " +
                      StateText(resolve.source->State(resolve.srcSubresource)));
    }
    if (!states.Use(*resolve.destination.Get(), resolve.dstSubresource, D3D12_RESOURCE_STATE_RESOLVE_DEST)) {
        return Reject("ResolveSubresource: the destination subresource " + std::to_string(resolve.dstSubresource) +
                      " is not in the RESOLVE_DEST state but in " +
                      StateText(resolve.destination->State(resolve.dstSubresource)));
    }
    ResolveSamples(resolve);
    const TextureStorage& target = resolve.destination->Plane(resolve.dstSubresource);
    // Counts the bytes written, not the samples read: resolving 4 samples per texel adds the size
    // of one destination plane.
    ProcessCounters().bytesCopied += static_cast<UINT64>(target.Width()) * target.Height() * target.BytesPerPixel();
    ++ProcessCounters().resolvesExecuted;
}

void Carry(const BarrierCommand& barrier, StateTracker& states) { states.Transition(barrier); }

void Carry(QueueWork& work, StateTracker& states) {
    // The fence decides which kind of work this is. Slots are reused, so this relies on
    // QueueWork::Clear() having dropped the fence of an earlier signal.
    if (work.fence) {
        // Counted first: whoever the fence wakes sees the signal counted.
        ++ProcessCounters().signalsExecuted;
        work.fence->Complete(work.value);
        return;
    }
    for (const Command& command : work.commands) {
        // Overload resolution picks the Carry() for the command's type, so a new alternative in
        // Command needs an overload of its own.
        std::visit([&states](const auto& each) { Carry(each, states); }, command);
    }
    // Decay waits until the list's last command, since promotions hold across the whole list. The
    // allocator is released last, so it counts as in use until its commands have run and been
    // counted.
    states.Decay();
    ++ProcessCounters().listsExecuted;
    work.allocator->WorkFinished();
}

// Room for a frame's lists and signals, and more while a queue is held; and
// in each, for the commands of a copy's list.
constexpr std::size_t kInitialPendingSlots = 16;
constexpr std::size_t kReservedCommands = 8;

std::vector<QueueWork> PendingSlots(std::size_t count) {
    // Default-constructed slots have no capacity, so each gets its reserve separately.
    std::vector<QueueWork> slots(count);
    for (QueueWork& slot : slots) slot.commands.reserve(kReservedCommands);
    return slots;
}

}  // namespace

// Members are initialised in declaration order and _worker is declared last, so the lock, the ring
// and the flags are ready before the thread starts to use them. Keep it last.
CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : _device(device), _desc(desc), _pending(PendingSlots(kInitialPendingSlots)), _worker([this] { RunWorker(); }) {}

CommandQueue::~CommandQueue() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep. The join then lasts until the remaining work is done.
        _stopping = true;
    }
    _workArrived.notify_all();
    _worker.join();
}

// One invalid list refuses the whole call, as the debug layer does.
void CommandQueue::ExecuteCommandLists(UINT commandListCount, ID3D12CommandList* const* commandLists) {
    if (commandListCount > 0 && commandLists == nullptr) {
        Reject("ExecuteCommandLists: no lists for a non-zero count");
        return;
    }
    // Every list is checked before any is queued, so a refusal leaves the queue and the allocators
    // untouched. A null entry casts to null and is refused too.
    for (UINT i = 0; i < commandListCount; ++i) {
        auto* list = dynamic_cast<CommandList*>(commandLists[i]);
        if (list == nullptr || list->IsRecording() || list->GetType() != _desc.Type) {
            Reject("ExecuteCommandLists: list " + std::to_string(i) +
                   " is missing, still recording or of another type than the queue");
            return;
        }
    }
    {
        // One lock spans the loop, so the lists of a call stay together in the ring and the worker
        // never sees a half-filled slot. It also puts WorkSubmitted() ahead of the matching
        // WorkFinished().
        std::lock_guard<std::mutex> lock(_mutex);
        for (UINT i = 0; i < commandListCount; ++i) {
            auto* list = dynamic_cast<CommandList*>(commandLists[i]);
            list->Allocator()->WorkSubmitted();
            QueueWork& work = AddPendingWork();
            // Copies the commands along with their resource references, so the run does not depend
            // on the list, which may be reset or released after this call. Assigning reuses the
            // slot's storage.
            work.commands.assign(list->Commands().begin(), list->Commands().end());
            work.allocator = list->Allocator();
        }
    }
    _workArrived.notify_all();
}

HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
    auto* ownFence = dynamic_cast<Fence*>(fence);
    if (ownFence == nullptr) {
        Reject("ID3D12CommandQueue::Signal: no fence");
        return E_INVALIDARG;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The signal takes a place behind the work already submitted, so the fence reaches the
        // value only after that work has been carried out. The slot's reference keeps the fence
        // alive until then.
        QueueWork& work = AddPendingWork();
        work.fence = ownFence;
        work.value = value;
    }
    _workArrived.notify_all();
    return S_OK;
}

QueueWork& CommandQueue::AddPendingWork() {
    if (_pendingCount == _pending.size()) {
        // Growing unrolls the ring to start at slot 0. With 16 full slots and the first at 5, old
        // slots 5 to 15 and then 0 to 4 become 0 to 15 of 32, and the new work gets slot 16.
        // Swapping moves references and storage without copying commands.
        std::vector<QueueWork> grown = PendingSlots(2 * _pending.size());
        for (std::size_t i = 0; i < _pendingCount; ++i) {
            std::swap(grown[i], _pending[(_firstPending + i) % _pending.size()]);
        }
        _pending.swap(grown);
        _firstPending = 0;
    }
    // The reference is good only until the next call, which may replace the ring.
    return _pending[(_firstPending + _pendingCount++) % _pending.size()];
}

void CommandQueue::Hold() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Holds nest, and work is not taken up until each is released. Work already being carried out
    // goes on, and submissions are still accepted.
    ++_holds;
}

void CommandQueue::ReleaseHold() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A release without a hold is ignored, which keeps the unsigned count from wrapping.
        if (_holds > 0) --_holds;
    }
    _workArrived.notify_all();
    _workDone.notify_all();
}

bool CommandQueue::WaitForIdle() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // Emptiness is tested first, so a held queue with nothing pending is idle. False means
        // that a hold keeps pending work from running; waiting on would last until the hold is
        // released.
        if (_pendingCount == 0 && !_carrying) return true;
        if (_holds > 0 && !_carrying) return false;
        _workDone.wait(lock);
    }
}

void CommandQueue::RunWorker() {
    QueueWork carried;
    carried.commands.reserve(kReservedCommands);
    StateTracker states;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // A queue that is being destroyed finishes its work even when held.
        _workArrived.wait(lock, [this] { return _stopping || (_pendingCount > 0 && _holds == 0); });
        // The wait ends with nothing pending only when the queue is stopping, so this is the sole
        // exit. While stopping, the loop keeps coming back until the ring is empty.
        if (_pendingCount == 0) return;
        // The carried work is empty at this point, so the swap leaves a cleared slot with usable
        // storage for the next submission.
        std::swap(carried, _pending[_firstPending]);
        _firstPending = (_firstPending + 1) % _pending.size();
        --_pendingCount;
        // Set under the same lock as the lowered count, so WaitForIdle() cannot take work in
        // progress for an idle queue.
        _carrying = true;
        // Running without the lock lets other threads submit, hold or wait meanwhile.
        lock.unlock();
        Carry(carried, states);
        // Let go of the work's references outside the lock.
        carried.Clear();
        lock.lock();
        _carrying = false;
        _workDone.notify_all();
    }
}

}  // namespace standin::d3d12
