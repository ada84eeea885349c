#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "frame_fixture.h"

namespace kestrovix_test {
namespace {

// Probes both sides of the quad's edges instead of comparing whole images. In row 50 the eye is
// red at x = 20 and 80, while the quad is green at 27 and 72 in its corner probes, so a quad
// shifted or scaled by several pixels fails. A failed size check returns from this helper before a
// pixel is read, but the calling test goes on.
void ExpectEyeWithQuad(const standin::d3d11::TexturePixels& pixels) {
    ASSERT_EQ(pixels.width, static_cast<UINT>(kEyeSize));
    ASSERT_EQ(pixels.height, static_cast<UINT>(kEyeSize));
    EXPECT_EQ(pixels.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // The first element spells out std::pair because the braced ones after it have no type of
    // their own to deduce from.
    for (const auto& [x, y] : {std::pair{2u, 2u}, {97u, 2u}, {2u, 97u}, {97u, 97u}, {20u, 50u}, {80u, 50u}}) {
        EXPECT_EQ(PixelAt(pixels, x, y), kRed) << "left eye at (" << x << ", " << y << ")";
    }
    for (const auto& [x, y] : {std::pair{27u, 27u}, {72u, 27u}, {27u, 72u}, {72u, 72u}, {50u, 50u}}) {
        EXPECT_EQ(PixelAt(pixels, x, y), kGreen) << "quad at (" << x << ", " << y << ")";
    }
}

// Each test body runs once per graphics API, so its counter expectations have to hold for both:
// the Direct3D 12 counters are checked in the Direct3D 11 run as well, and the other way round.
class EndToEndTest : public FrameTest, public testing::WithParamInterface<GraphicsApi> {};

TEST_P(EndToEndTest, ASecondProcessSeesTheLeftEyeWithTheQuadDrawnOverIt) {
    StartApplication(GetParam());
    WakeConsumer();
    RenderProjectionAndQuad();
    // A handle of zero means that no mirror texture has been published, so the other process would
    // have nothing to open; stopping here keeps that failure apart from a wrong picture.
    ASSERT_NE(consumer.MirrorTextureHandle(), 0u);

    ExpectEyeWithQuad(ReadMirrorInAnotherProcess(KESTROVIX_MIRROR_READER));
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

TEST_P(EndToEndTest, WithoutAConsumerNothingIsCopiedComposedOrSignalled) {
    StartApplication(GetParam());
    // Starting the application may already have used the Direct3D 11 device, so its counters are
    // compared with this reading and not with zero.
    const standin::d3d11::Counters d3d11Before = standin::d3d11::GetCounters();
    for (int frame = 0; frame < 3; ++frame) {
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad = AheadQuad();
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->RenderImage(projectionSwapchain, StereoPattern);
        EXPECT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    }
    // The Direct3D 12 counters count executed work. Without waiting for the queue, a zero could
    // just mean that a copy or signal had not run yet.
    FinishApplicationQueue();

    const standin::d3d11::Counters d3d11 = standin::d3d11::GetCounters();
    EXPECT_EQ(d3d11.copyResource, d3d11Before.copyResource);
    EXPECT_EQ(d3d11.copySubresourceRegion, d3d11Before.copySubresourceRegion);
    EXPECT_EQ(d3d11.drawIndexed, d3d11Before.drawIndexed);
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 0u);
    EXPECT_EQ(standin::d3d12::GetCounters().signalsExecuted, 0u);
    EXPECT_EQ(consumer.MirrorTextureHandle(), 0u);
    // Being idle must not hide anything from the runtime: the three frames and three releases
    // still arrive there.
    EXPECT_EQ(fake.ReceivedFrames().size(), 3u);
    EXPECT_EQ(fake.FindSwapchain(projectionSwapchain)->releaseCount, 3u);
}

// Once the consumer is gone and the frame that noticed has flushed the mirror
// device one last time, frames cost neither device anything; a consumer that
// comes back sees the picture again from its first full frame.
TEST_P(EndToEndTest, AfterTheConsumerLeftNeitherDeviceWorksUntilItComesBack) {
    StartApplication(GetParam());
    WakeConsumer();
    RenderProjectionAndQuad();
    RenderProjectionAndQuad();
    // Renders a full frame with both layers but without consumer.Beat(), so the heartbeat stays
    // unchanged and the layer can tell that the consumer has left.
    const auto renderUnwatchedFrame = [&] {
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad = AheadQuad();
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->RenderImage(projectionSwapchain, StereoPattern);
        application->RenderImage(quadSwapchain, Solid(kGreen));
        EXPECT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    };
    // More unchanged heartbeats than the layer waits for, and one frame more.
    const UINT64 flushesBefore = standin::d3d11::GetCounters().flush;
    for (int frame = 0; frame < 12; ++frame) {
        renderUnwatchedFrame();
    }
    FinishApplicationQueue();
    EXPECT_GT(standin::d3d11::GetCounters().flush, flushesBefore);
    // Reset after the queue has finished, or Direct3D 12 work left over from the watched frames
    // would be counted among the five frames below.
    standin::d3d11::ResetCounters();
    standin::d3d12::ResetCounters();

    for (int frame = 0; frame < 5; ++frame) {
        renderUnwatchedFrame();
    }
    FinishApplicationQueue();
    const standin::d3d11::Counters d3d11 = standin::d3d11::GetCounters();
    EXPECT_EQ(d3d11.flush, 0u);
    EXPECT_EQ(d3d11.clearRenderTargetView, 0u);
    EXPECT_EQ(d3d11.copyResource, 0u);
    EXPECT_EQ(d3d11.copySubresourceRegion, 0u);
    EXPECT_EQ(d3d11.resolveSubresource, 0u);
    EXPECT_EQ(d3d11.updateSubresource, 0u);
    EXPECT_EQ(d3d11.mapWriteDiscard, 0u);
    EXPECT_EQ(d3d11.drawIndexed, 0u);
    const standin::d3d12::Counters queue = standin::d3d12::GetCounters();
    EXPECT_EQ(queue.listsExecuted, 0u);
    EXPECT_EQ(queue.signalsExecuted, 0u);

    // One frame after waking has to be enough: both swapchains are acquired and released while
    // watched, so eye and quad must be complete at once.
    WakeConsumer();
    RenderProjectionAndQuad();
    ExpectEyeWithQuad(MirrorPixels());
    EXPECT_GT(standin::d3d11::GetCounters().flush, 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

// An acquire while nobody watches records nothing, so its release copies
// nothing even once somebody does; the mirror starts with the first frame
// whose images were acquired while watched.
TEST_P(EndToEndTest, AnImageAcquiredUnwatchedIsNotCopiedAndTheMirrorStartsWithTheNextFrame) {
    StartApplication(GetParam());
    uint32_t index = 99;
    // The entry points are called by hand instead of through RenderImage, because the consumer has
    // to wake between the acquire and the release.
    ASSERT_EQ(application->entries.xrAcquireSwapchainImage(projectionSwapchain, nullptr, &index), XR_SUCCESS)
        << "a null acquire info is passed on";
    application->DrawImage(projectionSwapchain, index, StereoPattern);
    WakeConsumer();
    const UINT64 copiesBefore = standin::d3d11::GetCounters().copyResource;
    const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    ASSERT_EQ(application->entries.xrReleaseSwapchainImage(projectionSwapchain, &releaseInfo), XR_SUCCESS);
    FinishApplicationQueue();
    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, copiesBefore);
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 0u);

    consumer.Beat();
    ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
    const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    // This frame is watched and names a tracked swapchain, so the copy that was never made is what
    // keeps the mirror texture from being created.
    ASSERT_EQ(application->EndFrame({projection.Header()}), XR_SUCCESS);
    EXPECT_EQ(consumer.MirrorTextureHandle(), 0u) << "composed from a copy texture that holds no released image";

    RenderProjectionAndQuad();
    ExpectEyeWithQuad(MirrorPixels());
}

// The consumer leaves and comes back between an acquire and its release: the
// index recorded while it last watched names another image, one the
// application may be drawing into now, and must not be copied.
TEST_P(EndToEndTest, AReleaseAfterTheConsumerCameBackCopiesNoImageByAnIndexFromBefore) {
    StartApplication(GetParam());
    WakeConsumer();
    RenderProjectionAndQuad();
    // More unchanged heartbeats than the layer waits for.
    for (int frame = 0; frame < 12; ++frame) {
        // Frames without layers and without a beat let the heartbeat go stale while no image is
        // acquired, so the index recorded last is still the one from the watched frame.
        ASSERT_EQ(application->EndFrame({}), XR_SUCCESS);
    }
    uint32_t index = 0;
    ASSERT_EQ(application->entries.xrAcquireSwapchainImage(projectionSwapchain, nullptr, &index), XR_SUCCESS);
    WakeConsumer();
    // Copies of the first frame may still be waiting in the Direct3D 12 queue. Finishing it before
    // the counts are read keeps them out of the difference checked below.
    FinishApplicationQueue();
    const UINT64 d3d11CopiesBefore = standin::d3d11::GetCounters().copyResource;
    const UINT64 d3d12CopiesBefore = standin::d3d12::GetCounters().copiesExecuted;
    const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    ASSERT_EQ(application->entries.xrReleaseSwapchainImage(projectionSwapchain, &releaseInfo), XR_SUCCESS);
    FinishApplicationQueue();
    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, d3d11CopiesBefore);
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, d3d12CopiesBefore);
}

// The fake runtime accepts a release that had no acquire, so the call succeeds and the layer has
// to cope with having no recorded index. It still passes the release on once.
TEST_P(EndToEndTest, AReleaseBeforeAnyAcquireCopiesAndSignalsNothing) {
    StartApplication(GetParam());
    WakeConsumer();
    const UINT64 copiesBefore = standin::d3d11::GetCounters().copyResource;
    const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    EXPECT_EQ(application->entries.xrReleaseSwapchainImage(projectionSwapchain, &releaseInfo), XR_SUCCESS);
    FinishApplicationQueue();
    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, copiesBefore);
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 0u);
    EXPECT_EQ(standin::d3d12::GetCounters().signalsExecuted, 0u);
    EXPECT_EQ(fake.CallCount("xrReleaseSwapchainImage"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Apis, EndToEndTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

// The consumer comes back after a while: a quad's copy from before shows an
// image the headset may no longer show, unless the swapchain is static.
class ReturningConsumerTest : public FrameTest, public testing::WithParamInterface<XrSwapchainCreateFlags> {};

// Compares two swapchains that differ in their create flags alone. The quad is copied while
// watched, the consumer leaves and returns, and the next frame submits the quad without rendering
// into it again, so the copy from before is the one source the quad could be drawn from.
TEST_P(ReturningConsumerTest, AQuadCopiedBeforeTheConsumerLeftIsShownOnlyWhenStatic) {
    StartApplication(GraphicsApi::D3D11);
    XrSwapchainCreateInfo quadInfo =
        TestApplication::SwapchainInfo(kQuadImageSize, kQuadImageSize, DXGI_FORMAT_R8G8B8A8_UNORM);
    quadInfo.createFlags = GetParam();
    // Takes the place of the swapchain the fixture made, so that the rendering helpers and the
    // quad layer use the one with the flags under test.
    quadSwapchain = application->CreateSwapchain(quadInfo);
    // The layer prepares a swapchain's copies when its images are enumerated, so a swapchain made
    // by the test itself needs this call before its first release.
    ASSERT_EQ(application->EnumerateImages(quadSwapchain), XR_SUCCESS);
    WakeConsumer();
    RenderProjectionAndQuad();
    ASSERT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen);
    // More unchanged heartbeats than the layer waits for.
    for (int frame = 0; frame < 12; ++frame) {
        ASSERT_EQ(application->EndFrame({}), XR_SUCCESS);
    }

    WakeConsumer();
    consumer.Beat();
    ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
    ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
    // The projection alone is rendered anew. A call for quadSwapchain here would give the quad a
    // fresh copy and make both cases green.
    application->RenderImage(projectionSwapchain, StereoPattern);
    const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    const XrCompositionLayerQuad quad = AheadQuad();
    ASSERT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);

    const bool isStatic = (GetParam() & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT) != 0;
    // For a swapchain that is not static, red in the middle also shows that a new picture was
    // composed, since the last one was green there.
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), isStatic ? kGreen : kRed);
    EXPECT_EQ(PixelAt(MirrorPixels(), 2, 2), kRed);
}

