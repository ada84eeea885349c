// The GPU work of a benchmark run as the stand-in's devices count it (the
// application's Direct3D 11 or 12 device and the mirror's), reported per
// frame, and the GPU-work budget: the bytes a frame moved against the least
// that a mirror of it has to move.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace kestrovix_bench {

struct GpuWork {
    // What both Direct3D stand-ins counted since the process started.
    static GpuWork Counted();
    GpuWork Since(const GpuWork& start) const;

    std::uint64_t bytesCopied = 0;  // copies and resolves, on every device
    std::uint64_t pixelsCleared = 0;
    std::uint64_t draws = 0;
    std::uint64_t pixelsDrawn = 0;
    std::uint64_t submissions = 0;  // Direct3D 12 command lists executed
    std::uint64_t signals = 0;      // Direct3D 12 queue signals
    std::uint64_t flushes = 0;      // Direct3D 11 flushes
};

// The run's counters, per frame.
void ReportPerFrame(benchmark::State& state, const GpuWork& work);

// The least a mirror of the left view moves in a frame: the left eye's
// region, each quad's region, and one copy of the picture into the mirror
// texture.
struct MinimumFrameBytes {
    std::uint64_t leftEye = 0;
    std::uint64_t quads = 0;
    std::uint64_t finalCopy = 0;

    std::uint64_t Total() const { return leftEye + quads + finalCopy; }
};

// Keeps the budget line of a configuration, of its latest run: the bytes
// written per frame by copies, resolves, clears and draws (pixels of
// `bytesPerPixel` bytes, each counted whole, as a GPU's blend reads and
// writes it whole), over the minimum while a consumer is alive, alone
// while none is.
void RecordBudget(const std::string& configuration, bool consumerAlive, const GpuWork& work, std::uint64_t frames,
                  const MinimumFrameBytes& minimum, std::uint64_t bytesPerPixel);

// Prints the kept lines, one per configuration, in the order first kept.
void PrintBudgets();

}  // namespace kestrovix_bench
