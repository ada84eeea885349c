// D3D11CreateDevice and the stand-in device's creation methods, with the
// argument checks of Direct3D's runtime and debug layer.
#include "d3d11_device.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "dxgi_adapter.h"
#include "format_support.h"
#include "pixel_format.h"

namespace standin::d3d11 {
namespace {

// Creates the objects of a Direct3D 11 device in software and refuses arguments that break the
// rules it checks. D3D11CreateDevice settles the adapter and feature level and builds a Device,
// whose methods then make buffers, textures, views, shaders and states. The helpers in the unnamed
// namespace return a fault text or a bool, which the methods turn into a rejected call. Textures
// rest on TextureStorage planes, and the shared-resource methods wrap an existing storage in a new
// Texture. Created objects are handed the device's link, which tells the views whether a texture
// belongs to the same device and is cleared when the device goes.
constexpr UINT kMaxTextureDimension = 16384;
// The product is 65536 bytes, the limit that CreateBuffer's message spells out, so the two must
// change together.
constexpr UINT kMaxConstantBufferBytes = 4096 * 16;
constexpr UINT kMaxInputElements = 32;

// CreateTexture2D refuses bind flags outside this set, and OpenStorage gives the whole set to a
// texture opened from a shared handle. A flag added here therefore reaches opened textures too.
constexpr UINT kTextureBindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
// ShapeFault's text repeats this limit as 2048, and the sample limit below as 8, so a change here
// needs the same change there.
constexpr UINT kMaxArraySize = 2048;
constexpr UINT kMaxSampleCount = 8;

// The levels of a full mip chain down to 1 x 1.
UINT FullMipCount(UINT width, UINT height) {
    UINT levels = 1;
    // The longer side decides, because the shorter one stays at 1 once it gets there. For 300 x
    // 200 the sizes run 300, 150, 75, 37, 18, 9, 4, 2, 1, so eight halvings give 9 levels.
    for (UINT size = width > height ? width : height; size > 1; size /= 2) ++levels;
    return levels;
}

// The subresources a view addresses: one mip of a run of slices.
struct ViewRange {
    // The defaults name the first mip of the first slice. The range functions overwrite them for
    // the dimensions they know and leave them as they are for an unknown one.
    UINT mip = 0;
    UINT firstSlice = 0;
    UINT sliceCount = 1;
};

bool IsSliceRangeInside(UINT first, UINT count, const D3D11_TEXTURE2D_DESC& texture) {
    // Subtracting from ArraySize avoids the wrap that first + count could suffer. With 6 slices,
    // first 4 and count 2 pass because 2 <= 6 - 4, while a count of 0xFFFFFFFF fails although 4
    // plus that count wraps to 3. The test of first must come before the subtraction, which would
    // wrap otherwise.
    return count >= 1 && first < texture.ArraySize && count <= texture.ArraySize - first;
}

// A shader-resource view's mip range: MipLevels -1 runs to the last mip.
bool IsMipRangeInside(UINT mostDetailed, UINT levels, const D3D11_TEXTURE2D_DESC& texture) {
    // The first test keeps the subtraction from wrapping. In a texture of 5 mips, a view from mip
    // 3 may hold 1 or 2 levels, or -1 for the rest; 0 levels or 3 are refused.
    return mostDetailed < texture.MipLevels &&
           (levels == UINT(-1) || (levels >= 1 && levels <= texture.MipLevels - mostDetailed));
}

// The whole texture, as a view without a description shows it.
D3D11_SHADER_RESOURCE_VIEW_DESC WholeShaderResourceView(const D3D11_TEXTURE2D_DESC& texture) {
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = texture.Format;
    if (texture.SampleDesc.Count > 1) {
        view.ViewDimension = texture.ArraySize > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D11_SRV_DIMENSION_TEXTURE2DMS;
        // The per-dimension members share a union, and the plain multisampled dimension has no
        // parameters of its own. Filling the array member therefore serves both dimensions chosen
        // above.
        view.Texture2DMSArray = {0, texture.ArraySize};
    } else if (texture.ArraySize > 1) {
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
        view.Texture2DArray = {0, texture.MipLevels, 0, texture.ArraySize};
    } else {
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D = {0, texture.MipLevels};
    }
    return view;
}

// A render-target view shows a single mip, so the default is mip 0 with the full run of slices,
// unlike the shader-resource default, which covers the whole mip chain.
D3D11_RENDER_TARGET_VIEW_DESC WholeRenderTargetView(const D3D11_TEXTURE2D_DESC& texture) {
    D3D11_RENDER_TARGET_VIEW_DESC view{};
    view.Format = texture.Format;
    if (texture.SampleDesc.Count > 1) {
        view.ViewDimension = texture.ArraySize > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D11_RTV_DIMENSION_TEXTURE2DMS;
        view.Texture2DMSArray = {0, texture.ArraySize};
    } else if (texture.ArraySize > 1) {
        view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
        // The order is mip slice, first slice, slice count. A texture of 6 slices gets {0, 0, 6},
        // which RenderTargetViewRange then accepts like a description from the caller.
        view.Texture2DArray = {0, 0, texture.ArraySize};
    } else {
        view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        view.Texture2D = {0};
    }
    return view;
}

// The range of a shader-resource view, or false when its dimension does not
// fit the texture (array or not, multisampled or not) or its range lies
// outside it.
bool ShaderResourceViewRange(const D3D11_SHADER_RESOURCE_VIEW_DESC& view, const D3D11_TEXTURE2D_DESC& texture,
                             ViewRange& range) {
    const bool multisampled = texture.SampleDesc.Count > 1;
    switch (view.ViewDimension) {
        case D3D11_SRV_DIMENSION_TEXTURE2D:
            // The range is filled before the checks, so it may hold values outside the texture
            // when the result is false. Callers must look at the result before they use it.
            range = {view.Texture2D.MostDetailedMip, 0, 1};
            // A plain 2D view needs a texture of exactly one slice. The reverse is allowed: the
            // array case below accepts a one-slice texture viewed as an array of one.
            return !multisampled && texture.ArraySize == 1 &&
                   IsMipRangeInside(view.Texture2D.MostDetailedMip, view.Texture2D.MipLevels, texture);
        case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
            range = {view.Texture2DArray.MostDetailedMip, view.Texture2DArray.FirstArraySlice,
                     view.Texture2DArray.ArraySize};
            return !multisampled &&
                   IsMipRangeInside(view.Texture2DArray.MostDetailedMip, view.Texture2DArray.MipLevels, texture) &&
                   IsSliceRangeInside(range.firstSlice, range.sliceCount, texture);
        case D3D11_SRV_DIMENSION_TEXTURE2DMS:
            // ShapeFault lets a multisampled texture have one mip alone, so mip 0 is the only one
            // a multisampled view can address.
            range = {0, 0, 1};
            return multisampled && texture.ArraySize == 1;
        case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
            range = {0, view.Texture2DMSArray.FirstArraySlice, view.Texture2DMSArray.ArraySize};
            return multisampled && IsSliceRangeInside(range.firstSlice, range.sliceCount, texture);
        default:
            return false;
    }
}

// Works like ShaderResourceViewRange, but a render target addresses one mip instead of a run of
// them, so a comparison with MipLevels takes the place of IsMipRangeInside.
bool RenderTargetViewRange(const D3D11_RENDER_TARGET_VIEW_DESC& view, const D3D11_TEXTURE2D_DESC& texture,
                           ViewRange& range) {
    const bool multisampled = texture.SampleDesc.Count > 1;
    switch (view.ViewDimension) {
        case D3D11_RTV_DIMENSION_TEXTURE2D:
            range = {view.Texture2D.MipSlice, 0, 1};
            return !multisampled && texture.ArraySize == 1 && range.mip < texture.MipLevels;
        case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
            // With 4 mips and 6 slices, the view {2, 3, 3} passes: mip 2 is below 4, and slices 3
            // to 5 lie inside. {2, 3, 4} fails, as 4 is more than the 3 slices left.
            range = {view.Texture2DArray.MipSlice, view.Texture2DArray.FirstArraySlice, view.Texture2DArray.ArraySize};
            return !multisampled && range.mip < texture.MipLevels &&
                   IsSliceRangeInside(range.firstSlice, range.sliceCount, texture);
        case D3D11_RTV_DIMENSION_TEXTURE2DMS:
            range = {0, 0, 1};
            return multisampled && texture.ArraySize == 1;
        case D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY:
            range = {0, view.Texture2DMSArray.FirstArraySlice, view.Texture2DMSArray.ArraySize};
            return multisampled && IsSliceRangeInside(range.firstSlice, range.sliceCount, texture);
        default:
            return false;
    }
}

// Halves the extent once per mip, rounds down and stops at 1. An extent of 5 gives 5, 2, 1 and
// again 1 for mip 3, where the shift alone would give 0. The shift must stay below 32 bits;
// CreateTexture2D's mip limit keeps it at 14 or less.
UINT MipExtent(UINT extent, UINT mip) { return (extent >> mip) > 0 ? extent >> mip : 1; }

// Why a texture of this shape is refused, or null. Direct3D holds
// multisampled textures of one mip, made to be drawn into, and no initial
// data for them.
const char* ShapeFault(const D3D11_TEXTURE2D_DESC& desc, UINT fullMips, bool initialData) {
    const UINT samples = desc.SampleDesc.Count;
    // The caller must replace a MipLevels of 0 by the full count first. This test looks for too
    // many levels and would let 0 through, and a mip count of 0 would later be used as a divisor.
    if (desc.MipLevels > fullMips) return "more mips than the size has";
    if (desc.ArraySize == 0 || desc.ArraySize > kMaxArraySize) return "array size outside 1 to 2048";
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 4 & 3 is 0, while
    // 6 & 5 is 4 and is refused. Zero would pass that bit test, hence its own check.
    if (samples == 0 || samples > kMaxSampleCount || (samples & (samples - 1)) != 0 || desc.SampleDesc.Quality != 0) {
        return "sample count not a power of two up to 8, or a quality level above 0";
    }
    if (samples > 1) {
        if (desc.MipLevels != 1) return "a multisampled texture has one mip";
        // The bind flag's check covers the format: a typeless one through
        // the formats it is viewed as.
        if ((desc.BindFlags & D3D11_BIND_RENDER_TARGET) == 0) return "a multisampled texture is a render target";
        // CreateTexture2D relies on this: it copies initial data into the last plane made for a
        // subresource, which is the right one when there is a single sample.
        if (initialData) return "a multisampled texture takes no initial data";
    }
    return nullptr;
}
// Further bind flags are refused by CreateBuffer as not held. A constant buffer has a stricter
// rule there and may not be combined with the others.
constexpr UINT kBufferBindFlags =
    D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_SHADER_RESOURCE;
constexpr UINT kCpuAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;

// Hands a new object out through the interface the caller asked for.
template <class Interface, class Object>
HRESULT HandOut(Object* object, Interface** out) {
    *out = object;
    // The assignment above converts the object to the interface by an implicit upcast, and no
    // reference is added, so the reference the object was created with passes to the caller.
    return S_OK;
}

// The usage rules that buffers and textures share.
const char* UsageFault(D3D11_USAGE usage, UINT bindFlags, UINT cpuAccess, bool hasInitialData) {
    // Unknown bits are sorted out first, so the cases below can compare the flags as a whole.
    // Dynamic usage, for example, tests for equality with the write flag, which refuses both no
    // access and read with write.
    if ((cpuAccess & ~kCpuAccessFlags) != 0) return "unknown CPU access flags";
    switch (usage) {
    case D3D11_USAGE_DEFAULT:
        return cpuAccess != 0 ? "default usage allows no CPU access" : nullptr;
    case D3D11_USAGE_IMMUTABLE:
        if (cpuAccess != 0) return "immutable usage allows no CPU access";
        // Immutable contents cannot be written after creation, so a resource without initial data
        // could not be given any.
        return hasInitialData ? nullptr : "immutable usage needs initial data";
    case D3D11_USAGE_DYNAMIC:
        return cpuAccess != D3D11_CPU_ACCESS_WRITE ? "dynamic usage needs CPU write access alone" : nullptr;
    case D3D11_USAGE_STAGING:
        // A staging resource serves copies and CPU access and is not bound to the pipeline. It
        // needs at least one CPU access flag; read, write or both will do.
        if (bindFlags != 0) return "staging usage allows no bind flags";
        return cpuAccess == 0 ? "staging usage needs CPU access" : nullptr;
    }
    // Reached for a value that is none of the four usages, which a caller can produce by a cast or
    // an uninitialised description.
    return "unknown usage";
}

// Gives the bytes one vertex element takes. The float vector formats are listed here and other
// formats go to BytesPerPixel; a result of 0 makes CreateInputLayout refuse the element.
UINT FetchSize(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return 16;
    case DXGI_FORMAT_R32G32B32_FLOAT:
        return 12;
    case DXGI_FORMAT_R32G32_FLOAT:
        return 8;
    case DXGI_FORMAT_R32_FLOAT:
        return 4;
    default:
        return BytesPerPixel(format);
    }
}

// CreateInputLayout uses this for the position and texture coordinate elements.
// DXGI_FORMAT_UNKNOWN is not in the list, so an element that was not found fails the same test as
// one of a wrong type.
bool IsFloatVectorFormat(DXGI_FORMAT format) {
    return format == DXGI_FORMAT_R32G32B32A32_FLOAT || format == DXGI_FORMAT_R32G32B32_FLOAT ||
           format == DXGI_FORMAT_R32G32_FLOAT || format == DXGI_FORMAT_R32_FLOAT;
}

// The comparison, minimum and maximum filters of Direct3D are not listed and so are refused. The
// values of the enumeration have gaps, which is why the filters are named one by one rather than
// tested as a range.
bool IsKnownFilter(D3D11_FILTER filter) {
    switch (filter) {
    case D3D11_FILTER_MIN_MAG_MIP_POINT:
    case D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR:
    case D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT:
    case D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR:
    case D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT:
    case D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR:
    case D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT:
    case D3D11_FILTER_MIN_MAG_MIP_LINEAR:
    case D3D11_FILTER_ANISOTROPIC:
        return true;
    }
    return false;
}

bool IsAddressMode(D3D11_TEXTURE_ADDRESS_MODE mode) {
    return mode >= D3D11_TEXTURE_ADDRESS_WRAP && mode <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
}

// The enumeration has a gap between D3D11_BLEND_SRC_ALPHA_SAT (11) and D3D11_BLEND_BLEND_FACTOR
// (14). Two ranges keep 12 and 13 out, which one range from first to last would accept.
bool IsBlendFactor(D3D11_BLEND blend) {
    return (blend >= D3D11_BLEND_ZERO && blend <= D3D11_BLEND_SRC_ALPHA_SAT) ||
           (blend >= D3D11_BLEND_BLEND_FACTOR && blend <= D3D11_BLEND_INV_SRC1_ALPHA);
}

// Alpha factors may not read colour channels.
bool IsAlphaBlendFactor(D3D11_BLEND blend) {
    switch (blend) {
    case D3D11_BLEND_SRC_COLOR:
    case D3D11_BLEND_INV_SRC_COLOR:
    case D3D11_BLEND_DEST_COLOR:
    case D3D11_BLEND_INV_DEST_COLOR:
    case D3D11_BLEND_SRC1_COLOR:
    case D3D11_BLEND_INV_SRC1_COLOR:
        return false;
    default:
        // The colour factors are gone by now, so this passes the remaining known factors and
        // refuses values outside the enumeration.
        return IsBlendFactor(blend);
    }
}

bool IsBlendOp(D3D11_BLEND_OP op) { return op >= D3D11_BLEND_OP_ADD && op <= D3D11_BLEND_OP_MAX; }

const char* RenderTargetBlendFault(const D3D11_RENDER_TARGET_BLEND_DESC& target) {
    // The write mask applies with blending switched off too, so it is checked before the early
    // return. Its four channel bits make 15 the highest value; 0x1F is refused.
    if (target.RenderTargetWriteMask > D3D11_COLOR_WRITE_ENABLE_ALL) return "write mask has unknown bits";
    // Factors and operations have no effect while blending is off, so a target that leaves them
    // zero is accepted, although zero is no valid factor or operation.
    if (!target.BlendEnable) return nullptr;
    if (!IsBlendFactor(target.SrcBlend) || !IsBlendFactor(target.DestBlend)) return "colour blend factor unknown";
    if (!IsAlphaBlendFactor(target.SrcBlendAlpha) || !IsAlphaBlendFactor(target.DestBlendAlpha)) {
        return "alpha blend factor unknown or reads colour";
    }
    if (!IsBlendOp(target.BlendOp) || !IsBlendOp(target.BlendOpAlpha)) return "blend operation unknown";
    return nullptr;
}

// The view format a view desc asks for on a texture: DXGI_FORMAT_UNKNOWN
// stands for the texture's own format.
const char* ViewFormatFault(DXGI_FORMAT textureFormat, DXGI_FORMAT requested, DXGI_FORMAT& resolved) {
    // Written before the checks, so the callers can print the resolved format in their messages
    // even when the view is refused.
    resolved = requested == DXGI_FORMAT_UNKNOWN ? textureFormat : requested;
    if (IsTypeless(resolved)) {
        // The result is typeless for two different reasons: the caller left the choice to a
        // typeless texture, or asked for a typeless format itself. The two texts tell these apart.
        return requested == DXGI_FORMAT_UNKNOWN ? "a typeless texture needs a view format" : "view format is typeless";
    }
    // An explicit format may differ from the texture's own, as when a typeless texture is viewed
    // through a typed format of its family.
    if (!IsViewFormatCompatible(textureFormat, resolved)) return "view format is outside the texture's family";
    return nullptr;
}

}  // namespace

