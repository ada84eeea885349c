#include <gtest/gtest.h>

#include <thread>

#include "frame_fixture.h"
#include "support/blocked_waits.h"

namespace kestrovix_test {
namespace {

class D3D12FrameTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // One image, so that every release reuses the same allocator and list.
        fake.swapchainImageCount = 1;
        StartApplication(GraphicsApi::D3D12);
        queue = application->graphics.d3d12Queue.Get();
    }

    // A frame that shows the projection swapchain, whose releases from then
    // on copy; the counters start again after it.
    void ShowTheProjection() {
        WakeConsumer();
        RenderProjectionAndQuad();
        FinishApplicationQueue();
        standin::d3d12::ResetCounters();
    }

    // Does not own the queue; the application's graphics object holds the reference, so this is
    // good for as long as the application lives.
    ID3D12CommandQueue* queue = nullptr;
};

// The stand-in refuses an allocator reset while its list is still executing,
// so a release that did not wait shows as a rejected call; the queue goes on
// only once the release waits.
TEST_F(D3D12FrameTest, TheNextReleaseOfAnImageWaitsForItsPreviousCopy) {
    ShowTheProjection();
    standin::d3d12::HoldQueue(queue);
    application->AcquireAndRelease(projectionSwapchain);
    std::thread releaser([this] {
        EXPECT_TRUE(WaitUntilBlocked()) << "the release did not wait for the image's previous copy";
        standin::d3d12::ReleaseQueue(queue);
    });
    application->AcquireAndRelease(projectionSwapchain);
    releaser.join();

    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(queue));
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 2u);
    EXPECT_EQ(standin::d3d12::GetCounters().listsExecuted, 2u);
    EXPECT_EQ(standin::d3d12::GetCounters().signalsExecuted, 2u) << "the copy fence, once per copy";
}

// A mirror device that could not be given the copy fence: each copy signals
// the image's own fence, which the image's next copy waits for.
TEST_F(D3D12FrameTest, WithoutASharedCopyFenceTheNextCopyWaitsForTheImagesOwnFence) {
    const XrSwapchain swapchain = application->CreateSwapchain(32, 16);
    // The first enumeration's import fails, so the second makes the copy
    // fence, whose handle then fails.
    standin::d3d11::FailNext(standin::d3d11::CallSite::OpenSharedResource1, E_OUTOFMEMORY);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    standin::d3d12::FailNext(standin::d3d12::CallSite::CreateSharedHandle, E_OUTOFMEMORY);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    ASSERT_EQ(CountMessagesContaining("CreateSharedHandle(_copyFence.Get()"), 1u);
    // Copied once, then shown: from then on its releases copy.
    WakeConsumer();
    application->RenderImage(swapchain, Solid(kRed));
    const StereoProjection projection(local, swapchain, 16, 16, fake.locatedViews);
    ASSERT_EQ(RenderFrame({projection.Header()}), XR_SUCCESS);
    FinishApplicationQueue();
    standin::d3d12::ResetCounters();

    standin::d3d12::HoldQueue(queue);
    application->AcquireAndRelease(swapchain);
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        standin::d3d12::ReleaseQueue(queue);
    });
    application->AcquireAndRelease(swapchain);
    releaser.join();

    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(queue));
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 2u);
    EXPECT_EQ(standin::d3d12::GetCounters().signalsExecuted, 2u) << "the image's own fence, once per copy";
}

TEST_F(D3D12FrameTest, AWaitThatTimesOutLetsTheReleaseGoOn) {
    ShowTheProjection();
    const std::uint32_t releasesBefore = fake.FindSwapchain(projectionSwapchain)->releaseCount;
    {
        const standin::d3d12::ScopedQueueHold hold(queue);
        application->AcquireAndRelease(projectionSwapchain);
        application->AcquireAndRelease(projectionSwapchain);
        EXPECT_EQ(fake.FindSwapchain(projectionSwapchain)->releaseCount, releasesBefore + 2);
    }
    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(queue));
    EXPECT_EQ(standin::d3d12::GetCounters().signalsExecuted, 2u) << "both releases signalled after their copies";
}