// The flags are spelled as XrSwapchainCreateFlags so that both values have the parameter's type;
// zero becomes the case named Dynamic.
INSTANTIATE_TEST_SUITE_P(CreateFlags, ReturningConsumerTest,
                         testing::Values(XrSwapchainCreateFlags{0}, XrSwapchainCreateFlags{XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT}),
                         [](const testing::TestParamInfo<XrSwapchainCreateFlags>& flags) {
                             return flags.param == 0 ? std::string("Dynamic") : std::string("Static");
                         });

// Starts a Direct3D 11 application for each test but leaves the consumer asleep, so a test that
// looks at the mirror has to call WakeConsumer() before it acquires images.
class FrameCaptureTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        StartApplication(GraphicsApi::D3D11);
    }
};

TEST_F(FrameCaptureTest, InfosOfAnotherTypeAreRefusedWithoutReachingTheRuntime) {
    // The struct is an acquire info whose type field claims to be a release info: the layer has to
    // judge by the field, as that is all it can see through the pointer.
    const XrSwapchainImageAcquireInfo releaseTyped{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    uint32_t index = 0;
    EXPECT_EQ(application->entries.xrAcquireSwapchainImage(projectionSwapchain, &releaseTyped, &index),
              XR_ERROR_VALIDATION_FAILURE);
    XrFrameEndInfo endInfo{static_cast<XrStructureType>(11)};
    EXPECT_EQ(application->entries.xrEndFrame(application->session, &endInfo), XR_ERROR_VALIDATION_FAILURE);
    // A null end info is refused, unlike a null acquire info, which OpenXR allows and the layer
    // passes on.
    EXPECT_EQ(application->entries.xrEndFrame(application->session, nullptr), XR_ERROR_VALIDATION_FAILURE);
    // The call counts show that the errors come from the layer itself; a refusal by the runtime
    // would have left a call recorded.
    EXPECT_EQ(fake.CallCount("xrAcquireSwapchainImage"), 0u);
    EXPECT_EQ(fake.CallCount("xrEndFrame"), 0u);
    EXPECT_TRUE(logFolder.Contains("xrAcquireSwapchainImage failed with XR_ERROR_VALIDATION_FAILURE"));
    EXPECT_TRUE(logFolder.Contains("xrEndFrame failed with XR_ERROR_VALIDATION_FAILURE"));
}

TEST_F(FrameCaptureTest, ANewSizeMakesNewMirrorTexturesWithANewHandle) {
    WakeConsumer();
    RenderProjectionAndQuad();
    const std::uint64_t firstHandle = consumer.MirrorTextureHandle();
    ASSERT_NE(firstHandle, 0u);

    // The swapchain stays the same and just the image rectangle shrinks to 80 by 60, so the
    // mirror's size has to follow the rectangle a view reads and not the size of its image.
    const StereoProjection smaller(local, projectionSwapchain, 80, 60, fake.locatedViews);
    ASSERT_EQ(RenderFrame({smaller.Header()}), XR_SUCCESS);
    EXPECT_NE(consumer.MirrorTextureHandle(), firstHandle);
    const D3D11_TEXTURE2D_DESC mirror = DescriptionOf(consumer.OpenMirrorTexture().Get());
    EXPECT_EQ(mirror.Width, 80u);
    EXPECT_EQ(mirror.Height, 60u);
    EXPECT_TRUE(logFolder.Contains("Creating mirror textures w 80 h 60 f 28"));
    // One line for the first size and one for the second: a texture made anew without a change of
    // size would add a third.
    EXPECT_EQ(CountMessagesStartingWith("Creating mirror textures"), 2u);
}

// The headset shows nothing of such a frame; a cleared picture no layer was
// drawn into never reaches the consumer.
TEST_F(FrameCaptureTest, AFrameWithoutLayersLeavesThePictureAsItWas) {
    WakeConsumer();
    RenderProjectionAndQuad();
    ASSERT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen);
    const UINT64 copiesBefore = standin::d3d11::GetCounters().copyResource;

    ASSERT_EQ(RenderFrame({}), XR_SUCCESS);
    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, copiesBefore + 2)
        << "two releases on the application's device, and no final copy";
    // Had the picture been cleared for this frame, both probes would read transparent black
    // instead of the earlier frame's colours.
    const standin::d3d11::TexturePixels pixels = MirrorPixels();
    EXPECT_EQ(PixelAt(pixels, 50, 50), kGreen);
    EXPECT_EQ(PixelAt(pixels, 5, 5), kRed);
}

