// Stand-in for the Direct3D 11 and 11.1 declarations the layer, its tools
// and its tests use. Written from Direct3D's public documentation.
#pragma once

#include "standin/com.h"
#include "standin/d3dcommon.h"
#include "standin/dxgi.h"

#define D3D11_SDK_VERSION 7
// As an AlignedByteOffset, packs the element straight after the previous one in its slot: after a
// three-float element at 0, the next starts at 12.
#define D3D11_APPEND_ALIGNED_ELEMENT 0xffffffff
// The largest finite float; as a sampler's MaxLOD it leaves the smallest mips reachable.
#define D3D11_FLOAT32_MAX 3.402823466e+38f
// Matches the length of RenderTarget in D3D11_BLEND_DESC; the two have to stay equal.
#define D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT 8
// A count, not the last slot: valid constant buffer slots run from 0 to 13.
#define D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT 14
#define D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT 128
#define D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT 16
#define D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT 32
#define D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE 16
// One bit per sample, all set, so OMSetBlendState masks no sample out.
#define D3D11_DEFAULT_SAMPLE_MASK 0xffffffff

// Bits to be combined in the flags argument of D3D11CreateDevice; GetCreationFlags reports them
// back.
enum D3D11_CREATE_DEVICE_FLAG : UINT {
    D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1,
    D3D11_CREATE_DEVICE_DEBUG = 0x2,
    D3D11_CREATE_DEVICE_SWITCH_TO_REF = 0x4,
    D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS = 0x8,
    D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
};

// Exclusive choices, not bits. Immutable contents must be given at creation, dynamic ones are
// rewritten by the CPU through Map, and staging resources can be read back but not bound to the
// pipeline.
enum D3D11_USAGE : UINT {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};

// Bits that combine: a texture both drawn to and sampled needs 0x20 | 0x8 = 0x28. A view can be
// created only for a use named here.
enum D3D11_BIND_FLAG : UINT {
    D3D11_BIND_VERTEX_BUFFER = 0x1,
    D3D11_BIND_INDEX_BUFFER = 0x2,
    D3D11_BIND_CONSTANT_BUFFER = 0x4,
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_STREAM_OUTPUT = 0x10,
    D3D11_BIND_RENDER_TARGET = 0x20,
    D3D11_BIND_DEPTH_STENCIL = 0x40,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
};

// Has to agree with the usage: dynamic resources take write access, staging ones take read, write
// or both, and default ones normally take 0.
enum D3D11_CPU_ACCESS_FLAG : UINT {
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000,
};

// SHARED_NTHANDLE selects the kind of handle and goes together with a sharing bit, for example
// 0x100 | 0x800 = 0x900. Such a handle is opened with OpenSharedResource1, not OpenSharedResource.
enum D3D11_RESOURCE_MISC_FLAG : UINT {
    D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1,
    D3D11_RESOURCE_MISC_SHARED = 0x2,
    D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4,
    D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
    D3D11_RESOURCE_MISC_SHARED_NTHANDLE = 0x800,
};

// Bits of the mask CheckFormatSupport writes, to be tested one by one: 0x4020 means the format
// works for 2D textures and render targets but does not promise blending.
enum D3D11_FORMAT_SUPPORT : UINT {
    D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
    D3D11_FORMAT_SUPPORT_SHADER_LOAD = 0x100,
    D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200,
    D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
    D3D11_FORMAT_SUPPORT_BLENDABLE = 0x8000,
    D3D11_FORMAT_SUPPORT_CPU_LOCKABLE = 0x20000,
    D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT = 0x100000,
};