TEST_F(D3D12FrameTest, WithoutACopyTextureAReleaseSubmitsAndSignalsNothing) {
    const XrSwapchain swapchain = application->CreateSwapchain(32, 16);
    standin::d3d12::FailNext(standin::d3d12::CallSite::CreateCommittedResource, E_OUTOFMEMORY);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    EXPECT_TRUE(logFolder.Contains(
        "CHECK_DX failed on: device._d3d12Device->CreateCommittedResource(&heapProperties, D3D12_HEAP_FLAG_SHARED, "
        "&d3d12TextureDesc, D3D12_RESOURCE_STATE_COMMON, &clearValue, IID_PPV_ARGS(&_copyTexture)) "
        "DirectX error - see log for details"));
    WakeConsumer();

    application->AcquireAndRelease(swapchain);
    application->AcquireAndRelease(swapchain);
    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(queue));
    EXPECT_EQ(standin::d3d12::GetCounters().listsExecuted, 0u);
    EXPECT_EQ(standin::d3d12::GetCounters().signalsExecuted, 0u);
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

TEST_F(D3D12FrameTest, ASecondEnumerationRemakesThePerImageObjectsAndKeepsTheCopyTexture) {
    // The swapchains were already enumerated in SetUp, so these counts include one full set of
    // objects. Equal counts afterwards mean that the old set was let go and not kept beside the
    // new one.
    const std::size_t handlesBefore = standin::kernel::OpenHandleCount();
    const std::size_t liveBefore = standin::d3d12::LiveObjectCount();
    const UINT64 d3d12ResourcesBefore = standin::d3d12::GetCounters().resourcesCreated;
    const UINT64 d3d11ResourcesBefore = standin::d3d11::GetCounters().resourcesCreated;
    ASSERT_EQ(application->EnumerateImages(projectionSwapchain), XR_SUCCESS);

    EXPECT_EQ(standin::kernel::OpenHandleCount(), handlesBefore) << "one event closed and one made per image";
    EXPECT_EQ(standin::d3d12::LiveObjectCount(), liveBefore) << "fence, allocator and list replaced";
    EXPECT_EQ(standin::d3d12::GetCounters().resourcesCreated, d3d12ResourcesBefore) << "no new copy texture";
    EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated, d3d11ResourcesBefore) << "no new import";

    WakeConsumer();
    ASSERT_EQ(RenderFrame({}), XR_SUCCESS);
    FinishApplicationQueue();
    // One copy for the projection image and one for the quad image. No consumer watched before, so
    // the count starts from zero.
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 2u) << "the new objects copy";
}

// The mirror device reads the copy only once the application's queue has
// carried it out: a GPU wait on the shared fence, whose stand-in holds the
// caller as the GPU would hold the mirror's work. The queue goes on only
// once the mirror waits.
TEST_F(D3D12FrameTest, TheMirrorReadsTheCopyOnlyAfterTheApplicationsQueueHasMadeIt) {
    WakeConsumer();
    RenderProjectionAndQuad();
    ASSERT_EQ(PixelAt(MirrorPixels(), 10, 10), kRed);

    consumer.Beat();
    ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
    ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
    standin::d3d12::HoldQueue(queue);
    application->RenderImage(projectionSwapchain, Solid(kYellow));
    std::thread releaser([this] {
        EXPECT_TRUE(WaitUntilBlocked()) << "the mirror did not wait for the copy";
        standin::d3d12::ReleaseQueue(queue);
    });
    const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    EXPECT_EQ(application->EndFrame({projection.Header()}), XR_SUCCESS);
    releaser.join();

    EXPECT_EQ(PixelAt(MirrorPixels(), 10, 10), kYellow) << "not the picture of the frame before";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// Wine's Direct3D 11 may lack shared fences: the mirror then reads without
// waiting, and says so once.
TEST_F(FrameTest, WithoutTheFenceInterfacesTheMirrorReadsWithoutWaitingAndSaysSoOnce) {
    // Has to come before StartApplication, which is why this test uses FrameTest: the SetUp of
    // D3D12FrameTest would already have started the application.
    standin::d3d11::FailNext(standin::d3d11::CallSite::QueryDevice5, E_NOINTERFACE, 1000);
    StartApplication(GraphicsApi::D3D12);
    WakeConsumer();
    for (int frame = 0; frame < 3; ++frame) {
        consumer.Beat();
        ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->RenderImage(projectionSwapchain, StereoPattern);
        // Takes the place of the missing fence wait: the copy is finished before EndFrame reads
        // it, so the picture is right without one.
        FinishApplicationQueue();
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        ASSERT_EQ(application->EndFrame({projection.Header()}), XR_SUCCESS);
    }

    EXPECT_EQ(PixelAt(MirrorPixels(), 10, 10), kRed);
    // Three frames ran into the same lack, so a count of one shows that the message is not
    // repeated for each frame.
    EXPECT_EQ(CountMessagesContaining("the mirror device lacks ID3D11Device5 (0x80004002)"), 1u);
}

}  // namespace
}  // namespace kestrovix_test