TEST_F(FrameCaptureTest, AQuadBeforeTheProjectionIsOverwrittenByIt) {
    WakeConsumer();
    const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    const XrCompositionLayerQuad quad = AheadQuad();
    const UINT64 drawsBefore = standin::d3d11::GetCounters().drawIndexed;
    ASSERT_EQ(RenderFrame({AsHeader(quad), projection.Header()}), XR_SUCCESS);
    // The draw count tells a quad that was covered from one that was skipped, as the middle is red
    // either way. An eye alone costs one draw, for its alpha, so the second draw is the quad's.
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, drawsBefore + 2)
        << "the quad was drawn first, then the eye's alpha made opaque";
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kRed);
}

// An opaque projection layer covers the whole view, whatever the size of
// its image rectangle: the first sizes the picture, the second hides it.
TEST_F(FrameCaptureTest, OfTwoOpaqueProjectionLayersTheFirstSizesThePictureAndTheSecondCoversIt) {
    const XrSwapchain second = application->CreateSwapchain(120, 60);
    ASSERT_EQ(application->EnumerateImages(second), XR_SUCCESS);
    WakeConsumer();
    // The extra swapchain is rendered by hand, after waking the consumer: an image acquired
    // unwatched would not be copied on release and the second layer would have nothing to show.
    application->RenderImage(second, Solid(kYellow));
    const StereoProjection first(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    const StereoProjection later(local, second, 60, 60, fake.locatedViews);
    ASSERT_EQ(RenderFrame({first.Header(), later.Header()}), XR_SUCCESS);

    const standin::d3d11::TexturePixels pixels = MirrorPixels();
    ASSERT_EQ(pixels.width, static_cast<UINT>(kEyeSize));
    ASSERT_EQ(pixels.height, static_cast<UINT>(kEyeSize));
    // The second layer's rectangle is 60 by 60, so yellow at (98, 98) proves that it was stretched
    // over the view and not copied pixel for pixel into the corner.
    for (const auto& [x, y] : {std::pair{1u, 1u}, {50u, 50u}, {98u, 98u}}) {
        EXPECT_EQ(PixelAt(pixels, x, y), kYellow) << "at (" << x << ", " << y << ")";
    }
}

TEST_F(FrameCaptureTest, AProjectionLayerWithOneViewIsPassedOver) {
    WakeConsumer();
    StereoProjection single(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    single.layer.viewCount = 1;
    // The view is moved so that using it would show: seen from there the quad would fill the left
    // half, with (10, 50) inside it, where this test expects transparent black.
    single.views[0].pose = PoseAt(0.5f, 0.0f, 0.0f);
    const XrCompositionLayerQuad quad = AheadQuad();
    ASSERT_EQ(RenderFrame({single.Header(), AsHeader(quad)}), XR_SUCCESS);

    const standin::d3d11::TexturePixels pixels = MirrorPixels();
    ASSERT_EQ(pixels.width, static_cast<UINT>(kEyeSize)) << "made by the quad at the recommended size";
    EXPECT_EQ(PixelAt(pixels, 50, 50), kGreen) << "drawn from the located eye, not the layer's view";
    EXPECT_EQ(PixelAt(pixels, 10, 50), kTransparentBlack) << "the layer itself was not copied";
}

TEST_F(FrameCaptureTest, AnUntrackedProjectionSwapchainStillBecomesTheQuadsView) {
    WakeConsumer();
    // A made-up handle that did not come from the layer's xrCreateSwapchain, so there are no
    // copies to draw the eye from. Its view is still used, in contrast to a projection layer with
    // a single view, which is passed over completely.
    StereoProjection untracked(local, reinterpret_cast<XrSwapchain>(std::uintptr_t{0xdead}), kEyeSize, kEyeSize,
                               fake.locatedViews);
    untracked.views[0].pose = PoseAt(0.5f, 0.0f, 0.0f);
    const XrCompositionLayerQuad quad = AheadQuad();
    ASSERT_EQ(RenderFrame({untracked.Header(), AsHeader(quad)}), XR_SUCCESS);

    // Seen from half a metre to the right, the quad fills the left half.
    const standin::d3d11::TexturePixels pixels = MirrorPixels();
    EXPECT_EQ(PixelAt(pixels, 10, 50), kGreen);
    EXPECT_EQ(PixelAt(pixels, 75, 50), kTransparentBlack);
}

TEST_F(FrameCaptureTest, OtherLayerTypesAreIgnoredAndReachTheRuntimeUnchanged) {
    WakeConsumer();
    const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    XrCompositionLayerCylinderKHR cylinder{XR_TYPE_COMPOSITION_LAYER_CYLINDER_KHR};
    // Both layers point at the quad's swapchain, so a layer mistaken for a quad would have an
    // image to draw and would show up in the draw count.
    cylinder.subImage.swapchain = quadSwapchain;
    XrCompositionLayerEquirectKHR equirect{XR_TYPE_COMPOSITION_LAYER_EQUIRECT_KHR};
    equirect.subImage.swapchain = quadSwapchain;
    const UINT64 drawsBefore = standin::d3d11::GetCounters().drawIndexed;
    // The casts work because OpenXR layer structs begin with the members of
    // XrCompositionLayerBaseHeader, whose type field tells them apart.
    ASSERT_EQ(RenderFrame({projection.Header(), reinterpret_cast<const XrCompositionLayerBaseHeader*>(&cylinder),
                           reinterpret_cast<const XrCompositionLayerBaseHeader*>(&equirect)}),
              XR_SUCCESS);

    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, drawsBefore + 1) << "the eye's alpha alone";
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kRed);
    const ReceivedFrame frame = fake.ReceivedFrames().back();
    EXPECT_EQ(frame.session, application->session);
    EXPECT_EQ(frame.layerTypes,
              (std::vector<XrStructureType>{XR_TYPE_COMPOSITION_LAYER_PROJECTION,
                                            XR_TYPE_COMPOSITION_LAYER_CYLINDER_KHR,
                                            XR_TYPE_COMPOSITION_LAYER_EQUIRECT_KHR}));
}

