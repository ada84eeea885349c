// One steady-state frame of a stereo application: begin, locate both views,
// acquire and release the projection images and the quad's, end with the
// projection layer and, when asked for, a 0.6 m square quad one metre ahead
// over it (in the runtime's 90-degree views, 0.3 of each axis of the eye).
#pragma once

#include <cstdint>

#include "bench_application.h"
#include "frame_runtime.h"
#include "support/test_application.h"

namespace kestrovix_bench {

// Whether a frame carries a quad layer over its projection layer: without
// one, a live mirror's frame holds no rasterised draw.
enum class Overlay { None, Quad };

// Both eyes side by side in one swapchain's image, or a swapchain per eye.
enum class EyeLayout { DoubleWide, PerEye };

struct StereoFrameShape {
    std::int32_t eyeWidth = 0;
    std::int32_t eyeHeight = 0;
    std::int32_t quadWidth = 0;
    std::int32_t quadHeight = 0;
    DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM;
    Overlay overlay = Overlay::Quad;
    EyeLayout layout = EyeLayout::DoubleWide;
};

class StereoFrame {
public:
    StereoFrame(BenchApplication& application, const StereoFrameShape& shape);
    StereoFrame(const StereoFrame&) = delete;
    StereoFrame& operator=(const StereoFrame&) = delete;

    // False when a call of the frame failed.
    bool Run(const FrameFunctions& functions, XrSession session);

private:
    Overlay _overlay;
    XrSwapchain _projectionSwapchain;
    // The right eye's, in the per-eye layout; null otherwise.
    XrSwapchain _rightEyeSwapchain = XR_NULL_HANDLE;
    XrSwapchain _quadSwapchain;
    kestrovix_test::StereoProjection _projection;
    XrCompositionLayerQuad _quad;
    const XrCompositionLayerBaseHeader* _layers[2] = {};
    XrFrameEndInfo _endInfo{XR_TYPE_FRAME_END_INFO};
    XrViewLocateInfo _locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
    XrViewState _viewState{XR_TYPE_VIEW_STATE};
    XrView _views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
};

}  // namespace kestrovix_bench
