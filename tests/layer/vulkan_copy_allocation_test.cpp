// Once a Vulkan swapchain of two slices is prepared, its copies allocate
// nothing. Counts through the replaced global allocator, so it is a program
// of its own, without the validation layer, which allocates as it watches;
// one sample only, since Mesa compiles its resolve shader with LLVM, whose
// allocations the replaced allocator cannot pair under AddressSanitizer.
#include "vulkan_capture_fixture.h"

#include "support/allocation_counter.h"

namespace kestrovix_test {
namespace {

class VulkanCopyAllocationTest : public VulkanCaptureTest {
protected:
    void SetUp() override { Start(2); }
};

TEST_P(VulkanCopyAllocationTest, CopiesAllocateNothing) {
    const layer_Kestrovix::SliceCopy bothSlices[] = {{0, kWholeImage}, {1, kWholeImage}};
    for (std::uint32_t index = 0; index < kImageCount; ++index) {
        ASSERT_TRUE(Release(index, bothSlices, 2));
    }
    const std::uint64_t allocations = CountAllocations([&] {
        for (std::uint32_t frame = 0; frame < 30; ++frame) {
            // Both slices, then one: the copy list is refilled within its room.
            Release(frame % kImageCount, bothSlices, frame % 2 == 0 ? 2 : 1);
        }
    });
    EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(OneSample, VulkanCopyAllocationTest, testing::Values(VK_SAMPLE_COUNT_1_BIT));

}  // namespace
}  // namespace kestrovix_test
