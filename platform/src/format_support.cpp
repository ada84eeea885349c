#include "format_support.h"

#include "pixel_format.h"

namespace standin::d3d11 {
namespace {

constexpr UINT kTextureUses = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_SHADER_LOAD |
                              D3D11_FORMAT_SUPPORT_SHADER_SAMPLE | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
constexpr UINT kRenderUses = D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_BLENDABLE;
// A typeless format is storage: its typed family members are sampled and rendered.
constexpr UINT kTypelessUses =
    D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE | D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT;
constexpr DXGI_FORMAT kLastFormat = DXGI_FORMAT_B4G4R4A4_UNORM;

struct RequiredUses {
    DXGI_FORMAT format;
    UINT uses;
};

// The required uses of the typed formats a Direct3D application makes its
// swapchains in, as the tables give them for feature levels 11_0 and 11_1.
constexpr RequiredUses kRequiredUses[] = {
    {DXGI_FORMAT_R16G16B16A16_UNORM, kTextureUses | kRenderUses},
    {DXGI_FORMAT_R10G10B10A2_UNORM, kTextureUses | kRenderUses},
    {DXGI_FORMAT_R8G8B8A8_UNORM, kTextureUses | kRenderUses},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, kTextureUses | kRenderUses},
    {DXGI_FORMAT_B8G8R8A8_UNORM, kTextureUses | kRenderUses},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, kTextureUses | kRenderUses},
    {DXGI_FORMAT_B8G8R8X8_UNORM, kTextureUses | kRenderUses},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, kTextureUses | kRenderUses},
    {DXGI_FORMAT_B5G6R5_UNORM, kTextureUses | kRenderUses},
    // Rendering to them and blending are optional.
    {DXGI_FORMAT_B5G5R5A1_UNORM, kTextureUses},
    {DXGI_FORMAT_B4G4R4A4_UNORM, kTextureUses},
    // A scan-out format: outside a swap chain's buffers a device need not
    // make, sample or render a texture of it.
    {DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, 0},
};

// Formats the tables above do not list get every use the stand-in
// implements, so that tests and tools may use them freely.
UINT UsesOfTypedFormat(DXGI_FORMAT format) {
    for (const RequiredUses& row : kRequiredUses) {
        if (row.format == format) return row.uses;
    }
    return kTextureUses | kRenderUses;
}

// The uses of the formats a texture of format can be viewed through: its
// own, or every typed member of its typeless family.
UINT ViewableUses(DXGI_FORMAT format) {
    if (!IsTypeless(format)) return FormatSupport(format);
    UINT uses = 0;
    for (UINT member = DXGI_FORMAT_UNKNOWN + 1; member <= kLastFormat; ++member) {
        const auto memberFormat = static_cast<DXGI_FORMAT>(member);
        if (memberFormat != format && TypelessFamily(memberFormat) == format) uses |= FormatSupport(memberFormat);
    }
    return uses;
}

}  // namespace

UINT FormatSupport(DXGI_FORMAT format) {
    if (BytesPerPixel(format) == 0) return 0;
    if (IsTypeless(format)) return kTypelessUses;
    const UINT uses = UsesOfTypedFormat(format);
    if (uses == 0 || TypelessFamily(format) == DXGI_FORMAT_UNKNOWN) return uses;
    return uses | D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT;
}

UINT UnsupportedBindFlags(DXGI_FORMAT format, UINT bindFlags) {
    const UINT uses = ViewableUses(format);
    UINT unsupported = 0;
    if ((bindFlags & D3D11_BIND_SHADER_RESOURCE) != 0 &&
        (uses & (D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE)) == 0) {
        unsupported |= D3D11_BIND_SHADER_RESOURCE;
    }
    if ((bindFlags & D3D11_BIND_RENDER_TARGET) != 0 && (uses & D3D11_FORMAT_SUPPORT_RENDER_TARGET) == 0) {
        unsupported |= D3D11_BIND_RENDER_TARGET;
    }
    return unsupported;
}

}  // namespace standin::d3d11
