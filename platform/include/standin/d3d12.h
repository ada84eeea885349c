// Stand-in for the Direct3D 12 declarations the layer, its tools and its
// tests use. Written from Direct3D's public documentation; enumeration values
// are the platform's.
#pragma once

#include "standin/com.h"
#include "standin/d3dcommon.h"
#include "standin/dxgi.h"

// Declares the part of Direct3D 12 that records copies, resolves and barriers, submits them and
// tracks their completion. A device made by D3D12CreateDevice creates the queues, allocators,
// lists, resources and fences; the structs and flag enums here are the arguments of those calls.
// Work is recorded into a list, closed, passed to a queue and followed by a queue signal, whose
// fence value tells when the allocator and resources can be reused. Resource states tie the steps
// together: a barrier must name the state a subresource is really in before a copy or resolve
// relies on the new one.
#define D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION 16384
// Goes in a transition barrier's Subresource field to move the whole resource at once; as the
// largest UINT it cannot collide with a real index.
#define D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES 0xffffffff

enum D3D12_COMMAND_LIST_TYPE : UINT {
    D3D12_COMMAND_LIST_TYPE_DIRECT = 0,
    D3D12_COMMAND_LIST_TYPE_BUNDLE = 1,
    D3D12_COMMAND_LIST_TYPE_COMPUTE = 2,
    D3D12_COMMAND_LIST_TYPE_COPY = 3,
};

enum D3D12_COMMAND_QUEUE_FLAGS : UINT {
    D3D12_COMMAND_QUEUE_FLAG_NONE = 0,
    D3D12_COMMAND_QUEUE_FLAG_DISABLE_GPU_TIMEOUT = 0x1,
};
// Without these operators, OR-ing two flags gives a plain integer, which C++ does not convert back
// to the enum type that the descriptors and calls take.
DEFINE_ENUM_FLAG_OPERATORS(D3D12_COMMAND_QUEUE_FLAGS)

enum D3D12_COMMAND_QUEUE_PRIORITY : INT {
    D3D12_COMMAND_QUEUE_PRIORITY_NORMAL = 0,
    D3D12_COMMAND_QUEUE_PRIORITY_HIGH = 100,
};

struct D3D12_COMMAND_QUEUE_DESC {
    D3D12_COMMAND_LIST_TYPE Type;
    // An INT rather than the priority enum, so the enumerators convert to it implicitly.
    INT Priority;
    D3D12_COMMAND_QUEUE_FLAGS Flags;
    UINT NodeMask;
};

enum D3D12_HEAP_TYPE : UINT {
    // The values start at 1, so a zero-initialised D3D12_HEAP_PROPERTIES names no valid heap type
    // and Type must be set explicitly.
    D3D12_HEAP_TYPE_DEFAULT = 1,
    D3D12_HEAP_TYPE_UPLOAD = 2,
    D3D12_HEAP_TYPE_READBACK = 3,
    D3D12_HEAP_TYPE_CUSTOM = 4,
};

enum D3D12_CPU_PAGE_PROPERTY : UINT {
    D3D12_CPU_PAGE_PROPERTY_UNKNOWN = 0,
    D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE = 1,
    D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE = 2,
    D3D12_CPU_PAGE_PROPERTY_WRITE_BACK = 3,
};

enum D3D12_MEMORY_POOL : UINT {
    D3D12_MEMORY_POOL_UNKNOWN = 0,
    D3D12_MEMORY_POOL_L0 = 1,
    D3D12_MEMORY_POOL_L1 = 2,
};

struct D3D12_HEAP_PROPERTIES {
    D3D12_HEAP_TYPE Type;
    // This and the memory pool stay UNKNOWN for the default, upload and readback types; only a
    // CUSTOM heap spells them out.
    D3D12_CPU_PAGE_PROPERTY CPUPageProperty;
    D3D12_MEMORY_POOL MemoryPoolPreference;
    UINT CreationNodeMask;
    UINT VisibleNodeMask;
};

enum D3D12_HEAP_FLAGS : UINT {
    D3D12_HEAP_FLAG_NONE = 0,
    D3D12_HEAP_FLAG_SHARED = 0x1,
    D3D12_HEAP_FLAG_DENY_BUFFERS = 0x4,
    D3D12_HEAP_FLAG_ALLOW_DISPLAY = 0x8,
    D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER = 0x20,
    D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES = 0x40,
    D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES = 0x80,
};
DEFINE_ENUM_FLAG_OPERATORS(D3D12_HEAP_FLAGS)

