/*
 * Builds everything a stereo frame needs once, then submits that same frame each time Run is
 * called. The constructor creates the swapchains, fills the layers and links them into one
 * XrFrameEndInfo. Run only refreshes the eye poses and fields of view before ending the frame, so
 * little work besides the runtime's own calls is measured.
 */
#include "stereo_frame.h"

namespace kestrovix_bench {
namespace {

bool AcquireAndRelease(const FrameFunctions& functions, XrSwapchain swapchain) {
    const XrSwapchainImageAcquireInfo acquireInfo{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    uint32_t index = 0;
    return XR_SUCCEEDED(functions.xrAcquireSwapchainImage(swapchain, &acquireInfo, &index)) &&
           XR_SUCCEEDED(functions.xrReleaseSwapchainImage(swapchain, &releaseInfo));
}

// Double-wide puts both eyes in one image: an eye 1000 wide gives 2000, per-eye stays 1000.
std::uint32_t ProjectionImageWidth(const StereoFrameShape& shape) {
    return static_cast<std::uint32_t>(shape.layout == EyeLayout::PerEye ? shape.eyeWidth : 2 * shape.eyeWidth);
}

}  // namespace

StereoFrame::StereoFrame(BenchApplication& application, const StereoFrameShape& shape)
    : _overlay(shape.overlay),
      _projectionSwapchain(application.CreateSwapchain(ProjectionImageWidth(shape),
                                                       static_cast<std::uint32_t>(shape.eyeHeight), shape.format)),
      _quadSwapchain(application.CreateSwapchain(static_cast<std::uint32_t>(shape.quadWidth),
                                                 static_cast<std::uint32_t>(shape.quadHeight), shape.format)),
      _projection(application.localSpace, _projectionSwapchain, shape.eyeWidth, shape.eyeHeight, {}),
      _quad(kestrovix_test::QuadLayer(application.localSpace, _quadSwapchain, shape.quadWidth, shape.quadHeight,
                                      kestrovix_test::PoseAt(0.0f, 0.0f, -1.0f), 0.6f, 0.6f)) {
    if (shape.layout == EyeLayout::PerEye) {
        _rightEyeSwapchain = application.CreateSwapchain(static_cast<std::uint32_t>(shape.eyeWidth),
                                                         static_cast<std::uint32_t>(shape.eyeHeight), shape.format);
        // The right eye now has an image only one eye wide, so its rectangle starts at the origin.
        _projection.views[1].subImage.swapchain = _rightEyeSwapchain;
        _projection.views[1].subImage.imageRect.offset = {0, 0};
    }
    _locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    _locateInfo.space = application.localSpace;
    // These pointers, and _endInfo.layers below, point into this object, so a copy would still
    // refer to the original's members.
    _layers[0] = _projection.Header();
    _layers[1] = kestrovix_test::AsHeader(_quad);
    _endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    // Layers compose in array order, so the quad at index 1 lands on top; a count of 1 hides it.
    _endInfo.layerCount = _overlay == Overlay::Quad ? 2 : 1;
    _endInfo.layers = _layers;
}

bool StereoFrame::Run(const FrameFunctions& functions, XrSession session) {
    const XrFrameBeginInfo beginInfo{XR_TYPE_FRAME_BEGIN_INFO};
    if (XR_FAILED(functions.xrBeginFrame(session, &beginInfo))) return false;
    uint32_t viewCount = 0;
    if (XR_FAILED(functions.xrLocateViews(session, &_locateInfo, &_viewState, 2, &viewCount, _views))) {
        return false;
    }
    // _layers[0] already points at _projection, so writing here updates what xrEndFrame submits.
    for (int eye = 0; eye < 2; ++eye) {
        _projection.views[eye].pose = _views[eye].pose;
        _projection.views[eye].fov = _views[eye].fov;
    }
    // Images are released before xrEndFrame, whose layers read the last released image.
    return AcquireAndRelease(functions, _projectionSwapchain) &&
           (_rightEyeSwapchain == XR_NULL_HANDLE || AcquireAndRelease(functions, _rightEyeSwapchain)) &&
           (_overlay == Overlay::None || AcquireAndRelease(functions, _quadSwapchain)) &&
           XR_SUCCEEDED(functions.xrEndFrame(session, &_endInfo));
}

}  // namespace kestrovix_bench