// Views located while the consumer is alive, in a local space, set the eye
// that quads are drawn from; a quad layer alone shows which eye that was.
struct LocateCase {
    // Also serves as the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* description;
    // When false, the consumer wakes after the views were located but before the frame ends.
    bool consumerAlive;
    XrReferenceSpaceType spaceType;  // 0: a space the layer never saw
    XrViewStateFlags flags;
    XrPosef locatedPose;
    float quadHeight;
    // When false, no mirror texture may appear and centre is not looked at, whatever the case
    // gives for it.
    bool composed;
    Rgba8 centre;
};

// GoogleTest finds this overload by argument type and prints the description in failure messages
// instead of the struct's bytes.
void PrintTo(const LocateCase& value, std::ostream* stream) { *stream << value.description; }

class LocateViewsTest : public FrameTest, public testing::WithParamInterface<LocateCase> {};

TEST_P(LocateViewsTest, RecordsTheEyeOnlyWhileWatchedInALocalSpace) {
    const LocateCase& locate = GetParam();
    StartApplication(GraphicsApi::D3D11);
    fake.locatedViews = LocatedStereoViews(locate.locatedPose, SymmetricFov(45.0f));
    fake.locatedViewStateFlags = locate.flags;
    const XrSpace space = locate.spaceType == 0 ? reinterpret_cast<XrSpace>(std::uintptr_t{0xabc})
                                                : application->CreateReferenceSpace(locate.spaceType);
    if (locate.spaceType != 0) {
        EXPECT_EQ(fake.FindSpace(space)->referenceSpaceType, locate.spaceType) << "created unchanged below";
    }
    if (locate.consumerAlive) {
        WakeConsumer();
    }
    ASSERT_EQ(application->LocateViews(space), XR_SUCCESS);
    EXPECT_EQ(application->locatedViews.size(), 2u);
    // Waking now makes the frame itself a watched one, so a missing picture can be put down to the
    // eye that was not recorded and not to an absent consumer.
    if (!locate.consumerAlive) {
        WakeConsumer();
    }

    consumer.Beat();
    application->RenderImage(quadSwapchain, Solid(kGreen));
    const XrCompositionLayerQuad quad = AheadQuad(locate.quadHeight);
    // The quad is submitted alone, because a projection layer would bring an eye of its own and
    // hide whether the located one was recorded.
    ASSERT_EQ(application->EndFrame({AsHeader(quad)}), XR_SUCCESS);
    if (!locate.composed) {
        EXPECT_EQ(consumer.MirrorTextureHandle(), 0u) << "no eye recorded, nothing composed";
        return;
    }
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), locate.centre);
}

