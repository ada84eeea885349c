// A mirrored frame at the headset's full size (1440 x 1584 per eye, a
// 320 x 200 panel covering about a tenth of the left eye, sRGB images as the
// demo submits them) with a live consumer, beside a memcpy and memset of the
// bytes that frame's copies and clears move. The stand-in does the mirror
// device's work on the CPU, so the ratio of the two says how close it comes
// to a software GPU bound by memory traffic.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_application.h"
#include "frame_runtime.h"
#include "standin/d3d11_control.h"
#include "support/mirror_consumer.h"
#include "support/test_application.h"

namespace kestrovix_bench {
namespace {

using kestrovix_test::GraphicsApi;

constexpr std::int32_t kFullEyeWidth = 1440;
constexpr std::int32_t kFullEyeHeight = 1584;
constexpr std::int32_t kPanelWidth = 320;
constexpr std::int32_t kPanelHeight = 200;
constexpr DXGI_FORMAT kImageFormat = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
constexpr std::size_t kBytesPerPixel = 4;
// Frames that bring a live consumer's mirror to its steady state.
constexpr int kWarmUpFrames = 4;

constexpr std::size_t kEyeBytes = std::size_t{kFullEyeWidth} * kFullEyeHeight * kBytesPerPixel;
constexpr std::size_t kProjectionImageBytes = 2 * kEyeBytes;
constexpr std::size_t kPanelBytes = std::size_t{kPanelWidth} * kPanelHeight * kBytesPerPixel;

class FullSizeFrame {
public:
    explicit FullSizeFrame(BenchApplication& application)
        : _projectionSwapchain(application.CreateSwapchain(2 * kFullEyeWidth, kFullEyeHeight, kImageFormat)),
          _panelSwapchain(application.CreateSwapchain(kPanelWidth, kPanelHeight, kImageFormat)),
          _projection(application.localSpace, _projectionSwapchain, kFullEyeWidth, kFullEyeHeight, {}),
          // 0.6 m square one metre ahead, in the runtime's 90-degree views:
          // 0.3 of each axis, 9 % of the eye.
          _panel(kestrovix_test::QuadLayer(application.localSpace, _panelSwapchain, kPanelWidth, kPanelHeight,
                                           kestrovix_test::PoseAt(0.0f, 0.0f, -1.0f), 0.6f, 0.6f)) {
        _locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        _locateInfo.space = application.localSpace;
        _layers[0] = _projection.Header();
        _layers[1] = kestrovix_test::AsHeader(_panel);
        _endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        _endInfo.layerCount = 2;
        _endInfo.layers = _layers;
    }

    bool Run(const FrameFunctions& functions, XrSession session) {
        const XrFrameBeginInfo beginInfo{XR_TYPE_FRAME_BEGIN_INFO};
        if (XR_FAILED(functions.xrBeginFrame(session, &beginInfo))) return false;
        uint32_t viewCount = 0;
        if (XR_FAILED(functions.xrLocateViews(session, &_locateInfo, &_viewState, 2, &viewCount, _views))) {
            return false;
        }
        for (int eye = 0; eye < 2; ++eye) {
            _projection.views[eye].pose = _views[eye].pose;
            _projection.views[eye].fov = _views[eye].fov;
        }
        return HandOver(functions, _projectionSwapchain) && HandOver(functions, _panelSwapchain) &&
               XR_SUCCEEDED(functions.xrEndFrame(session, &_endInfo));
    }

private:
    static bool HandOver(const FrameFunctions& functions, XrSwapchain swapchain) {
        const XrSwapchainImageAcquireInfo acquireInfo{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
        const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
        uint32_t index = 0;
        return XR_SUCCEEDED(functions.xrAcquireSwapchainImage(swapchain, &acquireInfo, &index)) &&
               XR_SUCCEEDED(functions.xrReleaseSwapchainImage(swapchain, &releaseInfo));
    }

    XrSwapchain _projectionSwapchain;
    XrSwapchain _panelSwapchain;
    kestrovix_test::StereoProjection _projection;
    XrCompositionLayerQuad _panel;
    const XrCompositionLayerBaseHeader* _layers[2] = {};
    XrFrameEndInfo _endInfo{XR_TYPE_FRAME_END_INFO};
    XrViewLocateInfo _locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
    XrViewState _viewState{XR_TYPE_VIEW_STATE};
    XrView _views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
};

void FullSizeMirroredFrame(benchmark::State& state, GraphicsApi api) {
    BenchApplication application(api);
    FullSizeFrame frame(application);
    if (!application.Failure().empty()) {
        state.SkipWithError(("set-up: " + application.Failure()).c_str());
        return;
    }
    const FrameFunctions& functions = application.ThroughLayer();
    kestrovix_test::MirrorConsumer consumer;
    for (int warmUp = 0; warmUp < kWarmUpFrames; ++warmUp) {
        consumer.Beat();
        if (!frame.Run(functions, application.session)) {
            state.SkipWithError("set-up: a frame failed");
            return;
        }
    }
    if (consumer.MirrorTextureHandle() == 0) {
        state.SkipWithError("set-up: the layer never published a mirror texture");
        return;
    }

    const standin::d3d11::Counters before = standin::d3d11::GetCounters();
    for (auto _ : state) {
        consumer.Beat();
        if (!frame.Run(functions, application.session)) {
            state.SkipWithError("a frame failed");
            return;
        }
    }
    const standin::d3d11::Counters after = standin::d3d11::GetCounters();
    const auto frames = static_cast<double>(state.iterations());
    state.counters["quad_pixels_per_frame"] = static_cast<double>(after.pixelsWritten - before.pixelsWritten) / frames;
    if (after.drawIndexed - before.drawIndexed != static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("the panel was not drawn in every frame");
    }
}

// What the frame's copies and clears move, as plain memcpy and memset: the
// projection image's and the panel's release copies, the composition
// texture's clear, the left eye's copy into it and its copy to the mirror.
void FrameBytesByMemcpy(benchmark::State& state) {
    std::vector<std::byte> projectionSource(kProjectionImageBytes, std::byte{1});
    std::vector<std::byte> projectionCopy(kProjectionImageBytes, std::byte{2});
    std::vector<std::byte> panelSource(kPanelBytes, std::byte{3});
    std::vector<std::byte> panelCopy(kPanelBytes, std::byte{4});
    std::vector<std::byte> composition(kEyeBytes, std::byte{5});
    std::vector<std::byte> mirror(kEyeBytes, std::byte{6});
    for (auto _ : state) {
        std::memcpy(projectionCopy.data(), projectionSource.data(), kProjectionImageBytes);
        std::memcpy(panelCopy.data(), panelSource.data(), kPanelBytes);
        std::memset(composition.data(), 0, kEyeBytes);
        std::memcpy(composition.data(), projectionCopy.data(), kEyeBytes);
        std::memcpy(mirror.data(), composition.data(), kEyeBytes);
        benchmark::DoNotOptimize(mirror.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(kProjectionImageBytes + kPanelBytes + 3 * kEyeBytes));
}

BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive, GraphicsApi::D3D11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d12_consumer_alive, GraphicsApi::D3D12)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameBytesByMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrovix_bench
