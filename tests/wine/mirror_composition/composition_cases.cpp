/*
 * Runs single quad or eye compositions through the layer's own MirrorSurface and hands back the
 * resulting pixels. CompositionCases supplies the table of inputs; Compose takes one entry, puts
 * the textures, views and spaces it needs straight into the surface's members, calls the layer's
 * drawing method and reads the mirror texture back. The quad's texels come from MakeCopyTexture,
 * which either fills the copy texture directly or copies or resolves a swapchain image into it.
 * The surface is the state shared between cases, so Compose replaces what an earlier case left in
 * the members it uses. A step that fails gives an empty picture and a sentence in the failure
 * string.
 */
#include "composition_cases.h"

#include <cmath>

#include "mirror/format_table.h"
#include "mirror/texture_descriptions.h"

namespace kestrovix_wine {
namespace {

using Microsoft::WRL::ComPtr;
using layer_Kestrovix::CopyTextureDescription;
using layer_Kestrovix::CopyTextureFormat;

constexpr float kPi = 3.14159265358979f;
constexpr XrQuaternionf kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

// The quaternion of a turn about a unit axis; an axis of another length would give a quaternion
// that is no pure rotation. Dividing by 360 rather than 180 yields half the angle in radians: 180
// degrees about y gives half = pi/2, so the result is (0, 1, 0, 0) up to rounding.
XrQuaternionf AxisAngle(float x, float y, float z, float degrees) {
    const float half = degrees * kPi / 360.0f;
    const float s = std::sin(half);
    return {x * s, y * s, z * s, std::cos(half)};
}

XrPosef Pose(const XrQuaternionf& orientation, float x, float y, float z) { return {orientation, {x, y, z}}; }

// Takes the angle from the view's axis to each edge, so 45 degrees opens the view by 90. The
// members run left, right, up, down, with left and down negative: 45 gives about (-0.785, 0.785,
// 0.785, -0.785).
XrFovf SymmetricFov(float degrees) {
    const float angle = degrees * kPi / 180.0f;
    return {-angle, angle, angle, -angle};
}

constexpr XrRect2Di Rect(int32_t x, int32_t y, int32_t width, int32_t height) { return {{x, y}, {width, height}}; }

const XrRect2Di kWholeQuad = Rect(0, 0, kQuadTextureSize, kQuadTextureSize);

// A gradient in both directions, so that a picture turned or cut wrongly
// shows, nowhere transparent, so that coverage shows in the alpha channel.
// Its steps are small and it keeps away from the darkest codes, where sRGB
// conversions magnify the rounding of the filter's weights and
// intermediate values, which Direct3D leaves to the implementation.
std::vector<Rgba8> QuadTexels() {
    // Rows from the top, x running fastest, which is the order the texture upload expects. Texel
    // (3, 2) is (88, 80, 185, 152). Alpha is the tightest channel: 128 + x * 8 reaches 248 at x =
    // 15 and would wrap to 0 at x = 16, so a larger texture needs smaller steps.
    std::vector<Rgba8> texels;
    for (int y = 0; y < kQuadTextureSize; ++y) {
        for (int x = 0; x < kQuadTextureSize; ++x) {
            texels.push_back({static_cast<std::uint8_t>(64 + x * 8), static_cast<std::uint8_t>(64 + y * 8),
                              static_cast<std::uint8_t>(200 - (x + y) * 3), static_cast<std::uint8_t>(128 + x * 8)});
        }
    }
    return texels;
}

// What the copy must not take: another slice or mip level of the image.
std::vector<Rgba8> OtherTexels(int size) {
    // One flat colour, far from the gradient, so a copy from the wrong subresource is plain to
    // see. The size is the edge of the mip level being filled, not of the whole image.
    return std::vector<Rgba8>(static_cast<std::size_t>(size) * size, Rgba8{220, 30, 30, 255});
}

// The composition texture's content before the quad: the projection's
// copy, transparent here so that coverage shows.
Rgba8 BackgroundTexel(std::uint32_t x, std::uint32_t y) {
    // The pattern repeats every 64 pixels in each direction, which keeps red within 40 to 103 and
    // green within 90 to 153. Pixel (70, 5) is (46, 95, 60, 0).
    return {static_cast<std::uint8_t>(40 + x % 64), static_cast<std::uint8_t>(90 + y % 64), 60, 0};
}

// A texture as the layer describes it, filled with texels.
HRESULT MakeTexture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc, const std::vector<std::byte>& texels,
                    ComPtr<ID3D11Texture2D>& texture) {
    // Only one subresource is described, so desc must have one mip level and one slice; Direct3D
    // reads an initial-data entry for each. The rows must be packed without padding, as the pitch
    // is just the width times the texel size. Direct3D copies the texels during the call, so the
    // caller may drop them afterwards. A texture already held in the ComPtr is released first.
    const D3D11_SUBRESOURCE_DATA data = {texels.data(), desc.Width * BytesPerTexel(desc.Format), 0};
    return device->CreateTexture2D(&desc, &data, texture.ReleaseAndGetAddressOf());
}

// A swapchain image of the case's shape, as a runtime makes one: of the
// copy texture's (typeless) format, sampled and rendered to.
D3D11_TEXTURE2D_DESC SourceImageDescription(SourceImage source, DXGI_FORMAT format) {
    // Each source departs from a plain texture in one respect only: four mip levels, two slices or
    // four samples. MakeCopyTexture repeats the level and slice counts in its subresource numbers,
    // so the two must change together.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = kQuadTextureSize;
    desc.Height = kQuadTextureSize;
    desc.MipLevels = source == SourceImage::MipChain || source == SourceImage::WholeMipChain ? 4 : 1;
    desc.ArraySize = source == SourceImage::SliceOfArray || source == SourceImage::WholeArray ? 2 : 1;
    desc.Format = format;
    const bool multisampled = source == SourceImage::Multisampled || source == SourceImage::WholeMultisampled;
    desc.SampleDesc = {multisampled ? 4u : 1u, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    // The render-target binding is what lets PaintSamples clear the multisampled image through a
    // view.
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    return desc;
}

// The multisampled eye's colour, cleared through a view of the swapchain's
// typed format. Wine 8's Direct3D 11 leaves rectangles of a clear
// (ClearView) undone, and a clear of slice 1 of a multisampled array lands
// where no resolve of either slice finds it, so the one slice is cleared whole.
bool PaintSamples(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* image, DXGI_FORMAT viewFormat,
                  std::string& failure) {
    // A multisampled texture needs the TEXTURE2DMS dimension, and the typed format has to be named
    // because the image itself is made in the copy texture's format.
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
    viewDesc.Format = viewFormat;
    viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
    ComPtr<ID3D11RenderTargetView> view;
    if (FAILED(device->CreateRenderTargetView(image, &viewDesc, &view))) {
        failure = "the render-target view of the multisampled image was refused";
        return false;
    }
    // All samples get the same colour, so the resolve averages equal values and the expected eye
    // is one flat, opaque colour.
    const FLOAT eyeColour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    context->ClearRenderTargetView(view.Get(), eyeColour);
    return true;
}

// The copy texture of the case's swapchain, holding what the layer's
// capture copies into it from the case's source image: the subresource of
// the slice and level 0, or the resolve of the samples into the swapchain's
// typed format. The whole-resource copies of the other shapes are the ones
// Direct3D drops, leaving the copy texture transparent.
bool MakeCopyTexture(ID3D11Device* device, ID3D11DeviceContext* context, const CompositionCase& composition,
                     ComPtr<ID3D11Texture2D>& copy, std::string& failure) {
    // Succeeds even when Direct3D drops the copy, because the copy calls return no result; a
    // dropped copy shows only in the composed pixels.
    const DXGI_FORMAT copyFormat = CopyTextureFormat(composition.quadFormat);
    const D3D11_TEXTURE2D_DESC copyDesc = CopyTextureDescription(kQuadTextureSize, kQuadTextureSize, copyFormat);
    // The other sources start from transparent black, so whatever appears in the copy texture
    // later can only have come from the copy or the resolve.
    const std::vector<Rgba8> initial = composition.source == SourceImage::CopyTexture
                                           ? QuadTexels()
                                           : std::vector<Rgba8>(kQuadTextureSize * kQuadTextureSize, Rgba8{0, 0, 0, 0});
    if (FAILED(MakeTexture(device, copyDesc, PackTexels(copyFormat, initial), copy))) {
        failure = "the copy texture of format " + std::to_string(copyFormat) + " was refused";
        return false;
    }
    // Here the gradient is already in place and no swapchain image takes part.
    if (composition.source == SourceImage::CopyTexture) return true;

    const D3D11_TEXTURE2D_DESC imageDesc = SourceImageDescription(composition.source, copyFormat);
    std::vector<std::vector<std::byte>> subresources;
    // Slices outside, mip levels inside: Direct3D numbers subresources as mip + slice * MipLevels
    // and expects the initial data in that order.
    for (UINT slice = 0; slice < imageDesc.ArraySize; ++slice) {
        for (UINT mip = 0; mip < imageDesc.MipLevels; ++mip) {
            // The gradient goes into level 0 of the last slice: slice 1 of the two-slice array,
            // slice 0 otherwise. Everything else gets the flat colour, so taking slice 0 of the
            // array or a smaller level would show.
            const bool picture = mip == 0 && slice + 1 == imageDesc.ArraySize;
            const std::vector<Rgba8> texels = picture ? QuadTexels() : OtherTexels(kQuadTextureSize >> mip);
            subresources.push_back(PackTexels(copyFormat, texels));
        }
    }
    std::vector<D3D11_SUBRESOURCE_DATA> data;
    for (std::size_t i = 0; i < subresources.size(); ++i) {
        // The remainder recovers the mip level from the position in the list: with four levels,
        // entry 2 is level 2 and its rows are a quarter as wide. With a single level it is always
        // 0, whatever the slice.
        const UINT mipWidth = kQuadTextureSize >> (i % imageDesc.MipLevels);
        data.push_back({subresources[i].data(), mipWidth * BytesPerTexel(copyFormat), 0});
    }
    const bool multisampled = imageDesc.SampleDesc.Count > 1;
    ComPtr<ID3D11Texture2D> image;
    // Direct3D takes no initial data for a multisampled texture, so the texels built above go
    // unused there and PaintSamples supplies the content instead.
    if (FAILED(device->CreateTexture2D(&imageDesc, multisampled ? nullptr : data.data(), &image))) {
        failure = "the swapchain image was refused";
        return false;
    }
    if (multisampled && !PaintSamples(device, context, image.Get(), composition.quadFormat, failure)) return false;
    // The first three cases name the subresource or resolve the samples; the default copies the
    // whole resource although its levels, slices or samples differ from the copy texture's.
    switch (composition.source) {
    case SourceImage::SliceOfArray:
        // Mip 0 of slice 1 with one level per slice is subresource 0 + 1 * 1 = 1.
        context->CopySubresourceRegion(copy.Get(), 0, 0, 0, 0, image.Get(), D3D11CalcSubresource(0, 1, 1), nullptr);
        break;
    case SourceImage::MipChain:
        context->CopySubresourceRegion(copy.Get(), 0, 0, 0, 0, image.Get(), D3D11CalcSubresource(0, 0, 4), nullptr);
        break;
    case SourceImage::Multisampled:
        // The resolve is told the swapchain's typed format, since a typeless one does not say how
        // the samples are to be averaged.
        context->ResolveSubresource(copy.Get(), 0, image.Get(), 0, composition.quadFormat);
        break;
    default:
        context->CopyResource(copy.Get(), image.Get());
        break;
    }
    return true;
}

// The texture's pixels through a staging copy, as any Direct3D application reads them back.
bool ReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture, Picture& picture) {
    // Starting from the texture's own description keeps size, format and level count equal, which
    // CopyResource requires.
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    // A staging texture may have no bind flags and no sharing flags, so both are cleared along
    // with the change of usage; otherwise its creation would be refused.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging))) return false;
    context->CopyResource(staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Mapping for reading without the do-not-wait flag blocks until the copy and the drawing
    // before it have finished, so no separate flush or query is needed.
    if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return false;
    picture.width = desc.Width;
    picture.height = desc.Height;
    picture.pixels.clear();
    for (UINT y = 0; y < desc.Height; ++y) {
        // Rows are found by RowPitch, which the driver may pad beyond the width times the texel
        // size; stepping by the width alone would skew the picture.
        const auto* row = static_cast<const std::byte*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch;
        for (UINT x = 0; x < desc.Width; ++x) {
            picture.pixels.push_back(UnpackTexel(desc.Format, row + static_cast<std::size_t>(x) * BytesPerTexel(desc.Format)));
        }
    }
    context->Unmap(staging.Get(), 0);
    return true;
}

// Made-up handles that serve as the keys under which Compose enters its swapchain and space in the
// surface's maps; no runtime issued them.
const XrSwapchain kQuadSwapchain = reinterpret_cast<XrSwapchain>(static_cast<std::uintptr_t>(0x51));
const XrSpace kQuadSpace = reinterpret_cast<XrSpace>(static_cast<std::uintptr_t>(0x52));

}  // namespace

// The table is built on the first call and the same vector is returned from then on. Entries are
// filled by position, so a new member belongs at the end of the struct, where existing entries
// leave it at its default. The flag after the view-space pose is false for the quad turned by 180
// degrees and for the three whole-resource copies; these three also set the source-alpha bit, so
// that a copy texture left transparent adds nothing to the background.
const std::vector<CompositionCase>& CompositionCases() {
    const XrPosef ahead = Pose(kIdentity, 0.0f, 0.0f, -1.0f);
    const XrPosef eye = Pose(kIdentity, 0.0f, 0.0f, 0.0f);
    const XrFovf fov45 = SymmetricFov(45.0f);
    // With the 45-degree view, a quad 1 wide at distance 1 reaches 0.5 / tan(45) = 0.5 of the way
    // from the centre to each edge, which is pixels 25 to 75 of these 100.
    const XrRect2Di eye100 = Rect(0, 0, 100, 100);
    const XrRect2Di eye120x90 = Rect(0, 0, 120, 90);
    constexpr DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
    constexpr XrCompositionLayerFlags kSourceAlpha = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
    static const std::vector<CompositionCase> cases = {
        {"worked_example", rgba, rgba, eye, fov45, eye100, ahead, {1.0f, 1.0f}, kWholeQuad, false, {}, true},
        {"turned_about_y", rgba, rgba, eye, fov45, eye120x90, Pose(AxisAngle(0, 1, 0, 35.0f), 0.0f, 0.0f, -1.2f),
         {1.0f, 0.8f}, kWholeQuad, false, {}, true},
        {"turned_about_x", rgba, rgba, eye, fov45, eye120x90, Pose(AxisAngle(1, 0, 0, -25.0f), 0.1f, 0.0f, -1.0f),
         {0.8f, 0.8f}, kWholeQuad, false, {}, true},
        {"rolled", rgba, rgba, eye, fov45, eye120x90, Pose(AxisAngle(0, 0, 1, 20.0f), 0.0f, 0.0f, -1.0f),
         {1.0f, 0.5f}, kWholeQuad, false, {}, true},
        {"offset", rgba, rgba, eye, fov45, eye120x90, Pose(AxisAngle(0, 1, 0, -10.0f), 0.35f, -0.2f, -1.6f),
         {0.9f, 0.6f}, kWholeQuad, false, {}, true},
        {"turned_away", rgba, rgba, eye, fov45, eye100, Pose(AxisAngle(0, 1, 0, 180.0f), 0.0f, 0.0f, -1.0f),
         {1.0f, 1.0f}, kWholeQuad, false, {}, false},
        {"sub_image", rgba, rgba, eye, fov45, eye100, ahead, {1.0f, 1.0f}, Rect(4, 2, 8, 10), false, {}, true},
        {"moved_eye_asymmetric_fov", rgba, rgba, Pose(AxisAngle(0, 1, 0, 10.0f), 0.1f, 0.05f, 0.2f),
         {-0.9f, 0.75f, 0.8f, -0.85f}, eye120x90, Pose(kIdentity, 0.0f, 0.0f, -1.2f), {1.0f, 1.0f}, kWholeQuad,
         false, {}, true},
        {"view_offset", rgba, rgba, eye, fov45, Rect(12, 8, 100, 100), ahead, {1.0f, 1.0f}, kWholeQuad, false, {},
         true},
        {"view_space", rgba, rgba, Pose(AxisAngle(0, 1, 0, 40.0f), 1.0f, 0.0f, 0.0f), fov45, eye100,
         Pose(kIdentity, 0.0f, 0.0f, -1.0f), {0.8f, 0.8f}, kWholeQuad, true,
         Pose(AxisAngle(0, 0, 1, 10.0f), 0.05f, 0.0f, 0.0f), true},
        {"srgb_target_srgb_quad", DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, eye, fov45,
         eye120x90, Pose(AxisAngle(0, 1, 0, 20.0f), 0.0f, 0.0f, -1.0f), {1.0f, 1.0f}, kWholeQuad, false, {}, true},
        {"bgra_target_bgrx_quad", DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, eye, fov45, eye120x90,
         Pose(AxisAngle(0, 0, 1, -15.0f), 0.0f, 0.1f, -1.0f), {1.0f, 0.7f}, kWholeQuad, false, {}, true},
        {"linear_10_bit", DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM, eye, fov45, eye120x90,
         Pose(AxisAngle(1, 0, 0, 20.0f), 0.0f, 0.0f, -1.0f), {1.0f, 1.0f}, Rect(0, 0, 16, 8), false, {}, true},
        {"b5g6r5_quad_on_srgb", DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B5G6R5_UNORM, eye, fov45, eye100,
         ahead, {1.0f, 1.0f}, kWholeQuad, false, {}, true},
        {"premultiplied", rgba, rgba, eye, fov45, eye100, ahead, {1.0f, 1.0f}, kWholeQuad, false, {}, true,
         kSourceAlpha},
        {"unpremultiplied", rgba, rgba, eye, fov45, eye100, ahead, {1.0f, 1.0f}, kWholeQuad, false, {}, true,
         kSourceAlpha | XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT},
        {"premultiplied_on_srgb", DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, eye, fov45,
         eye120x90, Pose(AxisAngle(0, 1, 0, 20.0f), 0.0f, 0.0f, -1.0f), {1.0f, 1.0f}, kWholeQuad, false, {}, true,
         kSourceAlpha},
        {"unpremultiplied_alpha_bit_alone_is_opaque", rgba, rgba, eye, fov45, eye100, ahead, {1.0f, 1.0f},
         kWholeQuad, false, {}, true, XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT},
        {"quad_from_slice_1_of_an_array", rgba, rgba, eye, fov45, eye120x90,
         Pose(AxisAngle(0, 1, 0, 25.0f), 0.0f, 0.0f, -1.0f), {1.0f, 1.0f}, kWholeQuad, false, {}, true, 0,
         SourceImage::SliceOfArray},
        {"array_copied_whole_is_dropped", rgba, rgba, eye, fov45, eye100, ahead, {1.0f, 1.0f}, kWholeQuad, false, {},
         false, kSourceAlpha, SourceImage::WholeArray},
        {"quad_from_level_0_of_a_mip_chain", rgba, rgba, eye, fov45, eye120x90,
         Pose(AxisAngle(1, 0, 0, 20.0f), 0.0f, 0.0f, -1.4f), {0.6f, 0.6f}, kWholeQuad, false, {}, true, 0,
         SourceImage::MipChain},
        {"mip_chain_copied_whole_is_dropped", rgba, rgba, eye, fov45, eye100, ahead, {1.0f, 1.0f}, kWholeQuad, false,
         {}, false, kSourceAlpha, SourceImage::WholeMipChain},
        {"multisampled_copied_whole_is_dropped", rgba, rgba, eye, fov45, eye100, ahead, {1.0f, 1.0f}, kWholeQuad,
         false, {}, false, kSourceAlpha, SourceImage::WholeMultisampled},
        {"eye_resolved_from_four_samples", rgba, rgba, eye, fov45, Rect(0, 0, kQuadTextureSize, kQuadTextureSize),
         ahead, {1.0f, 1.0f}, kWholeQuad, false, {}, true, 0, SourceImage::Multisampled, true},
    };
    return cases;
}

// The surface must already have its mirror device and context, which are used unchecked. The
// failure text is written only when a step fails, so a caller reusing the string should clear it
// between cases.
Picture Compose(layer_Kestrovix::MirrorSurface& surface, const CompositionCase& composition, std::string& failure) {
    using namespace layer_Kestrovix;
    ID3D11Device* device = surface._d3d11MirrorDevice.Get();
    ID3D11DeviceContext* context = surface._d3d11MirrorContext.Get();
    // Only the extent sizes the mirror texture; the offset does not. The case with Rect(12, 8,
    // 100, 100) still gets a 100 by 100 texture. Extents must be positive, since a negative one
    // would turn into a huge unsigned size.
    const auto width = static_cast<UINT>(composition.viewRect.extent.width);
    const auto height = static_cast<UINT>(composition.viewRect.extent.height);

    // The quad swapchain's copy texture as the layer makes and views it.
    FormatDescription quadDescription = {};
    FormatInfo(composition.quadFormat, quadDescription);
    const DXGI_FORMAT copyFormat = CopyTextureFormat(composition.quadFormat);
    SharedTextureData quad;
    if (!MakeCopyTexture(device, context, composition, quad._mirrorTexture, failure)) return {};
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    // The view names its format explicitly, chosen from both the copy texture's format and the
    // quad's description, because a typeless texture gives the view none to inherit.
    viewDesc.Format = ShaderViewFormat(copyFormat, quadDescription);
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipLevels = 1;
    if (FAILED(device->CreateShaderResourceView(quad._mirrorTexture.Get(), &viewDesc, &quad._quadTextureView))) {
        failure = "the quad texture's view was refused";
        return {};
    }
    // Has to happen before the drawing call, whose layer names its image only by this handle. The
    // same key is used each time, so the entry of the case before is replaced.
    surface._sharedTextures[kQuadSwapchain] = quad;

    // A mirror texture of the eye's size already there: EnsureMirrorTextures
    // keeps it, and nothing needs the shared handle Wine cannot give.
    std::vector<Rgba8> background;
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) background.push_back(BackgroundTexel(x, y));
    }
    const D3D11_TEXTURE2D_DESC textureDesc = MirrorTextureDescription(width, height, composition.targetFormat);
    const std::vector<std::byte> targetTexels = PackTexels(composition.targetFormat, background);
    if (FAILED(MakeTexture(device, textureDesc, targetTexels, surface._mirrorTexture))) {
        failure = "the mirror texture was refused";
        return {};
    }
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
    targetDesc.Format = RenderTargetFormat(composition.targetFormat);
    targetDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    // Releasing the old view matters when the surface is reused: it would still point at the
    // previous case's texture, not at the one just made.
    if (FAILED(device->CreateRenderTargetView(surface._mirrorTexture.Get(), &targetDesc,
                                              surface._mirrorTargetView.ReleaseAndGetAddressOf()))) {
        failure = "the mirror texture's render-target view was refused";
        return {};
    }

    // Without this, the view-space entry of one case would still be found under the same handle by
    // the cases after it, which do not register the space.
    surface._referenceSpaces.clear();
    if (composition.inViewSpace) {
        XrReferenceSpaceCreateInfo space = {XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        space.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
        space.poseInReferenceSpace = composition.viewSpacePose;
        surface._referenceSpaces[kQuadSpace] = space;
    }

    // The projection view carries only pose, field of view and image rectangle; its swapchain
    // stays null, as the background is already in the mirror texture.
    XrCompositionLayerProjectionView view = {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
    view.pose = composition.eyePose;
    view.fov = composition.fov;
    view.subImage.imageRect = composition.viewRect;
    XrCompositionLayerQuad quadLayer = {XR_TYPE_COMPOSITION_LAYER_QUAD};
    quadLayer.space = kQuadSpace;
    quadLayer.subImage.swapchain = kQuadSwapchain;
    quadLayer.subImage.imageRect = composition.quadRect;
    quadLayer.pose = composition.quadPose;
    quadLayer.size = composition.quadSize;
    quadLayer.layerFlags = composition.layerFlags;
    if (composition.asEye) {
        // This path takes just the sub-image, the eye's rectangle and an opaque blend, so the
        // case's poses, field of view, quad size and layer flags have no influence on it.
        surface.ComposeEyeImage(quadLayer.subImage, composition.viewRect, LayerBlend::Opaque);
    } else {
        surface.DrawQuadLayer(view, quadLayer, composition.quadFormat);
    }

    Picture picture;
    // Reads from the surface's member after the drawing call, so the picture holds the seeded
    // background together with whatever was drawn over it.
    if (!ReadBack(device, context, surface._mirrorTexture.Get(), picture)) {
        failure = "the mirror texture could not be read back";
        return {};
    }
    return picture;
}

}  // namespace kestrovix_wine
