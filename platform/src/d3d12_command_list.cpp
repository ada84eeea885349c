// Command allocators and graphics command lists: recording, with the debug
// layer's checks of the calls the stand-in carries out.
#include "d3d12_objects.h"

namespace standin::d3d12 {
namespace {

// Why a whole-resource copy is invalid, or null when it is valid.
const char* CopyFault(Resource* destination, Resource* source) {
    // The callers pass the results of dynamic_cast, so null here means either a null argument or a
    // resource that is not of this implementation.
    if (destination == nullptr || source == nullptr) return "CopyResource: both resources are required";
    if (destination == source) return "CopyResource: source and destination are the same resource";
    if (destination->OwningDevice() != source->OwningDevice()) {
        return "CopyResource: the resources belong to different devices";
    }
    const D3D12_RESOURCE_DESC to = destination->GetDesc();
    const D3D12_RESOURCE_DESC from = source->GetDesc();
    if (to.Width != from.Width || to.Height != from.Height) return "CopyResource: the sizes differ";
    // Equal mip and slice counts make the subresources of both resources correspond one to one,
    // which a whole copy relies on.
    if (to.MipLevels != from.MipLevels || to.DepthOrArraySize != from.DepthOrArraySize ||
        to.SampleDesc.Count != from.SampleDesc.Count) {
        return "CopyResource: the mip levels, array sizes or sample counts differ";
    }
    if (!IsSameFormatFamily(to.Format, from.Format)) return "CopyResource: the formats are of different families";
    return nullptr;
}

// A subresource location of one of ours, or null.
Resource* SubresourceOf(const D3D12_TEXTURE_COPY_LOCATION* location) {
    // The type is tested before SubresourceIndex is read, because the index shares a union with
    // the placed footprint and means nothing for the other type.
    if (location == nullptr || location->Type != D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX) return nullptr;
    auto* resource = dynamic_cast<Resource*>(location->pResource);
    if (resource == nullptr || location->SubresourceIndex >= resource->SubresourceCount()) return nullptr;
    return resource;
}

// Why a region copy is invalid, or null; fills in the box it copies.
const char* RegionCopyFault(Resource* destination, UINT dstSubresource, UINT dstX, UINT dstY, UINT dstZ,
                            Resource* source, UINT srcSubresource, const D3D12_BOX* sourceBox, D3D12_BOX& box) {
    // SubresourceOf gives null for a bad location, so this test must come first. Past it, both
    // subresource indices are known to be in range for the Plane calls below.
    if (destination == nullptr || source == nullptr) {
        return "CopyTextureRegion: both locations name a subresource of a texture (footprints are not modelled)";
    }
    if (destination->OwningDevice() != source->OwningDevice()) {
        return "CopyTextureRegion: the resources belong to different devices";
    }
    if (!IsSameFormatFamily(destination->GetDesc().Format, source->GetDesc().Format)) {
        return "CopyTextureRegion: the formats are of different families";
    }
    const TextureStorage& from = source->Plane(srcSubresource);
    const TextureStorage& to = destination->Plane(dstSubresource);
    // A null source box stands for the whole source plane. The result goes back through the
    // reference parameter, so the recorded command carries explicit bounds.
    box = sourceBox != nullptr ? *sourceBox : D3D12_BOX{0, 0, 0, from.Width(), from.Height(), 1};
    if (destination->SampleCount() != source->SampleCount()) {
        return "CopyTextureRegion: the sample counts differ; a resolve changes them";
    }
    // Once the counts are known to be equal, testing the source alone covers both sides. Any box
    // is refused for multisampled planes, even one that spans the whole plane.
    if (source->SampleCount() > 1 && (sourceBox != nullptr || dstX != 0 || dstY != 0 ||
                                      from.Width() != to.Width() || from.Height() != to.Height())) {
        return "CopyTextureRegion: a multisampled subresource is copied whole, without a box";
    }
    // Testing left < right and top < bottom first also makes the width and height subtractions
    // below positive, so they cannot wrap around.
    if (box.left >= box.right || box.top >= box.bottom || box.front != 0 || box.back != 1 || box.right > from.Width() ||
        box.bottom > from.Height()) {
        return "CopyTextureRegion: the box is empty or outside the source subresource";
    }
    // The offset is compared with the extent before it is subtracted, so the unsigned difference
    // cannot wrap, as a sum of offset and width could. With a destination 256 wide and dstX 200,
    // 56 columns remain, so a box from 10 to 74, 64 wide, is refused.
    if (dstZ != 0 || dstX > to.Width() || box.right - box.left > to.Width() - dstX || dstY > to.Height() ||
        box.bottom - box.top > to.Height() - dstY) {
        return "CopyTextureRegion: the region lies outside the destination subresource";
    }
    // The same subresource is refused even when the two regions do not overlap. Copies between
    // different subresources of one resource pass.
    if (destination == source && dstSubresource == srcSubresource) {
        return "CopyTextureRegion: source and destination are the same subresource";
    }
    return nullptr;
}

// A resolve's format: typed, and of the family of both resources; a typed
// resource must be of that very format.
bool IsResolveFormat(DXGI_FORMAT format, DXGI_FORMAT a, DXGI_FORMAT b) {
    // A typeless resource takes any typed format of its family, while a typed one takes only its
    // own. Resolving as R8G8B8A8_UNORM thus fits an R8G8B8A8_TYPELESS resource but not an
    // R8G8B8A8_UNORM_SRGB one.
    const auto fits = [format](DXGI_FORMAT resource) {
        return IsTypeless(resource) ? TypelessFamily(format) == resource : resource == format;
    };
    return !IsTypeless(format) && fits(a) && fits(b);
}

// Gives the reason a resolve is invalid, or null. The order matters: the index check has to
// precede the size comparison, which passes the indices to Plane.
const char* ResolveFault(Resource* destination, UINT dstSubresource, Resource* source, UINT srcSubresource,
                         DXGI_FORMAT format) {
    if (destination == nullptr || source == nullptr) return "ResolveSubresource: both resources are required";
    if (destination->OwningDevice() != source->OwningDevice()) {
        return "ResolveSubresource: the resources belong to different devices";
    }
    if (dstSubresource >= destination->SubresourceCount() || srcSubresource >= source->SubresourceCount()) {
        return "ResolveSubresource: a subresource index lies beyond its resource";
    }
    // The source needs at least two samples and the destination exactly one, so a copy between
    // single-sample resources cannot pass as a resolve.
    if (source->SampleCount() < 2 || destination->SampleCount() != 1) {
        return "ResolveSubresource: a resolve goes from a multisampled resource into a single-sample one";
    }
    if (source->Plane(srcSubresource).Width() != destination->Plane(dstSubresource).Width() ||
        source->Plane(srcSubresource).Height() != destination->Plane(dstSubresource).Height()) {
        return "ResolveSubresource: the subresources' sizes differ";
    }
    if (!IsResolveFormat(format, source->GetDesc().Format, destination->GetDesc().Format)) {
        return "ResolveSubresource: the format is not a typed format that both resources take";
    }
    return nullptr;
}

}  // namespace

CommandAllocator::CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type) : _device(device), _type(type) {}