constexpr XrViewStateFlags kBothValid = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
// A quarter turn about y: valid, it would turn the quad out of sight.
constexpr XrPosef kTurnedAtOrigin{{0.0f, 0.70710678f, 0.0f, 0.70710678f}, {0.0f, 0.0f, 0.0f}};

// The cases explain one another. With no valid flags, the turned pose at the origin must be
// replaced in both parts: a kept turn would lose the quad, as in ValidTurnIsKept, and a kept
// height of 0 would miss the quad at 1.5, as in ValidPositionAtTheOriginMissesAQuadAbove. Green is
// left for an upright eye at a height of 1.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocateViewsTest,
    testing::Values(
        LocateCase{"LocalWhileWatched", true, XR_REFERENCE_SPACE_TYPE_LOCAL, kBothValid, PoseAt(0, 0, 0), 0.0f, true,
                   kGreen},
        LocateCase{"ValidTurnIsKept", true, XR_REFERENCE_SPACE_TYPE_LOCAL, kBothValid, kTurnedAtOrigin, 0.0f, true,
                   kTransparentBlack},
        LocateCase{"WithoutFlagsTheEyeStandsUprightAtOneAndAHalfMetres", true, XR_REFERENCE_SPACE_TYPE_LOCAL, 0,
                   kTurnedAtOrigin, 1.5f, true, kGreen},
        LocateCase{"ValidPositionAtTheOriginMissesAQuadAbove", true, XR_REFERENCE_SPACE_TYPE_LOCAL, kBothValid,
                   PoseAt(0, 0, 0), 1.5f, true, kTransparentBlack},
        LocateCase{"WhileNobodyWatches", false, XR_REFERENCE_SPACE_TYPE_LOCAL, kBothValid, PoseAt(0, 0, 0), 0.0f,
                   false, kGreen},
        LocateCase{"ViewSpace", true, XR_REFERENCE_SPACE_TYPE_VIEW, kBothValid, PoseAt(0, 0, 0), 0.0f, false, kGreen},
        LocateCase{"StageSpace", true, XR_REFERENCE_SPACE_TYPE_STAGE, kBothValid, PoseAt(0, 0, 0), 0.0f, false,
                   kGreen},
        LocateCase{"SpaceNotMadeThroughTheLayer", true, static_cast<XrReferenceSpaceType>(0), kBothValid,
                   PoseAt(0, 0, 0), 0.0f, false, kGreen}),
    [](const testing::TestParamInfo<LocateCase>& value) { return std::string(value.param.description); });

