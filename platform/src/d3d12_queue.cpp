// Command queues: submitted lists and signals are carried out on the queue's
// own worker thread, one after the other, in submission order.
#include "d3d12_objects.h"
#include "row_copies.h"

namespace standin::d3d12 {
namespace {

// Copies only the pixels of each row and steps each side by its own pitch, as either may pad its
// rows. A row of 100 pixels at 4 bytes each moves 400 bytes whatever the pitches are. The extent
// comes from the source, so the destination must be at least as large.
void CopyStorage(TextureStorage& destination, TextureStorage& source) {
    CopyRows(destination.Data(), destination.RowPitch(), source.Data(), source.RowPitch(),
             static_cast<std::size_t>(source.Width()) * source.BytesPerPixel(), source.Height());
}

}  // namespace

CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : _device(device), _desc(desc), _worker([this] { RunWorker(); }) {}

CommandQueue::~CommandQueue() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the lock so that the worker cannot check its condition, miss the flag and then
        // go to sleep for good.
        _stopping = true;
    }
    _workArrived.notify_all();
    // Blocks until the worker has emptied _pending; the members it uses are destroyed only after
    // that.
    _worker.join();
}

void CommandQueue::ExecuteCommandLists(UINT commandListCount, ID3D12CommandList* const* commandLists) {
    if (commandListCount > 0 && commandLists == nullptr) {
        Reject("ExecuteCommandLists: no lists for a non-zero count");
        return;
    }
    // One invalid list refuses the whole call, as the debug layer does.
    std::vector<CommandList*> lists;
    for (UINT i = 0; i < commandListCount; ++i) {
        // Yields null for a null entry as well as for a list of another implementation, so one
        // test covers both.
        auto* list = dynamic_cast<CommandList*>(commandLists[i]);
        if (list == nullptr || list->IsRecording() || list->GetType() != _desc.Type) {
            Reject("ExecuteCommandLists: list " + std::to_string(i) +
                   " is missing, still recording or of another type than the queue");
            return;
        }
        lists.push_back(list);
    }
    std::vector<Work> work;
    for (CommandList* list : lists) {
        // Counted before the work is queued; otherwise the worker could finish it first and take
        // the count below zero. It also comes after every list has been checked, so a refused call
        // leaves the allocators untouched.
        list->Allocator()->WorkSubmitted();
        work.emplace_back(ExecuteWork{list->Commands(), list->Allocator()});
    }
    Submit(std::move(work));
}

HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
    auto* ownFence = dynamic_cast<Fence*>(fence);
    if (ownFence == nullptr) {
        Reject("ID3D12CommandQueue::Signal: no fence");
        return E_INVALIDARG;
    }
    std::vector<Work> work;
    work.emplace_back(SignalWork{ownFence, value});
    Submit(std::move(work));
    // Success means the signal is queued; the fence gets its value when the worker reaches it.
    return S_OK;
}

void CommandQueue::Submit(std::vector<Work> work) {
    {
        // One lock for the whole batch keeps the lists of one call together, with no other
        // thread's work between them.
        std::lock_guard<std::mutex> lock(_mutex);
        for (Work& item : work) _pending.push_back(std::move(item));
    }
    _workArrived.notify_all();
}

void CommandQueue::Hold() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Holds are counted: after two calls it takes two ReleaseHold calls before the worker starts
    // new work.
    ++_holds;
}

void CommandQueue::ReleaseHold() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_holds > 0) --_holds;
    }
    _workArrived.notify_all();
    _workDone.notify_all();
}

bool CommandQueue::WaitForIdle() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // Tested before the holds, so an empty queue is idle even when held. With one item
        // pending, a hold and nothing running, the next test returns false instead of waiting for
        // a release that may never come.
        if (_pending.empty() && !_carrying) return true;
        if (_holds > 0 && !_carrying) return false;
        _workDone.wait(lock);
    }
}

void CommandQueue::RunWorker() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // A queue that is being destroyed finishes its work even when held.
        _workArrived.wait(lock, [this] { return _stopping || (!_pending.empty() && _holds == 0); });
        // The wait ends with nothing pending only when the queue is stopping, so this is the
        // worker's one way out.
        if (_pending.empty()) return;
        Work item = std::move(_pending.front());
        _pending.pop_front();
        // Set under the same lock as the removal, so WaitForIdle cannot see the item in neither
        // place.
        _carrying = true;
        // Unlocked while the item runs, so other threads can go on submitting, holding and
        // waiting.
        lock.unlock();
        std::visit([](auto& work) { Carry(work); }, item);
        // Let go of the work's references outside the lock.
        item = Work{};
        lock.lock();
        _carrying = false;
        _workDone.notify_all();
    }
}

void CommandQueue::Carry(ExecuteWork& work) {
    for (CopyCommand& copy : work.copies) {
        CopyStorage(*copy.destination->Storage(), *copy.source->Storage());
        ++ProcessCounters().copiesExecuted;
    }
    ++ProcessCounters().listsExecuted;
    // Comes after the last copy, so the allocator counts as busy until its commands have really
    // run.
    work.allocator->WorkFinished();
}

void CommandQueue::Carry(SignalWork& work) {
    // Counted first: whoever the fence wakes sees the signal counted.
    ++ProcessCounters().signalsExecuted;
    work.fence->Complete(work.value);
}

}  // namespace standin::d3d12