// What GetType reports, so code holding a plain ID3D11Resource can tell which interface to query
// for.
enum D3D11_RESOURCE_DIMENSION : UINT {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

// WRITE_DISCARD hands back fresh memory whose old contents are lost, so everything needed must be
// rewritten. WRITE_NO_OVERWRITE keeps the contents, and the caller promises not to touch parts the
// GPU may still read.
enum D3D11_MAP : UINT {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

// Makes Map return DXGI_ERROR_WAS_STILL_DRAWING instead of blocking while the GPU still uses the
// resource.
enum D3D11_MAP_FLAG : UINT {
    D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000,
};

// Per-vertex elements need an InstanceDataStepRate of 0; per-instance ones advance after that many
// instances.
enum D3D11_INPUT_CLASSIFICATION : UINT {
    D3D11_INPUT_PER_VERTEX_DATA = 0,
    D3D11_INPUT_PER_INSTANCE_DATA = 1,
};

// The values are built from bits: 0x1 makes mip selection linear, 0x4 magnification and 0x10
// minification. All three give 0x15, and the anisotropic filter adds 0x40 to them for 0x55.
enum D3D11_FILTER : UINT {
    D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
    D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1,
    D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x4,
    D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x5,
    D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
    D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
    D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
    D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
    D3D11_FILTER_ANISOTROPIC = 0x55,
};

// Starts at 1, so a zeroed D3D11_SAMPLER_DESC holds no valid mode and all three axes must be set.
enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
    D3D11_TEXTURE_ADDRESS_WRAP = 1,
    D3D11_TEXTURE_ADDRESS_MIRROR = 2,
    D3D11_TEXTURE_ADDRESS_CLAMP = 3,
    D3D11_TEXTURE_ADDRESS_BORDER = 4,
    D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

// Value minus one is a set of bits: 1 for less, 2 for equal, 4 for greater. LESS_EQUAL is 4, and 4
// - 1 = 3 = 1 | 2.
enum D3D11_COMPARISON_FUNC : UINT {
    D3D11_COMPARISON_NEVER = 1,
    D3D11_COMPARISON_LESS = 2,
    D3D11_COMPARISON_EQUAL = 3,
    D3D11_COMPARISON_LESS_EQUAL = 4,
    D3D11_COMPARISON_GREATER = 5,
    D3D11_COMPARISON_NOT_EQUAL = 6,
    D3D11_COMPARISON_GREATER_EQUAL = 7,
    D3D11_COMPARISON_ALWAYS = 8,
};

// Numbering starts at 1 and jumps from 11 to 14, so the values cannot index a dense table. The
// colour factors are not valid in the alpha half of a blend description, and the SRC1 ones read
// the pixel shader's second output.
enum D3D11_BLEND : UINT {
    D3D11_BLEND_ZERO = 1,
    D3D11_BLEND_ONE = 2,
    D3D11_BLEND_SRC_COLOR = 3,
    D3D11_BLEND_INV_SRC_COLOR = 4,
    D3D11_BLEND_SRC_ALPHA = 5,
    D3D11_BLEND_INV_SRC_ALPHA = 6,
    D3D11_BLEND_DEST_ALPHA = 7,
    D3D11_BLEND_INV_DEST_ALPHA = 8,
    D3D11_BLEND_DEST_COLOR = 9,
    D3D11_BLEND_INV_DEST_COLOR = 10,
    D3D11_BLEND_SRC_ALPHA_SAT = 11,
    D3D11_BLEND_BLEND_FACTOR = 14,
    D3D11_BLEND_INV_BLEND_FACTOR = 15,
    D3D11_BLEND_SRC1_COLOR = 16,
    D3D11_BLEND_INV_SRC1_COLOR = 17,
    D3D11_BLEND_SRC1_ALPHA = 18,
    D3D11_BLEND_INV_SRC1_ALPHA = 19,
};

// SUBTRACT takes destination from source and REV_SUBTRACT source from destination. MIN and MAX
// ignore the blend factors.
enum D3D11_BLEND_OP : UINT {
    D3D11_BLEND_OP_ADD = 1,
    D3D11_BLEND_OP_SUBTRACT = 2,
    D3D11_BLEND_OP_REV_SUBTRACT = 3,
    D3D11_BLEND_OP_MIN = 4,
    D3D11_BLEND_OP_MAX = 5,
};

// Bits for RenderTargetWriteMask: 1 | 2 | 4 = 7 writes colour and leaves the target's alpha alone.
// A mask of 0 writes nothing.
enum D3D11_COLOR_WRITE_ENABLE : UINT {
    D3D11_COLOR_WRITE_ENABLE_RED = 1,
    D3D11_COLOR_WRITE_ENABLE_GREEN = 2,
    D3D11_COLOR_WRITE_ENABLE_BLUE = 4,
    D3D11_COLOR_WRITE_ENABLE_ALPHA = 8,
    D3D11_COLOR_WRITE_ENABLE_ALL = 15,
};

// Names the union member of D3D11_RENDER_TARGET_VIEW_DESC that is in use; only the four 2D kinds
// have a member there.
enum D3D11_RTV_DIMENSION : UINT {
    D3D11_RTV_DIMENSION_UNKNOWN = 0,
    D3D11_RTV_DIMENSION_BUFFER = 1,
    D3D11_RTV_DIMENSION_TEXTURE1D = 2,
    D3D11_RTV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D11_RTV_DIMENSION_TEXTURE2D = 4,
    D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};

using D3D11_SRV_DIMENSION = D3D_SRV_DIMENSION;
using D3D11_PRIMITIVE_TOPOLOGY = D3D_PRIMITIVE_TOPOLOGY;
using D3D11_RECT = RECT;

// A constant buffer's ByteWidth must be a multiple of 16, so 20 bytes of data need a 32-byte
// buffer. StructureByteStride matters only for structured buffers.
struct D3D11_BUFFER_DESC {
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};

// MipLevels of 0 asks for the full chain: 256 by 256 gives 9 levels, down to 1 by 1. A
// multisampled texture has a single level. GetDesc reports the real count, which is the one to
// pass to D3D11CalcSubresource.
struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

// Initial contents of one subresource; a texture with several takes an array in
// D3D11CalcSubresource order. SysMemPitch is the bytes from one row to the next, so 100 tightly
// packed four-byte texels give 400. Buffers ignore both pitches.
struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

// RowPitch may be larger than the row's own bytes, so copy row by row and step by it: with a pitch
// of 512, row 3 starts at byte 1536 even when only 400 bytes of each row are texels.
struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
};

// Right, bottom and back are exclusive: left 10 and right 14 cover 4 texels. For a 2D texture
// front is 0 and back is 1; with back left at 0 the box is empty and nothing is copied.
struct D3D11_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
};