TEST_F(FrameCaptureTest, OneViewAfterTwoReplacesTheEyeAndACountQueryChangesNothing) {
    WakeConsumer();
    ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);

    XrView shifted{XR_TYPE_VIEW};
    shifted.pose = PoseAt(0.5f, 0.0f, 0.0f);
    shifted.fov = SymmetricFov(45.0f);
    // The runtime now reports a single view half a metre to the right, which must replace the eye
    // recorded from the two views before.
    fake.locatedViews = {shifted};
    ASSERT_EQ(application->LocateViews(local, 1), XR_SUCCESS);
    ASSERT_EQ(application->locatedViews.size(), 1u);

    // Back to two unshifted views, so that a layer recording an eye during the count query would
    // move it back to the middle and fail the pixel checks below.
    fake.locatedViews = LocatedStereoViews(IdentityPose(), SymmetricFov(45.0f));
    uint32_t count = 0;
    XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
    locateInfo.space = local;
    XrViewState viewState{XR_TYPE_VIEW_STATE};
    // A capacity of zero with a null array asks for the number of views and fills in none, so
    // there is no pose here that the layer could read.
    ASSERT_EQ(application->entries.xrLocateViews(application->session, &locateInfo, &viewState, 0, &count, nullptr),
              XR_SUCCESS);
    EXPECT_EQ(count, 2u);

    consumer.Beat();
    application->RenderImage(quadSwapchain, Solid(kGreen));
    const XrCompositionLayerQuad quad = AheadQuad();
    ASSERT_EQ(application->EndFrame({AsHeader(quad)}), XR_SUCCESS);
    // From the unshifted eye, (10, 50) would lie to the left of the quad and (75, 50) to its
    // right. Green at the first therefore proves that the shifted view outlived the count query.
    const standin::d3d11::TexturePixels pixels = MirrorPixels();
    EXPECT_EQ(PixelAt(pixels, 10, 50), kGreen) << "seen from the single view half a metre to the right";
    EXPECT_EQ(PixelAt(pixels, 75, 50), kTransparentBlack);
}

}  // namespace
}  // namespace kestrovix_test
