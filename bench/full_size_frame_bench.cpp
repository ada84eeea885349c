// A mirrored frame at the headset's full size (1440 x 1584 per eye, a
// 320 x 200 panel covering about a tenth of the left eye, sRGB images as the
// demo submits them) with a live consumer, in each view mode, beside a
// memcpy and memset of the
// bytes that frame's copies and clears move. The stand-in does the mirror
// device's work on the CPU, so the ratio of the two says how close it comes
// to a software GPU bound by memory traffic.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_application.h"
#include "frame_runtime.h"
#include "stereo_frame.h"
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

StereoFrameShape FullSizeShape() {
    StereoFrameShape shape;
    shape.eyeWidth = kFullEyeWidth;
    shape.eyeHeight = kFullEyeHeight;
    shape.quadWidth = kPanelWidth;
    shape.quadHeight = kPanelHeight;
    shape.format = kImageFormat;
    return shape;
}

// The view mode the layer reads at instance creation: null for its default.
class ViewModeChoice {
public:
    explicit ViewModeChoice(const char* mode) {
        if (mode != nullptr) setenv("KESTROVIX_VIEW_MODE", mode, 1);
    }
    ~ViewModeChoice() { unsetenv("KESTROVIX_VIEW_MODE"); }
    ViewModeChoice(const ViewModeChoice&) = delete;
    ViewModeChoice& operator=(const ViewModeChoice&) = delete;
};

// drawsPerFrame: the panel once per eye shown, and in the steady view each
// eye's image too.
void FullSizeMirroredFrame(benchmark::State& state, GraphicsApi api, const char* viewMode,
                           std::uint64_t drawsPerFrame) {
    const ViewModeChoice choice(viewMode);
    BenchApplication application(api);
    StereoFrame frame(application, FullSizeShape());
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
    if (after.drawIndexed - before.drawIndexed != drawsPerFrame * static_cast<std::uint64_t>(state.iterations())) {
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

BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive, GraphicsApi::D3D11, nullptr, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d12_consumer_alive, GraphicsApi::D3D12, nullptr, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive_right, GraphicsApi::D3D11, "right", 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive_both, GraphicsApi::D3D11, "both", 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive_steady, GraphicsApi::D3D11, "steady", 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FrameBytesByMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrovix_bench
