// Frames whose sub-image rectangles lie outside their swapchains: the
// runtime rejects them, and the mirror must not be sized, torn down or
// composed from them first.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "frame_fixture.h"

namespace kestrovix_test {
namespace {

// Sends frames with one bad rectangle through the layer while the fake runtime refuses them, and
// checks that the mirror does no work for them. Each case starts from a good picture with the
// green quad in the middle. One test compares the mirror's handle, counters and pixels around two
// refused frames, the next shows that a good frame is composed again afterwards. The last test
// takes the opposite side of the limit, a rectangle that ends exactly on the swapchain's edges.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Chooses where the bad rectangle goes. The untracked variant also replaces the projection's
// swapchain with a handle the application never created, so there is no swapchain size to measure
// the rectangle against, only the largest view of 200 x 200.
enum class RectOf { ProjectionView, UntrackedProjectionView, Quad };

// The name also becomes the suffix of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct OutsideRect {
    const char* name;
    RectOf rectOf;
    XrRect2Di rect;
};

void PrintTo(const OutsideRect& outside, std::ostream* stream) { *stream << outside.name; }

// The projection swapchain is 200 x 100, the quad's 16 x 16, and the view
// configuration allows views of at most 200 x 200.
const OutsideRect kOutsideRects[] = {
    {"ViewLargerThanItsSwapchain", RectOf::ProjectionView, {{0, 0}, {4096, 4096}}},
    {"ViewWithANegativeOffset", RectOf::ProjectionView, {{-1, 0}, {kEyeSize, kEyeSize}}},
    {"ViewWhoseRightEdgeOverflows32Bits", RectOf::ProjectionView, {{kInt32Max, 0}, {2, kEyeSize}}},
    {"ViewWhoseBottomEdgeOverflows32Bits", RectOf::ProjectionView, {{0, kInt32Max - 1}, {kEyeSize, kInt32Max}}},
    {"ViewWithANegativeExtent", RectOf::ProjectionView, {{0, 0}, {-kEyeSize, kEyeSize}}},
    {"EmptyView", RectOf::ProjectionView, {{0, 0}, {0, 0}}},
    {"UntrackedViewLargerThanAnyView", RectOf::UntrackedProjectionView, {{0, 0}, {4096, 4096}}},
    {"QuadLargerThanItsSwapchain", RectOf::Quad, {{0, 0}, {4096, 4096}}},
    {"QuadWhoseEdgesOverflow32Bits", RectOf::Quad, {{kInt32Max, kInt32Max}, {kInt32Max, kInt32Max}}},
};

class FrameBoundsTest : public FrameTest, public testing::WithParamInterface<OutsideRect> {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        StartApplication(GraphicsApi::D3D11);
        WakeConsumer();
        RenderProjectionAndQuad();
        // Makes sure there is a picture to keep; a failure here stops the test body from running.
        ASSERT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen);
    }

    // The same scene with one rectangle replaced, as the runtime refuses it.
    XrResult RenderFrameWith(const OutsideRect& outside) {
        // The hook stays set after this call, so a test that wants a good frame next has to clear
        // it.
        fake.hooks.xrEndFrame = [](XrSession, const XrFrameEndInfo*) { return XR_ERROR_SWAPCHAIN_RECT_INVALID; };
        const XrSwapchain untracked = reinterpret_cast<XrSwapchain>(std::uintptr_t{0xdead});
        StereoProjection projection(local, outside.rectOf == RectOf::UntrackedProjectionView ? untracked
                                                                                               : projectionSwapchain,
                                    kEyeSize, kEyeSize, fake.locatedViews);
        XrCompositionLayerQuad quad = AheadQuad();
        if (outside.rectOf == RectOf::Quad) {
            quad.subImage.imageRect = outside.rect;
        } else {
            // Only the first view changes, the second stays valid, so one bad view must be enough
            // to skip the frame. The overflow cases need edges added in more than 32 bits:
            // 2147483647 + 2 wrapped to 32 bits is -2147483647, which would pass as less than the
            // width of 200.
            projection.views[0].subImage.imageRect = outside.rect;
        }
        return RenderFrame({projection.Header(), AsHeader(quad)});
    }
};

TEST_P(FrameBoundsTest, TheMirrorKeepsItsTexturesAndPictureAndTheRuntimesResultIsReturned) {
    const std::uint64_t handle = consumer.MirrorTextureHandle();
    // Read after SetUp, so only the refused frames can move these counters.
    const UINT64 resourcesBefore = standin::d3d11::GetCounters().resourcesCreated;
    const UINT64 regionCopiesBefore = standin::d3d11::GetCounters().copySubresourceRegion;
    const UINT64 drawsBefore = standin::d3d11::GetCounters().drawIndexed;

    EXPECT_EQ(RenderFrameWith(GetParam()), XR_ERROR_SWAPCHAIN_RECT_INVALID);
    // The second frame makes it a run, which the single log line checked at the end depends on.
    EXPECT_EQ(RenderFrameWith(GetParam()), XR_ERROR_SWAPCHAIN_RECT_INVALID);

    EXPECT_EQ(consumer.MirrorTextureHandle(), handle);
    EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated, resourcesBefore);
    EXPECT_EQ(standin::d3d11::GetCounters().copySubresourceRegion, regionCopiesBefore);
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, drawsBefore);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    // The one message comes from the good frame in SetUp; a second would mean that the textures
    // were made anew.
    EXPECT_EQ(CountMessagesStartingWith("Creating mirror textures"), 1u);
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen) << "the last good picture stays";
    const std::string skipped = "the mirror skips such frames";
    EXPECT_EQ(CountMessagesContaining(skipped), 1u) << "a run of such frames is reported once";
}

TEST_P(FrameBoundsTest, AGoodFrameAfterwardsIsMirroredAgain) {
    ASSERT_EQ(RenderFrameWith(GetParam()), XR_ERROR_SWAPCHAIN_RECT_INVALID);
    // Without this the hook would refuse the good frame too.
    fake.hooks.xrEndFrame = nullptr;
    // The quad is left out on purpose: the centre turns from green to red, which tells a newly
    // composed picture from the old one kept.
    const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    ASSERT_EQ(RenderFrame({projection.Header()}), XR_SUCCESS);
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kRed) << "the projection without the quad";
}

INSTANTIATE_TEST_SUITE_P(Rects, FrameBoundsTest, testing::ValuesIn(kOutsideRects),
                         [](const testing::TestParamInfo<OutsideRect>& rect) { return rect.param.name; });

TEST_F(FrameTest, ARectangleOnTheSwapchainsFarEdgesIsMirrored) {
    StartApplication(GraphicsApi::D3D11);
    WakeConsumer();
    StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
    // Offset 100 plus extent 100 gives 200, exactly the swapchain's width, so a bounds check must
    // accept an edge equal to the size. Blue instead of the left half's red shows that the offset
    // was used as well.
    projection.views[0].subImage.imageRect = {{kEyeSize, 0}, {kEyeSize, kEyeSize}};
    ASSERT_EQ(RenderFrame({projection.Header()}), XR_SUCCESS);
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kBlue) << "the right half, up to the swapchain's last column";
}

}  // namespace
}  // namespace kestrovix_test
