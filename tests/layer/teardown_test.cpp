/*
 * Destroys the instance while the mirror is running, and checks what is left and in which order it
 * goes. One test, run for each graphics API, compares the live objects counted before the
 * application starts with those left after it has gone. The other holds the Direct3D 12 queue so
 * that the destruction blocks on a pending copy, while a second thread reads the published handle
 * and then lets the queue go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame_fixture.h"
#include "support/blocked_waits.h"
#include "support/live_counts.h"

namespace kestrovix_test {
namespace {

class TeardownTest : public FrameTest, public testing::WithParamInterface<GraphicsApi> {};

TEST_P(TeardownTest, DestroyingTheInstanceLeavesNothingBehind) {
    const LiveCounts start = CountLiveObjects();
    {
        MirrorConsumer watcher;
        StartApplication(GetParam());
        WakeConsumer();
        RenderProjectionAndQuad();
        RenderProjectionAndQuad();
        FinishApplicationQueue();
        ASSERT_NE(consumer.MirrorTextureHandle(), 0u);

        // Session and swapchains are still alive here, so the layer has to release what it keeps
        // for them itself.
        EXPECT_EQ(application->entries.xrDestroyInstance(application->driver.instance), XR_SUCCESS);
        EXPECT_EQ(watcher.MirrorTextureHandle(), 0u) << "the block outlives the layer, without a handle";
        EXPECT_TRUE(logFolder.Contains("Unmapping file"));
        // The application's own objects must be gone before the count below, as must the watcher,
        // which the scope ends.
        application.reset();
    }
    // The fixture's consumer was there before and stays.
    EXPECT_EQ(CountLiveObjects(), start);
}

INSTANTIATE_TEST_SUITE_P(Apis, TeardownTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

// A Direct3D 12 record waits, as it goes, for the copy still held on the
// application's queue; the mirror, and its published handle, must still be
// there while it does.
TEST_F(FrameTest, SwapchainRecordsGoBeforeTheMirrorSurface) {
    StartApplication(GraphicsApi::D3D12);
    WakeConsumer();
    RenderProjectionAndQuad();
    FinishApplicationQueue();
    ID3D12CommandQueue* queue = application->graphics.d3d12Queue.Get();

    standin::d3d12::HoldQueue(queue);
    application->AcquireAndRelease(projectionSwapchain);

    std::atomic<std::uint64_t> handleWhileRecordsGo{0};
    // The main thread will be blocked in xrDestroyInstance, so another one has to release the
    // queue. It reads the handle first, while the copy is still held, and uses EXPECT because an
    // early return would leave the queue held.
    std::thread watcher([&] {
        EXPECT_TRUE(WaitUntilBlocked()) << "no record waited for its copy";
        handleWhileRecordsGo = consumer.MirrorTextureHandle();
        standin::d3d12::ReleaseQueue(queue);
    });
    EXPECT_EQ(application->entries.xrDestroyInstance(application->driver.instance), XR_SUCCESS);
    watcher.join();

    EXPECT_NE(handleWhileRecordsGo, 0u);
    EXPECT_EQ(consumer.MirrorTextureHandle(), 0u);
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

}  // namespace
}  // namespace kestrovix_test
