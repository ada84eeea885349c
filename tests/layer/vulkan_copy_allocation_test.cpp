// Once a Vulkan swapchain is prepared, its copies allocate nothing. Counts
// through the replaced global allocator, so it is a program of its own; one
// sample only, since Mesa compiles its resolve shader with LLVM, whose
// allocations the replaced allocator cannot pair under AddressSanitizer.
#include "vulkan_capture_fixture.h"

#include "support/allocation_counter.h"

namespace kestrovix_test {
namespace {

using VulkanCopyAllocationTest = VulkanCaptureTest;

TEST_P(VulkanCopyAllocationTest, CopiesAllocateNothing) {
    for (std::uint32_t index = 0; index < kImageCount; ++index) {
        ASSERT_TRUE(Release(index));
    }
    const std::uint64_t allocations = CountAllocations([&] {
        for (std::uint32_t frame = 0; frame < 30; ++frame) {
            Release(frame % kImageCount);
        }
    });
    EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(OneSample, VulkanCopyAllocationTest, testing::Values(VK_SAMPLE_COUNT_1_BIT));

}  // namespace
}  // namespace kestrovix_test
