// The frames block beside the 16-byte block, as a consumer sees it: a frame
// sequence that is even only while the mirror texture holds a whole
// picture, the description of that picture, and a 16-byte block that stays
// exactly what consumers that know nothing else rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "frame_fixture.h"
#include "mirror/mirror_frames_block.h"
#include "standin/dxgi_control.h"
#include "shared_block.h"
#include "support/blocked_waits.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::MirrorFramesBlock;
using standin::d3d11::CallSite;

// The block's raw fields, as any reader may map them.
class RawFramesBlock {
public:
    RawFramesBlock() {
        _mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, layer_Kestrovix::MirrorFramesBlockName);
        if (_mapping != nullptr) _view = MapViewOfFile(_mapping, FILE_MAP_READ, 0, 0, 0);
    }
    ~RawFramesBlock() {
        if (_view != nullptr) UnmapViewOfFile(_view);
        if (_mapping != nullptr) CloseHandle(_mapping);
    }
    RawFramesBlock(const RawFramesBlock&) = delete;
    RawFramesBlock& operator=(const RawFramesBlock&) = delete;

    bool IsOpen() const { return _view != nullptr; }
    MirrorFramesBlock Fields() const {
        MirrorFramesBlock fields{};
        std::memcpy(&fields, _view, sizeof(fields));
        return fields;
    }

private:
    HANDLE _mapping = nullptr;
    void* _view = nullptr;
};

class FrameSequenceTest : public FrameTest, public testing::WithParamInterface<GraphicsApi> {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        StartApplication(GetParam());
        WakeConsumer();
        RenderProjectionAndQuad();
        ASSERT_TRUE(frames.Open()) << "no frames block after a mirrored frame";
    }

    std::uint64_t WholeSequence() {
        kestrovix_consumer::FramesSnapshot snapshot;
        EXPECT_TRUE(frames.BeginRead(snapshot)) << "the sequence is odd";
        return snapshot.sequence;
    }

    kestrovix_consumer::FramesBlock frames;
};

