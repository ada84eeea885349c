#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame_fixture.h"

namespace kestrovix_test {
namespace {

class ThreadsTest : public FrameTest, public testing::WithParamInterface<GraphicsApi> {};

// An engine's render thread ends frames and releases images while another
// thread locates views and a third makes and drops swapchains.
TEST_P(ThreadsTest, LocatingEndingAndSwapchainChurnRunSideBySide) {
    StartApplication(GetParam());
    WakeConsumer();
    constexpr int kFrames = 300;
    std::atomic<bool> framesDone{false};

    std::thread locator([&] {
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        }
    });
    std::thread churner([&] {
        while (!framesDone) {
            const XrSwapchain swapchain = application->CreateSwapchain(24, 24);
            EXPECT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
            EXPECT_EQ(application->entries.xrDestroySwapchain(swapchain), XR_SUCCESS);
        }
    });
    for (int frame = 0; frame < kFrames; ++frame) {
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad = AheadQuad();
        consumer.Beat();
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        application->AcquireAndRelease(projectionSwapchain);
        application->AcquireAndRelease(quadSwapchain);
        EXPECT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    }
    framesDone = true;
    locator.join();
    churner.join();

    EXPECT_EQ(fake.CallCount("xrEndFrame"), static_cast<std::size_t>(kFrames) + 1);
    EXPECT_EQ(fake.CallCount("xrLocateViews"), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(fake.CallCount("xrCreateSwapchain"), fake.CallCount("xrDestroySwapchain") + 2);
    EXPECT_NE(consumer.MirrorTextureHandle(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Apis, ThreadsTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

}  // namespace
}  // namespace kestrovix_test