// The link is a shared object with a plain pointer back to the device. Created objects are given
// the link, so they can outlive the device without holding a dangling pointer to it.
Device::Device(D3D_FEATURE_LEVEL featureLevel, UINT creationFlags, const LUID& adapterLuid)
    : _featureLevel(featureLevel),
      _creationFlags(creationFlags),
      _adapterLuid(adapterLuid),
      _link(std::make_shared<DeviceLink>()),
      _context(*this) {
    _link->device = this;
}

Device::~Device() {
    // The state is cleared while the link still leads to this device. Swapping the two steps would
    // make the device look gone to bound objects while the context lets go of them.
    _context.ClearState();
    // Objects that still share the link find null here from now on instead of the address of a
    // destroyed device.
    _link->device = nullptr;
}

// Finds the base-class pointer for an interface id and adds no reference itself. On E_NOINTERFACE
// or an injected failure the out-pointer is left as it was.
HRESULT Device::FindInterface(REFIID riid, void** object) {
    if (riid == ::standin::UuidOf<ID3D11Device1>()) {
        // The test hook sits on the query for this interface, so a test can make a device seem to
        // lack the newer interface while queries for ID3D11Device still succeed.
        const HRESULT injected = TakeInjectedFailure(CallSite::QueryDevice1);
        if (FAILED(injected)) return injected;
    }
    if (riid == ::standin::UuidOf<ID3D11Device5>()) {
        const HRESULT injected = TakeInjectedFailure(CallSite::QueryDevice5);
        if (FAILED(injected)) return injected;
    }
    // These interfaces lie on one inheritance chain, so one pointer serves them. IUnknown must
    // keep giving this same pointer and not the IDXGIDevice one, since COM compares IUnknown
    // pointers to tell whether two interfaces belong to one object.
    if (riid == ::standin::UuidOf<IUnknown>() || riid == ::standin::UuidOf<ID3D11Device>() ||
        riid == ::standin::UuidOf<ID3D11Device1>() || riid == ::standin::UuidOf<ID3D11Device5>()) {
        *object = static_cast<ID3D11Device5*>(this);
        return S_OK;
    }
    // IDXGIDevice is a separate base with its own address inside the object, so it needs its own
    // cast; the pointer from the branch above would lead to the wrong method table.
    if (riid == ::standin::UuidOf<IDXGIDevice>() || riid == ::standin::UuidOf<IDXGIObject>()) {
        *object = static_cast<IDXGIDevice*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT Device::CheckFormatSupport(DXGI_FORMAT format, UINT* formatSupport) {
    if (formatSupport == nullptr) return E_INVALIDARG;
    *formatSupport = FormatSupport(format);
    // A format without any use does not exist on this device.
    return *formatSupport != 0 ? S_OK : E_FAIL;
}

void Device::GetImmediateContext(ID3D11DeviceContext** immediateContext) {
    if (immediateContext == nullptr) return;
    // The context is a member of the device and not an object of its own, so the pointer handed
    // out stays valid just as long as the device exists. The reference is added on the caller's
    // behalf and the caller must release it.
    _context.AddRef();
    *immediateContext = &_context;
}

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                             ID3D11Buffer** buffer) {
    // The out-pointer is cleared before anything can fail, so a caller that ignores the result
    // finds null and not a stale pointer. The other create methods start the same way.
    if (buffer != nullptr) *buffer = nullptr;
    // An injected failure is returned before the arguments are checked, so a test gets the code it
    // asked for even from a call that would be refused.
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateBuffer);
    if (FAILED(injected)) return injected;
    if (desc == nullptr) return RejectInvalidArgument("CreateBuffer: no description");
    if (desc->ByteWidth == 0) return RejectInvalidArgument("CreateBuffer: ByteWidth is 0");
    if (const char* fault = UsageFault(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, initialData != nullptr)) {
        return RejectInvalidArgument(FormatText("CreateBuffer: %s", fault));
    }
    // The usage rules ran first, so a staging buffer with a foreign bind flag is reported as a
    // staging fault and not as an unsupported flag.
    if ((desc->BindFlags & ~kBufferBindFlags) != 0) {
        return RejectInvalidArgument(FormatText("CreateBuffer: bind flags 0x%x not held", desc->BindFlags));
    }
    if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0) {
        if (desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER) {
            return RejectInvalidArgument("CreateBuffer: a constant buffer takes no other bind flag");
        }
        // Shader constants are laid out in registers of 16 bytes. A buffer of 20 bytes is refused
        // and must be rounded up to 32; 65536 is the largest size that passes.
        if (desc->ByteWidth % 16 != 0 || desc->ByteWidth > kMaxConstantBufferBytes) {
            return RejectInvalidArgument(
                FormatText("CreateBuffer: constant buffer of %u bytes (a multiple of 16 up to 65536)", desc->ByteWidth));
        }
    }
    if (desc->MiscFlags != 0) return RejectInvalidArgument("CreateBuffer: misc flags not held");
    if (initialData != nullptr && initialData->pSysMem == nullptr) {
        return RejectInvalidArgument("CreateBuffer: initial data without pSysMem");
    }
    // Direct3D's way to test arguments: without an out-pointer, a valid call creates nothing and
    // answers S_FALSE. The test must follow the checks above, which are what such a caller wants
    // to run.
    if (buffer == nullptr) return S_FALSE;
    // Exceptions may not cross the COM interface, so a failed allocation becomes a result code
    // here.
    try {
        auto* created = new Buffer(_link, *desc);
        // ByteWidth bytes are read from pSysMem, so the caller must supply at least that many; the
        // size of its memory cannot be checked.
        if (initialData != nullptr) std::memcpy(created->Data(), initialData->pSysMem, desc->ByteWidth);
        ++Count().resourcesCreated;
        return HandOut(created, buffer);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                ID3D11Texture2D** texture2D) {
    if (texture2D != nullptr) *texture2D = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateTexture2D);
    if (FAILED(injected)) return injected;
    if (desc == nullptr) return RejectInvalidArgument("CreateTexture2D: no description");
    if (desc->Width == 0 || desc->Height == 0 || desc->Width > kMaxTextureDimension ||
        desc->Height > kMaxTextureDimension) {
        return RejectInvalidArgument(FormatText("CreateTexture2D: size %ux%u", desc->Width, desc->Height));
    }
    const UINT fullMips = FullMipCount(desc->Width, desc->Height);
    // The copy carries the resolved mip count and becomes the texture's own description, so a
    // request for 0 mips on 256 x 256 is kept as 9. The caller's description stays unchanged.
    D3D11_TEXTURE2D_DESC held = *desc;
    if (held.MipLevels == 0) held.MipLevels = fullMips;
    // Must run before the products and remainders below: it bounds the slices and samples, and the
    // mip count it accepts is at least 1. The message prints the caller's own mip count, which may
    // be 0.
    if (const char* fault = ShapeFault(held, fullMips, initialData != nullptr)) {
        return RejectInvalidArgument(FormatText("CreateTexture2D: %u mips, %u slices, %u samples (quality %u): %s",
                                                desc->MipLevels, desc->ArraySize, desc->SampleDesc.Count,
                                                desc->SampleDesc.Quality, fault));
    }
    // A size of 0 marks a format without a known pixel size. Row sizes and storage depend on that
    // number, so such a format stops here.
    if (BytesPerPixel(desc->Format) == 0) {
        return RejectInvalidArgument(FormatText("CreateTexture2D: format %d not held", desc->Format));
    }
    if ((FormatSupport(desc->Format) & D3D11_FORMAT_SUPPORT_TEXTURE2D) == 0) {
        return RejectInvalidArgument(
            FormatText("CreateTexture2D: the device makes no 2D texture of format %d", desc->Format));
    }
    // The answer holds the bind flags that cannot be served, so the message names just those and
    // not the full set the caller passed.
    if (const UINT unsupported = UnsupportedBindFlags(desc->Format, desc->BindFlags)) {
        return RejectInvalidArgument(FormatText(
            "CreateTexture2D: format %d, and every format it can be viewed through, cannot take bind flags 0x%x",
            desc->Format, unsupported));
    }
    // UsageFault would accept a dynamic texture with CPU write access, since it also serves
    // buffers. The refusal therefore has to stand before that call.
    if (desc->Usage == D3D11_USAGE_DYNAMIC) return RejectInvalidArgument("CreateTexture2D: dynamic textures not held");
    if (const char* fault = UsageFault(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, initialData != nullptr)) {
        return RejectInvalidArgument(FormatText("CreateTexture2D: %s", fault));
    }
    if ((desc->BindFlags & ~kTextureBindFlags) != 0) {
        return RejectInvalidArgument(FormatText("CreateTexture2D: bind flags 0x%x not held", desc->BindFlags));
    }
    if ((desc->MiscFlags & ~static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED)) != 0) {
        return RejectInvalidArgument(FormatText("CreateTexture2D: misc flags 0x%x not held", desc->MiscFlags));
    }
    const bool shared = (desc->MiscFlags & D3D11_RESOURCE_MISC_SHARED) != 0;
    if (shared && desc->Usage != D3D11_USAGE_DEFAULT) {
        return RejectInvalidArgument("CreateTexture2D: a shared texture needs default usage");
    }
    // The largest accepted shape has 15 mips and 2048 slices, which gives 30720, so the product
    // cannot overflow.
    const UINT subresources = held.MipLevels * held.ArraySize;
    // A shared handle leads to one storage, and OpenStorage describes it as one mip, one slice and
    // one sample. A texture with more planes could not be rebuilt from the handle.
    if (shared && (subresources != 1 || held.SampleDesc.Count != 1)) {
        return RejectInvalidArgument("CreateTexture2D: the stand-in shares textures of one mip, slice and sample");
    }
    // The caller must supply one entry per subresource, since the array carries no length. Entries
    // run through the mips of slice 0, then those of slice 1, and so on: with 3 mips, entry 4 is
    // mip 1 of slice 1.
    for (UINT i = 0; initialData != nullptr && i < subresources; ++i) {
        // The pitch is measured against the mip's own width. For a texture 5 pixels wide at 4
        // bytes per pixel, mip 1 is 2 pixels wide, so its rows need a pitch of at least 8 bytes.
        const UINT rowBytes = MipExtent(desc->Width, i % held.MipLevels) * BytesPerPixel(desc->Format);
        if (initialData[i].pSysMem == nullptr || initialData[i].SysMemPitch < rowBytes) {
            return RejectInvalidArgument(FormatText(
                "CreateTexture2D: initial data of subresource %u without pSysMem or with a short SysMemPitch", i));
        }
    }
    if (texture2D == nullptr) return S_FALSE;
    // Planes are ordered by subresource and, inside one, by sample. With 3 slices of 4 samples,
    // sample 1 of slice 2 is plane 2 * 4 + 1 = 9. Code that looks up a plane must use the same
    // order.
    std::vector<std::shared_ptr<TextureStorage>> planes;
    try {
        planes.reserve(static_cast<std::size_t>(subresources) * held.SampleDesc.Count);
        for (UINT i = 0; i < subresources; ++i) {
            const UINT mip = i % held.MipLevels;
            for (UINT sample = 0; sample < held.SampleDesc.Count; ++sample) {
                // The adapter's LUID goes in with the storage, and OpenStorage later compares it
                // with the opening device's own. The shared flag is the one taken from the
                // caller's misc flags.
                planes.push_back(TextureStorage::Create(MipExtent(desc->Width, mip), MipExtent(desc->Height, mip),
                                                        desc->Format, shared, _adapterLuid));
                // An empty result is treated as lack of memory. Leaving here destroys the vector,
                // which drops the planes made so far.
                if (!planes.back()) return E_OUTOFMEMORY;
            }
            if (initialData != nullptr) {
                TextureStorage& storage = *planes.back();
                const auto* source = static_cast<const std::byte*>(initialData[i].pSysMem);
                for (UINT row = 0; row < storage.Height(); ++row) {
                    // Rows are copied one at a time because source and storage may have different
                    // pitches. Just the pixel bytes are copied, so the padding after a row is not
                    // touched and the source need not have any after its last row.
                    std::memcpy(storage.Data() + static_cast<std::size_t>(row) * storage.RowPitch(),
                                source + static_cast<std::size_t>(row) * initialData[i].SysMemPitch,
                                static_cast<std::size_t>(storage.Width()) * storage.BytesPerPixel());
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    try {
        // The planes are moved and not copied, so the texture takes over the references held by
        // the vector.
        auto* created = new Texture(_link, held, std::move(planes));
        ++Count().resourcesCreated;
        return HandOut(created, texture2D);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                         ID3D11ShaderResourceView** srView) {
    if (srView != nullptr) *srView = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateShaderResourceView);
    if (FAILED(injected)) return injected;
    Texture* texture = Implementation<Texture>(resource);
    if (texture == nullptr) return RejectInvalidArgument("CreateShaderResourceView: resource is not a texture");
    // The link stands for the device's identity: a texture of this device holds the same link
    // object, so comparing addresses is enough.
    if (texture->Link() != _link.get()) {
        return RejectInvalidArgument("CreateShaderResourceView: texture of another device");
    }
    if ((texture->Desc().BindFlags & D3D11_BIND_SHADER_RESOURCE) == 0) {
        return RejectInvalidArgument("CreateShaderResourceView: texture lacks D3D11_BIND_SHADER_RESOURCE");
    }
    const D3D11_TEXTURE2D_DESC& textureDesc = texture->Desc();
    // A missing description becomes one for the whole texture and then passes the same range
    // checks as a caller's own. The copy also receives the resolved format below.
    D3D11_SHADER_RESOURCE_VIEW_DESC held = desc != nullptr ? *desc : WholeShaderResourceView(textureDesc);
    ViewRange range;
    if (!ShaderResourceViewRange(held, textureDesc, range)) {
        return RejectInvalidArgument("CreateShaderResourceView: dimension or mip range outside the texture");
    }
    if (const char* fault =
            ViewFormatFault(texture->Desc().Format, desc != nullptr ? desc->Format : DXGI_FORMAT_UNKNOWN, held.Format)) {
        return RejectInvalidArgument(FormatText("CreateShaderResourceView: %s (texture format %d, view format %d)",
                                                fault, texture->Desc().Format, held.Format));
    }
    if (srView == nullptr) return S_FALSE;
    try {
        auto* created = new ShaderResourceView(
            _link, texture, held, D3D11CalcSubresource(range.mip, range.firstSlice, textureDesc.MipLevels));
        ++Count().viewsCreated;
        return HandOut(created, srView);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                       ID3D11RenderTargetView** rtView) {
    if (rtView != nullptr) *rtView = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateRenderTargetView);
    if (FAILED(injected)) return injected;
    Texture* texture = Implementation<Texture>(resource);
    if (texture == nullptr) return RejectInvalidArgument("CreateRenderTargetView: resource is not a texture");
    if (texture->Link() != _link.get()) {
        return RejectInvalidArgument("CreateRenderTargetView: texture of another device");
    }
    // The flag is asked of the texture and not of its format: a format able to be drawn into is
    // not enough if the texture was created without the flag.
    if ((texture->Desc().BindFlags & D3D11_BIND_RENDER_TARGET) == 0) {
        return RejectInvalidArgument("CreateRenderTargetView: texture lacks D3D11_BIND_RENDER_TARGET");
    }
    const D3D11_TEXTURE2D_DESC& textureDesc = texture->Desc();
    D3D11_RENDER_TARGET_VIEW_DESC held = desc != nullptr ? *desc : WholeRenderTargetView(textureDesc);
    ViewRange range;
    // Must succeed before the range is used, since it is passed on to the view without a further
    // check.
    if (!RenderTargetViewRange(held, textureDesc, range)) {
        return RejectInvalidArgument("CreateRenderTargetView: dimension or mip slice outside the texture");
    }
    if (const char* fault =
            ViewFormatFault(texture->Desc().Format, desc != nullptr ? desc->Format : DXGI_FORMAT_UNKNOWN, held.Format)) {
        return RejectInvalidArgument(FormatText("CreateRenderTargetView: %s (texture format %d, view format %d)",
                                                fault, texture->Desc().Format, held.Format));
    }
    if (rtView == nullptr) return S_FALSE;
    try {
        // Mip and first slice are passed apart from the slice count, because a target may span
        // several slices: an array view {1, 2, 3} covers mip 1 of slices 2 to 4.
        auto* created = new RenderTargetView(_link, texture, held, range.mip, range.firstSlice, range.sliceCount);
        ++Count().viewsCreated;
        return HandOut(created, rtView);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* inputElementDescs, UINT numElements,
                                  const void* shaderBytecodeWithInputSignature, SIZE_T bytecodeLength,
                                  ID3D11InputLayout** inputLayout) {
    if (inputLayout != nullptr) *inputLayout = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateInputLayout);
    if (FAILED(injected)) return injected;
    if (inputElementDescs == nullptr || numElements == 0 || numElements > kMaxInputElements) {
        return RejectInvalidArgument(FormatText("CreateInputLayout: %u elements", numElements));
    }
    ShaderBytecode bytecode{};
    // The layout is tied to a vertex shader's input signature, so pixel shader bytecode is refused
    // even when it parses.
    if (!ParseBytecode(shaderBytecodeWithInputSignature, bytecodeLength, bytecode) ||
        bytecode.stage != ShaderStage::Vertex) {
        return RejectInvalidArgument("CreateInputLayout: not vertex shader bytecode");
    }
    std::vector<InputElement> elements;
    // Holds, per input slot, the byte just past the element last declared there. Slots advance on
    // their own, so interleaving elements of two slots in the list does not disturb their offsets.
    UINT slotEnds[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    // An unset fetch has the format UNKNOWN, which the check after the loop refuses. That is how a
    // missing POSITION0 or TEXCOORD0 is noticed.
    const InputLayout::Fetch none{0, 0, DXGI_FORMAT_UNKNOWN};
    InputLayout::Fetch position = none;
    InputLayout::Fetch texcoord = none;
    for (UINT i = 0; i < numElements; ++i) {
        const D3D11_INPUT_ELEMENT_DESC& element = inputElementDescs[i];
        // The slot is used as an index into slotEnds further down, so its range has to be checked
        // before that.
        if (element.SemanticName == nullptr || element.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) {
            return RejectInvalidArgument(FormatText("CreateInputLayout: element %u has no name or a bad slot", i));
        }
        const UINT size = FetchSize(element.Format);
        if (size == 0) {
            return RejectInvalidArgument(
                FormatText("CreateInputLayout: element %u (%s) has format %d", i, element.SemanticName, element.Format));
        }
        if (element.InputSlotClass == D3D11_INPUT_PER_VERTEX_DATA && element.InstanceDataStepRate != 0) {
            return RejectInvalidArgument(FormatText("CreateInputLayout: per-vertex element %u has a step rate", i));
        }
        for (const InputElement& earlier : elements) {
            // Semantic names are compared without regard to case, as in HLSL, so "Position" and
            // "POSITION" with the same index count as a duplicate. The same name with another
            // index is a different element.
            if (strcasecmp(earlier.semanticName.c_str(), element.SemanticName) == 0 &&
                earlier.semanticIndex == element.SemanticIndex) {
                return RejectInvalidArgument(FormatText("CreateInputLayout: %s%u appears twice", element.SemanticName,
                                                        element.SemanticIndex));
            }
        }
        // Appending continues at the end of the slot's previous element. A float3 at offset 0
        // followed by an appended float2 puts the latter at 12 and the slot's end at 20. An
        // explicit offset also moves the end, so a later append follows that element.
        const UINT offset =
            element.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? slotEnds[element.InputSlot] : element.AlignedByteOffset;
        slotEnds[element.InputSlot] = offset + size;
        elements.push_back({element.SemanticName, element.SemanticIndex, element.Format, element.InputSlot, offset});
        const InputLayout::Fetch fetch{element.InputSlot, offset, element.Format};
        // The two inputs are noted while the offsets are being worked out, so drawing code can get
        // slot, offset and format without searching the element list. Other semantics stay in the
        // list.
        if (element.SemanticIndex == 0 && strcasecmp(element.SemanticName, "POSITION") == 0) position = fetch;
        if (element.SemanticIndex == 0 && strcasecmp(element.SemanticName, "TEXCOORD") == 0) texcoord = fetch;
    }
    // The quad vertex program's input signature: float4 POSITION0, float2 TEXCOORD0.
    if (!IsFloatVectorFormat(position.format) || !IsFloatVectorFormat(texcoord.format)) {
        return RejectInvalidArgument(
            "CreateInputLayout: the vertex shader's inputs POSITION0 and TEXCOORD0 need float elements");
    }
    if (inputLayout == nullptr) return S_FALSE;
    try {
        return HandOut(new InputLayout(_link, std::move(elements), position, texcoord), inputLayout);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreateVertexShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                   ID3D11ClassLinkage* classLinkage, ID3D11VertexShader** vertexShader) {
    if (vertexShader != nullptr) *vertexShader = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateVertexShader);
    if (FAILED(injected)) return injected;
    ShaderBytecode bytecode{};
    if (!ParseBytecode(shaderBytecode, bytecodeLength, bytecode) || bytecode.stage != ShaderStage::Vertex) {
        return RejectInvalidArgument("CreateVertexShader: not vertex shader bytecode");
    }
    // Class linkage serves dynamic linking of shader classes. It is refused rather than ignored,
    // so a caller does not go on as if it were in effect.
    if (classLinkage != nullptr) return RejectInvalidArgument("CreateVertexShader: class linkage not held");
    if (vertexShader == nullptr) return S_FALSE;
    try {
        return HandOut(new VertexShader(_link, bytecode), vertexShader);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreatePixelShader(const void* shaderBytecode, SIZE_T bytecodeLength, ID3D11ClassLinkage* classLinkage,
                                  ID3D11PixelShader** pixelShader) {
    if (pixelShader != nullptr) *pixelShader = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreatePixelShader);
    if (FAILED(injected)) return injected;
    ShaderBytecode bytecode{};
    // ParseBytecode fills in the stage, so it has to succeed before the stage is compared; the
    // short-circuit keeps that order.
    if (!ParseBytecode(shaderBytecode, bytecodeLength, bytecode) || bytecode.stage != ShaderStage::Pixel) {
        return RejectInvalidArgument("CreatePixelShader: not pixel shader bytecode");
    }
    if (classLinkage != nullptr) return RejectInvalidArgument("CreatePixelShader: class linkage not held");
    if (pixelShader == nullptr) return S_FALSE;
    try {
        return HandOut(new PixelShader(_link, bytecode), pixelShader);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreateBlendState(const D3D11_BLEND_DESC* blendStateDesc, ID3D11BlendState** blendState) {
    if (blendState != nullptr) *blendState = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateBlendState);
    if (FAILED(injected)) return injected;
    if (blendStateDesc == nullptr) return RejectInvalidArgument("CreateBlendState: no description");
    // Without independent blending, Direct3D applies target 0 to all render targets, so the other
    // entries are not examined and may hold leftovers. With it, the eight entries must each be
    // valid.
    const UINT targetsUsed = blendStateDesc->IndependentBlendEnable ? D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT : 1;
    for (UINT i = 0; i < targetsUsed; ++i) {
        if (const char* fault = RenderTargetBlendFault(blendStateDesc->RenderTarget[i])) {
            return RejectInvalidArgument(FormatText("CreateBlendState: RenderTarget[%u]: %s", i, fault));
        }
    }
    if (blendState == nullptr) return S_FALSE;
    try {
        return HandOut(new BlendState(_link, *blendStateDesc), blendState);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreateSamplerState(const D3D11_SAMPLER_DESC* samplerDesc, ID3D11SamplerState** samplerState) {
    if (samplerState != nullptr) *samplerState = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateSamplerState);
    if (FAILED(injected)) return injected;
    if (samplerDesc == nullptr) return RejectInvalidArgument("CreateSamplerState: no description");
    // The filter is checked before the anisotropy rule below, which depends on it.
    if (!IsKnownFilter(samplerDesc->Filter)) return RejectInvalidArgument("CreateSamplerState: filter unknown");
    if (!IsAddressMode(samplerDesc->AddressU) || !IsAddressMode(samplerDesc->AddressV) ||
        !IsAddressMode(samplerDesc->AddressW)) {
        return RejectInvalidArgument("CreateSamplerState: address mode unknown");
    }
    // A MaxAnisotropy of 0 matters for the anisotropic filter alone, so a zeroed field passes with
    // the other filters. More than 16 is refused whatever the filter.
    if (samplerDesc->MaxAnisotropy > 16 ||
        (samplerDesc->Filter == D3D11_FILTER_ANISOTROPIC && samplerDesc->MaxAnisotropy == 0)) {
        return RejectInvalidArgument("CreateSamplerState: MaxAnisotropy outside 1 to 16");
    }
    // The comparison function must be valid even though the accepted filters do no comparison, so
    // a description zeroed in this field is refused: the enumeration starts at 1.
    if (samplerDesc->ComparisonFunc < D3D11_COMPARISON_NEVER || samplerDesc->ComparisonFunc > D3D11_COMPARISON_ALWAYS) {
        return RejectInvalidArgument("CreateSamplerState: comparison function unknown");
    }
    // A NaN compares false with everything and would slip through later range decisions, so both
    // LOD limits are tested for it by name. Infinite limits are allowed.
    if (std::isnan(samplerDesc->MinLOD) || std::isnan(samplerDesc->MaxLOD) || samplerDesc->MipLODBias < -16.0f ||
        samplerDesc->MipLODBias > 15.99f) {
        return RejectInvalidArgument("CreateSamplerState: LOD range or bias outside the limits");
    }
    if (samplerState == nullptr) return S_FALSE;
    try {
        return HandOut(new SamplerState(_link, *samplerDesc), samplerState);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Shared end of both open methods. It takes its own reference to the storage and passes it on to
// the new texture, so the opened texture works on the same pixels as the one that was shared.
HRESULT Device::OpenStorage(const char* call, std::shared_ptr<TextureStorage> storage, UINT miscFlags,
                            REFIID returnedInterface, void** resource) {
    if (!storage) return RejectInvalidArgument(FormatText("%s: the handle names no shared resource", call));
    // Direct3D opens a resource of another adapter only with cross-adapter
    // sharing flags, which the stand-in does not hold.
    if (!IsSameLuid(storage->Adapter(), _adapterLuid)) {
        return RejectInvalidArgument(FormatText("%s: the resource belongs to another adapter", call));
    }
    // Size and format come from the storage. The rest is fixed: one mip, slice and sample in
    // default usage is what CreateTexture2D demands of a shared texture.
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = storage->Width();
    desc.Height = storage->Height();
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = storage->Format();
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = kTextureBindFlags;
    desc.MiscFlags = miscFlags;
    // Declared outside the try block because the interface lookup after it still needs the
    // pointer.
    Texture* opened = nullptr;
    try {
        opened = new Texture(_link, desc, std::vector<std::shared_ptr<TextureStorage>>{std::move(storage)});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ++Count().resourcesCreated;
    const HRESULT result = opened->FindOwnInterface(returnedInterface, resource);
    if (FAILED(result)) {
        // Nobody received the texture, so the reference it was created with is given up here. On
        // success that reference stays with the pointer handed out.
        opened->Release();
        return result;
    }
    return S_OK;
}

HRESULT Device::OpenSharedResource(HANDLE hResource, REFIID returnedInterface, void** resource) {
    // The out-pointer is required here, unlike in the create methods, where a null one asks for
    // validation alone. It is refused even before an injected failure is considered.
    if (resource == nullptr) return RejectInvalidArgument("OpenSharedResource: no out-pointer");
    *resource = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::OpenSharedResource);
    if (FAILED(injected)) return injected;
    return OpenStorage("OpenSharedResource", TextureStorage::OpenShared(hResource), D3D11_RESOURCE_MISC_SHARED,
                       returnedInterface, resource);
}

HRESULT Device::OpenSharedResource1(HANDLE hResource, REFIID returnedInterface, void** resource) {
    if (resource == nullptr) return RejectInvalidArgument("OpenSharedResource1: no out-pointer");
    *resource = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::OpenSharedResource1);
    if (FAILED(injected)) return injected;
    // Differs from OpenSharedResource in two points: the handle is looked up as an NT handle, and
    // the opened texture carries the flag for that kind as well as the shared one.
    return OpenStorage("OpenSharedResource1", OpenNtSharedHandle(hResource),
                       D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE, returnedInterface, resource);
}

}  // namespace standin::d3d11

namespace {

using standin::d3d11::Device;

// Known is kept apart from offered: a 12.x level may stand in the caller's list and is passed
// over, while a value missing here makes the whole call invalid.
bool IsFeatureLevel(D3D_FEATURE_LEVEL level) {
    switch (level) {
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1:
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1:
    case D3D_FEATURE_LEVEL_12_0:
    case D3D_FEATURE_LEVEL_12_1:
        return true;
    }
    return false;
}

// The stand-in's adapter offers up to feature level 11_1.
bool IsOffered(D3D_FEATURE_LEVEL level) { return level >= D3D_FEATURE_LEVEL_10_0 && level <= D3D_FEATURE_LEVEL_11_1; }

}  // namespace

extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                            UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                                            UINT featureLevelCount, UINT sdkVersion, ID3D11Device** device,
                                            D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** immediateContext) {
    using namespace standin::d3d11;
    if (device != nullptr) *device = nullptr;
    if (immediateContext != nullptr) *immediateContext = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateDevice);
    if (FAILED(injected)) return injected;
    if (sdkVersion != D3D11_SDK_VERSION) return RejectInvalidArgument("D3D11CreateDevice: SDK version");
    // Comparing the two conditions for inequality refuses both mismatches at once: an adapter with
    // type HARDWARE, and type UNKNOWN without an adapter.
    if ((adapter != nullptr) != (driverType == D3D_DRIVER_TYPE_UNKNOWN)) {
        return RejectInvalidArgument("D3D11CreateDevice: an adapter goes with driver type UNKNOWN, and only with it");
    }
    // Used when the caller leaves the choice of adapter open. The device gives this LUID to the
    // textures it makes and compares it when opening shared ones, so two default devices can share
    // with each other.
    LUID adapterLuid = standin::kDefaultAdapterLuid;
    if (adapter != nullptr && !standin::FindAdapterLuid(adapter, adapterLuid)) {
        return RejectInvalidArgument("D3D11CreateDevice: the adapter is none of the DXGI factory's");
    }
    if ((software != nullptr) != (driverType == D3D_DRIVER_TYPE_SOFTWARE)) {
        return RejectInvalidArgument("D3D11CreateDevice: a software module goes with driver type SOFTWARE, and only with it");
    }
    // Used when the caller passes no list. Level 11_1 is missing although the adapter offers it,
    // so it must be asked for by name; this matches Direct3D's own default.
    static constexpr D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                          D3D_FEATURE_LEVEL_10_0};
    if (featureLevels != nullptr && featureLevelCount == 0) {
        return RejectInvalidArgument("D3D11CreateDevice: empty feature level list");
    }
    const D3D_FEATURE_LEVEL* levels = featureLevels != nullptr ? featureLevels : kDefaultLevels;
    // Without a caller's list its count is ignored, so a stray featureLevelCount next to a null
    // pointer does no harm.
    const UINT levelCount = featureLevels != nullptr ? featureLevelCount : UINT(std::size(kDefaultLevels));
    const D3D_FEATURE_LEVEL* chosen = nullptr;
    for (UINT i = 0; i < levelCount; ++i) {
        if (!IsFeatureLevel(levels[i])) {
            return RejectInvalidArgument(FormatText("D3D11CreateDevice: feature level 0x%x unknown", levels[i]));
        }
        // The first offered level wins, in the caller's order and not by height: {12_1, 11_1,
        // 11_0} gives 11_1, but {11_0, 11_1} gives 11_0. The loop goes on after a match so that an
        // unknown value later in the list is still refused.
        if (chosen == nullptr && IsOffered(levels[i])) chosen = &levels[i];
    }
    // The list was valid but held nothing this adapter offers, for instance 12_1 alone. The caller
    // gets a code of its own for this and can retry with lower levels.
    if (chosen == nullptr) return DXGI_ERROR_UNSUPPORTED;
    // Written before the test for missing out-pointers, so a caller can ask for the level alone:
    // it gets the level and S_FALSE, and no device is made.
    if (featureLevel != nullptr) *featureLevel = *chosen;
    if (device == nullptr && immediateContext == nullptr) return S_FALSE;
    Device* created = nullptr;
    try {
        created = new Device(*chosen, flags, adapterLuid);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The context is fetched while the creation reference still holds the device. If the caller
    // wants no device pointer, that reference is released below, and doing so first could destroy
    // the device before the context had been handed out.
    if (immediateContext != nullptr) created->GetImmediateContext(immediateContext);
    if (device != nullptr) {
        *device = created;
    } else {
        created->Release();
    }
    return S_OK;
}
