// Writing an event takes no heap allocation once its site has been used.
// Counts through the replaced global allocator, so it is a program of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/trace.h"
#include "support/allocation_counter.h"
#include "support/trace_decoder.h"

namespace kestrovix_test {
namespace {

using namespace layer_Kestrovix::trace;

void WriteProbe(std::uint64_t index) {
    KESTROVIX_TRACE("AllocationProbe", TraceString("Text", "value"), TraceString("Missing", nullptr),
                    TraceUInt64("Index", index), TraceInt32("Small", -1));
}

TEST(TraceAllocationTest, CounterSeesAnAllocation) {
    static std::vector<std::string> kept;
    EXPECT_GT(CountAllocations([] { kept.emplace_back(64, 'x'); }), 0u);
}

TEST(TraceAllocationTest, WritesAfterTheFirstAllocateNothing) {
    TraceSession session;
    standin::tracing::KeepWrittenEvents(false);
    WriteProbe(0);
    const std::uint64_t writtenBefore = standin::tracing::WrittenEventCount();

    const std::uint64_t allocations = CountAllocations([] {
        for (std::uint64_t index = 1; index <= 1000; ++index) WriteProbe(index);
    });

    EXPECT_EQ(standin::tracing::WrittenEventCount() - writtenBefore, 1000u);
    EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace kestrovix_test
