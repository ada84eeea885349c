// The frame shapes real engines submit: one swapchain of two slices for both
// eyes (either eye in either slice), mip chains, multisampled eyes, quads
// from a slice of an array. The mirror shows what the headset shows, and
// nothing the platform refuses is issued: for Direct3D 12, the images are
// handed out in RENDER_TARGET and copied only in the states a copy needs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "frame_fixture.h"

namespace kestrovix_test {
namespace {

// What an image's subresource (of a mip and slice) and sample hold.
using SubresourceColour = std::function<Rgba8(uint32_t mip, uint32_t slice, uint32_t sample)>;

// A row of the table: the swapchain's shape, the slice each eye names, how the images are filled,
// and the colour expected in the middle of the mirror. Its rows are brace-initialised by position,
// so a new field or another order changes the meaning of each row.
struct ShapeCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    uint32_t arraySize;
    uint32_t mipCount;
    uint32_t sampleCount;
    // The slices the left and the right view name.
    uint32_t leftSlice;
    uint32_t rightSlice;
    // Called once per subresource and sample, so each of them is filled with one solid colour.
    SubresourceColour colour;
    // Compared within 1 per channel in red, green and blue; alpha is not compared.
    Rgba8 mirroredEye;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShapeCase.
void PrintTo(const ShapeCase& shape, std::ostream* stream) { *stream << shape.name; }

// The slice of the left eye is red and any other is blue, so a mirror made from the wrong slice
// shows the wrong colour instead of passing unnoticed.
Rgba8 LeftInSlice(uint32_t slice, uint32_t leftSlice) { return slice == leftSlice ? kRed : kBlue; }

class FrameShapesTest : public FrameTest {
protected:
    // The log's lines that end with `ending`.
    std::size_t CountMessagesEndingWith(const std::string& ending) const {
        // The length is checked first: for a message shorter than the ending the subtraction would
        // wrap round to a huge position, and compare would throw std::out_of_range.
        std::size_t count = 0;
        for (const std::string& message : logFolder.Messages()) {
            count += message.size() >= ending.size() &&
                             message.compare(message.size() - ending.size(), ending.size(), ending) == 0
                         ? 1
                         : 0;
        }
        return count;
    }