// Succeeds only when no list records into the allocator and no recorded work is outstanding. There
// is nothing to free here, since each command list keeps its commands in its own _commands.
HRESULT CommandAllocator::Reset() {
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

// Expects an allocator already claimed with BeginRecording, as Device::CreateCommandList does just
// before; the constructor makes no claim itself.
CommandList::CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator)
    : _device(device), _type(type), _allocator(allocator) {}

// A list destroyed before Close still holds its claim, and without this the allocator would refuse
// every later list and its own Reset.
CommandList::~CommandList() {
    if (_recording) _allocator->EndRecording();
}

// The recording calls return void, so a fault is reported at once through Reject and remembered
// for Close to return. The faulty command is not recorded, and the mark stays until a successful
// Reset.
void CommandList::RefuseRecorded(std::string reason) {
    Reject(std::move(reason));
    _recordedInvalidCall = true;
}

// A call on a closed list is rejected but not marked as a recording fault, so it does not change
// the result of any Close.
bool CommandList::CheckRecording(const char* call) {
    if (_recording) return true;
    Reject(std::string(call) + ": the command list is closed");
    return false;
}

// The list is closed and its allocator released even when recording went wrong; only the returned
// code differs. A second Close finds the list closed and gives E_FAIL.
HRESULT CommandList::Close() {
    if (!CheckRecording("Close")) return E_FAIL;
    _recording = false;
    _allocator->EndRecording();
    // The platform reports at Close what went wrong while recording.
    return _recordedInvalidCall ? E_INVALIDARG : S_OK;
}

// Starts a new recording, with the same allocator or another of the same type. Every check comes
// before the first change to a member, so a refused Reset leaves the list as it was. The pipeline
// state is ignored.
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
    // BeginRecording claims the allocator, so it runs last among the checks; a refusal after it
    // would leave the allocator claimed by no list.
    if (!ownAllocator->BeginRecording()) {
        Reject("ID3D12GraphicsCommandList::Reset: another command list is recording into the allocator");
        return E_INVALIDARG;
    }
    _allocator = ownAllocator;
    _commands.clear();
    _recording = true;
    _recordedInvalidCall = false;
    return S_OK;
}

