// The mirror comes back by itself: after another program scribbled over the
// block's handle field, and after the mirror could not be built at first.
#include <gtest/gtest.h>

#include "frame_fixture.h"

namespace kestrovix_test {
namespace {

using RecoveryTest = FrameTest;

TEST_F(RecoveryTest, AHandleFieldOverwrittenWhileAConsumerWatchesIsWrittenAgainAndReservedStaysUntouched) {
    StartApplication(GraphicsApi::D3D11);
    WakeConsumer();
    RenderProjectionAndQuad();
    const std::uint64_t published = consumer.MirrorTextureHandle();
    ASSERT_NE(published, 0u);
    consumer.WriteReserved(0x5eedf00d);

    for (const std::uint64_t scribble : {std::uint64_t{0}, std::uint64_t{0xdeadbeef}, published + 4}) {
        consumer.OverwriteHandleField(scribble);
        RenderProjectionAndQuad();
        EXPECT_EQ(consumer.MirrorTextureHandle(), published) << "after 0x" << std::hex << scribble;
    }
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen) << "a consumer that opens the handle now sees the picture";
    EXPECT_EQ(consumer.Reserved(), 0x5eedf00du);
    EXPECT_EQ(CountMessagesContaining("instead of the published handle"), 1u) << "one line, not one per frame";
}

TEST_F(RecoveryTest, AHandleFieldOverwrittenWhileNobodyWatchesIsLeftAlone) {
    StartApplication(GraphicsApi::D3D11);
    WakeConsumer();
    RenderProjectionAndQuad();
    for (int frame = 0; frame < 12; ++frame) {
        ASSERT_EQ(application->EndFrame({}), XR_SUCCESS);
    }
    consumer.OverwriteHandleField(0x1234);
    ASSERT_EQ(application->EndFrame({}), XR_SUCCESS);
    EXPECT_EQ(consumer.MirrorTextureHandle(), 0x1234u) << "the block is another program's while nobody watches";
}

}  // namespace
}  // namespace kestrovix_test