enum D3D12_RESOURCE_DIMENSION : UINT {
    D3D12_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D12_RESOURCE_DIMENSION_BUFFER = 1,
    D3D12_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D12_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D12_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

enum D3D12_TEXTURE_LAYOUT : UINT {
    D3D12_TEXTURE_LAYOUT_UNKNOWN = 0,
    D3D12_TEXTURE_LAYOUT_ROW_MAJOR = 1,
    D3D12_TEXTURE_LAYOUT_64KB_UNDEFINED_SWIZZLE = 2,
    D3D12_TEXTURE_LAYOUT_64KB_STANDARD_SWIZZLE = 3,
};

enum D3D12_RESOURCE_FLAGS : UINT {
    D3D12_RESOURCE_FLAG_NONE = 0,
    D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET = 0x1,
    D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL = 0x2,
    D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4,
    D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE = 0x8,
    D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER = 0x10,
    D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS = 0x20,
};
DEFINE_ENUM_FLAG_OPERATORS(D3D12_RESOURCE_FLAGS)

struct D3D12_RESOURCE_DESC {
    D3D12_RESOURCE_DIMENSION Dimension;
    UINT64 Alignment;
    UINT64 Width;
    UINT Height;
    // Depth for a 3D texture, array size for other textures. Together with MipLevels it fixes the
    // subresource numbering, mip + slice * MipLevels for single-plane formats: with 3 mip levels,
    // mip 1 of slice 2 is subresource 1 + 2 * 3 = 7.
    UINT16 DepthOrArraySize;
    UINT16 MipLevels;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D12_TEXTURE_LAYOUT Layout;
    D3D12_RESOURCE_FLAGS Flags;
};

enum D3D12_RESOURCE_STATES : UINT {
    D3D12_RESOURCE_STATE_COMMON = 0,
    D3D12_RESOURCE_STATE_RENDER_TARGET = 0x4,
    D3D12_RESOURCE_STATE_DEPTH_WRITE = 0x10,
    D3D12_RESOURCE_STATE_DEPTH_READ = 0x20,
    D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE = 0x40,
    D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE = 0x80,
    D3D12_RESOURCE_STATE_COPY_DEST = 0x400,
    D3D12_RESOURCE_STATE_COPY_SOURCE = 0x800,
    D3D12_RESOURCE_STATE_RESOLVE_DEST = 0x1000,
    D3D12_RESOURCE_STATE_RESOLVE_SOURCE = 0x2000,
    // Same value as COMMON, so the two cannot be told apart at run time and cannot both be case
    // labels in one switch.
    D3D12_RESOURCE_STATE_PRESENT = 0,
};
DEFINE_ENUM_FLAG_OPERATORS(D3D12_RESOURCE_STATES)

struct D3D12_DEPTH_STENCIL_VALUE {
    FLOAT Depth;
    UINT8 Stencil;
};

struct D3D12_CLEAR_VALUE {
    DXGI_FORMAT Format;
    // Format decides which member counts: DepthStencil for depth formats, Color otherwise. They
    // share storage, so writing Depth overwrites Color[0].
    union {
        FLOAT Color[4];
        D3D12_DEPTH_STENCIL_VALUE DepthStencil;
    };
};

enum D3D12_FENCE_FLAGS : UINT {
    D3D12_FENCE_FLAG_NONE = 0,
    D3D12_FENCE_FLAG_SHARED = 0x1,
    D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER = 0x2,
    D3D12_FENCE_FLAG_NON_MONITORED = 0x4,
};
DEFINE_ENUM_FLAG_OPERATORS(D3D12_FENCE_FLAGS)

enum D3D12_RESOURCE_BARRIER_TYPE : UINT {
    D3D12_RESOURCE_BARRIER_TYPE_TRANSITION = 0,
    D3D12_RESOURCE_BARRIER_TYPE_ALIASING = 1,
    D3D12_RESOURCE_BARRIER_TYPE_UAV = 2,
};

enum D3D12_RESOURCE_BARRIER_FLAGS : UINT {
    D3D12_RESOURCE_BARRIER_FLAG_NONE = 0,
    // BEGIN_ONLY and END_ONLY split one transition into two barriers, which must name the same
    // subresource and the same before and after states.
    D3D12_RESOURCE_BARRIER_FLAG_BEGIN_ONLY = 0x1,
    D3D12_RESOURCE_BARRIER_FLAG_END_ONLY = 0x2,
};
DEFINE_ENUM_FLAG_OPERATORS(D3D12_RESOURCE_BARRIER_FLAGS)

struct ID3D12Resource;

struct D3D12_RESOURCE_TRANSITION_BARRIER {
    ID3D12Resource* pResource;
    UINT Subresource;
    // Must match the state that earlier work leaves the subresource in when the queue reaches this
    // barrier, not when it is recorded; a mismatch counts as a rejected call.
    D3D12_RESOURCE_STATES StateBefore;
    D3D12_RESOURCE_STATES StateAfter;
};

struct D3D12_RESOURCE_ALIASING_BARRIER {
    ID3D12Resource* pResourceBefore;
    ID3D12Resource* pResourceAfter;
};

struct D3D12_RESOURCE_UAV_BARRIER {
    ID3D12Resource* pResource;
};

struct D3D12_RESOURCE_BARRIER {
    D3D12_RESOURCE_BARRIER_TYPE Type;
    D3D12_RESOURCE_BARRIER_FLAGS Flags;
    // Type selects the valid member. The members overlap, so set Type and fill only the member
    // that belongs to it.
    union {
        D3D12_RESOURCE_TRANSITION_BARRIER Transition;
        D3D12_RESOURCE_ALIASING_BARRIER Aliasing;
        D3D12_RESOURCE_UAV_BARRIER UAV;
    };
};

// Right, bottom and back are exclusive: left 2 and right 6 cover the four columns 2 to 5. All
// three near edges come before the far ones, which matters for positional initialisation.
struct D3D12_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
};