void CommandList::CopyResource(ID3D12Resource* destination, ID3D12Resource* source) {
    if (!CheckRecording("CopyResource")) return;
    auto* to = dynamic_cast<Resource*>(destination);
    auto* from = dynamic_cast<Resource*>(source);
    if (const char* fault = CopyFault(to, from)) return RefuseRecorded(fault);
    // The command names no subresources or box, and whole keeps its default value;
    // CopyTextureRegion is the one that sets it to false.
    CopyCommand copy;
    copy.destination = to;
    copy.source = from;
    _commands.push_back(std::move(copy));
}

void CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* destination, UINT dstX, UINT dstY, UINT dstZ,
                                    const D3D12_TEXTURE_COPY_LOCATION* source, const D3D12_BOX* sourceBox) {
    if (!CheckRecording("CopyTextureRegion")) return;
    Resource* to = SubresourceOf(destination);
    Resource* from = SubresourceOf(source);
    // The index is read only for a location that SubresourceOf accepted, since the location
    // pointer itself may be null. The substitute 0 is never used, because RegionCopyFault refuses
    // null resources first.
    const UINT dstSubresource = to != nullptr ? destination->SubresourceIndex : 0;
    const UINT srcSubresource = from != nullptr ? source->SubresourceIndex : 0;
    D3D12_BOX box{};
    if (const char* fault =
            RegionCopyFault(to, dstSubresource, dstX, dstY, dstZ, from, srcSubresource, sourceBox, box)) {
        return RefuseRecorded(fault);
    }
    CopyCommand copy;
    copy.destination = to;
    copy.source = from;
    copy.whole = false;
    copy.dstSubresource = dstSubresource;
    copy.dstX = dstX;
    copy.dstY = dstY;
    copy.srcSubresource = srcSubresource;
    // This is the box RegionCopyFault filled in, not the caller's pointer, which may be null and
    // need not outlive the call. dstZ is not stored, as only 0 passes the check.
    copy.box = box;
    _commands.push_back(std::move(copy));
}

void CommandList::ResolveSubresource(ID3D12Resource* destination, UINT dstSubresource, ID3D12Resource* source,
                                     UINT srcSubresource, DXGI_FORMAT format) {
    if (!CheckRecording("ResolveSubresource")) return;
    auto* to = dynamic_cast<Resource*>(destination);
    auto* from = dynamic_cast<Resource*>(source);
    if (const char* fault = ResolveFault(to, dstSubresource, from, srcSubresource, format)) {
        return RefuseRecorded(fault);
    }
    // The format is stored with the command because typeless resources do not say by themselves
    // how their samples are to be read.
    _commands.push_back(ResolveCommand{to, dstSubresource, from, srcSubresource, format});
}

// Transitions are checked against the subresources' states when the queue
// carries them out; here, what the call alone shows.
void CommandList::ResourceBarrier(UINT barrierCount, const D3D12_RESOURCE_BARRIER* barriers) {
    if (!CheckRecording("ResourceBarrier")) return;
    // A null array is accepted with a count of zero; the loop then records nothing.
    if (barrierCount > 0 && barriers == nullptr) return RefuseRecorded("ResourceBarrier: no barriers for a non-zero count");
    // Barriers are checked and recorded one by one. If the third of four is faulty, the first two
    // stay in _commands and the fourth is never looked at, but Close reports the failure.
    for (UINT i = 0; i < barrierCount; ++i) {
        const D3D12_RESOURCE_BARRIER& barrier = barriers[i];
        // Requiring no flags also rules out split barriers, whose begin and end halves arrive as
        // separate calls.
        if (barrier.Type != D3D12_RESOURCE_BARRIER_TYPE_TRANSITION || barrier.Flags != D3D12_RESOURCE_BARRIER_FLAG_NONE) {
            return RefuseRecorded("ResourceBarrier: only whole transition barriers are modelled");
        }
        const D3D12_RESOURCE_TRANSITION_BARRIER& transition = barrier.Transition;
        auto* resource = dynamic_cast<Resource*>(transition.pResource);
        if (resource == nullptr) return RefuseRecorded("ResourceBarrier: a transition names no resource");
        // The value for all subresources is the largest UINT and would fail the range test, so it
        // is let through first and recorded unchanged.
        if (transition.Subresource != D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES &&
            transition.Subresource >= resource->SubresourceCount()) {
            return RefuseRecorded("ResourceBarrier: the subresource index lies beyond the resource");
        }
        if (transition.StateBefore == transition.StateAfter) {
            return RefuseRecorded("ResourceBarrier: the states before and after are the same");
        }
        _commands.push_back(BarrierCommand{resource, transition.Subresource, transition.StateBefore,
                                           transition.StateAfter});
    }
}

}  // namespace standin::d3d12
