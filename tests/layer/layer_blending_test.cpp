// What the mirror shows of a frame's layers, from the application's side:
// the pictures OpenXR's blending makes of them, on both graphics APIs. The
// swapchains are sRGB, so layers blend in linear light; the expected bytes
// are worked out from the blending equations, C + (1 - A)·below for colour
// and alpha alike, C·A for C where a layer is not premultiplied, A = 1
// without the source-alpha flag.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "frame_fixture.h"

namespace kestrovix_test {
namespace {

constexpr XrCompositionLayerFlags kSourceAlpha = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
constexpr XrCompositionLayerFlags kUnpremultiplied = XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT;
constexpr Rgba8 kOpaqueBlue{0, 0, 255, 255};

// Where a layer is: the eye of one of two projection layers, or one of two
// quads one metre ahead, the first 1 x 1, the second half as wide and high.
enum class Place { Eye, SecondEye, Quad, SecondQuad };

struct SubmittedLayer {
    Place place;
    Rgba8 colour;
    XrCompositionLayerFlags flags;
};

// The picture at three points: the middle (inside both quads), inside the
// first quad only, and a corner outside the quads.
struct LayerStackCase {
    const char* name;
    std::vector<SubmittedLayer> layers;
    Rgba8 middle;
    Rgba8 firstQuadOnly;
    Rgba8 corner;
};

void PrintTo(const LayerStackCase& value, std::ostream* stream) { *stream << value.name; }

class BlendingFrameTest : public FrameTest {
protected:
    void StartWithSrgbSwapchains(GraphicsApi api) {
        StartApplication(api);
        for (XrSwapchain* swapchain : {&_eyes[0], &_eyes[1]}) {
            *swapchain = application->CreateSwapchain(2 * kEyeSize, kEyeSize, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
            ASSERT_EQ(application->EnumerateImages(*swapchain), XR_SUCCESS);
        }
        for (XrSwapchain* swapchain : {&_quads[0], &_quads[1]}) {
            *swapchain = application->CreateSwapchain(kQuadImageSize, kQuadImageSize, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
            ASSERT_EQ(application->EnumerateImages(*swapchain), XR_SUCCESS);
        }
    }

    // One frame: every layer's swapchain rendered in its colour, then submitted in order.
    XrResult SubmitFrame(const std::vector<SubmittedLayer>& layers) {
        consumer.Beat();
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        std::vector<std::unique_ptr<StereoProjection>> projections;
        std::vector<XrCompositionLayerQuad> quads;
        quads.reserve(layers.size());
        std::vector<const XrCompositionLayerBaseHeader*> headers;
        for (const SubmittedLayer& layer : layers) {
            const bool isEye = layer.place == Place::Eye || layer.place == Place::SecondEye;
            const XrSwapchain swapchain = isEye ? _eyes[layer.place == Place::SecondEye ? 1 : 0]
                                                : _quads[layer.place == Place::SecondQuad ? 1 : 0];
            application->RenderImage(swapchain, Solid(layer.colour));
            if (isEye) {
                projections.push_back(
                    std::make_unique<StereoProjection>(local, swapchain, kEyeSize, kEyeSize, fake.locatedViews));
                projections.back()->layer.layerFlags = layer.flags;
                headers.push_back(projections.back()->Header());
            } else {
                const float size = layer.place == Place::Quad ? 1.0f : 0.5f;
                quads.push_back(QuadLayer(local, swapchain, kQuadImageSize, kQuadImageSize,
                                          PoseAt(0.0f, 0.0f, -1.0f), size, size));
                quads.back().layerFlags = layer.flags;
                headers.push_back(AsHeader(quads.back()));
            }
        }
        return application->EndFrame(headers);
    }

    XrSwapchain _eyes[2] = {};
    XrSwapchain _quads[2] = {};
};

class LayerStackTest : public BlendingFrameTest,
                       public testing::WithParamInterface<std::tuple<GraphicsApi, LayerStackCase>> {};

TEST_P(LayerStackTest, TheMirrorShowsWhatOpenXrBlendingMakesOfTheLayers) {
    const auto& [api, stack] = GetParam();
    StartWithSrgbSwapchains(api);
    WakeConsumer();
    ASSERT_EQ(SubmitFrame(stack.layers), XR_SUCCESS);

    ASSERT_NE(consumer.MirrorTextureHandle(), 0u);
    const standin::d3d11::TexturePixels pixels = MirrorPixels();
    ASSERT_EQ(pixels.width, static_cast<UINT>(kEyeSize));
    EXPECT_EQ(pixels.format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_TRUE(IsNear(PixelAt(pixels, 50, 50), stack.middle)) << "middle";
    EXPECT_TRUE(IsNear(PixelAt(pixels, 30, 50), stack.firstQuadOnly)) << "first quad only";
    EXPECT_TRUE(IsNear(PixelAt(pixels, 5, 5), stack.corner)) << "corner";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

// Half alpha is 128 / 255; its light over the rest, sRGB-encoded: 188 and 187.
const LayerStackCase kLayerStacks[] = {
    {"AnOpaqueEyeWithAlphaZeroInItsTexture", {{Place::Eye, {200, 100, 50, 0}, 0}}, {200, 100, 50, 255},
     {200, 100, 50, 255}, {200, 100, 50, 255}},
    {"AnOpaqueQuadWhateverItsAlpha",
     {{Place::Eye, kOpaqueBlue, 0}, {Place::Quad, {0, 255, 0, 128}, 0}},
     {0, 255, 0, 255}, {0, 255, 0, 255}, kOpaqueBlue},
    {"APremultipliedQuad",
     {{Place::Eye, kOpaqueBlue, 0}, {Place::Quad, {0, 128, 0, 128}, kSourceAlpha}},
     {0, 128, 187, 255}, {0, 128, 187, 255}, kOpaqueBlue},
    {"AnUnpremultipliedQuad",
     {{Place::Eye, kOpaqueBlue, 0}, {Place::Quad, {0, 255, 0, 128}, kSourceAlpha | kUnpremultiplied}},
     {0, 188, 187, 255}, {0, 188, 187, 255}, kOpaqueBlue},
    {"TwoProjectionLayers",
     {{Place::Eye, kOpaqueBlue, 0}, {Place::SecondEye, {255, 0, 0, 128}, kSourceAlpha | kUnpremultiplied}},
     {188, 0, 187, 255}, {188, 0, 187, 255}, {188, 0, 187, 255}},
    {"AQuadOverAQuad",
     {{Place::Eye, kOpaqueBlue, 0},
      {Place::Quad, {0, 255, 0, 255}, 0},
      {Place::SecondQuad, {255, 0, 0, 128}, kSourceAlpha | kUnpremultiplied}},
     {188, 187, 0, 255}, {0, 255, 0, 255}, kOpaqueBlue},
    {"AQuadOverNothingKeepsItsAlpha",
     {{Place::Quad, {0, 255, 0, 128}, kSourceAlpha | kUnpremultiplied}},
     {0, 188, 0, 128}, {0, 188, 0, 128}, {0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(
    Stacks, LayerStackTest,
    testing::Combine(testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12), testing::ValuesIn(kLayerStacks)),
    [](const testing::TestParamInfo<std::tuple<GraphicsApi, LayerStackCase>>& value) {
        return std::string(GraphicsApiName(std::get<0>(value.param))) + "_" + std::get<1>(value.param).name;
    });

class AcceptedFramesTest : public BlendingFrameTest, public testing::WithParamInterface<GraphicsApi> {};

// The runtime refuses a frame (a layer type it does not support, say): the
// headset shows nothing new, and neither does the mirror.
TEST_P(AcceptedFramesTest, AFrameTheRuntimeRefusesLeavesThePictureAsItWas) {
    StartWithSrgbSwapchains(GetParam());
    WakeConsumer();
    const std::vector<SubmittedLayer> eyeAndQuad = {{Place::Eye, kOpaqueBlue, 0}, {Place::Quad, kGreen, 0}};
    ASSERT_EQ(SubmitFrame(eyeAndQuad), XR_SUCCESS);
    ASSERT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen);
    const std::uint64_t handle = consumer.MirrorTextureHandle();

    fake.SetResult("xrEndFrame", XR_ERROR_LAYER_INVALID);
    ASSERT_EQ(SubmitFrame({{Place::Eye, kRed, 0}}), XR_ERROR_LAYER_INVALID);
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen);
    EXPECT_EQ(PixelAt(MirrorPixels(), 5, 5), kOpaqueBlue);
    EXPECT_EQ(consumer.MirrorTextureHandle(), handle);

    fake.SetResult("xrEndFrame", XR_SUCCESS);
    ASSERT_EQ(SubmitFrame({{Place::Eye, kRed, 0}}), XR_SUCCESS);
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kRed);
}

// The consumer stalls for longer than the layer waits and beats again:
// every picture it could read, from the first one on, shows the eye.
TEST_P(AcceptedFramesTest, AConsumerThatLeavesAndComesBackNeverSeesATransparentPicture) {
    StartWithSrgbSwapchains(GetParam());
    const std::vector<SubmittedLayer> eyeAndQuad = {{Place::Eye, kOpaqueBlue, 0}, {Place::Quad, kGreen, 0}};
    int framesShown = 0;
    for (int frame = 0; frame < 40; ++frame) {
        const bool stalled = frame >= 10 && frame < 25;
        if (!stalled) consumer.Beat();
        ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->RenderImage(_eyes[0], Solid(kOpaqueBlue));
        application->RenderImage(_quads[0], Solid(kGreen));
        const StereoProjection projection(local, _eyes[0], kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad =
            QuadLayer(local, _quads[0], kQuadImageSize, kQuadImageSize, PoseAt(0.0f, 0.0f, -1.0f), 1.0f, 1.0f);
        ASSERT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
        if (consumer.MirrorTextureHandle() == 0) {
            continue;
        }
        ++framesShown;
        const standin::d3d11::TexturePixels pixels = MirrorPixels();
        ASSERT_EQ(PixelAt(pixels, 5, 5), kOpaqueBlue) << "frame " << frame;
        ASSERT_EQ(PixelAt(pixels, 50, 50), kGreen) << "frame " << frame;
    }
    EXPECT_GE(framesShown, 35) << "the mirror ran before and after the stall";
}

INSTANTIATE_TEST_SUITE_P(Apis, AcceptedFramesTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& api) { return GraphicsApiName(api.param); });

}  // namespace
}  // namespace kestrovix_test
