#include <gtest/gtest.h>

#include "frame_fixture.h"

namespace kestrovix_test {
namespace {

class SteadyStateTest : public FrameTest, public testing::WithParamInterface<GraphicsApi> {};

// What a frame with a two-view projection layer and a quad costs once the
// mirror is set up: the release copies and two draws straight into the
// mirror texture (the eye texel for texel, then the quad), nothing created
// or read back.
TEST_P(SteadyStateTest, EachFrameCostsTheSameFewOperations) {
    StartApplication(GetParam());
    WakeConsumer();
    RenderProjectionAndQuad();
    RenderProjectionAndQuad();
    standin::d3d11::ResetCounters();
    standin::d3d12::ResetCounters();

    constexpr UINT64 kFrames = 60;
    for (UINT64 frame = 0; frame < kFrames; ++frame) {
        RenderProjectionAndQuad();
    }
    FinishApplicationQueue();

    const bool d3d12 = GetParam() == GraphicsApi::D3D12;
    const standin::d3d11::Counters d3d11 = standin::d3d11::GetCounters();
    const standin::d3d12::Counters queue = standin::d3d12::GetCounters();
    // Per frame on the application's device: of the double-wide image only
    // the left eye's region (and the column bilinear sampling reaches past
    // it), the quad's image whole; on the mirror device no copy at all.
    EXPECT_EQ(d3d11.copyResource, d3d12 ? 0 : kFrames);
    EXPECT_EQ(queue.copiesExecuted, d3d12 ? kFrames * 2 : 0);
    // Per released Direct3D 12 image: one list, then the copy fence the mirror waits for.
    EXPECT_EQ(queue.listsExecuted, d3d12 ? kFrames * 2 : 0);
    EXPECT_EQ(queue.signalsExecuted, d3d12 ? kFrames * 2 : 0);
    EXPECT_EQ(d3d11.copySubresourceRegion, d3d12 ? 0 : kFrames);
    constexpr UINT64 kReleasedBytes = (kEyeSize + 1) * kEyeSize * 4 + kQuadImageSize * kQuadImageSize * 4;
    EXPECT_EQ(d3d11.bytesCopied, d3d12 ? 0 : kFrames * kReleasedBytes);
    EXPECT_EQ(queue.bytesCopied, d3d12 ? kFrames * kReleasedBytes : 0);
    EXPECT_EQ(d3d11.mapWriteDiscard, kFrames * 2);
    EXPECT_EQ(d3d11.updateSubresource, kFrames * 2);
    EXPECT_EQ(d3d11.drawIndexed, kFrames * 2);
    // Every texel of the picture is the eye's, then the quad's on top.
    EXPECT_GE(d3d11.pixelsWritten, kFrames * kEyeSize * kEyeSize);
    EXPECT_LT(d3d11.pixelsWritten, kFrames * 2 * kEyeSize * kEyeSize);
    // The eye covers the whole picture: nothing is cleared under it.
    EXPECT_EQ(d3d11.clearRenderTargetView, 0u);
    EXPECT_EQ(d3d11.resourcesCreated, 0u);
    EXPECT_EQ(d3d11.viewsCreated, 0u);
    EXPECT_EQ(d3d11.readbacks, 0u);
    EXPECT_EQ(queue.resourcesCreated, 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

INSTANTIATE_TEST_SUITE_P(Apis, SteadyStateTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

}  // namespace
}  // namespace kestrovix_test
