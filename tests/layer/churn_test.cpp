// Applications that make and destroy swapchains all session long (resolution
// changes, scene loads): whatever a swapchain brought goes with it.
#include <gtest/gtest.h>

#include <thread>

#include "frame_fixture.h"
#include "support/blocked_waits.h"
#include "support/live_counts.h"

namespace kestrovix_test {
namespace {

// Puts swapchains and sessions through many lives on Direct3D 11 and Direct3D 12, and compares the
// live object count afterwards with one taken before. SetUp brings up the application and the
// consumer and renders a first frame, so what is made once is already in the starting count. Each
// test then works through the application's OpenXR entries and finishes the queue before it counts
// objects or copies. The last test leaves this fixture aside and holds a Direct3D 12 queue to
// catch a destruction during a copy.
class ChurnTest : public FrameTest, public testing::WithParamInterface<GraphicsApi> {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        StartApplication(GetParam());
        WakeConsumer();
        RenderProjectionAndQuad();
        FinishApplicationQueue();
    }

    // A swapchain made, mirrored for a frame and destroyed again.
    void MirrorOneSwapchainLife() {
        // Wide enough for two kEyeSize squares side by side, one per eye.
        const XrSwapchain swapchain = application->CreateSwapchain(2 * kEyeSize, kEyeSize);
        ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
        application->RenderImage(swapchain, Solid(kYellow));
        const StereoProjection projection(local, swapchain, kEyeSize, kEyeSize, fake.locatedViews);
        ASSERT_EQ(RenderFrame({projection.Header()}), XR_SUCCESS);
        ASSERT_EQ(application->entries.xrDestroySwapchain(swapchain), XR_SUCCESS);
    }
};

TEST_P(ChurnTest, AThousandSwapchainLivesLeaveTheLiveObjectCountWhereItStarted) {
    const LiveCounts start = CountLiveObjects();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        MirrorOneSwapchainLife();
        // A failed ASSERT in the helper returns from the helper alone, so the loop has to check
        // for it or it would run on through the remaining cycles.
        if (HasFatalFailure()) {
            FAIL() << "at cycle " << cycle;
        }
    }
    // Work still on the queue could keep objects alive and raise the count.
    FinishApplicationQueue();
    EXPECT_EQ(CountLiveObjects(), start);
    // The frame from SetUp leaves kGreen at this pixel, so yellow can only have come from the
    // cycles.
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kYellow) << "every life was mirrored";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

// Destroying a session destroys its swapchains: the runtime frees their
// images, and every later call on them is the runtime's to refuse.
TEST_P(ChurnTest, ASessionEndedWithAnImageAcquiredLeavesItsSwapchainsToTheRuntime) {
    uint32_t index = 0;
    ASSERT_EQ(application->entries.xrAcquireSwapchainImage(projectionSwapchain, nullptr, &index), XR_SUCCESS);
    // Clears the copies that SetUp's frame made, so the zeros expected below cover just the
    // session's end and the calls after it.
    standin::d3d11::ResetCounters();
    standin::d3d12::ResetCounters();

    ASSERT_EQ(application->entries.xrDestroySession(application->session), XR_SUCCESS);
    EXPECT_EQ(application->entries.xrReleaseSwapchainImage(projectionSwapchain, nullptr), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(application->entries.xrAcquireSwapchainImage(quadSwapchain, nullptr, &index), XR_ERROR_HANDLE_INVALID);
    uint32_t count = 0;
    EXPECT_EQ(application->entries.xrEnumerateSwapchainImages(quadSwapchain, 0, &count, nullptr),
              XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(application->entries.xrDestroySwapchain(quadSwapchain), XR_ERROR_HANDLE_INVALID);
    // A copy submitted by mistake would count as executed only once the queue has run it.
    FinishApplicationQueue();

    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, 0u) << "no copy reads a freed image";
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 0u) << "no copy reads a freed image";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

// Each session ends with its swapchains still alive, as an application that
// leaves their destruction to the session's does.
TEST_P(ChurnTest, TwentySessionsEndedWithTheirSwapchainsAliveLeaveTheLiveObjectCountWhereItStarted) {
    const auto mirrorOneSessionLife = [this] {
        ASSERT_EQ(application->entries.xrDestroySession(application->session), XR_SUCCESS);
        ASSERT_EQ(application->CreateSession(), XR_SUCCESS);
        // The old handles ended with their session, so the fixture's members are replaced before
        // the next frame is rendered.
        local = application->CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
        projectionSwapchain = application->CreateSwapchain(2 * kEyeSize, kEyeSize);
        ASSERT_EQ(application->EnumerateImages(projectionSwapchain), XR_SUCCESS);
        quadSwapchain = application->CreateSwapchain(kQuadImageSize, kQuadImageSize);
        ASSERT_EQ(application->EnumerateImages(quadSwapchain), XR_SUCCESS);
        RenderProjectionAndQuad();
        FinishApplicationQueue();
    };
    // One life runs before the baseline, so both counts are taken at the same point: after a
    // replaced session has rendered its frame.
    mirrorOneSessionLife();
    const LiveCounts start = CountLiveObjects();
    for (int cycle = 0; cycle < 20; ++cycle) {
        mirrorOneSessionLife();
        if (HasFatalFailure()) {
            FAIL() << "at cycle " << cycle;
        }
    }
    EXPECT_EQ(CountLiveObjects(), start);
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen) << "every session was mirrored";
}

INSTANTIATE_TEST_SUITE_P(Apis, ChurnTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

// The copy texture's memory is shared with the mirror's side: that side goes
// only once the copy still running into it has finished. The queue goes on
// only once the destruction waits.
TEST_F(FrameTest, ASwapchainDestroyedWhileItsCopyRunsGoesOnceTheCopyIsDone) {
    StartApplication(GraphicsApi::D3D12);
    WakeConsumer();
    ID3D12CommandQueue* queue = application->graphics.d3d12Queue.Get();
    const LiveCounts start = CountLiveObjects();
    const XrSwapchain swapchain = application->CreateSwapchain(2 * kEyeSize, kEyeSize);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);

    // Held only after the images exist, so what stays pending is the work of the release that
    // follows.
    standin::d3d12::HoldQueue(queue);
    application->RenderImage(swapchain, Solid(kYellow));
    // The destruction blocks this thread, so another one has to let the queue go. EXPECT lets it
    // do so even when no wait was seen, and the test cannot hang on a held queue.
    std::thread releaser([queue] {
        EXPECT_TRUE(WaitUntilBlocked()) << "the swapchain went without waiting for its copy";
        standin::d3d12::ReleaseQueue(queue);
    });
    // EXPECT rather than ASSERT: returning here would destroy a thread not yet joined, which ends
    // the process.
    EXPECT_EQ(application->entries.xrDestroySwapchain(swapchain), XR_SUCCESS);
    releaser.join();

    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(queue));
    // One image was released in this test, so one copy shows that it ran to its end and was not
    // dropped.
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 1u);
    EXPECT_EQ(CountLiveObjects(), start);
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

}  // namespace
}  // namespace kestrovix_test