// In pixels of the render target, with the origin at the top left. The depth limits lie within 0
// to 1, and a zeroed MaxDepth flattens all depth to 0.
struct D3D11_VIEWPORT {
    FLOAT TopLeftX;
    FLOAT TopLeftY;
    FLOAT Width;
    FLOAT Height;
    FLOAT MinDepth;
    FLOAT MaxDepth;
};

// The name goes without its number: TEXCOORD1 is the name TEXCOORD with SemanticIndex 1. Name and
// index must match the vertex shader's input.
struct D3D11_INPUT_ELEMENT_DESC {
    LPCSTR SemanticName;
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    UINT InputSlot;
    UINT AlignedByteOffset;
    D3D11_INPUT_CLASSIFICATION InputSlotClass;
    UINT InstanceDataStepRate;
};

// Some fields count only in some modes: BorderColor with BORDER addressing, MaxAnisotropy with the
// anisotropic filter. MaxLOD left at 0 pins sampling to the most detailed mip.
struct D3D11_SAMPLER_DESC {
    D3D11_FILTER Filter;
    D3D11_TEXTURE_ADDRESS_MODE AddressU;
    D3D11_TEXTURE_ADDRESS_MODE AddressV;
    D3D11_TEXTURE_ADDRESS_MODE AddressW;
    FLOAT MipLODBias;
    UINT MaxAnisotropy;
    D3D11_COMPARISON_FUNC ComparisonFunc;
    FLOAT BorderColor[4];
    FLOAT MinLOD;
    FLOAT MaxLOD;
};

// Result = source * SrcBlend, BlendOp, destination * DestBlend, with alpha computed apart. With
// SRC_ALPHA, INV_SRC_ALPHA and ADD, a source of 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
// A source already multiplied by its alpha needs ONE as SrcBlend, or alpha is applied twice.
struct D3D11_RENDER_TARGET_BLEND_DESC {
    BOOL BlendEnable;
    D3D11_BLEND SrcBlend;
    D3D11_BLEND DestBlend;
    D3D11_BLEND_OP BlendOp;
    D3D11_BLEND SrcBlendAlpha;
    D3D11_BLEND DestBlendAlpha;
    D3D11_BLEND_OP BlendOpAlpha;
    UINT8 RenderTargetWriteMask;
};

