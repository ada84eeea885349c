// What the releases copy while a consumer watches: only what the next
// picture reads. A frame whose layers change reads what no release copied
// yet: it shows the last picture or the new one, never a stale or missing
// layer, and the new one follows a frame later at most.
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <vector>

#include "frame_fixture.h"
#include "mirror/mirror_frames_block.h"
#include "shared_block.h"

namespace kestrovix_test {
namespace {

class CopiedRegionsTest : public FrameTest, public testing::WithParamInterface<GraphicsApi> {};

// One swapchain per eye: the right eye's, which the left view never reads,
// is copied once as the mirror starts and then no more.
TEST_P(CopiedRegionsTest, TheRightEyesOwnSwapchainIsNotCopiedWhileOnlyTheLeftEyeIsShown) {
    StartApplication(GetParam());
    const XrSwapchain left = application->CreateSwapchain(kEyeSize, kEyeSize);
    const XrSwapchain right = application->CreateSwapchain(kEyeSize, kEyeSize);
    ASSERT_EQ(application->EnumerateImages(left), XR_SUCCESS);
    ASSERT_EQ(application->EnumerateImages(right), XR_SUCCESS);
    const auto renderFrame = [&] {
        consumer.Beat();
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        StereoProjection projection(local, left, kEyeSize, kEyeSize, fake.locatedViews);
        projection.views[1].subImage.swapchain = right;
        projection.views[1].subImage.imageRect.offset.x = 0;
        const XrCompositionLayerQuad quad = AheadQuad();
        application->RenderImage(left, Solid(kRed));
        application->RenderImage(right, Solid(kBlue));
        application->RenderImage(quadSwapchain, Solid(kGreen));
        EXPECT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    };
    WakeConsumer();
    for (int frame = 0; frame < 3; ++frame) {
        renderFrame();
    }
    FinishApplicationQueue();
    standin::d3d11::ResetCounters();
    standin::d3d12::ResetCounters();

    constexpr UINT64 kFrames = 10;
    for (UINT64 frame = 0; frame < kFrames; ++frame) {
        renderFrame();
    }
    FinishApplicationQueue();
    const bool d3d12 = GetParam() == GraphicsApi::D3D12;
    // The left eye's and the quad's images, each whole, and nothing after:
    // the picture is drawn straight into the mirror texture.
    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, d3d12 ? 0 : kFrames * 2);
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, d3d12 ? kFrames * 2 : 0);
    EXPECT_EQ(standin::d3d12::GetCounters().listsExecuted, d3d12 ? kFrames * 2 : 0);
    constexpr UINT64 kReleasedBytes = (kEyeSize * kEyeSize + kQuadImageSize * kQuadImageSize) * 4;
    EXPECT_EQ(standin::d3d12::GetCounters().bytesCopied, d3d12 ? kFrames * kReleasedBytes : 0);
    const standin::d3d11::TexturePixels pixels = MirrorPixels();
    EXPECT_EQ(PixelAt(pixels, 2, 2), kRed);
    EXPECT_EQ(PixelAt(pixels, 50, 50), kGreen);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

inline constexpr Rgba8 kWhite{255, 255, 255, 255};

// Two of the mirror's pixels: near the corner and in the middle, where the
// quad lies.
struct Probes {
    Rgba8 corner;
    Rgba8 middle;
    bool operator==(const Probes& other) const { return corner == other.corner && middle == other.middle; }
};

void PrintTo(const Probes& probes, std::ostream* stream) {
    *stream << testing::PrintToString(probes.corner) << " near the corner, " << testing::PrintToString(probes.middle)
            << " in the middle";
}

// From the change on, the application draws the left half of the
// double-wide image white, its right half and the quad yellow. What the
// copies held before was red on the left, blue on the right, green in the
// quad: a stale layer shows blue or green, a missing one white or
// transparent black. Except where it appears, the quad is in every frame.
struct LayerChange {
    const char* description;
    bool quadAppears;
    std::uint32_t requestedViewMode;
    std::int32_t leftViewOffset;
    Probes changed;
};

void PrintTo(const LayerChange& change, std::ostream* stream) { *stream << change.description; }

const LayerChange kLayerChanges[] = {
    {"a quad that appears", true, layer_Kestrovix::MirrorViewModeNone, 0, {kWhite, kYellow}},
    {"the right view instead of the left", false, layer_Kestrovix::MirrorViewModeRight, 0, {kYellow, kYellow}},
    {"the left view's rectangle moved onto the right half", false, layer_Kestrovix::MirrorViewModeNone, kEyeSize,
     {kYellow, kYellow}},
};

Rgba8 ChangedStereoPattern(std::uint32_t x, std::uint32_t) { return x < kEyeSize ? kWhite : kYellow; }

class LayerChangeTest : public FrameTest,
                        public testing::WithParamInterface<std::tuple<GraphicsApi, LayerChange>> {
protected:
    void RenderFrame(bool changed) {
        const LayerChange& change = std::get<1>(GetParam());
        consumer.Beat();
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad = AheadQuad();
        std::vector<const XrCompositionLayerBaseHeader*> layers{projection.Header()};
        if (changed) projection.views[0].subImage.imageRect.offset.x = change.leftViewOffset;
        if (changed || !change.quadAppears) layers.push_back(AsHeader(quad));
        application->RenderImage(projectionSwapchain, changed ? ChangedStereoPattern : StereoPattern);
        application->RenderImage(quadSwapchain, Solid(changed ? kYellow : kGreen));
        EXPECT_EQ(application->EndFrame(layers), XR_SUCCESS);
        FinishApplicationQueue();
    }

    Probes MirrorProbes() {
        const standin::d3d11::TexturePixels pixels = MirrorPixels();
        return {PixelAt(pixels, 2, 2), PixelAt(pixels, 50, 50)};
    }
};

TEST_P(LayerChangeTest, TheFirstChangedFrameShowsTheLastPictureOrTheNewOneAndTheNextTheNewOne) {
    const LayerChange& change = std::get<1>(GetParam());
    StartApplication(std::get<0>(GetParam()));
    WakeConsumer();
    for (int frame = 0; frame < 3; ++frame) {
        RenderFrame(false);
    }
    const Probes before{kRed, change.quadAppears ? kRed : kGreen};
    ASSERT_EQ(MirrorProbes(), before);
    kestrovix_consumer::FramesBlock frames;
    if (change.requestedViewMode != layer_Kestrovix::MirrorViewModeNone) {
        ASSERT_TRUE(frames.Open(change.requestedViewMode));
    }

    RenderFrame(true);
    const Probes first = MirrorProbes();
    EXPECT_TRUE(first == before || first == change.changed)
        << "neither the last picture nor the new one: " << testing::PrintToString(first);
    RenderFrame(true);
    EXPECT_EQ(MirrorProbes(), change.changed);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

INSTANTIATE_TEST_SUITE_P(Apis, CopiedRegionsTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

INSTANTIATE_TEST_SUITE_P(ApisAndChanges, LayerChangeTest,
                         testing::Combine(testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                                          testing::ValuesIn(kLayerChanges)));

}  // namespace
}  // namespace kestrovix_test
