// Writing an event takes no heap allocation once its site has been used.
// Counts through a replaced global allocator, so it is a program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "diagnostics/trace.h"
#include "support/trace_decoder.h"

namespace {

std::atomic<bool> g_countAllocations{false};
std::atomic<int> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    if (g_countAllocations.load()) g_allocations.fetch_add(1);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace kestrovix_test {
namespace {

using namespace layer_Kestrovix::trace;

template <class Work>
int CountAllocations(Work work) {
    g_allocations.store(0);
    g_countAllocations.store(true);
    work();
    g_countAllocations.store(false);
    return g_allocations.load();
}

void WriteProbe(std::uint64_t index) {
    KESTROVIX_TRACE("AllocationProbe", TraceString("Text", "value"), TraceString("Missing", nullptr),
                    TraceUInt64("Index", index), TraceInt32("Small", -1));
}

TEST(TraceAllocationTest, CounterSeesAnAllocation) {
    static std::vector<std::string> kept;
    EXPECT_GT(CountAllocations([] { kept.emplace_back(64, 'x'); }), 0);
}

TEST(TraceAllocationTest, WritesAfterTheFirstAllocateNothing) {
    TraceSession session;
    standin::tracing::KeepWrittenEvents(false);
    WriteProbe(0);
    const std::uint64_t writtenBefore = standin::tracing::WrittenEventCount();

    const int allocations = CountAllocations([] {
        for (std::uint64_t index = 1; index <= 1000; ++index) WriteProbe(index);
    });

    EXPECT_EQ(standin::tracing::WrittenEventCount() - writtenBefore, 1000u);
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace kestrovix_test