// While IndependentBlendEnable is false, RenderTarget[0] governs all targets and the other seven
// entries are ignored.
struct D3D11_BLEND_DESC {
    BOOL AlphaToCoverageEnable;
    BOOL IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

struct D3D11_TEX2D_RTV {
    UINT MipSlice;
};

// A range of slices at one mip: FirstArraySlice 1 with ArraySize 1 draws to the second slice only.
struct D3D11_TEX2D_ARRAY_RTV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};

// A multisampled texture has one mip and here one slice, so there is nothing to choose; the field
// need not be set.
struct D3D11_TEX2DMS_RTV {
    UINT UnusedField_NothingToDefine;
};

struct D3D11_TEX2DMS_ARRAY_RTV {
    UINT FirstArraySlice;
    UINT ArraySize;
};

// ViewDimension decides which union member is read, so set both together; filling Texture2DArray
// under a TEXTURE2D dimension loses the slice range. Format must be a concrete one, even where the
// texture's own is typeless.
struct D3D11_RENDER_TARGET_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_RTV_DIMENSION ViewDimension;
    union {
        D3D11_TEX2D_RTV Texture2D;
        D3D11_TEX2D_ARRAY_RTV Texture2DArray;
        D3D11_TEX2DMS_RTV Texture2DMS;
        D3D11_TEX2DMS_ARRAY_RTV Texture2DMSArray;
    };
};

// MipLevels counts from MostDetailedMip, and UINT(-1) takes all the remaining ones: in a 9-level
// texture, a start of 2 then covers 7.
struct D3D11_TEX2D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};

struct D3D11_TEX2D_ARRAY_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
    UINT FirstArraySlice;
    UINT ArraySize;
};

struct D3D11_TEX2DMS_SRV {
    UINT UnusedField_NothingToDefine;
};

struct D3D11_TEX2DMS_ARRAY_SRV {
    UINT FirstArraySlice;
    UINT ArraySize;
};

// Works like the render-target description, but can span several mips, whereas a render-target
// view covers one.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    union {
        D3D11_TEX2D_SRV Texture2D;
        D3D11_TEX2D_ARRAY_SRV Texture2DArray;
        D3D11_TEX2DMS_SRV Texture2DMS;
        D3D11_TEX2DMS_ARRAY_SRV Texture2DMSArray;
    };
};

// ID3D11Device is needed before its definition because GetDevice names it. The class linkage types
// stay incomplete, so callers can only pass pointers to them, normally null.
struct ID3D11Device;
struct ID3D11ClassLinkage;
struct ID3D11ClassInstance;

struct ID3D11DeviceChild : IUnknown {
    // The ids in this header differ in the first number and the last byte, which move together:
    // 0x20 goes with 0x10, 0x2a with 0x1a, 0x35 with 0x25. QueryInterface tells interfaces apart
    // by id, so a new one must not reuse a pair.
    STANDIN_INTERFACE_ID(0x6a3f1b20, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x10)
    virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b21, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x11)
    virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* resourceDimension) = 0;
};

struct ID3D11Buffer : ID3D11Resource {
    STANDIN_INTERFACE_ID(0x6a3f1b22, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x12)
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

// The index of a texture's subresource: mips of one slice, then the next slice.
inline UINT D3D11CalcSubresource(UINT mipSlice, UINT arraySlice, UINT mipLevels) {
    // With 5 mips per slice, mip 2 of slice 3 is 2 + 3 * 5 = 17. Passing a wrong mipLevels lands
    // in another slice without any error here.
    return mipSlice + arraySlice * mipLevels;
}

struct ID3D11Texture2D : ID3D11Resource {
    STANDIN_INTERFACE_ID(0x6a3f1b23, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x13)
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

// A view holds a reference to its resource, so the texture lives on while a view of it does.
// GetResource adds another, which the caller releases.
struct ID3D11View : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b24, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x14)
    virtual void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) = 0;
};

