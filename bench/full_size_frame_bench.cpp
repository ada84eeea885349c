// A mirrored frame at the headset's full size (1440 x 1584 per eye, a
// 320 x 200 panel covering about a tenth of the left eye, sRGB images as the
// demo submits them): with a live consumer in each view mode, and in the
// left view, with both eyes in one image or in one swapchain each, with a
// live consumer and after it left, each with its GPU work per frame and its
// GPU-work budget line; beside a memcpy of the bytes that frame's copies
// move. The stand-in does the mirror device's work on the CPU, so the ratio
// of the two says how close it comes to a software GPU bound by memory
// traffic.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_application.h"
#include "frame_runtime.h"
#include "gpu_work.h"
#include "stereo_frame.h"
#include "support/allocation_counter.h"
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

// Whether a consumer watches the measured frames, or watched the first ones
// and left before the measured ones began.
enum class Consumer { Alive, Left };

struct FullSizeCase {
    GraphicsApi api;
    EyeLayout layout;
    Consumer consumer;
    // Null for the layer's default, the left view.
    const char* viewMode;
    // Per eye shown, its image made opaque and the panel drawn over it; in
    // the steady view, each eye's image and then the panel. None once the
    // consumer has left.
    std::uint64_t drawsPerFrame;
};

std::string BudgetConfiguration(const FullSizeCase& fullSizeCase) {
    std::string configuration = fullSizeCase.api == GraphicsApi::D3D12 ? "d3d12" : "d3d11";
    configuration += fullSizeCase.layout == EyeLayout::PerEye ? ", per-eye" : ", double-wide";
    configuration += fullSizeCase.consumer == Consumer::Alive ? ", consumer alive" : ", consumer left";
    return configuration;
}

void FullSizeMirroredFrame(benchmark::State& state, FullSizeCase fullSizeCase) {
    const ViewModeChoice choice(fullSizeCase.viewMode);
    BenchApplication application(fullSizeCase.api);
    StereoFrameShape shape = FullSizeShape();
    shape.layout = fullSizeCase.layout;
    StereoFrame frame(application, shape);
    if (!application.Failure().empty()) {
        state.SkipWithError(("set-up: " + application.Failure()).c_str());
        return;
    }
    const FrameFunctions& functions = application.ThroughLayer();
    std::optional<kestrovix_test::MirrorConsumer> consumer(std::in_place);
    for (int warmUp = 0; warmUp < kWarmUpFrames; ++warmUp) {
        consumer->Beat();
        if (!frame.Run(functions, application.session)) {
            state.SkipWithError("set-up: a frame failed");
            return;
        }
    }
    if (consumer->MirrorTextureHandle() == 0) {
        state.SkipWithError("set-up: the layer never published a mirror texture");
        return;
    }
    if (fullSizeCase.consumer == Consumer::Left) {
        consumer.reset();
        for (int frameWithoutBeat = 0; frameWithoutBeat < kFramesUntilConsumerAbsent; ++frameWithoutBeat) {
            if (!frame.Run(functions, application.session)) {
                state.SkipWithError("set-up: a frame failed");
                return;
            }
        }
    }

    if (!application.FinishQueueWork()) {
        state.SkipWithError("set-up: the application's queue did not finish");
        return;
    }
    const GpuWork before = GpuWork::Counted();
    const std::uint64_t allocationsBefore = kestrovix_test::AllocationCount();
    for (auto _ : state) {
        if (consumer) consumer->Beat();
        if (!frame.Run(functions, application.session)) {
            state.SkipWithError("a frame failed");
            return;
        }
    }
    const std::uint64_t allocations = kestrovix_test::AllocationCount() - allocationsBefore;
    if (!application.FinishQueueWork()) {
        state.SkipWithError("the application's queue did not finish");
        return;
    }
    const GpuWork work = GpuWork::Counted().Since(before);
    const auto frames = static_cast<std::uint64_t>(state.iterations());
    ReportPerFrame(state, work);
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (work.draws != fullSizeCase.drawsPerFrame * frames) {
        state.SkipWithError(fullSizeCase.consumer == Consumer::Alive ? "the mirror did not draw what the frame holds"
                                                                     : "the mirror drew after the consumer had left");
        return;
    }
    if (fullSizeCase.viewMode == nullptr) {
        RecordBudget(BudgetConfiguration(fullSizeCase), fullSizeCase.consumer == Consumer::Alive, work, frames,
                     MinimumFrameBytes{kEyeBytes, kPanelBytes, kEyeBytes}, kBytesPerPixel);
    }
}

// What the frame's copies move, as plain memcpy: the left eye's region and
// the panel's image at their releases, the eye's copy into the composition
// and the composition's copy to the mirror.
void FrameBytesByMemcpy(benchmark::State& state) {
    std::vector<std::byte> eyeSource(kEyeBytes, std::byte{1});
    std::vector<std::byte> eyeCopy(kEyeBytes, std::byte{2});
    std::vector<std::byte> panelSource(kPanelBytes, std::byte{3});
    std::vector<std::byte> panelCopy(kPanelBytes, std::byte{4});
    std::vector<std::byte> composition(kEyeBytes, std::byte{5});
    std::vector<std::byte> mirror(kEyeBytes, std::byte{6});
    for (auto _ : state) {
        std::memcpy(eyeCopy.data(), eyeSource.data(), kEyeBytes);
        std::memcpy(panelCopy.data(), panelSource.data(), kPanelBytes);
        std::memcpy(composition.data(), eyeCopy.data(), kEyeBytes);
        std::memcpy(mirror.data(), composition.data(), kEyeBytes);
        benchmark::DoNotOptimize(mirror.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPanelBytes + 3 * kEyeBytes));
}

constexpr GraphicsApi kD3D11 = GraphicsApi::D3D11;
constexpr GraphicsApi kD3D12 = GraphicsApi::D3D12;
constexpr EyeLayout kDoubleWide = EyeLayout::DoubleWide;
constexpr EyeLayout kPerEye = EyeLayout::PerEye;

BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive,
                  FullSizeCase{kD3D11, kDoubleWide, Consumer::Alive, nullptr, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_per_eye_consumer_alive,
                  FullSizeCase{kD3D11, kPerEye, Consumer::Alive, nullptr, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_left,
                  FullSizeCase{kD3D11, kDoubleWide, Consumer::Left, nullptr, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_per_eye_consumer_left,
                  FullSizeCase{kD3D11, kPerEye, Consumer::Left, nullptr, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d12_consumer_alive,
                  FullSizeCase{kD3D12, kDoubleWide, Consumer::Alive, nullptr, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d12_per_eye_consumer_alive,
                  FullSizeCase{kD3D12, kPerEye, Consumer::Alive, nullptr, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d12_consumer_left,
                  FullSizeCase{kD3D12, kDoubleWide, Consumer::Left, nullptr, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d12_per_eye_consumer_left,
                  FullSizeCase{kD3D12, kPerEye, Consumer::Left, nullptr, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive_right,
                  FullSizeCase{kD3D11, kDoubleWide, Consumer::Alive, "right", 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive_both,
                  FullSizeCase{kD3D11, kDoubleWide, Consumer::Alive, "both", 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeMirroredFrame, d3d11_consumer_alive_steady,
                  FullSizeCase{kD3D11, kDoubleWide, Consumer::Alive, "steady", 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FrameBytesByMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrovix_bench
