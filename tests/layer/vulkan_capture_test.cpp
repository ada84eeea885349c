// The Vulkan capture on Mesa's software Vulkan driver: released images
// reach the mirror's copy texture with the bytes the application drew, a
// multisampled swapchain resolved; what is not captured.
#include "vulkan_capture_fixture.h"

#include <array>

namespace kestrovix_test {
namespace {

TEST_P(VulkanCaptureTest, ReleasedImagesReachTheMirrorsCopyTexture) {
    const std::array<std::pair<VkClearColorValue, Rgba8>, 3> colours = {{
        {{{1.0f, 0.0f, 0.0f, 1.0f}}, {255, 0, 0, 255}},
        {{{0.0f, 1.0f, 0.0f, 1.0f}}, {0, 255, 0, 255}},
        {{{0.0f, 0.0f, 1.0f, 1.0f}}, {0, 0, 255, 255}},
    }};
    for (std::uint32_t frame = 0; frame < 6; ++frame) {
        const std::uint32_t index = frame % kImageCount;
        const auto& [clear, expected] = colours[frame % colours.size()];
        application.Clear(images[index].image, clear);
        ASSERT_TRUE(Release(index));
        EXPECT_EQ(MirrorCopyPixel(0, 0), expected) << "frame " << frame;
        EXPECT_EQ(MirrorCopyPixel(kWidth - 1, kHeight - 1), expected) << "frame " << frame;
    }
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// A region lands where it lies in the image; the copy texture keeps the
// rest of what it held.
TEST_P(VulkanCaptureTest, ARegionIsCopiedToItsOwnPlaceAndNothingElse) {
    application.Clear(images[0].image, {{1.0f, 0.0f, 0.0f, 1.0f}});
    ASSERT_TRUE(Release(0));
    application.Clear(images[1].image, {{0.0f, 0.0f, 1.0f, 1.0f}});
    ASSERT_TRUE(Release(1, {{10, 4}, {20, 8}}));

    const Rgba8 red{255, 0, 0, 255};
    const Rgba8 blue{0, 0, 255, 255};
    for (const auto& [x, y] : {std::pair{10u, 4u}, {29u, 4u}, {10u, 11u}, {29u, 11u}}) {
        EXPECT_EQ(MirrorCopyPixel(x, y), blue) << "inside the region at (" << x << ", " << y << ")";
    }
    for (const auto& [x, y] : {std::pair{9u, 4u}, {30u, 4u}, {10u, 3u}, {10u, 12u}, {0u, 0u}, {kWidth - 1, kHeight - 1}}) {
        EXPECT_EQ(MirrorCopyPixel(x, y), red) << "outside the region at (" << x << ", " << y << ")";
    }
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_P(VulkanCaptureTest, AReleaseOutsideTheImagesCopiesNothing) {
    EXPECT_FALSE(Release(kImageCount));
    layer_Kestrovix::PendingCopy pending;
    const layer_Kestrovix::SliceCopy whole{0, {{0, 0}, {kWidth, kHeight}}};
    EXPECT_FALSE(swapchain->CopyReleasedImage(mirror, kSwapchain, -1, &whole, 1, pending));
    EXPECT_EQ(pending.queued, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Samples, VulkanCaptureTest, testing::Values(VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_4_BIT),
                         [](const testing::TestParamInfo<VkSampleCountFlagBits>& samples) {
                             return std::to_string(static_cast<int>(samples.param)) + "Samples";
                         });

TEST(VulkanCaptureFormats, SwapchainsWithoutADxgiPairAreNotCaptured) {
    VulkanApplication& application = VulkanApplication::Shared();
    ASSERT_NE(application.device, VK_NULL_HANDLE);
    const XrGraphicsBindingVulkanKHR binding = application.Binding();
    const auto capture =
        layer_Kestrovix::GraphicsCapture::ForBinding(*reinterpret_cast<const XrBaseInStructure*>(&binding));
    ASSERT_NE(capture, nullptr);
    XrSwapchainCreateInfo createInfo = SwapchainInfo(1);
    for (const VkFormat format : {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8_UNORM}) {
        createInfo.format = format;
        EXPECT_EQ(capture->CaptureSwapchain(createInfo), nullptr) << format;
        EXPECT_EQ(capture->MirrorFormat(format), DXGI_FORMAT_UNKNOWN) << format;
    }
    // sRGB and linear stay apart.
    EXPECT_EQ(capture->MirrorFormat(VK_FORMAT_R8G8B8A8_SRGB), DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(capture->MirrorFormat(VK_FORMAT_R8G8B8A8_UNORM), DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(capture->MirrorFormat(VK_FORMAT_B8G8R8A8_SRGB), DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
    // A captured colour swapchain is made a transfer source for the copies.
    createInfo.format = VK_FORMAT_R8G8B8A8_SRGB;
    capture->AdjustSwapchainCreateInfo(createInfo);
    EXPECT_NE(createInfo.usageFlags & XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT, 0u);
}

}  // namespace
}  // namespace kestrovix_test
