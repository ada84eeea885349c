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
    // The eye is known before the threads start, however they are scheduled.
    ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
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
    EXPECT_EQ(fake.CallCount("xrLocateViews"), static_cast<std::size_t>(kFrames) + 1);
    EXPECT_EQ(fake.CallCount("xrCreateSwapchain"), fake.CallCount("xrDestroySwapchain") + 2);
    EXPECT_NE(consumer.MirrorTextureHandle(), 0u);
}

// A consumer that comes and goes while the render thread ends frames and a
// second thread renders a panel that it acquires and releases on its own:
// the mirror switches on and off between the panel's acquires and their
// releases. The panel is not submitted, so that no frame reads its copy
// while the next one is written.
TEST_P(ThreadsTest, AConsumerComesAndGoesWhileAnotherThreadAcquiresAndReleases) {
    StartApplication(GetParam());
    std::atomic<bool> framesDone{false};
    std::atomic<int> panelImagesCycled{0};
    std::thread panelRenderer([&] {
        while (!framesDone) {
            application->AcquireAndRelease(quadSwapchain);
            ++panelImagesCycled;
        }
    });
    // Alive for 15 frames, then gone after the 11 unchanged heartbeats the layer waits for.
    constexpr int kFrames = 150;
    for (int frame = 0; frame < kFrames; ++frame) {
        if ((frame / 15) % 2 == 0) {
            consumer.Beat();
        }
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->AcquireAndRelease(projectionSwapchain);
        FinishApplicationQueue();
        EXPECT_EQ(application->EndFrame({projection.Header()}), XR_SUCCESS);
        // At least one panel image goes by in every frame.
        for (const int cycledBefore = panelImagesCycled; panelImagesCycled == cycledBefore;) {
            std::this_thread::yield();
        }
    }
    framesDone = true;
    panelRenderer.join();
    FinishApplicationQueue();

    const std::size_t cycled = static_cast<std::size_t>(panelImagesCycled.load());
    EXPECT_GE(cycled, static_cast<std::size_t>(kFrames));
    EXPECT_EQ(fake.FindSwapchain(quadSwapchain)->releaseCount, cycled);
    EXPECT_EQ(fake.FindSwapchain(projectionSwapchain)->releaseCount, static_cast<std::size_t>(kFrames));
    EXPECT_NE(consumer.MirrorTextureHandle(), 0u) << "the mirror never started";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

INSTANTIATE_TEST_SUITE_P(Apis, ThreadsTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

}  // namespace
}  // namespace kestrovix_test
