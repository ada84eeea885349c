/*
 * Draws a frame's eye images and quad layers over one another into a shared Direct3D 11 texture
 * that a consumer opens by its handle. BeginComposition resets the frame's state, the layer
 * methods draw through DrawUnitQuad, and PublishComposition hands the picture on if at least one
 * layer was drawn and none was marked missing. The clear, the mark of an incomplete picture and
 * the publishing of a new handle are put off until they are needed, and member flags carry them
 * between the calls. Failed texture creation and buffer mapping are retried on a schedule.
 */
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>

#include "diagnostics/check.h"
#include "diagnostics/log.h"
#include "mirror/format_table.h"
#include "mirror/image_rect.h"
#include "mirror/matrix.h"
#include "mirror/texture_descriptions.h"
#include "mirror/mirror_surface.h"

namespace layer_Kestrovix {

using Microsoft::WRL::ComPtr;

namespace {

// OpenXR lengths are in metres, so the view volume reaches from 5 cm to 100 m before the eye.
constexpr float NearPlane = 0.05f;
constexpr float FarPlane = 100.0f;

// The layout of the shader's TransformBuffer: both matrices transposed for
// its column-major packing.
struct TransformConstants {
    Matrix4 world;
    Matrix4 viewproj;
};
// Two matrices of 16 floats take 2 * 64 = 128 bytes; UpdateSubresource copies this struct as raw
// bytes, so padding or a new member would shift what the shader reads.
static_assert(sizeof(TransformConstants) == 128, "TransformBuffer is 128 bytes");

// Carries points from the pose's own space into the space the pose is given in; for an eye, the
// inverse is therefore the view matrix.
Matrix4 PoseMatrix(const XrPosef& pose) {
    const XrQuaternionf& q = pose.orientation;
    return WithTranslation(RotationMatrix(q.x, q.y, q.z, q.w), pose.position.x, pose.position.y, pose.position.z);
}

// The angles are signed, and their tangents scaled by the near distance give the window's edges on
// the near plane: an angleLeft of -45 degrees puts the left edge at -0.05. Each side has its own
// angle, so the frustum may be lopsided.
Matrix4 ProjectionMatrix(const XrFovf& fov) {
    return PerspectiveOffCenter(NearPlane * std::tan(fov.angleLeft), NearPlane * std::tan(fov.angleRight),
                                NearPlane * std::tan(fov.angleDown), NearPlane * std::tan(fov.angleUp), NearPlane,
                                FarPlane);
}

// A rectangle's far edge as Direct3D takes it; the scissor test is off, so
// only the bound, not the exact value, matters beyond LONG's range.
LONG ClampToLong(std::int64_t value) {
    // An offset near the top of the 32-bit range plus an extent passes it: 2147483647 + 10 is
    // clamped to 2147483647, where a bare cast would turn negative.
    return static_cast<LONG>(std::clamp<std::int64_t>(value, std::numeric_limits<LONG>::min(),
                                                      std::numeric_limits<LONG>::max()));
}

// The unit quad stretched over the whole viewport, seen through an identity view-projection.
constexpr Matrix4 FullViewWorld = ScaleMatrix(2.0f, 2.0f, 1.0f);

D3D11_VIEWPORT ViewportOf(const XrRect2Di& rect) {
    D3D11_VIEWPORT viewport = {};
    viewport.TopLeftX = static_cast<float>(rect.offset.x);
    viewport.TopLeftY = static_cast<float>(rect.offset.y);
    viewport.Width = static_cast<float>(rect.extent.width);
    viewport.Height = static_cast<float>(rect.extent.height);
    viewport.MinDepth = 0.0f;
    viewport.MaxDepth = 1.0f;
    return viewport;
}

bool HasSize(const D3D11_TEXTURE2D_DESC& desc, std::uint32_t width, std::uint32_t height) {
    return desc.Width == width && desc.Height == height;
}

}  // namespace

// The outcome shows in _mirrorTexture rather than in a return value: callers must test it again
// afterwards, since a failed or postponed attempt leaves no texture.
void MirrorSurface::EnsureMirrorTextures(std::uint32_t width, std::uint32_t height, DXGI_FORMAT format) {
    if (!_d3d11MirrorDevice) return;
    if (_mirrorTexture) {
        D3D11_TEXTURE2D_DESC currentDesc = {};
        _mirrorTexture->GetDesc(&currentDesc);
        // The format is not compared: a texture of the right size stays.
        if (HasSize(currentDesc, width, height)) return;
        ReleaseMirrorTextures();
    }
    // After a failure the same request waits for its next turn on the schedule, while one that
    // differs in width, height or format restarts the schedule, because the earlier failure says
    // nothing about it.
    if (_mirrorTextureSchedule.IsFailing()) {
        const MirrorTextureRequest request{width, height, format};
        if (!(request == _failedMirrorTextureRequest)) _mirrorTextureSchedule.Restart();
        if (!_mirrorTextureSchedule.MayAttempt(RetrySchedule::Clock::now())) return;
    }
    if (CreateMirrorTextures(width, height, format)) {
        _mirrorTextureReport.Succeeded();
        _mirrorTextureSchedule.Succeeded();
        return;
    }
    // The texture with its view or nothing: the frame is skipped, and the
    // consumer must not open a handle of a texture that is gone.
    ReleaseMirrorTextures();
    // Needed beside the release above, which publishes nothing when the texture itself could not
    // be made.
    PublishMirrorTextureHandle(nullptr);
    // Stays set until the next BeginComposition: if a later layer of this frame does get a
    // texture, the picture would still lack this one and must not be published.
    _layerMissing = true;
    _mirrorTextureReport.Failed();
    _mirrorTextureSchedule.Failed(RetrySchedule::Clock::now());
    _failedMirrorTextureRequest = {width, height, format};
}

// Withdraws the handle only if the consumer may have it: a non-null _unpublishedHandle means that
// this texture's handle was never sent, so the texture can go quietly.
void MirrorSurface::ReleaseMirrorTextures() {
    // The consumer must not open a handle of a texture that is gone.
    if (_mirrorTexture && _unpublishedHandle == nullptr) PublishMirrorTextureHandle(nullptr);
    // A handle from GetSharedHandle is no NT handle and must not be passed to CloseHandle, so
    // forgetting it is enough.
    _unpublishedHandle = nullptr;
    _mirrorTargetView.Reset();
    _mirrorTexture.Reset();
}

// A false result can leave a texture behind without its view, which the caller has to release. The
// members that mark the texture as ready, the view and the unpublished handle, are set only after
// the last step that can fail.
bool MirrorSurface::CreateMirrorTextures(std::uint32_t width, std::uint32_t height, DXGI_FORMAT format) {
    if (_mirrorTextureReport.IsReporting()) {
        Log("Creating mirror textures w %u h %u f %d\n", width, height, static_cast<int>(format));
    }
    const D3D11_TEXTURE2D_DESC desc = MirrorTextureDescription(width, height, format);
    CHECK_DX_REPORTED(_mirrorTextureReport, _d3d11MirrorDevice->CreateTexture2D(&desc, NULL, _mirrorTexture.ReleaseAndGetAddressOf()));
    if (!_mirrorTexture) return false;

    ComPtr<IDXGIResource> pOtherResource;
    CHECK_DX_REPORTED(_mirrorTextureReport, _mirrorTexture->QueryInterface(IID_PPV_ARGS(&pOtherResource)));
    if (!pOtherResource) return false;
    HANDLE sharedHandle = nullptr;
    const HRESULT handleResult = pOtherResource->GetSharedHandle(&sharedHandle);
    // The handle decides, not the HRESULT: a success code that comes without a handle counts as a
    // failure too.
    if (sharedHandle == nullptr) {
        if (_mirrorTextureReport.IsReporting()) {
            Log("GetSharedHandle gave the mirror texture no handle (0x%08x)\n", static_cast<unsigned int>(handleResult));
            _mirrorTextureReport.Reported();
        }
        return false;
    }

    D3D11_TEXTURE2D_DESC createdDesc = {};
    _mirrorTexture->GetDesc(&createdDesc);
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
    // A render target view needs a typed format, which a typeless texture does not supply by
    // itself, so the view names one derived from the format the texture really has.
    targetDesc.Format = RenderTargetFormat(createdDesc.Format);
    targetDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    targetDesc.Texture2D.MipSlice = 0;
    ComPtr<ID3D11RenderTargetView> rtv;
    CHECK_DX_REPORTED(_mirrorTextureReport, _d3d11MirrorDevice->CreateRenderTargetView(_mirrorTexture.Get(), &targetDesc, &rtv));
    if (!rtv) return false;
    _mirrorTargetView = rtv;
    // A texture made in the middle of a frame is composed from transparent black too.
    _clearPending = true;

    // Held back until PublishComposition has a finished picture, so that the consumer is not sent
    // to a texture with nothing drawn in it.
    _unpublishedHandle = sharedHandle;
    // Not %p: glibc writes its own "0x" before the digits, Windows does not.
    Log("Shared handle: 0x%016" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(sharedHandle));
    Log("Texture description: %d x %d Format %d\n", static_cast<int>(createdDesc.Width),
        static_cast<int>(createdDesc.Height), static_cast<int>(createdDesc.Format));
    return true;
}

// Has to run before a frame's first layer: the count and the flags otherwise carry over from the
// frame before, and one missing layer would block every later picture.
void MirrorSurface::BeginComposition() {
    _layersComposed = 0;
    _layerMissing = false;
    _pictureWriteStarted = false;
    // Without a view there is nothing to clear yet; CreateMirrorTextures sets the flag itself when
    // it makes one during the frame.
    _clearPending = static_cast<bool>(_mirrorTargetView);
}

// Marks the picture once per composition, ahead of its first clear or draw. A frame that neither
// clears nor draws leaves the earlier picture's mark alone.
void MirrorSurface::StartPictureWrite() {
    if (_pictureWriteStarted) return;
    _pictureWriteStarted = true;
    MarkPictureIncomplete();
}

// The picture starts as transparent black, cleared just before its first
// layer: an opaque eye drawn over all of it leaves nothing to clear.
void MirrorSurface::ClearIfPending() {
    if (!_clearPending) return;
    _clearPending = false;
    // The mark comes before the clear, because the clear already destroys the earlier picture.
    StartPictureWrite();
    const float transparentBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    _d3d11MirrorContext->ClearRenderTargetView(_mirrorTargetView.Get(), transparentBlack);
}

// One missing layer is enough to make PublishComposition refuse the whole frame.
void MirrorSurface::MarkLayerMissing() { _layerMissing = true; }

// Empties the slot that DrawUnitQuad fills. A view left there keeps its texture alive through the
// context, and Direct3D does not allow that texture to be bound for writing at the same time.
void MirrorSurface::UnbindLayerTexture() {
    if (!_d3d11MirrorContext) return;
    ID3D11ShaderResourceView* const none = nullptr;
    _d3d11MirrorContext->PSSetShaderResources(0, 1, &none);
}

bool MirrorSurface::PublishComposition(std::uint64_t applicationFrame, const PictureLayout& layout) {
    if (_layersComposed == 0 || _layerMissing || !_mirrorTexture) return false;
    // A new texture's handle goes out just ahead of its first finished picture. Clearing the
    // member records that it was sent, which is what makes ReleaseMirrorTextures withdraw it
    // later.
    if (_unpublishedHandle != nullptr) {
        PublishMirrorTextureHandle(_unpublishedHandle);
        _unpublishedHandle = nullptr;
    }
    PublishPicture(applicationFrame, layout);
    // A second call without new layers in between then returns false instead of publishing the
    // same picture again.
    _layersComposed = 0;
    return true;
}

// The pointers are borrowed from the surface's members and hold no reference, so a pipeline must
// not outlive them. A blend value without a case of its own is drawn as opaque.
MirrorSurface::LayerPipeline MirrorSurface::PipelineOf(LayerBlend blend) const {
    switch (blend) {
    case LayerBlend::Premultiplied:
        return {_quadPShader.Get(), _premultipliedBlendState.Get(), _quadSampleState.Get()};
    case LayerBlend::Unpremultiplied:
        return {_quadPShader.Get(), _unpremultipliedBlendState.Get(), _quadSampleState.Get()};
    case LayerBlend::Opaque:
        break;
    }
    return {_opaquePShader.Get(), _opaqueBlendState.Get(), _quadSampleState.Get()};
}

// Point samples through views of one format on both sides give back every
// texel as it is, but only between textures of one format family, onto a
// target of the image's size.
bool MirrorSurface::CanDrawTexelForTexel(const SharedTextureData& source, const XrRect2Di& target) const {
    D3D11_TEXTURE2D_DESC sourceDesc = {};
    source._mirrorTexture->GetDesc(&sourceDesc);
    D3D11_TEXTURE2D_DESC targetDesc = {};
    _mirrorTexture->GetDesc(&targetDesc);
    return CopyTextureFormat(sourceDesc.Format) == CopyTextureFormat(targetDesc.Format) &&
           IsRectInside(target, targetDesc.Width, targetDesc.Height);
}

// Caches the view in the source and makes it anew when the format of the mirror's target view
// changes. Null tells the caller to sample the image the ordinary way.
ID3D11ShaderResourceView* MirrorSurface::TexelViewOf(SharedTextureData& source) {
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
    _mirrorTargetView->GetDesc(&targetDesc);
    if (source._texelViewFormat == targetDesc.Format) return source._texelView.Get();
    source._texelView.Reset();
    // Stored before the attempt, so a failure is remembered as well: later calls with this format
    // return the null view at once instead of asking the device for each eye.
    source._texelViewFormat = targetDesc.Format;
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    // With the target's own format on the reading side, a conversion on reading, as from sRGB, is
    // undone by the matching one on writing.
    viewDesc.Format = targetDesc.Format;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MostDetailedMip = 0;
    viewDesc.Texture2D.MipLevels = 1;
    CHECK_DX_REPORTED(_texelViewReport, _d3d11MirrorDevice->CreateShaderResourceView(source._mirrorTexture.Get(), &viewDesc, source._texelView.GetAddressOf()));
    if (source._texelView) {
        _texelViewReport.Succeeded();
    } else {
        _texelViewReport.Failed();
    }
    return source._texelView.Get();
}

bool MirrorSurface::IsWholePicture(const XrRect2Di& target) const {
    D3D11_TEXTURE2D_DESC desc = {};
    _mirrorTexture->GetDesc(&desc);
    return target.offset.x == 0 && target.offset.y == 0 && target.extent.width == static_cast<std::int32_t>(desc.Width) &&
           target.extent.height == static_cast<std::int32_t>(desc.Height);
}

// Unlike DrawQuadLayer this makes no texture: EnsureMirrorTextures must have succeeded before, or
// the eye is not drawn.
void MirrorSurface::ComposeEyeImage(const XrSwapchainSubImage& image, const XrRect2Di& target, LayerBlend blend) {
    if (!IsUsable() || !HasPositiveExtent(target)) return;
    const auto record = _sharedTextures.find(image.swapchain);
    if (record == _sharedTextures.end()) return;
    SharedTextureData* const slice = record->second.Slice(image.imageArrayIndex);
    if (slice == nullptr || !slice->_mirrorTexture || !slice->_quadTextureView) return;
    if (!_mirrorTexture || !_mirrorTargetView) return;
    SharedTextureData& source = *slice;
    const XrRect2Di& rect = image.imageRect;
    // The application's copy into this texture may still be under way, so the wait has to come
    // before the draw that samples it.
    WaitForApplicationCopy(record->second);
    D3D11_TEXTURE2D_DESC sourceDesc = {};
    source._mirrorTexture->GetDesc(&sourceDesc);
    const D3D11_RECT scissor{target.offset.x, target.offset.y, ClampToLong(RectRight(target)),
                             ClampToLong(RectBottom(target))};
    // An opaque eye of the target's size is drawn texel for texel, its alpha
    // made 1 on the way (many engines leave 0 there): exact, and each of the
    // picture's texels written once.
    // Without the view it needs, the eye is sampled as any other layer.
    ID3D11ShaderResourceView* const texelView =
        blend == LayerBlend::Opaque && rect.extent.width == target.extent.width &&
                rect.extent.height == target.extent.height && CanDrawTexelForTexel(source, target)
            ? TexelViewOf(source)
            : nullptr;
    LayerPipeline pipeline = PipelineOf(blend);
    ID3D11ShaderResourceView* view = source._quadTextureView.Get();
    // Only the sampler and the view change for the exact copy; the opaque shader and blend state
    // stay, and with them the alpha of 1.
    if (texelView != nullptr) {
        pipeline.sampler = _texelSampleState.Get();
        view = texelView;
        // Every texel of the target is written: a clear of the whole picture
        // under it would change nothing.
        if (IsWholePicture(target)) _clearPending = false;
    }
    if (DrawUnitQuad(view, rect, sourceDesc.Width, sourceDesc.Height, pipeline, ViewportOf(target), scissor,
                     FullViewWorld, IdentityMatrix())) {
        ++_layersComposed;
    }
}

// Sizes the picture from the eye's image rectangle, so a view of 1000 x 1100 asks for a texture of
// that size. The swapchain is looked up first so that a quad without a copied image does not cause
// a texture to be made.
void MirrorSurface::DrawQuadLayer(const XrCompositionLayerProjectionView& projectionView,
                                  const XrCompositionLayerQuad& quadLayer, DXGI_FORMAT format) {
    if (!IsUsable()) return;
    const auto record = _sharedTextures.find(quadLayer.subImage.swapchain);
    if (record == _sharedTextures.end() || !record->second._mirrorTexture) return;
    const XrRect2Di& viewRect = projectionView.subImage.imageRect;
    if (!HasPositiveExtent(viewRect)) return;
    EnsureMirrorTextures(static_cast<std::uint32_t>(viewRect.extent.width),
                         static_cast<std::uint32_t>(viewRect.extent.height), format);
    DrawQuad(projectionView, quadLayer, BlendOf(quadLayer.layerFlags));
}

// Shows the quad as the eye sees it: `world` sizes, turns and places the unit quad, and `viewproj`
// takes it into the eye's view. It needs an existing mirror texture and repeats the checks of
// DrawQuadLayer, whose attempt to make one may have failed.
void MirrorSurface::DrawQuad(const XrCompositionLayerProjectionView& projectionView,
                             const XrCompositionLayerQuad& quadLayer, LayerBlend blend) {
    if (!IsUsable()) return;
    const auto record = _sharedTextures.find(quadLayer.subImage.swapchain);
    if (record == _sharedTextures.end()) return;
    SharedTextureData* const slice = record->second.Slice(quadLayer.subImage.imageArrayIndex);
    if (slice == nullptr || !slice->_mirrorTexture) return;
    SharedTextureData& quad = *slice;

    const XrRect2Di& viewRect = projectionView.subImage.imageRect;
    if (!HasPositiveExtent(viewRect)) return;

    D3D11_TEXTURE2D_DESC quadDesc = {};
    quad._mirrorTexture->GetDesc(&quadDesc);
    if (!_mirrorTexture || !_mirrorTargetView || !quad._quadTextureView) return;
    if (quadDesc.Width == 0 || quadDesc.Height == 0) return;

    FormatDescription formatDescription = {};
    // The description serves this message alone: a quad of unknown format is logged and still
    // drawn through the view it has.
    if (!FormatInfo(quadDesc.Format, formatDescription)) {
        Log("Unknown DXGI texture format %d\n", static_cast<int>(quadDesc.Format));
    }

    // Eye and quad transforms first: a degenerate eye pose draws nothing.
    XrPosef eyePose = projectionView.pose;
    const auto space = _referenceSpaces.find(quadLayer.space);
    // A quad in a VIEW space moves with the head, so the projection view's pose does not apply to
    // it. With an identity pose recorded for the space, the quad's pose counts directly from the
    // eye.
    if (space != _referenceSpaces.end() && space->second.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_VIEW) {
        eyePose = space->second.poseInReferenceSpace;
    }
    Matrix4 inverseEye;
    if (!Invert(PoseMatrix(eyePose), inverseEye)) return;
    // Products apply from left to right: first into the eye's space, then through the projection.
    // Swapping the factors would project before the eye is placed.
    const Matrix4 viewproj = Multiply(inverseEye, ProjectionMatrix(projectionView.fov));

    // The size's mirrored y and a half turn about x together keep the quad's
    // image upright and its front towards +z, whatever its orientation.
    // Turning only the identity orientation would show every other quad
    // from behind, and the default rasterizer state culls it.
    const Matrix4 halfTurnAboutX = RotationMatrix(1.0f, 0.0f, 0.0f, 0.0f);
    // For a quad of 2 by 1, the corner (0.5, 0.5, 0) becomes (1, -0.5, 0) by the mirrored size and
    // (1, 0.5, 0) by the half turn. The pose comes last, so that it turns and moves a quad that
    // already has its size.
    const Matrix4 world =
        Multiply(Multiply(ScaleMatrix(quadLayer.size.width, -quadLayer.size.height, 1.0f), halfTurnAboutX),
                 PoseMatrix(quadLayer.pose));

    D3D11_RECT scissor = {};
    scissor.left = viewRect.offset.x;
    scissor.top = viewRect.offset.y;
    scissor.right = ClampToLong(RectRight(viewRect));
    scissor.bottom = ClampToLong(RectBottom(viewRect));
    WaitForApplicationCopy(record->second);
    if (DrawUnitQuad(quad._quadTextureView.Get(), quadLayer.subImage.imageRect, quadDesc.Width, quadDesc.Height,
                     PipelineOf(blend), ViewportOf(viewRect), scissor, world, viewproj)) {
        ++_layersComposed;
    }
}

// Gives the unit quad the texture coordinates of the source rectangle. False means that the buffer
// could not be mapped or that its next attempt is not yet due, and the caller must not draw with
// the old vertices.
bool MirrorSurface::WriteQuadVertices(const XrRect2Di& sourceRect, UINT sourceWidth, UINT sourceHeight) {
    if (_quadMapSchedule.IsFailing() && !_quadMapSchedule.MayAttempt(RetrySchedule::Clock::now())) return false;
    // Emptied first, because a null pData is the sign of failure below and a pointer from an
    // earlier call would hide it.
    _mappedQuadVertexBuffer = {};
    // The layers share this buffer. Discarding gives each write fresh memory, so draws already
    // queued keep their own vertices; the old contents are lost, which is why all four vertices
    // are written whole.
    CHECK_DX_REPORTED(_quadMapReport, _d3d11MirrorContext->Map( _quadVertexBuffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &_mappedQuadVertexBuffer));
    if (_mappedQuadVertexBuffer.pData == nullptr) {
        _quadMapReport.Failed();
        _quadMapSchedule.Failed(RetrySchedule::Clock::now());
        return false;
    }
    _quadMapReport.Succeeded();
    _quadMapSchedule.Succeeded();
    const float textureWidth = static_cast<float>(sourceWidth);
    const float textureHeight = static_cast<float>(sourceHeight);
    // Coordinates are fractions of the whole texture: a rectangle at x 512, 512 wide, in a texture
    // of 2048 runs from 0.25 to 0.5. They name texel edges, so at equal size each pixel centre
    // falls on a texel centre.
    const float left = static_cast<float>(sourceRect.offset.x) / textureWidth;
    const float top = static_cast<float>(sourceRect.offset.y) / textureHeight;
    const float right = static_cast<float>(RectRight(sourceRect)) / textureWidth;
    const float bottom = static_cast<float>(RectBottom(sourceRect)) / textureHeight;
    // The positions come from the constant quad and only the coordinates are replaced. The order
    // is top left, bottom left, top right, bottom right, and the corners of QuadVertices must keep
    // to it.
    QuadVertex vertices[4] = {QuadVertices[0], QuadVertices[1], QuadVertices[2], QuadVertices[3]};
    vertices[0].texcoord[0] = left;
    vertices[0].texcoord[1] = top;
    vertices[1].texcoord[0] = left;
    vertices[1].texcoord[1] = bottom;
    vertices[2].texcoord[0] = right;
    vertices[2].texcoord[1] = top;
    vertices[3].texcoord[0] = right;
    vertices[3].texcoord[1] = bottom;
    std::memcpy(_mappedQuadVertexBuffer.pData, vertices, sizeof(vertices));
    // Direct3D does not allow a draw from a buffer that is still mapped.
    _d3d11MirrorContext->Unmap(_quadVertexBuffer.Get(), 0);
    return true;
}

// The common path of eyes and quads. It sets the pixel stage, blending, viewport and target for
// each draw, but the vertex shader, input layout, vertex and index buffers and constant buffer
// must already be bound on the context.
bool MirrorSurface::DrawUnitQuad(ID3D11ShaderResourceView* source, const XrRect2Di& sourceRect, UINT sourceWidth,
                                 UINT sourceHeight, const LayerPipeline& pipeline, const D3D11_VIEWPORT& viewport,
                                 const D3D11_RECT& scissor, const Matrix4& world, const Matrix4& viewproj) {
    ClearIfPending();
    if (!WriteQuadVertices(sourceRect, sourceWidth, sourceHeight)) return false;
    // Marks the picture when no clear was pending; after a clear it has no further effect.
    StartPictureWrite();
    _d3d11MirrorContext->PSSetShaderResources(0, 1, &source);
    _d3d11MirrorContext->PSSetShader(pipeline.pixelShader, nullptr, 0);
    _d3d11MirrorContext->PSSetSamplers(0, 1, &pipeline.sampler);
    const float blendFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    _d3d11MirrorContext->OMSetBlendState(pipeline.blendState, blendFactor, 0xFFFFFFFF);
    _d3d11MirrorContext->RSSetViewports(1, &viewport);
    _d3d11MirrorContext->RSSetScissorRects(1, &scissor);
    // Without a depth buffer the order of the calls decides what covers what: a later layer is
    // drawn over the earlier ones.
    _d3d11MirrorContext->OMSetRenderTargets(1, _mirrorTargetView.GetAddressOf(), nullptr);
    const TransformConstants constants = {Transpose(world), Transpose(viewproj)};
    // The context keeps updates and draws in order, so an earlier layer still uses its own
    // matrices although the buffer is shared.
    _d3d11MirrorContext->UpdateSubresource(_quadConstantBuffer.Get(), 0, nullptr, &constants, 0, 0);
    // Six indices make the two triangles of the quad from its four vertices.
    _d3d11MirrorContext->DrawIndexed(6, 0, 0);
    return true;
}

}  // namespace layer_Kestrovix
