// The cost the layer adds to an application's frame. Every benchmark drives
// the layer through the entries the application looked up, with the frame
// runtime below; "direct" runs call the runtime's own functions instead.
//
// The stand-in does the mirror device's work (copies, the quad draw) on the
// CPU, so consumer-alive times hold simulated GPU work: only ratios of the
// layer's bookkeeping carry over to a real device.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "bench_application.h"
#include "frame_runtime.h"
#include "gpu_work.h"
#include "stereo_frame.h"
#include "standin/tracing_control.h"
#include "support/allocation_counter.h"
#include "support/mirror_consumer.h"
#include "support/test_application.h"
#include "support/trace_decoder.h"

namespace kestrovix_bench {
namespace {

using kestrovix_test::AllocationCount;
using kestrovix_test::GraphicsApi;

enum class Path {
    DirectToRuntime,      // the layer is loaded but not called
    LayerConsumerAbsent,  // no heartbeat: the layer only forwards
    LayerConsumerAlive,   // the heartbeat moves every frame: the layer mirrors
};

enum class Tracing { Off, Level5 };

// Frames that bring a live consumer's mirror to its steady state: the first
// sees the heartbeat, the next records views, copies and makes the textures.
constexpr int kFramesUntilMirrorSteady = 4;

FrameFunctions FunctionsFor(const BenchApplication& application, Path path) {
    return path == Path::DirectToRuntime ? frame_runtime::DirectFrameFunctions() : application.ThroughLayer();
}

// What one run changed in the process, reported per iteration.
class RunCounters {
public:
    RunCounters()
        : _allocations(AllocationCount()),
          _endedFrames(frame_runtime::EndedFrameCount()),
          _traceEvents(standin::tracing::WrittenEventCount()) {}