    // Fills every subresource and sample of the image the next acquire
    // hands out, then releases it.
    void RenderShaped(XrSwapchain swapchain, const SubresourceColour& colour) {
        const std::optional<FakeSwapchain> record = fake.FindSwapchain(swapchain);
        // A failed ASSERT in this helper only returns from the helper; the test that called it
        // goes on, with the failure recorded.
        ASSERT_TRUE(record.has_value());
        uint32_t index = 0;
        const XrSwapchainImageAcquireInfo acquireInfo{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
        ASSERT_EQ(application->entries.xrAcquireSwapchainImage(swapchain, &acquireInfo, &index), XR_SUCCESS);
        const XrSwapchainCreateInfo& shape = record->createInfo;
        for (uint32_t slice = 0; slice < shape.arraySize; ++slice) {
            for (uint32_t mip = 0; mip < shape.mipCount; ++mip) {
                // Each mip halves the one before, rounded down and never below 1: a width of 100
                // gives 100, 50, 25, 12. Without the max a long chain would reach a size of 0.
                const UINT width = std::max(shape.width >> mip, 1u);
                const UINT height = std::max(shape.height >> mip, 1u);
                // The index is mip + slice * mipCount: with 3 mips, mip 0 of slice 1 is
                // subresource 3. Colour formats have a single plane, so Direct3D 12 numbers them
                // alike and both branches below use this value.
                const UINT subresource = D3D11CalcSubresource(mip, slice, shape.mipCount);
                for (uint32_t sample = 0; sample < shape.sampleCount; ++sample) {
                    const std::vector<Rgba8> pixels(std::size_t{width} * height, colour(mip, slice, sample));
                    if (application->graphics.Api() == GraphicsApi::D3D12) {
                        // The Direct3D 12 writer takes bytes, so the pixels are copied into a
                        // buffer of 4 bytes each, rows packed.
                        std::vector<std::byte> bytes(pixels.size() * 4);
                        std::memcpy(bytes.data(), pixels.data(), bytes.size());
                        ASSERT_TRUE(standin::d3d12::WriteResourcePixels(record->d3d12Images.at(index).Get(), bytes,
                                                                        subresource, sample));
                    } else {
                        // The row pitch is width * 4 with the width of this mip, not that of the
                        // whole image.
                        ASSERT_TRUE(standin::d3d11::WritePixels(record->d3d11Images.at(index).Get(), pixels.data(),
                                                                width * 4, subresource, sample));
                    }
                }
            }
        }
        // The release comes after the last write, since from here on the image counts as finished
        // and may be copied.
        const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
        ASSERT_EQ(application->entries.xrReleaseSwapchainImage(swapchain, &releaseInfo), XR_SUCCESS);
    }

    // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. The
    // format is plain UNORM, not sRGB, so averaging samples works on the stored bytes directly.
    XrSwapchain CreateShapedSwapchain(uint32_t width, uint32_t height, uint32_t arraySize, uint32_t mipCount,
                                      uint32_t sampleCount) {
        XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(width, height, DXGI_FORMAT_R8G8B8A8_UNORM);
        createInfo.arraySize = arraySize;
        createInfo.mipCount = mipCount;
        createInfo.sampleCount = sampleCount;
        const XrSwapchain swapchain = application->CreateSwapchain(createInfo);
        EXPECT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
        return swapchain;
    }

    // Both eyes at the origin of their slice of `swapchain`.
    static void NameSlices(StereoProjection& projection, XrSwapchain swapchain, uint32_t left, uint32_t right) {
        // The table's swapchains are created exactly one eye wide, so an eye-sized rectangle that
        // started anywhere but the origin would run past the image.
        for (XrCompositionLayerProjectionView& view : projection.views) {
            view.subImage.swapchain = swapchain;
            view.subImage.imageRect.offset = {0, 0};
        }
        // In OpenXR's stereo configuration view 0 is the left eye and view 1 the right.
        projection.views[0].subImage.imageArrayIndex = left;
        projection.views[1].subImage.imageArrayIndex = right;
    }
};

// Adds the parameters to the helpers of FrameShapesTest, which stays without them so that the
// TEST_F tests below can use it as well.
class FrameShapeTableTest : public FrameShapesTest,
                            public testing::WithParamInterface<std::tuple<ShapeCase, GraphicsApi>> {};

TEST_P(FrameShapeTableTest, TheMirrorShowsTheLeftEyeAsTheHeadsetDoes) {
    const ShapeCase& shape = std::get<0>(GetParam());
    StartApplication(std::get<1>(GetParam()));
    const XrSwapchain eyes = CreateShapedSwapchain(kEyeSize, kEyeSize, shape.arraySize, shape.mipCount,
                                                   shape.sampleCount);
    WakeConsumer();
    // The first frame names the slice that the releases after it copy.
    for (int frame = 0; frame < 2; ++frame) {
        // A beat before each frame keeps the consumer counted as alive when xrEndFrame checks for
        // it.
        consumer.Beat();
        ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
        RenderShaped(eyes, shape.colour);
        StereoProjection projection(local, eyes, kEyeSize, kEyeSize, fake.locatedViews);
        // Has to come before EndFrame, which reads the views through the header's pointer.
        NameSlices(projection, eyes, shape.leftSlice, shape.rightSlice);
        ASSERT_EQ(application->EndFrame({projection.Header()}), XR_SUCCESS);
    }
    // The checks below read pixels and resource states, so the work on the application's queue is
    // finished first.
    FinishApplicationQueue();
    const Rgba8 mirrored = PixelAt(MirrorPixels(), kEyeSize / 2, kEyeSize / 2);
    // The tolerance of 1 leaves room for rounding in the resolve, where the exact averages are not
    // whole numbers.
    EXPECT_NEAR(mirrored.r, shape.mirroredEye.r, 1);
    EXPECT_NEAR(mirrored.g, shape.mirroredEye.g, 1);
    EXPECT_NEAR(mirrored.b, shape.mirroredEye.b, 1);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
    // Two of the three come from the loop, the third is the empty frame that WakeConsumer submits.
    EXPECT_EQ(fake.CallCount("xrEndFrame"), 3u) << "every frame reached the runtime";
    if (application->graphics.d3d12Queue) {
        const std::optional<FakeSwapchain> record = fake.FindSwapchain(eyes);
        for (const auto& image : record->d3d12Images) {
            // States are kept per subresource, so each one is asked: ArrayOfMipChains has 2 * 3 =
            // 6 per image, and a barrier left open on just one of them would show here.
            for (UINT subresource = 0; subresource < shape.arraySize * shape.mipCount; ++subresource) {
                EXPECT_EQ(standin::d3d12::ResourceState(image.Get(), subresource), D3D12_RESOURCE_STATE_RENDER_TARGET)
                    << "every image is back in the state the application released it in";
            }
        }
    }
}

// Six shapes on two APIs make twelve tests. In ArrayOfMipChains only mip 0 of slice 1 is red, so a
// wrong mip or a wrong slice gives blue. In FourSamplesResolved one sample in four is red: 255 / 4
// = 63.75 gives 64, and 3 * 255 / 4 = 191.25 gives 191; reading a single sample would give pure
// red or blue. FourSamplesInSlice1 has equal samples within a slice, so it tells whether the
// resolve reads the slice named.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FrameShapeTableTest,
    testing::Combine(testing::Values(
        ShapeCase{"ArrayLeftInSlice0", 2, 1, 1, 0, 1,
                  [](uint32_t, uint32_t slice, uint32_t) { return LeftInSlice(slice, 0); }, kRed},
        ShapeCase{"ArrayLeftInSlice1", 2, 1, 1, 1, 0,
                  [](uint32_t, uint32_t slice, uint32_t) { return LeftInSlice(slice, 1); }, kRed},
        ShapeCase{"MipChain", 1, 4, 1, 0, 0, [](uint32_t mip, uint32_t, uint32_t) { return mip == 0 ? kRed : kBlue; },
                  kRed},
        ShapeCase{"ArrayOfMipChains", 2, 3, 1, 1, 0,
                  [](uint32_t mip, uint32_t slice, uint32_t) { return mip == 0 && slice == 1 ? kRed : kBlue; }, kRed},
        ShapeCase{"FourSamplesResolved", 1, 1, 4, 0, 0,
                  [](uint32_t, uint32_t, uint32_t sample) { return sample == 0 ? kRed : kBlue; },
                  Rgba8{64, 0, 191, 255}},
        ShapeCase{"FourSamplesInSlice1", 2, 1, 4, 1, 0,
                  [](uint32_t, uint32_t slice, uint32_t) { return LeftInSlice(slice, 1); }, kRed}),
                     testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12)),
    [](const testing::TestParamInfo<std::tuple<ShapeCase, GraphicsApi>>& shape) {
        return std::string(std::get<0>(shape.param).name) + GraphicsApiName(std::get<1>(shape.param));
    });

// Slice 1 is green and slice 0 yellow, so a copy that ignored imageArrayIndex would put yellow in
// the middle.
TEST_F(FrameShapesTest, AQuadShowsTheSliceItNames) {
    StartApplication(GraphicsApi::D3D11);
    const XrSwapchain panels = CreateShapedSwapchain(kQuadImageSize, kQuadImageSize, 2, 1, 1);
    WakeConsumer();
    // Two frames, as in the table test: the first one tells which slice the quad uses.
    for (int frame = 0; frame < 2; ++frame) {
        consumer.Beat();
        ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->RenderImage(projectionSwapchain, StereoPattern);
        RenderShaped(panels, [](uint32_t, uint32_t slice, uint32_t) { return slice == 1 ? kGreen : kYellow; });
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        XrCompositionLayerQuad quad =
            QuadLayer(local, panels, kQuadImageSize, kQuadImageSize, PoseAt(0.0f, 0.0f, -1.0f), 1.0f, 1.0f);
        quad.subImage.imageArrayIndex = 1;
        // Layers are composed in the order of this list, so the quad has to follow the projection
        // to lie over it.
        ASSERT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    }
    const standin::d3d11::TexturePixels mirror = MirrorPixels();
    EXPECT_EQ(PixelAt(mirror, kEyeSize / 2, kEyeSize / 2), kGreen);
    EXPECT_EQ(PixelAt(mirror, 5, 5), kRed) << "the left eye around the quad";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_F(FrameShapesTest, ASliceBeyondTheArrayIsLeftOutWithOneLine) {
    StartApplication(GraphicsApi::D3D11);
    const XrSwapchain panels = CreateShapedSwapchain(kQuadImageSize, kQuadImageSize, 2, 1, 1);
    WakeConsumer();
    for (int frame = 0; frame < 3; ++frame) {
        consumer.Beat();
        ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->RenderImage(projectionSwapchain, StereoPattern);
        RenderShaped(panels, [](uint32_t, uint32_t, uint32_t) { return kGreen; });
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        XrCompositionLayerQuad quad =
            QuadLayer(local, panels, kQuadImageSize, kQuadImageSize, PoseAt(0.0f, 0.0f, -1.0f), 1.0f, 1.0f);
        // One past the end: an array of 2 has slices 0 and 1.
        quad.subImage.imageArrayIndex = 2;
        ASSERT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    }
    // Only the quad is dropped; the projection in the same frame is still mirrored.
    EXPECT_EQ(PixelAt(MirrorPixels(), kEyeSize / 2, kEyeSize / 2), kRed) << "the eye without the quad";
    // Three frames name the bad slice but one line is logged. The two counts together show that
    // this line is the only one about a swapchain. layers[1] is the quad's place in the list given
    // to EndFrame.
    EXPECT_EQ(CountMessagesStartingWith("Swapchain "), 1u);
    EXPECT_EQ(CountMessagesEndingWith(" is not mirrored: frameEndInfo->layers[1] names array slice 2 of 2"), 1u);
}

TEST_F(FrameShapesTest, ACubeMapOrADepthSwapchainIsNotMirroredAndSaysWhy) {
    StartApplication(GraphicsApi::D3D11);
    XrSwapchainCreateInfo cube =
        TestApplication::SwapchainInfo(kQuadImageSize, kQuadImageSize, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Six faces are what make a swapchain a cube map in OpenXR.
    cube.faceCount = 6;
    const XrSwapchainCreateInfo depth = TestApplication::SwapchainInfo(
        kQuadImageSize, kQuadImageSize, DXGI_FORMAT_D32_FLOAT, XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    const struct {
        XrSwapchainCreateInfo createInfo;
        const char* why;
    } cases[] = {{cube, " is not mirrored: it is a cube map"}, {depth, " is not mirrored: it is not a colour swapchain"}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.why);
        const XrSwapchain swapchain = application->CreateSwapchain(testCase.createInfo);
        // Read after CreateSwapchain, so that only resources created while the images are
        // enumerated are counted.
        const UINT64 resourcesBefore = standin::d3d11::GetCounters().resourcesCreated;
        EXPECT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
        EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated, resourcesBefore) << "no copy texture";
        // The log keeps growing across both cases, but their reasons differ, so each is expected
        // once.
        EXPECT_EQ(CountMessagesEndingWith(testCase.why), 1u);
    }
}

}  // namespace
}  // namespace kestrovix_test