struct ID3D11RenderTargetView : ID3D11View {
    STANDIN_INTERFACE_ID(0x6a3f1b25, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x15)
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};

struct ID3D11ShaderResourceView : ID3D11View {
    STANDIN_INTERFACE_ID(0x6a3f1b26, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x16)
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};

// Declared for the signatures that take one; the stand-in makes none.
struct ID3D11DepthStencilView : ID3D11View {
    STANDIN_INTERFACE_ID(0x6a3f1b27, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x17)
};

struct ID3D11VertexShader : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b28, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x18)
};

struct ID3D11PixelShader : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b29, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x19)
};

struct ID3D11InputLayout : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b2a, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x1a)
};

struct ID3D11SamplerState : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b2b, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x1b)
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_SAMPLER_DESC* desc) = 0;
};

struct ID3D11BlendState : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b2c, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x1c)
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_BLEND_DESC* desc) = 0;
};

// An event query tells when the GPU has finished all the work issued before its End.
enum D3D11_QUERY : UINT {
    D3D11_QUERY_EVENT = 0,
};

struct D3D11_QUERY_DESC {
    D3D11_QUERY Query;
    UINT MiscFlags;
};

// Without this flag GetData may flush the context when the result is not ready; with it, a polling
// loop needs a Flush of its own or may wait forever.
enum D3D11_ASYNC_GETDATA_FLAG : UINT {
    D3D11_ASYNC_GETDATA_DONOTFLUSH = 0x1,
};

// The base of what End and GetData accept; GetDataSize gives the bytes the result buffer needs.
struct ID3D11Asynchronous : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b33, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x23)
    virtual UINT STDMETHODCALLTYPE GetDataSize() = 0;
};

struct ID3D11Query : ID3D11Asynchronous {
    STANDIN_INTERFACE_ID(0x6a3f1b34, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x24)
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* desc) = 0;
};