    std::uint64_t Allocations() const { return AllocationCount() - _allocations; }
    std::uint64_t EndedFrames() const { return frame_runtime::EndedFrameCount() - _endedFrames; }
    std::uint64_t TraceEvents() const { return standin::tracing::WrittenEventCount() - _traceEvents; }

private:
    std::uint64_t _allocations;
    std::uint64_t _endedFrames;
    std::uint64_t _traceEvents;
};

benchmark::Counter PerIteration(std::uint64_t count) {
    return benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
}

bool EndEmptyFrames(const BenchApplication& application, int count) {
    const XrFrameBeginInfo beginInfo{XR_TYPE_FRAME_BEGIN_INFO};
    XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    for (int frame = 0; frame < count; ++frame) {
        if (XR_FAILED(application.ThroughLayer().xrBeginFrame(application.session, &beginInfo)) ||
            XR_FAILED(application.ThroughLayer().xrEndFrame(application.session, &endInfo))) {
            return false;
        }
    }
    return true;
}

// An application and a layer whose consumer counts as absent; false, with
// the benchmark skipped, when the set-up failed.
bool Ready(benchmark::State& state, const BenchApplication& application) {
    if (!application.Failure().empty()) {
        state.SkipWithError(("set-up: " + application.Failure()).c_str());
        return false;
    }
    if (!EndEmptyFrames(application, kFramesUntilConsumerAbsent)) {
        state.SkipWithError("set-up: a frame through the layer failed");
        return false;
    }
    return true;
}

std::uint64_t Iterations(const benchmark::State& state) { return static_cast<std::uint64_t>(state.iterations()); }

bool EveryFrameReachedTheRuntime(benchmark::State& state, const RunCounters& counters) {
    if (counters.EndedFrames() != Iterations(state)) {
        state.SkipWithError("the runtime did not receive every frame");
        return false;
    }
    return true;
}

void BeginEndFrame(benchmark::State& state, Path path) {
    BenchApplication application(GraphicsApi::D3D11);
    if (!Ready(state, application)) return;
    const FrameFunctions functions = FunctionsFor(application, path);
    const XrFrameBeginInfo beginInfo{XR_TYPE_FRAME_BEGIN_INFO};
    XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;

    const RunCounters counters;
    for (auto _ : state) {
        if (XR_FAILED(functions.xrBeginFrame(application.session, &beginInfo)) ||
            XR_FAILED(functions.xrEndFrame(application.session, &endInfo))) {
            state.SkipWithError("a frame failed");
            break;
        }
    }
    state.counters["allocs_per_frame"] = PerIteration(counters.Allocations());
    EveryFrameReachedTheRuntime(state, counters);
}

void AcquireRelease(benchmark::State& state, Path path, Tracing tracing) {
    BenchApplication application(GraphicsApi::D3D11);
    const XrSwapchain swapchain = application.CreateSwapchain(2 * kEyeSize, kEyeSize);
    if (!Ready(state, application)) return;
    const FrameFunctions functions = FunctionsFor(application, path);
    const XrSwapchainImageAcquireInfo acquireInfo{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};

    // Writes are counted, not kept, so that a long run does not fill memory
    // with events.
    standin::tracing::KeepWrittenEvents(false);
    std::optional<kestrovix_test::TraceSession> session;
    if (tracing == Tracing::Level5) session.emplace(5);

    const RunCounters counters;
    for (auto _ : state) {
        uint32_t index = 0;
        if (XR_FAILED(functions.xrAcquireSwapchainImage(swapchain, &acquireInfo, &index)) ||
            XR_FAILED(functions.xrReleaseSwapchainImage(swapchain, &releaseInfo))) {
            state.SkipWithError("an acquire or release failed");
            break;
        }
    }
    state.counters["allocs_per_pair"] = PerIteration(counters.Allocations());
    state.counters["trace_events_per_pair"] = PerIteration(counters.TraceEvents());
    session.reset();
    standin::tracing::KeepWrittenEvents(true);
    // Each entry writes its start and its result, and only while a session listens.
    const std::uint64_t expectedEvents = tracing == Tracing::Level5 && path != Path::DirectToRuntime
                                             ? 4 * Iterations(state)
                                             : 0;
    if (counters.TraceEvents() != expectedEvents) {
        state.SkipWithError("the entries wrote another number of trace events than expected");
    }
}

void MirroredFrame(benchmark::State& state, GraphicsApi api, Path path, Overlay overlay) {
    BenchApplication application(api);
    StereoFrameShape shape;
    shape.eyeWidth = shape.eyeHeight = shape.quadWidth = shape.quadHeight = kEyeSize;
    shape.overlay = overlay;
    StereoFrame frame(application, shape);
    if (!Ready(state, application)) return;
    const FrameFunctions functions = FunctionsFor(application, path);

    std::optional<kestrovix_test::MirrorConsumer> consumer;
    if (path == Path::LayerConsumerAlive) {
        consumer.emplace();
        for (int warmUp = 0; warmUp < kFramesUntilMirrorSteady; ++warmUp) {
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
    }

    if (!application.FinishQueueWork()) {
        state.SkipWithError("set-up: the application's queue did not finish");
        return;
    }
    const GpuWork gpuWorkBefore = GpuWork::Counted();
    const RunCounters counters;
    for (auto _ : state) {
        if (consumer) consumer->Beat();
        if (!frame.Run(functions, application.session)) {
            state.SkipWithError("a frame failed");
            break;
        }
    }
    state.counters["allocs_per_frame"] = PerIteration(counters.Allocations());
    if (!application.FinishQueueWork()) {
        state.SkipWithError("the application's queue did not finish");
        return;
    }
    const GpuWork gpuWork = GpuWork::Counted().Since(gpuWorkBefore);
    ReportPerFrame(state, gpuWork);
    if (!EveryFrameReachedTheRuntime(state, counters)) return;
    // A live mirror makes the copied eye opaque, then draws the quad over it.
    const std::uint64_t drawsPerFrame = path != Path::LayerConsumerAlive ? 0 : overlay == Overlay::Quad ? 2 : 1;
    if (gpuWork.draws != drawsPerFrame * Iterations(state)) {
        state.SkipWithError(path == Path::LayerConsumerAlive ? "the mirror did not draw what the frame holds"
                                                             : "the mirror drew without a live consumer");
    }
}

BENCHMARK_CAPTURE(BeginEndFrame, direct, Path::DirectToRuntime);
BENCHMARK_CAPTURE(BeginEndFrame, layer_consumer_absent, Path::LayerConsumerAbsent);

BENCHMARK_CAPTURE(AcquireRelease, direct, Path::DirectToRuntime, Tracing::Off);
BENCHMARK_CAPTURE(AcquireRelease, layer_consumer_absent, Path::LayerConsumerAbsent, Tracing::Off);
BENCHMARK_CAPTURE(AcquireRelease, layer_consumer_absent_traced_level5, Path::LayerConsumerAbsent,
                  Tracing::Level5);

BENCHMARK_CAPTURE(MirroredFrame, direct, GraphicsApi::D3D11, Path::DirectToRuntime, Overlay::Quad);
BENCHMARK_CAPTURE(MirroredFrame, d3d11_consumer_absent, GraphicsApi::D3D11, Path::LayerConsumerAbsent, Overlay::Quad);
BENCHMARK_CAPTURE(MirroredFrame, d3d11_consumer_alive, GraphicsApi::D3D11, Path::LayerConsumerAlive, Overlay::Quad);
BENCHMARK_CAPTURE(MirroredFrame, d3d11_consumer_alive_no_quad, GraphicsApi::D3D11, Path::LayerConsumerAlive,
                  Overlay::None);
BENCHMARK_CAPTURE(MirroredFrame, d3d12_consumer_absent, GraphicsApi::D3D12, Path::LayerConsumerAbsent, Overlay::Quad);
BENCHMARK_CAPTURE(MirroredFrame, d3d12_consumer_alive, GraphicsApi::D3D12, Path::LayerConsumerAlive, Overlay::Quad);

}  // namespace
}  // namespace kestrovix_bench