enum D3D12_TEXTURE_COPY_TYPE : UINT {
    D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX = 0,
    D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT = 1,
};

struct D3D12_SUBRESOURCE_FOOTPRINT {
    DXGI_FORMAT Format;
    UINT Width;
    UINT Height;
    UINT Depth;
    // Bytes from one row to the next in the buffer. Direct3D 12 wants a multiple of 256, so 100
    // pixels of 4 bytes take 400 bytes but need a pitch of 512.
    UINT RowPitch;
};

struct D3D12_PLACED_SUBRESOURCE_FOOTPRINT {
    UINT64 Offset;
    D3D12_SUBRESOURCE_FOOTPRINT Footprint;
};

struct D3D12_TEXTURE_COPY_LOCATION {
    ID3D12Resource* pResource;
    D3D12_TEXTURE_COPY_TYPE Type;
    // Type selects the member: a placed footprint describes texels laid out in a buffer, a
    // subresource index picks part of a texture.
    union {
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT PlacedFootprint;
        UINT SubresourceIndex;
    };
};

// The interfaces declare only the methods used here, so their vtable layout is this header's own.
// Callers and implementers must be built against the same declarations, and adding or reordering a
// virtual method means rebuilding both.
struct ID3D12Object : IUnknown {
    STANDIN_INTERFACE_ID(0xccaef328, 0x87f0, 0x4c95, 0xae, 0x7a, 0xe3, 0xef, 0xda, 0x2f, 0x49, 0x98)
};

struct ID3D12DeviceChild : ID3D12Object {
    STANDIN_INTERFACE_ID(0x8a4ed2b9, 0xffd1, 0x424c, 0x97, 0x50, 0x91, 0x3c, 0xfc, 0x74, 0x4b, 0xb8)
};

struct ID3D12Pageable : ID3D12DeviceChild {
    STANDIN_INTERFACE_ID(0x36bc1e35, 0x013a, 0x4085, 0xa9, 0x78, 0x3b, 0x8f, 0xe1, 0xd9, 0x50, 0x79)
};

struct ID3D12Resource : ID3D12Pageable {
    STANDIN_INTERFACE_ID(0x3d6e20b0, 0x9667, 0x4afd, 0x81, 0x77, 0x08, 0x72, 0xe4, 0xcb, 0xf8, 0xb6)
    virtual D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() = 0;
};

struct ID3D12Fence : ID3D12Pageable {
    STANDIN_INTERFACE_ID(0xca5410f7, 0xe1c3, 0x4340, 0x9d, 0xeb, 0x28, 0x08, 0xdf, 0xb2, 0x98, 0xe2)
    virtual UINT64 STDMETHODCALLTYPE GetCompletedValue() = 0;
    // With a null event the call itself blocks until the fence reaches the value, instead of
    // returning and signalling the event later.
    virtual HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) = 0;
    // Sets the value from the CPU at once, without waiting for queued work; use the queue's Signal
    // to mark the end of submitted work.
    virtual HRESULT STDMETHODCALLTYPE Signal(UINT64 value) = 0;
};

struct ID3D12PipelineState : ID3D12Pageable {
    STANDIN_INTERFACE_ID(0x902a5512, 0x9289, 0x4421, 0xa2, 0x46, 0x29, 0x16, 0xa9, 0x2d, 0xe1, 0xa6)
};

