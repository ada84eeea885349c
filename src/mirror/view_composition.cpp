#include "mirror/view_composition.h"

#include <algorithm>
#include <cmath>

#include "mirror/image_rect.h"

namespace layer_Kestrovix {
namespace {

// How far ahead of the steady camera an eye's image is set up on its own
// frustum. Seen from the frustum's apex any distance gives the same picture;
// this one sits well inside the quad pipeline's depth range.
constexpr float EyeImageDistance = 10.0f;

XrVector3f Rotate(const XrQuaternionf& q, const XrVector3f& v) {
    // v + 2w (u x v) + 2 u x (u x v), with u the quaternion's vector part.
    const XrVector3f u{q.x, q.y, q.z};
    const XrVector3f t{2.0f * (u.y * v.z - u.z * v.y), 2.0f * (u.z * v.x - u.x * v.z), 2.0f * (u.x * v.y - u.y * v.x)};
    return {v.x + q.w * t.x + (u.y * t.z - u.z * t.y), v.y + q.w * t.y + (u.z * t.x - u.x * t.z),
            v.z + q.w * t.z + (u.x * t.y - u.y * t.x)};
}

XrRect2Di RectAt(std::int32_t x, XrExtent2Di extent) { return {{x, 0}, extent}; }

XrCompositionLayerProjectionView ViewerInto(const XrCompositionLayerProjectionView& view, const XrRect2Di& rect) {
    XrCompositionLayerProjectionView viewer = view;
    viewer.subImage.imageRect = rect;
    return viewer;
}

const XrCompositionLayerProjection* FirstStereoProjection(const XrFrameEndInfo& frameEndInfo) {
    for (uint32_t layerIndex = 0; layerIndex < frameEndInfo.layerCount; ++layerIndex) {
        const XrCompositionLayerBaseHeader* layer = frameEndInfo.layers[layerIndex];
        if (layer == nullptr || layer->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION) continue;
        const auto projection = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
        if (projection->viewCount == 2 && projection->views != nullptr) return projection;
    }
    return nullptr;
}

}  // namespace

void ViewComposer::Begin(ViewMode mode, const SteadyCameraSettings& steadySettings,
                         const XrFrameEndInfo& frameEndInfo,
                         const std::vector<XrCompositionLayerProjectionView>& locatedViews,
                         XrExtent2Di recommendedExtent) {
    if (mode != ViewMode::Steady) _steadyCamera.Reset();
    _layout.mode = mode;
    _eyesPlacedByProjection = false;
    const XrCompositionLayerProjectionView& locatedLeft = locatedViews.front();
    const XrCompositionLayerProjectionView& locatedRight = locatedViews.size() > 1 ? locatedViews[1] : locatedLeft;
    if (mode != ViewMode::Steady) {
        PlaceEyes(locatedLeft, recommendedExtent, locatedRight, recommendedExtent);
        return;
    }
    const XrCompositionLayerProjection* projection = FirstStereoProjection(frameEndInfo);
    const XrCompositionLayerProjectionView& left = projection != nullptr ? projection->views[0] : locatedLeft;
    const XrCompositionLayerProjectionView& right = projection != nullptr ? projection->views[1] : locatedRight;
    const SteadyView camera =
        _steadyCamera.Follow(left.pose, left.fov, right.pose, right.fov, frameEndInfo.displayTime, steadySettings);
    _layout.extent = {static_cast<std::int32_t>(steadySettings.width), static_cast<std::int32_t>(steadySettings.height)};
    _layout.viewCount = 1;
    _layout.views[0] = {PictureViewer::SteadyCamera, RectAt(0, _layout.extent)};
    _viewers[0] = XrCompositionLayerProjectionView{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
    _viewers[0].pose = camera.pose;
    _viewers[0].fov = camera.fov;
    _viewers[0].subImage.imageRect = _layout.views[0].rect;
}

void ViewComposer::PlaceEyes(const XrCompositionLayerProjectionView& left, XrExtent2Di leftExtent,
                             const XrCompositionLayerProjectionView& right, XrExtent2Di rightExtent) {
    switch (_layout.mode) {
        case ViewMode::Left:
        case ViewMode::Steady:
            _layout.extent = leftExtent;
            _layout.viewCount = 1;
            _layout.views[0] = {PictureViewer::LeftEye, RectAt(0, leftExtent)};
            _viewers[0] = ViewerInto(left, _layout.views[0].rect);
            break;
        case ViewMode::Right:
            _layout.extent = rightExtent;
            _layout.viewCount = 1;
            _layout.views[0] = {PictureViewer::RightEye, RectAt(0, rightExtent)};
            _viewers[0] = ViewerInto(right, _layout.views[0].rect);
            break;
        case ViewMode::Both:
            _layout.extent = {leftExtent.width + rightExtent.width, std::max(leftExtent.height, rightExtent.height)};
            _layout.viewCount = 2;
            _layout.views[0] = {PictureViewer::LeftEye, RectAt(0, leftExtent)};
            _layout.views[1] = {PictureViewer::RightEye, RectAt(leftExtent.width, rightExtent)};
            _viewers[0] = ViewerInto(left, _layout.views[0].rect);
            _viewers[1] = ViewerInto(right, _layout.views[1].rect);
            break;
    }
}

void ViewComposer::ComposeProjection(MirrorSurface& mirror, const ProjectionEye (&eyes)[2], LayerBlend blend) {
    for (const ProjectionEye& eye : eyes) {
        if (eye.awaitingCopy) mirror.MarkLayerMissing();
    }
    if (_layout.mode == ViewMode::Steady) {
        // The left eye last, so that it shows where both eyes saw.
        DrawEyeSeenBySteadyCamera(mirror, eyes[1], blend);
        DrawEyeSeenBySteadyCamera(mirror, eyes[0], blend);
        return;
    }
    if (!_eyesPlacedByProjection) {
        PlaceEyes(*eyes[0].view, eyes[0].view->subImage.imageRect.extent, *eyes[1].view,
                  eyes[1].view->subImage.imageRect.extent);
        _eyesPlacedByProjection = true;
    }
    for (std::uint32_t part = 0; part < _layout.viewCount; ++part) {
        const ProjectionEye& eye = eyes[_layout.views[part].viewer == PictureViewer::RightEye ? 1 : 0];
        if (!eye.copied) continue;
        EnsurePicture(mirror, eye.format);
        mirror.ComposeEyeImage(eye.view->subImage, _layout.views[part].rect, blend);
    }
}

void ViewComposer::ComposeQuad(MirrorSurface& mirror, const XrCompositionLayerQuad& quad, DXGI_FORMAT format) {
    if (mirror._sharedTextures.count(quad.subImage.swapchain) == 0) return;
    EnsurePicture(mirror, format);
    for (std::uint32_t part = 0; part < _layout.viewCount; ++part) {
        mirror.DrawQuad(_viewers[part], quad, BlendOf(quad.layerFlags));
    }
}

void ViewComposer::EnsurePicture(MirrorSurface& mirror, DXGI_FORMAT format) const {
    if (!HasPositiveExtent(RectAt(0, _layout.extent))) return;
    mirror.EnsureMirrorTextures(static_cast<std::uint32_t>(_layout.extent.width),
                                static_cast<std::uint32_t>(_layout.extent.height), format);
}

// The eye's image on its own frustum, seen by the steady camera from the
// frustum's apex moved to the camera: a reprojection by rotation alone.
// What the camera sees beyond the eyes' images stays the composition's
// transparent black.
void ViewComposer::DrawEyeSeenBySteadyCamera(MirrorSurface& mirror, const ProjectionEye& eye,
                                             LayerBlend blend) const {
    if (!eye.copied) return;
    EnsurePicture(mirror, eye.format);
    const XrFovf& fov = eye.view->fov;
    const float left = std::tan(fov.angleLeft);
    const float right = std::tan(fov.angleRight);
    const float down = std::tan(fov.angleDown);
    const float up = std::tan(fov.angleUp);
    XrCompositionLayerQuad image{XR_TYPE_COMPOSITION_LAYER_QUAD};
    image.space = XR_NULL_HANDLE;
    image.subImage = eye.view->subImage;
    image.pose.orientation = eye.view->pose.orientation;
    const XrVector3f centre = Rotate(eye.view->pose.orientation,
                                     {EyeImageDistance * (left + right) / 2.0f, EyeImageDistance * (down + up) / 2.0f,
                                      -EyeImageDistance});
    const XrVector3f& apex = _viewers[0].pose.position;
    image.pose.position = {apex.x + centre.x, apex.y + centre.y, apex.z + centre.z};
    image.size = {EyeImageDistance * (right - left), EyeImageDistance * (up - down)};
    mirror.DrawQuad(_viewers[0], image, blend);
}

}  // namespace layer_Kestrovix