TEST_P(FrameSequenceTest, EachPictureMovesTheSequenceOnByTwoAndTheBlockDescribesIt) {
    const std::uint64_t first = WholeSequence();
    EXPECT_EQ(first % 2, 0u);
    const RawFramesBlock raw;
    ASSERT_TRUE(raw.IsOpen());
    const std::uint64_t firstFrame = raw.Fields().applicationFrame;

    for (int frame = 0; frame < 3; ++frame) RenderProjectionAndQuad();

    EXPECT_EQ(WholeSequence(), first + 6);
    const MirrorFramesBlock fields = raw.Fields();
    EXPECT_EQ(fields.size, sizeof(MirrorFramesBlock));
    EXPECT_EQ(fields.version, layer_Kestrovix::MirrorFramesVersion);
    EXPECT_STREQ(fields.layerVersion, KESTROVIX_VERSION_TEXT);
    EXPECT_EQ(fields.adapterLuidLowPart, standin::kDefaultAdapterLuid.LowPart);
    EXPECT_EQ(fields.adapterLuidHighPart, standin::kDefaultAdapterLuid.HighPart);
    EXPECT_EQ(fields.applicationFrame, firstFrame + 3);
    EXPECT_EQ(fields.mirrorTextureHandle, consumer.MirrorTextureHandle());
    const D3D11_TEXTURE2D_DESC mirror = DescriptionOf(consumer.OpenMirrorTexture().Get());
    EXPECT_EQ(fields.width, mirror.Width);
    EXPECT_EQ(fields.height, mirror.Height);
    EXPECT_EQ(fields.format, static_cast<std::uint32_t>(mirror.Format));
    ASSERT_EQ(fields.viewCount, 1u);
    EXPECT_EQ(fields.views[0].eye, layer_Kestrovix::MirrorViewLeftEye);
    EXPECT_EQ(fields.views[0].x, 0u);
    EXPECT_EQ(fields.views[0].y, 0u);
    EXPECT_EQ(fields.views[0].width, mirror.Width);
    EXPECT_EQ(fields.views[0].height, mirror.Height);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_P(FrameSequenceTest, TheSequenceStaysOddUntilTheGpuHasFinishedTheCopy) {
    const std::uint64_t first = WholeSequence();
    // The polls of this frame's end and of the next frame's begin find the
    // copy still running.
    standin::d3d11::FailNext(CallSite::GetData, S_FALSE, 2);
    RenderProjectionAndQuad();
    kestrovix_consumer::FramesSnapshot snapshot;
    EXPECT_FALSE(frames.BeginRead(snapshot));
    EXPECT_EQ(snapshot.sequence, first + 1);
    ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
    EXPECT_FALSE(frames.BeginRead(snapshot));

    // The next frame's end finds it done before it records its own copy.
    consumer.Beat();
    const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    ASSERT_EQ(application->EndFrame({projection.Header()}), XR_SUCCESS);
    EXPECT_EQ(WholeSequence(), first + 4);
}

TEST_P(FrameSequenceTest, APictureWhoseCopyIsNeverKnownDoneLeavesTheSequenceOddForTheNext) {
    const std::uint64_t first = WholeSequence();
    standin::d3d11::FailNext(CallSite::GetData, DXGI_ERROR_DEVICE_REMOVED, 3);
    RenderProjectionAndQuad();
    kestrovix_consumer::FramesSnapshot snapshot;
    EXPECT_FALSE(frames.BeginRead(snapshot));
    // The next picture keeps it odd, and moves it on by two all the same.
    RenderProjectionAndQuad();
    EXPECT_EQ(WholeSequence(), first + 4);
}

TEST_P(FrameSequenceTest, TheSixteenByteBlockStaysWhatConsumersOfItAloneRelyOn) {
    // A peer's value in the reserved field, which the layer neither reads nor writes.
    consumer.WriteReserved(0xA5C3E1F0u);
    const std::uint32_t heartbeat = consumer.Heartbeat();
    // Frames without a beat: the consumer still counts as alive for ten.
    for (int frame = 0; frame < 3; ++frame) {
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad = AheadQuad();
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->RenderImage(projectionSwapchain, StereoPattern);
        application->RenderImage(quadSwapchain, Solid(kGreen));
        EXPECT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    }
    EXPECT_EQ(consumer.Heartbeat(), heartbeat) << "only the consumer writes the heartbeat";
    EXPECT_EQ(consumer.Reserved(), 0xA5C3E1F0u);
    EXPECT_EQ(consumer.MirrorTextureHandle(), RawFramesBlock().Fields().mirrorTextureHandle);
    // What a consumer of the 16-byte block alone does: opens the handle on
    // its own device in another process and reads the picture, never
    // looking at the frames block.
    const standin::d3d11::TexturePixels pixels = ReadMirrorInAnotherProcess(std::string(KESTROVIX_MIRROR_READER) + " --16-byte-block-only");
    EXPECT_EQ(PixelAt(pixels, 2, 2), kRed);
    EXPECT_EQ(PixelAt(pixels, 50, 50), kGreen);

    EXPECT_EQ(application->entries.xrDestroyInstance(application->driver.instance), XR_SUCCESS);
    application.reset();
    EXPECT_EQ(consumer.Reserved(), 0xA5C3E1F0u);
    EXPECT_EQ(consumer.MirrorTextureHandle(), 0u);
}

// A Direct3D 12 frame whose panel's copy is still on the application's
// queue: the mirror waits for every copy the frame reads before it draws,
// so while it waits the texture still holds the last whole picture.
TEST_F(FrameTest, TheMirrorWaitsForTheFramesCopiesBeforeItsFirstDraw) {
    StartApplication(GraphicsApi::D3D12);
    WakeConsumer();
    RenderProjectionAndQuad();
    RenderProjectionAndQuad();
    FinishApplicationQueue();
    kestrovix_consumer::FramesBlock frames;
    ASSERT_TRUE(frames.Open());
    kestrovix_consumer::FramesSnapshot before;
    ASSERT_TRUE(frames.BeginRead(before));

    // Only the panel is rendered: the eye's copy from the last frame is
    // still the latest, so the eye is drawn without a wait.
    ID3D12CommandQueue* const queue = application->graphics.d3d12Queue.Get();
    consumer.Beat();
    ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
    ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
    standin::d3d12::HoldQueue(queue);
    application->RenderImage(quadSwapchain, Solid(kBlue));
    const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    const XrCompositionLayerQuad quad = AheadQuad();
    XrResult ended = XR_ERROR_RUNTIME_FAILURE;
    std::thread frame([&] { ended = application->EndFrame({projection.Header(), AsHeader(quad)}); });
    const bool blocked = WaitUntilBlocked();
    kestrovix_consumer::FramesSnapshot during;
    const bool wholeWhileWaiting = frames.BeginRead(during);
    standin::d3d12::ReleaseQueue(queue);
    frame.join();

    EXPECT_TRUE(blocked) << "the mirror did not wait for the panel's copy";
    EXPECT_TRUE(wholeWhileWaiting) << "the sequence was odd while the mirror waited";
    EXPECT_EQ(during.sequence, before.sequence);
    EXPECT_EQ(ended, XR_SUCCESS);
    kestrovix_consumer::FramesSnapshot after;
    EXPECT_TRUE(frames.BeginRead(after));
    EXPECT_EQ(after.sequence, before.sequence + 2);
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kBlue);
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

INSTANTIATE_TEST_SUITE_P(Apis, FrameSequenceTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

TEST_F(FrameTest, WithoutAnEventQueryTheLayerPublishesNoFramesBlockAndStillMirrors) {
    standin::d3d11::FailNext(CallSite::CreateQuery, E_OUTOFMEMORY);
    StartApplication(GraphicsApi::D3D11);
    WakeConsumer();
    RenderProjectionAndQuad();
    EXPECT_TRUE(logFolder.Contains("Mirror frames block left out: no event query"));
    EXPECT_FALSE(kestrovix_consumer::FramesBlock().Open());
    EXPECT_EQ(PixelAt(MirrorPixels(), 2, 2), kRed);
}

}  // namespace
}  // namespace kestrovix_test