// State set here persists from draw to draw until replaced or cleared. Calls go through the
// virtual table in declaration order, so adding, removing or moving a method means rebuilding both
// implementers and callers. An immediate context is not thread-safe by default, so its calls need
// to be serialised.
struct ID3D11DeviceContext : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b2d, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x1d)
    virtual void STDMETHODCALLTYPE VSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                                        ID3D11Buffer* const* constantBuffers) = 0;
    // A null entry unbinds its slot. Direct3D does not let one subresource be read and rendered to
    // at once, so unbind a texture here before making it a render target.
    virtual void STDMETHODCALLTYPE PSSetShaderResources(UINT startSlot, UINT numViews,
                                                        ID3D11ShaderResourceView* const* shaderResourceViews) = 0;
    virtual void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pixelShader,
                                               ID3D11ClassInstance* const* classInstances,
                                               UINT numClassInstances) = 0;
    virtual void STDMETHODCALLTYPE PSSetSamplers(UINT startSlot, UINT numSamplers,
                                                 ID3D11SamplerState* const* samplers) = 0;
    virtual void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* vertexShader,
                                               ID3D11ClassInstance* const* classInstances,
                                               UINT numClassInstances) = 0;
    // baseVertexLocation is added to each index after it is read: index 2 with a base of 4 fetches
    // vertex 6. It is signed, so it may be negative.
    virtual void STDMETHODCALLTYPE DrawIndexed(UINT indexCount, UINT startIndexLocation,
                                               INT baseVertexLocation) = 0;
    // The returned pointer is good only until Unmap for the same subresource, and the resource
    // must be unmapped before the GPU uses it. On failure there is nothing to unmap.
    virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType,
                                          UINT mapFlags, D3D11_MAPPED_SUBRESOURCE* mappedResource) = 0;
    virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    virtual void STDMETHODCALLTYPE PSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                                        ID3D11Buffer* const* constantBuffers) = 0;
    virtual void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* inputLayout) = 0;
    // The three arrays run in parallel, one entry per slot. Strides and offsets are in bytes.
    virtual void STDMETHODCALLTYPE IASetVertexBuffers(UINT startSlot, UINT numBuffers,
                                                      ID3D11Buffer* const* vertexBuffers, const UINT* strides,
                                                      const UINT* offsets) = 0;
    // The format gives the index size, 16 or 32 bits, while the offset is in bytes: starting at
    // the seventh 16-bit index means 12.
    virtual void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* indexBuffer, DXGI_FORMAT format,
                                                    UINT offset) = 0;
    virtual void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
    // Replaces the whole set, so targets beyond numViews are unbound. Zero views and a null depth
    // view detach everything.
    virtual void STDMETHODCALLTYPE OMSetRenderTargets(UINT numViews,
                                                      ID3D11RenderTargetView* const* renderTargetViews,
                                                      ID3D11DepthStencilView* depthStencilView) = 0;
    // A null state restores the default, which does not blend; a null blendFactor means 1 in each
    // channel.
    virtual void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* blendState, const FLOAT blendFactor[4],
                                                   UINT sampleMask) = 0;
    virtual void STDMETHODCALLTYPE RSSetViewports(UINT numViewports, const D3D11_VIEWPORT* viewports) = 0;
    virtual void STDMETHODCALLTYPE RSSetScissorRects(UINT numRects, const D3D11_RECT* rects) = 0;
    // A null srcBox copies the whole subresource. The copy does not scale: a box of 64 by 32 put
    // at dstX 100 fills columns 100 to 163, and it must fit inside the destination.
    virtual void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dstResource, UINT dstSubresource,
                                                         UINT dstX, UINT dstY, UINT dstZ,
                                                         ID3D11Resource* srcResource, UINT srcSubresource,
                                                         const D3D11_BOX* srcBox) = 0;
    // Needs two different resources of the same type, size and mip count with compatible formats.
    virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* dstResource, ID3D11Resource* srcResource) = 0;
    // The data is taken before the call returns, so srcData may be freed afterwards. srcData
    // points at the box's first texel, not at the start of a full image.
    virtual void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* dstResource, UINT dstSubresource,
                                                     const D3D11_BOX* dstBox, const void* srcData,
                                                     UINT srcRowPitch, UINT srcDepthPitch) = 0;
    virtual void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* renderTargetView,
                                                         const FLOAT colorRGBA[4]) = 0;
    // Averages a multisampled source into a single-sampled destination; format says how typeless
    // textures are to be read.
    virtual void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* dstResource, UINT dstSubresource,
                                                      ID3D11Resource* srcResource, UINT srcSubresource,
                                                      DXGI_FORMAT format) = 0;
    // Each non-null view returned carries a reference the caller must release, as do those from
    // OMGetRenderTargets. This lets code save the bindings, change them and put them back.
    virtual void STDMETHODCALLTYPE PSGetShaderResources(UINT startSlot, UINT numViews,
                                                        ID3D11ShaderResourceView** shaderResourceViews) = 0;
    virtual void STDMETHODCALLTYPE OMGetRenderTargets(UINT numViews, ID3D11RenderTargetView** renderTargetViews,
                                                      ID3D11DepthStencilView** depthStencilView) = 0;
    // numViewports goes in as the array's capacity and comes out as a count; with a null array it
    // just reports how many are bound.
    virtual void STDMETHODCALLTYPE RSGetViewports(UINT* numViewports, D3D11_VIEWPORT* viewports) = 0;
    virtual void STDMETHODCALLTYPE ClearState() = 0;
    // Submits queued commands without waiting for them to finish. Another device waiting on this
    // work may stall if they are never submitted.
    virtual void STDMETHODCALLTYPE Flush() = 0;
    // An event query has no matching Begin; End alone marks its place in the command stream.
    virtual void STDMETHODCALLTYPE End(ID3D11Asynchronous* async) = 0;
    // Returns S_FALSE while the result is pending. That passes SUCCEEDED, so compare with S_OK
    // before reading the data.
    virtual HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* async, void* data, UINT dataSize,
                                              UINT getDataFlags) = 0;
};