// Holds the memory behind recorded commands, so it can be reset only after the queue has finished
// the lists recorded from it. A reset while that work is in flight is counted as rejected.
struct ID3D12CommandAllocator : ID3D12Pageable {
    STANDIN_INTERFACE_ID(0x3ecc436d, 0x47e8, 0x4d5a, 0x9a, 0xbe, 0xcf, 0x61, 0x13, 0x54, 0x15, 0x88)
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

struct ID3D12CommandList : ID3D12DeviceChild {
    STANDIN_INTERFACE_ID(0xbf36ecf7, 0x2d86, 0x43ae, 0x87, 0xaf, 0x78, 0x94, 0x81, 0x71, 0xa2, 0x20)
    virtual D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() = 0;
};

struct ID3D12GraphicsCommandList : ID3D12CommandList {
    STANDIN_INTERFACE_ID(0x8f1bcb56, 0x71a0, 0x42f6, 0x9e, 0xcb, 0x99, 0x51, 0xee, 0x71, 0x57, 0xc4)
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Reopens a closed list for recording. The list may be reset once submitted, but the allocator
    // passed in must not still back work in flight. The initial state may be null.
    virtual HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) = 0;
    // Destination comes first. Like the other recording calls it does nothing to memory yet:
    // resource states are checked when the queue carries the copy out, and a copy in a wrong state
    // then writes nothing.
    virtual void STDMETHODCALLTYPE CopyResource(ID3D12Resource* destination, ID3D12Resource* source) = 0;
    // A null box copies the whole source subresource; the dst coordinates place the region's near
    // corner in the destination.
    virtual void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* destination, UINT dstX,
                                                     UINT dstY, UINT dstZ,
                                                     const D3D12_TEXTURE_COPY_LOCATION* source,
                                                     const D3D12_BOX* sourceBox) = 0;
    virtual void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* destination, UINT dstSubresource,
                                                      ID3D12Resource* source, UINT srcSubresource,
                                                      DXGI_FORMAT format) = 0;
    virtual void STDMETHODCALLTYPE ResourceBarrier(UINT barrierCount, const D3D12_RESOURCE_BARRIER* barriers) = 0;
};

struct ID3D12CommandQueue : ID3D12Pageable {
    STANDIN_INTERFACE_ID(0x8295d721, 0xb3f7, 0x48d3, 0xbb, 0xa4, 0xd3, 0x4f, 0x48, 0x22, 0xbf, 0x69)
    virtual void STDMETHODCALLTYPE ExecuteCommandLists(UINT commandListCount,
                                                       ID3D12CommandList* const* commandLists) = 0;
    // Takes its place in queue order, so the fence reaches the value only after the work submitted
    // earlier is done. While the queue is held, the fence stays below it.
    virtual HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) = 0;
};

struct ID3D12Device : ID3D12Object {
    STANDIN_INTERFACE_ID(0xbea4da20, 0x49ed, 0x40dd, 0xbb, 0xfb, 0x71, 0x70, 0x54, 0x9e, 0xa0, 0x2c)
    virtual HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                                         void** commandQueue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                             void** commandAllocator) = 0;
    // The new list is already open for recording, so it needs Close before its first submission or
    // Reset. Its type must match the allocator's.
    virtual HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                                        ID3D12CommandAllocator* commandAllocator,
                                                        ID3D12PipelineState* initialState, REFIID riid,
                                                        void** commandList) = 0;
    // The initial state is what the first barrier must name as StateBefore. A resource meant for
    // CreateSharedHandle needs the SHARED heap flag; the clear value is null for buffers.
    virtual HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties,
                                                              D3D12_HEAP_FLAGS heapFlags,
                                                              const D3D12_RESOURCE_DESC* desc,
                                                              D3D12_RESOURCE_STATES initialResourceState,
                                                              const D3D12_CLEAR_VALUE* optimizedClearValue,
                                                              REFIID riidResource, void** resource) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid,
                                                  void** fence) = 0;
    // Taking the common base lets one call share both resources and fences. The caller owns the
    // returned handle and must close it, or it stays in the open-handle count.
    virtual HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild* object,
                                                         const SECURITY_ATTRIBUTES* attributes, DWORD access,
                                                         LPCWSTR name, HANDLE* handle) = 0;
    // Identifies the adapter, so that a device of another API can be matched to the same one
    // before resources are shared.
    virtual LUID STDMETHODCALLTYPE GetAdapterLuid() = 0;
};

extern "C" {
// A null adapter selects the first one listed by the DXGI factory. C linkage keeps the exported
// name unmangled, so it can also be looked up by name.
STANDIN_API HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimumFeatureLevel, REFIID riid,
                                             void** device);
}
