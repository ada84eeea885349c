// Command allocators and graphics command lists: recording, with the debug
// layer's checks of the calls the stand-in carries out.
#include "d3d12_objects.h"

namespace standin::d3d12 {
namespace {

// Why a whole-resource copy is invalid, or null when it is valid.
const char* CopyFault(Resource* destination, Resource* source) {
    // The caller's casts turn a null or foreign resource into null, so this test covers both and
    // must come before the pointers are used.
    if (destination == nullptr || source == nullptr) return "CopyResource: both resources are required";
    if (destination == source) return "CopyResource: source and destination are the same resource";
    if (destination->OwningDevice() != source->OwningDevice()) {
        return "CopyResource: the resources belong to different devices";
    }
    const D3D12_RESOURCE_DESC to = destination->GetDesc();
    const D3D12_RESOURCE_DESC from = source->GetDesc();
    if (to.Width != from.Width || to.Height != from.Height) return "CopyResource: the sizes differ";
    // The family is compared rather than the exact format, so a copy between two typed views of
    // one family is accepted.
    if (!IsSameFormatFamily(to.Format, from.Format)) return "CopyResource: the formats are of different families";
    return nullptr;
}

}  // namespace

CommandAllocator::CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type) : _device(device), _type(type) {}

HRESULT CommandAllocator::Reset() {
    // The two refusals cover the allocator's two kinds of use: a list still recording into it, and
    // recorded work a queue has not finished. Nothing is freed on success, because the commands
    // are kept in the lists themselves.
    if (_recording) {
        Reject("ID3D12CommandAllocator::Reset: a command list is recording into the allocator");
        return E_FAIL;
    }
    if (_workInFlight != 0) {
        Reject("ID3D12CommandAllocator::Reset: work recorded in the allocator has not finished on its queue");
        return E_FAIL;
    }
    return S_OK;
}

CommandList::CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator)
    : _device(device), _type(type), _allocator(allocator) {}

CommandList::~CommandList() {
    // A list dropped before Close would otherwise leave the allocator marked as recording, and
    // both its Reset and any new list on it would be refused.
    if (_recording) _allocator->EndRecording();
}

bool CommandList::CheckRecording(const char* call) {
    if (_recording) return true;
    Reject(std::string(call) + ": the command list is closed");
    return false;
}

HRESULT CommandList::Close() {
    if (!CheckRecording("Close")) return E_FAIL;
    // Recording ends even when the result is a failure. The allocator is free again, and the list
    // can be reset and reused after a bad recording.
    _recording = false;
    _allocator->EndRecording();
    // The platform reports at Close what went wrong while recording.
    return _recordedInvalidCall ? E_INVALIDARG : S_OK;
}

HRESULT CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState*) {
    if (_recording) {
        Reject("ID3D12GraphicsCommandList::Reset: the command list has not been closed");
        return E_FAIL;
    }
    auto* ownAllocator = dynamic_cast<CommandAllocator*>(allocator);
    if (ownAllocator == nullptr || ownAllocator->Type() != _type) {
        Reject("ID3D12GraphicsCommandList::Reset: needs an allocator of the list's type");
        return E_INVALIDARG;
    }
    // This claims the allocator, so it comes after the other checks. Nothing below can refuse the
    // call, so a claim is not left behind by a failed Reset. A refused Reset leaves the list
    // closed with its earlier commands.
    if (!ownAllocator->BeginRecording()) {
        Reject("ID3D12GraphicsCommandList::Reset: another command list is recording into the allocator");
        return E_INVALIDARG;
    }
    _allocator = ownAllocator;
    _commands.clear();
    _recording = true;
    // A new recording starts without the previous one's error, which would otherwise make the next
    // Close fail.
    _recordedInvalidCall = false;
    return S_OK;
}

void CommandList::CopyResource(ID3D12Resource* destination, ID3D12Resource* source) {
    if (!CheckRecording("CopyResource")) return;
    auto* to = dynamic_cast<Resource*>(destination);
    auto* from = dynamic_cast<Resource*>(source);
    if (const char* fault = CopyFault(to, from)) {
        Reject(fault);
        // The method returns nothing, so the error is kept until Close reports it. The faulty copy
        // is not added to the commands.
        _recordedInvalidCall = true;
        return;
    }
    // No pixels move here; the copy is only noted for later execution.
    _commands.push_back(CopyCommand{to, from});
}

// The stand-in keeps no resource states, so barriers have nothing to do.
void CommandList::ResourceBarrier(UINT barrierCount, const D3D12_RESOURCE_BARRIER* barriers) {
    if (!CheckRecording("ResourceBarrier")) return;
    // A count of zero with a null array is accepted and does nothing.
    if (barrierCount > 0 && barriers == nullptr) {
        Reject("ResourceBarrier: no barriers for a non-zero count");
        _recordedInvalidCall = true;
    }
}

}  // namespace standin::d3d12