// A fence as the Direct3D 11 side sees it; here always opened from a
// Direct3D 12 fence's shared handle.
struct ID3D11Fence : ID3D11DeviceChild {
    STANDIN_INTERFACE_ID(0x6a3f1b30, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x20)
    virtual UINT64 STDMETHODCALLTYPE GetCompletedValue() = 0;
};

struct ID3D11DeviceContext1 : ID3D11DeviceContext {
    STANDIN_INTERFACE_ID(0x6a3f1b35, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x25)
    // Sets the rectangles (the whole view when numRects is 0) of every
    // sample of a render-target view to the colour, converted as
    // ClearRenderTargetView converts it.
    virtual void STDMETHODCALLTYPE ClearView(ID3D11View* view, const FLOAT color[4], const D3D11_RECT* rects,
                                             UINT numRects) = 0;
};

struct ID3D11DeviceContext4 : ID3D11DeviceContext1 {
    STANDIN_INTERFACE_ID(0x6a3f1b31, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x21)
    // The context's later work waits on the GPU until the fence reaches value.
    virtual HRESULT STDMETHODCALLTYPE Wait(ID3D11Fence* fence, UINT64 value) = 0;
};

// Objects come back through the last parameter with one reference owned by the caller. Unlike the
// context, the device may be called from several threads unless created with the SINGLETHREADED
// flag.
struct ID3D11Device : IUnknown {
    STANDIN_INTERFACE_ID(0x6a3f1b2e, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x1e)
    virtual HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                                   const D3D11_SUBRESOURCE_DATA* initialData,
                                                   ID3D11Buffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                                      const D3D11_SUBRESOURCE_DATA* initialData,
                                                      ID3D11Texture2D** texture2D) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                               const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                               ID3D11ShaderResourceView** srView) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource,
                                                             const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                             ID3D11RenderTargetView** rtView) = 0;
    // The vertex shader's bytecode is needed to check the elements against its input signature;
    // the layout then works with any shader whose signature matches.
    virtual HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* inputElementDescs,
                                                        UINT numElements,
                                                        const void* shaderBytecodeWithInputSignature,
                                                        SIZE_T bytecodeLength, ID3D11InputLayout** inputLayout) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                                         ID3D11ClassLinkage* classLinkage,
                                                         ID3D11VertexShader** vertexShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                                        ID3D11ClassLinkage* classLinkage,
                                                        ID3D11PixelShader** pixelShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* blendStateDesc,
                                                       ID3D11BlendState** blendState) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* samplerDesc,
                                                         ID3D11SamplerState** samplerState) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID returnedInterface,
                                                         void** resource) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* formatSupport) = 0;
    virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
    virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
    // S_OK while the device works. After a removal it gives the cause, which a failed call may
    // report only as DXGI_ERROR_DEVICE_REMOVED.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() = 0;
    virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** immediateContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* queryDesc, ID3D11Query** query) = 0;
};

// Query for it from ID3D11Device. OpenSharedResource1 takes NT handles, which the caller still
// owns and must close.
struct ID3D11Device1 : ID3D11Device {
    STANDIN_INTERFACE_ID(0x6a3f1b2f, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x1f)
    virtual HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface,
                                                          void** resource) = 0;
};

// Opens the fence that ID3D11DeviceContext4::Wait takes, so both interfaces are needed to order
// work against another device.
struct ID3D11Device5 : ID3D11Device1 {
    STANDIN_INTERFACE_ID(0x6a3f1b32, 0x4e7c, 0x4b95, 0x8d, 0x02, 0x31, 0xc4, 0x5e, 0x77, 0xa9, 0x22)
    virtual HRESULT STDMETHODCALLTYPE OpenSharedFence(HANDLE hFence, REFIID returnedInterface, void** fence) = 0;
};

extern "C" {
// A non-null adapter requires the UNKNOWN driver type. Feature levels are tried in array order and
// the first supported one wins, so list the highest first. The output pointers may be null when a
// result is not wanted.
STANDIN_API HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                             UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                                             UINT featureLevelCount, UINT sdkVersion, ID3D11Device** device,
                                             D3D_FEATURE_LEVEL* featureLevel,
                                             ID3D11DeviceContext** immediateContext);
}
