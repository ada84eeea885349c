#include <gtest/gtest.h>

#include <string>

#include "frame_fixture.h"

namespace kestrovix_test {
namespace {

// The name ends up in the test's name, and fault is the reason expected at the end of the layer's
// log line.
struct UnsupportedFormat {
    const char* name;
    DXGI_FORMAT format;
    const char* fault;
};

// Formats of the layer's table whose use the mirror needs is optional on a
// Direct3D 11 device, and refused by the stand-in's.
const UnsupportedFormat kUnsupportedFormats[] = {
    {"B5G5R5A1", DXGI_FORMAT_B5G5R5A1_UNORM, "the mirror device cannot render to it"},
    {"B4G4R4A4", DXGI_FORMAT_B4G4R4A4_UNORM, "the mirror device cannot render to it"},
    {"R10G10B10XrBiasA2", DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, "the mirror device cannot sample it"},
};

class UnsupportedFormatTest : public FrameTest,
                              public testing::WithParamInterface<std::tuple<GraphicsApi, UnsupportedFormat>> {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        StartApplication(std::get<0>(GetParam()));
        format = std::get<1>(GetParam());
        unsupportedSwapchain = application->CreateSwapchain(kQuadImageSize, kQuadImageSize, format.format);
        ASSERT_EQ(application->EnumerateImages(unsupportedSwapchain), XR_SUCCESS);
        // The fake runtime's own images of such a format are refused too:
        // from here on, every refusal would be the layer's.
        standin::d3d11::ResetCounters();
        // The tests below compare counters with absolute values, which holds only because both
        // devices are reset here, after all swapchains exist.
        standin::d3d12::ResetCounters();
        WakeConsumer();
    }

    // For B5G5R5A1, whose DXGI value is 86, this gives "of format 86 is not mirrored: the mirror
    // device cannot render to it".
    std::string SkipLine() const {
        return std::string("of format ") + std::to_string(static_cast<int>(format.format)) +
               " is not mirrored: " + format.fault;
    }

    UnsupportedFormat format{};
    XrSwapchain unsupportedSwapchain = XR_NULL_HANDLE;
};

TEST_P(UnsupportedFormatTest, AQuadOfItIsLeftOutWithOneLineAndNothingIsTriedPerFrame) {
    // Several frames are needed to tell a remembered decision from one taken anew: a layer that
    // tried again would log the line five times.
    for (int frame = 0; frame < 5; ++frame) {
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad = QuadLayer(local, unsupportedSwapchain, kQuadImageSize, kQuadImageSize,
                                                      PoseAt(0.0f, 0.0f, -1.0f), 1.0f, 1.0f);
        ASSERT_EQ(RenderFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    }
    EXPECT_EQ(CountMessagesContaining(SkipLine()), 1u);
    EXPECT_EQ(CountMessagesStartingWith("Creating mirror textures"), 1u) << "for the projection alone";
    EXPECT_EQ(CountMessagesStartingWith("CHECK_DX failed"), 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
    // The quad lies straight ahead and would cover the centre, so the eye's red there shows both
    // that the quad is missing and that the projection was still drawn.
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kRed) << "the eye, without the quad";
}

TEST_P(UnsupportedFormatTest, AProjectionOfItMakesNoMirrorTexturesAtAll) {
    for (int frame = 0; frame < 5; ++frame) {
        // Half the image width goes to each eye, as both views share one image.
        const StereoProjection projection(local, unsupportedSwapchain, kQuadImageSize / 2, kQuadImageSize,
                                          fake.locatedViews);
        ASSERT_EQ(RenderFrame({projection.Header()}), XR_SUCCESS);
    }
    EXPECT_EQ(CountMessagesContaining(SkipLine()), 1u);
    EXPECT_EQ(CountMessagesStartingWith("Creating mirror textures"), 0u);
    // Zero resources over all five frames: the format is turned down before any copy or mirror
    // texture is made.
    EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated, 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(consumer.MirrorTextureHandle(), 0u);
}

// Two APIs times three formats give six tests.
INSTANTIATE_TEST_SUITE_P(
    FormatsAndApis, UnsupportedFormatTest,
    testing::Combine(testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12), testing::ValuesIn(kUnsupportedFormats)),
    [](const testing::TestParamInfo<std::tuple<GraphicsApi, UnsupportedFormat>>& testCase) {
        // GoogleTest's default names for tuples are bare indices; these end in the format instead,
        // such as "_B5G5R5A1".
        return std::string(GraphicsApiName(std::get<0>(testCase.param))) + "_" + std::get<1>(testCase.param).name;
    });

}  // namespace
}  // namespace kestrovix_test
