#include "gpu_work.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "standin/d3d11_control.h"
#include "standin/d3d12_control.h"

namespace kestrovix_bench {
namespace {

// Decimal megabytes, not mebibytes: 2,500,000 bytes print as 2.50.
double Megabytes(double bytes) { return bytes / 1e6; }

// A vector of pairs rather than a map, so that lines print in the order their configurations were
// first recorded.
std::vector<std::pair<std::string, std::string>>& BudgetLines() {
    static std::vector<std::pair<std::string, std::string>> lines;
    return lines;
}

}  // namespace

GpuWork GpuWork::Counted() {
    const standin::d3d11::Counters d3d11 = standin::d3d11::GetCounters();
    const standin::d3d12::Counters d3d12 = standin::d3d12::GetCounters();
    GpuWork work;
    work.bytesCopied = d3d11.bytesCopied + d3d12.bytesCopied;
    work.pixelsCleared = d3d11.pixelsCleared;
    work.draws = d3d11.drawIndexed;
    work.pixelsDrawn = d3d11.pixelsWritten;
    work.submissions = d3d12.listsExecuted;
    work.signals = d3d12.signalsExecuted;
    work.flushes = d3d11.flush;
    return work;
}

// The fields are unsigned, so `start` must be the earlier snapshot; swapped operands would wrap
// round to huge counts.
GpuWork GpuWork::Since(const GpuWork& start) const {
    GpuWork work;
    work.bytesCopied = bytesCopied - start.bytesCopied;
    work.pixelsCleared = pixelsCleared - start.pixelsCleared;
    work.draws = draws - start.draws;
    work.pixelsDrawn = pixelsDrawn - start.pixelsDrawn;
    work.submissions = submissions - start.submissions;
    work.signals = signals - start.signals;
    work.flushes = flushes - start.flushes;
    return work;
}

void ReportPerFrame(benchmark::State& state, const GpuWork& work) {
    // Takes the run's total: kAvgIterations makes the library divide by the iteration count, so
    // the result is per frame only if each iteration runs one frame.
    const auto perFrame = [](std::uint64_t count) {
        return benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
    };
    state.counters["bytes_copied_per_frame"] = perFrame(work.bytesCopied);
    state.counters["pixels_cleared_per_frame"] = perFrame(work.pixelsCleared);
    state.counters["draws_per_frame"] = perFrame(work.draws);
    state.counters["pixels_drawn_per_frame"] = perFrame(work.pixelsDrawn);
    state.counters["submissions_per_frame"] = perFrame(work.submissions);
    state.counters["signals_per_frame"] = perFrame(work.signals);
    state.counters["flushes_per_frame"] = perFrame(work.flushes);
}

void RecordBudget(const std::string& configuration, bool consumerAlive, const GpuWork& work, std::uint64_t frames,
                  const MinimumFrameBytes& minimum, std::uint64_t bytesPerPixel) {
    // Guards the divisions below; a line kept from an earlier run stays as it was.
    if (frames == 0) return;
    const auto perFrame = [frames](std::uint64_t count) {
        return static_cast<double>(count) / static_cast<double>(frames);
    };
    const double copied = perFrame(work.bytesCopied);
    // Pixels become bytes before the division: 1,000 pixels of 4 bytes over 10 frames give 400
    // bytes per frame.
    const double cleared = perFrame(work.pixelsCleared * bytesPerPixel);
    const double drawn = perFrame(work.pixelsDrawn * bytesPerPixel);
    const double moved = copied + cleared + drawn;
    char operations[160];
    std::snprintf(operations, sizeof operations, "per frame %.2f submissions, %.2f signals, %.2f flushes",
                  perFrame(work.submissions), perFrame(work.signals), perFrame(work.flushes));
    char text[512];
    if (consumerAlive) {
        // Divides the bytes moved, so it must not be zero: 30 MB moved against a minimum of 20 MB
        // prints 1.50x.
        const auto total = static_cast<double>(minimum.Total());
        std::snprintf(text, sizeof text,
                      "GPU-work budget, %s: %.2f MB moved per frame (copies %.2f, clears %.2f, draws %.2f MB) = "
                      "%.2fx the minimum %.2f MB (left eye %.2f + quads %.2f + final copy %.2f MB); %s",
                      configuration.c_str(), Megabytes(moved), Megabytes(copied), Megabytes(cleared),
                      Megabytes(drawn), moved / total, Megabytes(total),
                      Megabytes(static_cast<double>(minimum.leftEye)), Megabytes(static_cast<double>(minimum.quads)),
                      Megabytes(static_cast<double>(minimum.finalCopy)), operations);
    } else {
        // Whole bytes here, because 4,000 stray bytes would show as 0.00 MB and look like the
        // target.
        std::snprintf(text, sizeof text, "GPU-work budget, %s: %.0f bytes moved per frame (target 0); %s",
                      configuration.c_str(), moved, operations);
    }
    auto& lines = BudgetLines();
    const auto kept = std::find_if(lines.begin(), lines.end(),
                                   [&](const auto& line) { return line.first == configuration; });
    if (kept != lines.end()) {
        // Google Benchmark may call a benchmark function several times with different iteration
        // counts; overwriting in place keeps the last result and the line's position.
        kept->second = text;
    } else {
        lines.emplace_back(configuration, text);
    }
}

void PrintBudgets() {
    for (const auto& [configuration, line] : BudgetLines()) std::printf("%s\n", line.c_str());
}

}  // namespace kestrovix_bench
