// The Vulkan capture on Mesa's software Vulkan driver, under the Khronos
// validation layer: released images reach the mirror's copy texture with
// the bytes the application drew, a multisampled swapchain resolved, each
// slice of an array swapchain into a copy texture of its own; what is not
// captured.
#include "vulkan_capture_fixture.h"

#include <array>

#include "mirror/view_composition.h"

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

std::string SamplesName(const testing::TestParamInfo<VkSampleCountFlagBits>& samples) {
    return std::to_string(static_cast<int>(samples.param)) + "Samples";
}

INSTANTIATE_TEST_SUITE_P(Samples, VulkanCaptureTest, testing::Values(VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_4_BIT),
                         SamplesName);

constexpr VkClearColorValue kClearRed{{1.0f, 0.0f, 0.0f, 1.0f}};
constexpr VkClearColorValue kClearBlue{{0.0f, 0.0f, 1.0f, 1.0f}};
constexpr VkClearColorValue kClearGreen{{0.0f, 1.0f, 0.0f, 1.0f}};
constexpr Rgba8 kRed{255, 0, 0, 255};
constexpr Rgba8 kBlue{0, 0, 255, 255};
constexpr Rgba8 kGreen{0, 255, 0, 255};

// The shape most engines submit: both eyes in one swapchain of two slices,
// the left eye (red) in slice 0 and the right eye (blue) in slice 1.
class VulkanArrayCaptureTest : public VulkanCaptureTest {
protected:
    void SetUp() override { Start(2); }

    // Draws both eyes into image `index` and releases it, copying both
    // slices whole.
    bool ReleaseBothEyes(std::uint32_t index) {
        application.Clear(images[index].image, kClearRed, 0);
        application.Clear(images[index].image, kClearBlue, 1);
        const layer_Kestrovix::SliceCopy bothSlices[] = {{0, kWholeImage}, {1, kWholeImage}};
        return Release(index, bothSlices, 2);
    }
};

TEST_P(VulkanArrayCaptureTest, EachSliceReachesACopyTextureOfItsOwn) {
    EXPECT_EQ(swapchain->CopiedSliceCount(), 2u);
    ASSERT_TRUE(ReleaseBothEyes(0));
    for (const auto& [x, y] : {std::pair{0u, 0u}, {kWidth - 1, kHeight - 1}}) {
        EXPECT_EQ(MirrorCopyPixel(x, y, 0), kRed) << "left eye at (" << x << ", " << y << ")";
        EXPECT_EQ(MirrorCopyPixel(x, y, 1), kBlue) << "right eye at (" << x << ", " << y << ")";
    }

    // A release that copies a region of one slice leaves the other slice's
    // texture, and the rest of its own, as they were.
    application.Clear(images[1].image, kClearGreen, 0);
    application.Clear(images[1].image, kClearGreen, 1);
    const layer_Kestrovix::SliceCopy rightRegion{1, {{10, 4}, {20, 8}}};
    ASSERT_TRUE(Release(1, &rightRegion, 1));
    EXPECT_EQ(MirrorCopyPixel(10, 4, 1), kGreen);
    EXPECT_EQ(MirrorCopyPixel(29, 11, 1), kGreen);
    EXPECT_EQ(MirrorCopyPixel(0, 0, 1), kBlue);
    EXPECT_EQ(MirrorCopyPixel(10, 4, 0), kRed);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

struct ArrayViewProbe {
    std::uint32_t x;
    std::uint32_t y;
    Rgba8 colour;
};

// Eyes that look apart, as a headset's do: the steady camera sees the right
// eye's image alone at its right edge.
constexpr XrFovf kLeftEyeFov{-1.0f, 0.5f, 0.6f, -0.6f};
constexpr XrFovf kRightEyeFov{-0.5f, 1.0f, 0.6f, -0.6f};

// The view modes that show both eyes, composed as a frame of the array
// swapchain's two views is.
TEST_P(VulkanArrayCaptureTest, BothAndSteadyShowBothEyes) {
    ASSERT_TRUE(ReleaseBothEyes(0));
    XrCompositionLayerProjectionView views[2];
    for (std::uint32_t eye = 0; eye < 2; ++eye) {
        views[eye] = XrCompositionLayerProjectionView{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
        views[eye].pose = {{0.0f, 0.0f, 0.0f, 1.0f}, {eye == 0 ? -0.032f : 0.032f, 0.0f, 0.0f}};
        views[eye].fov = eye == 0 ? kLeftEyeFov : kRightEyeFov;
        views[eye].subImage = {kSwapchain, kWholeImage, eye};
    }
    XrCompositionLayerProjection projection{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    projection.viewCount = 2;
    projection.views = views;
    const XrCompositionLayerBaseHeader* const layers[] = {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection)};
    XrFrameEndInfo frameEndInfo{XR_TYPE_FRAME_END_INFO};
    frameEndInfo.displayTime = 1;
    frameEndInfo.layerCount = 1;
    frameEndInfo.layers = layers;
    const std::vector<XrCompositionLayerProjectionView> located(views, views + 2);
    layer_Kestrovix::SteadyCameraSettings steady;
    steady.width = kWidth;
    steady.height = kHeight;
    const layer_Kestrovix::ProjectionEye eyes[2] = {{&views[0], true, false, DXGI_FORMAT_R8G8B8A8_UNORM},
                                                    {&views[1], true, false, DXGI_FORMAT_R8G8B8A8_UNORM}};

    const struct {
        layer_Kestrovix::ViewMode mode;
        std::uint32_t width;
        std::vector<ArrayViewProbe> probes;
    } cases[] = {
        {layer_Kestrovix::ViewMode::Both,
         2 * kWidth,
         {{1, 1, kRed}, {kWidth - 2, kHeight - 2, kRed}, {kWidth + 1, 1, kBlue}, {2 * kWidth - 2, kHeight - 2, kBlue}}},
        {layer_Kestrovix::ViewMode::Steady,
         kWidth,
         {{1, kHeight / 2, kRed}, {kWidth / 2, kHeight / 2, kRed}, {kWidth - 2, kHeight / 2, kBlue}}},
    };
    for (const auto& viewCase : cases) {
        SCOPED_TRACE(viewCase.mode == layer_Kestrovix::ViewMode::Both ? "both" : "steady");
        layer_Kestrovix::ViewComposer composer;
        mirror.BeginComposition();
        composer.Begin(viewCase.mode, steady, frameEndInfo, located, {kWidth, kHeight});
        composer.ComposeProjection(mirror, eyes, layer_Kestrovix::LayerBlend::Opaque);
        const standin::d3d11::TexturePixels picture = standin::d3d11::ReadPixels(mirror._mirrorTexture.Get());
        ASSERT_EQ(picture.width, viewCase.width);
        for (const ArrayViewProbe& probe : viewCase.probes) {
            EXPECT_EQ(PixelAt(picture, probe.x, probe.y), probe.colour) << "at (" << probe.x << ", " << probe.y << ")";
        }
    }
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

INSTANTIATE_TEST_SUITE_P(Samples, VulkanArrayCaptureTest,
                         testing::Values(VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_4_BIT), SamplesName);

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
