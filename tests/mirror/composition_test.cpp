#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "mirror/format_table.h"
#include "mirror_fixture.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::MirrorSurface;
using standin::d3d11::CallSite;

// Invented handle values, since no runtime is involved: they only have to be distinct keys for
// _sharedTextures and _referenceSpaces. A reinterpret_cast is not a constant expression, so these
// two are const rather than constexpr.
const XrSwapchain QuadSwapchain = reinterpret_cast<XrSwapchain>(0x71);
const XrSpace QuadSpace = reinterpret_cast<XrSpace>(0x81);
// In radians. Its tangent is 1, so at one metre the eye sees one metre to each side: 2 metres
// across 100 pixels, or 50 pixels per metre.
constexpr float QuarterPi = 0.78539816f;
constexpr XrQuaternionf Identity = {0, 0, 0, 1};

// The eye at the origin looking down -z, 45 degrees each way, onto a
// 100 x 100 image: the worked example.
XrCompositionLayerProjectionView WorkedExampleView() {
    XrCompositionLayerProjectionView view = {};
    view.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW;
    view.pose = {Identity, {0, 0, 0}};
    // XrFovf takes left, right, up, down, with left and down negative.
    view.fov = {-QuarterPi, QuarterPi, QuarterPi, -QuarterPi};
    // The extent is also the size of the picture that a draw makes, so the pixel positions in the
    // tests count within 100 x 100.
    view.subImage.imageRect = {{0, 0}, {100, 100}};
    return view;
}

// A 1 x 1 quad one metre in front of the eye, showing its whole texture.
XrCompositionLayerQuad WorkedExampleQuad(XrExtent2Di textureSize) {
    // Zeroing leaves layerFlags at 0, and the first test relies on that to find the opaque blend
    // state bound.
    XrCompositionLayerQuad quad = {};
    quad.type = XR_TYPE_COMPOSITION_LAYER_QUAD;
    quad.space = QuadSpace;
    quad.subImage.swapchain = QuadSwapchain;
    quad.subImage.imageRect = {{0, 0}, textureSize};
    quad.pose = {Identity, {0, 0, -1}};
    quad.size = {1, 1};
    return quad;
}

// Four bytes in the order of an R8G8B8A8 texel. ImportCornerTexture writes an array of these
// straight into a texture and PixelAt copies one straight out, so the layout must stay free of
// padding.
struct Rgba8 {
    std::uint8_t r, g, b, a;
};
constexpr Rgba8 Red = {255, 0, 0, 255};
constexpr Rgba8 Green = {0, 255, 0, 255};
constexpr Rgba8 Blue = {0, 0, 255, 255};
constexpr Rgba8 White = {255, 255, 255, 255};
// What a pixel holds where no layer was drawn, and also what PixelAt gives for a position outside
// the picture.
constexpr Rgba8 Transparent = {0, 0, 0, 0};

// Holds one surface and one application device for each test. The quad texture belongs to the
// application's device and reaches the surface as a shared texture, as it would from a real
// application.
class CompositionTest : public MirrorTest {
protected:
    // A 2 x 2 quad texture, one colour per corner, imported for QuadSwapchain.
    void ImportCornerTexture() {
        _quadCopy = _application.CreateSharedTexture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
        // Row by row from the top left: red and green above, blue and white below. The 8 given to
        // WritePixels is the length of a row, two texels of four bytes.
        const Rgba8 corners[4] = {Red, Green, Blue, White};
        ASSERT_TRUE(standin::d3d11::WritePixels(_quadCopy.Get(), corners, 8));
        _surface.ImportTextureD3D11(QuadSwapchain, _quadCopy.Get());
        ASSERT_TRUE(_surface._sharedTextures.at(QuadSwapchain)._quadTextureView);
    }

    // A frame of the quad alone, published as after the runtime accepted it.
    void Draw(const XrCompositionLayerProjectionView& view, const XrCompositionLayerQuad& quad) {
        // The order matters: the draw belongs to the composition begun before it, and the consumer
        // gets the picture only on publishing. The result of PublishComposition is dropped because
        // several tests use this helper for frames that yield no picture.
        _surface.BeginComposition();
        _surface.DrawQuadLayer(view, quad, DXGI_FORMAT_R8G8B8A8_UNORM);
        _surface.PublishComposition(1, {});
    }

    // Reads the whole mirror texture back on each call and picks one texel from tightly packed
    // rows: in a picture 100 wide, (30, 70) starts at byte (70 * 100 + 30) * 4 = 28120.
    Rgba8 PixelAt(UINT x, UINT y) {
        const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(_surface._mirrorTexture.Get());
        Rgba8 pixel = {};
        if (x < pixels.width && y < pixels.height) {
            std::memcpy(&pixel, pixels.bytes.data() + (std::size_t{y} * pixels.width + x) * 4, 4);
        }
        return pixel;
    }

    // The channels are widened to int for the message, since a uint8_t would be streamed as a
    // character.
    void ExpectPixel(UINT x, UINT y, Rgba8 expected) {
        const Rgba8 actual = PixelAt(x, y);
        EXPECT_TRUE(actual.r == expected.r && actual.g == expected.g && actual.b == expected.b &&
                    actual.a == expected.a)
            << "pixel (" << x << ", " << y << ") is " << int{actual.r} << "," << int{actual.g} << ","
            << int{actual.b} << "," << int{actual.a};
    }

    // The quad's vertices as the last map left them: four vertices of six floats each, x, y, z, w,
    // u, v, in the order top left, bottom left, top right, bottom right.
    std::vector<float> VertexFloats() {
        const std::vector<std::byte> bytes = standin::d3d11::BufferContents(_surface._quadVertexBuffer.Get());
        std::vector<float> floats(bytes.size() / sizeof(float));
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        return floats;
    }

    MirrorSurface _surface;
    ApplicationDevice _application;
    ComPtr<ID3D11Texture2D> _quadCopy;
};

// The quad is 1 metre wide at a distance of 1 metre, so it spans 50 of the 100 pixels, centred:
// edges at 25 and 75. Pixel 25 has its centre at 25.5 and is the first one covered; pixel 74, at
// 74.5, is the last.
TEST_F(CompositionTest, WorkedExampleCoversTheMiddleHalfUpright) {
    ImportCornerTexture();
    Draw(WorkedExampleView(), WorkedExampleQuad({2, 2}));

    const standin::d3d11::Counters counters = standin::d3d11::GetCounters();
    // One indexed draw of two triangles makes the quad. None culled means that their winding faces
    // the eye.
    EXPECT_EQ(counters.drawIndexed, 1u);
    EXPECT_EQ(counters.trianglesDrawn, 2u);
    EXPECT_EQ(counters.trianglesCulled, 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();

    // Texture top-left at the image's top-left, inside pixels 25 to 74.
    ExpectPixel(30, 30, Red);
    // The centres of the 2 x 2 texels fall at pixels 37.5 and 62.5. The probes lie outside those,
    // near the quad's corners, where nearest and clamped linear sampling both give one pure
    // colour.
    ExpectPixel(70, 30, Green);
    ExpectPixel(30, 70, Blue);
    ExpectPixel(70, 70, White);
    ExpectPixel(25, 25, Red);
    ExpectPixel(74, 74, White);
    // The first four are the pixels just past the left, right, top and bottom edges, so a quad off
    // by a single pixel is noticed.
    for (const auto& outside : {std::pair<UINT, UINT>{24, 50}, {75, 50}, {50, 24}, {50, 75}, {0, 0}, {99, 99}}) {
        ExpectPixel(outside.first, outside.second, Transparent);
    }

    // The draw's state stays bound: the quad's view and the mirror texture's target.
    const standin::d3d11::BoundState bound = standin::d3d11::GetBoundState(_surface._d3d11MirrorContext.Get());
    EXPECT_EQ(bound.psShaderResource, _surface._sharedTextures.at(QuadSwapchain)._quadTextureView.Get());
    EXPECT_EQ(bound.renderTargets[0], _surface._mirrorTargetView.Get());
    EXPECT_EQ(bound.blendState, _surface._opaqueBlendState.Get()) << "a quad without flags is opaque";
    EXPECT_EQ(bound.sampleMask, 0xFFFFFFFFu);
    ASSERT_EQ(bound.viewportCount, 1u);
    EXPECT_EQ(bound.viewports[0].Width, 100.0f);
    EXPECT_EQ(bound.viewports[0].MaxDepth, 1.0f);
}

// The picture is drawn straight into the mirror texture that consumers
// read: from the frame's first draw until the GPU has finished its last,
// the frame sequence says the texture holds no whole picture.
TEST_F(CompositionTest, TheFrameSequenceIsOddFromTheFirstDrawUntilThePictureIsDone) {
    ImportCornerTexture();
    ASSERT_NE(_surface._framesBlock, nullptr);
    Draw(WorkedExampleView(), WorkedExampleQuad({2, 2}));
    // Later values are compared with this one, not with fixed numbers: a whole picture is even,
    // drawing makes it odd, publishing makes it even again. From 2 it would go to 3 and then 4.
    const std::uint64_t whole = _surface._framesBlock->frameSequence;
    ASSERT_EQ(whole % 2, 0u);

    _surface.BeginComposition();
    EXPECT_EQ(_surface._framesBlock->frameSequence, whole) << "nothing drawn yet";
    _surface.DrawQuadLayer(WorkedExampleView(), WorkedExampleQuad({2, 2}), DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(_surface._framesBlock->frameSequence, whole + 1);
    EXPECT_TRUE(_surface.PublishComposition(2, {}));
    EXPECT_EQ(_surface._framesBlock->frameSequence, whole + 2);

    // A frame that draws nothing leaves the picture and the sequence alone.
    _surface.BeginComposition();
    // False tells the caller that there was no new picture. The red pixel checked below is still
    // that of the frame before, so beginning a composition must not clear the texture.
    EXPECT_FALSE(_surface.PublishComposition(3, {}));
    EXPECT_EQ(_surface._framesBlock->frameSequence, whole + 2);
    ExpectPixel(30, 30, Red);
}

TEST_F(CompositionTest, AQuadTurnedFiveDegreesIsStillSeenFromTheFront) {
    ImportCornerTexture();
    XrCompositionLayerQuad quad = WorkedExampleQuad({2, 2});
    // A turn by an angle about the y axis is the quaternion (0, sin(angle / 2), 0, cos(angle /
    // 2)), hence 2.5 degrees for a turn of 5.
    const float halfAngle = 2.5f * 3.14159265f / 180.0f;
    quad.pose.orientation = {0, std::sin(halfAngle), 0, std::cos(halfAngle)};
    Draw(WorkedExampleView(), quad);

    const standin::d3d11::Counters counters = standin::d3d11::GetCounters();
    EXPECT_EQ(counters.drawIndexed, 1u);
    EXPECT_EQ(counters.trianglesCulled, 0u);
    EXPECT_EQ(counters.trianglesDrawn, 2u);
    // Barely narrower than the upright quad, and still upright.
    ExpectPixel(30, 30, Red);
    ExpectPixel(70, 30, Green);
    ExpectPixel(30, 70, Blue);
    ExpectPixel(70, 70, White);
    // The turn brings the left edge nearer and takes the right edge away: they land at about 0.498
    // / 0.956 and 0.498 / 1.044 of the half picture, pixels 24.0 and 73.9. Columns 22 and 78 are
    // clear of both.
    ExpectPixel(22, 50, Transparent);
    ExpectPixel(78, 50, Transparent);
}

TEST_F(CompositionTest, AQuadTurnedAwayIsSeenFromBehindAndCulled) {
    ImportCornerTexture();
    XrCompositionLayerQuad quad = WorkedExampleQuad({2, 2});
    // With sine 1 and cosine 0 the half angle is 90 degrees, so the quad is turned by 180 and
    // shows its back.
    quad.pose.orientation = {0, 1, 0, 0};
    Draw(WorkedExampleView(), quad);

    const standin::d3d11::Counters counters = standin::d3d11::GetCounters();
    // The draw is still issued; it is the rasterizer that drops both triangles, which is why the
    // counters show them as culled and not as missing.
    EXPECT_EQ(counters.trianglesCulled, 2u);
    EXPECT_EQ(counters.trianglesDrawn, 0u);
    ExpectPixel(50, 50, Transparent);
}

// Each case places the quad's space somewhere else and names two columns of row 70 that tell the
// right position from a wrong one.
struct QuadSpaceCase {
    const char* name;
    XrReferenceSpaceType spaceType;
    XrVector3f spacePosition;
    UINT coveredX;    // a column where row 70 shows the quad's bottom-left texel
    UINT uncoveredX;  // a column the quad does not reach
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const QuadSpaceCase& value, std::ostream* os) { *os << value.name; }

class QuadSpaceTest : public CompositionTest, public ::testing::WithParamInterface<QuadSpaceCase> {};

// A quad in a view space is drawn relative to that space's pose, not to the
// eye's located pose.
TEST_P(QuadSpaceTest, ViewSpaceQuadsIgnoreTheEyePose) {
    const QuadSpaceCase& spaceCase = GetParam();
    ImportCornerTexture();
    XrReferenceSpaceCreateInfo createInfo = {};
    createInfo.type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO;
    createInfo.referenceSpaceType = spaceCase.spaceType;
    createInfo.poseInReferenceSpace = {Identity, spaceCase.spacePosition};
    // Entered directly into the surface's map under the handle that the quad names as its space,
    // so the draw finds the type and pose there.
    _surface._referenceSpaces[QuadSpace] = createInfo;

    // An eye far to the side, which would see the quad out of its view.
    XrCompositionLayerProjectionView view = WorkedExampleView();
    // Seen from here the quad would lie 5 metres to the left, while the view reaches only 1 metre
    // at that distance. Were the eye pose used, the blue probe would find nothing.
    view.pose.position = {5, 0, 0};
    Draw(view, WorkedExampleQuad({2, 2}));
    ExpectPixel(spaceCase.coveredX, 70, Blue);
    ExpectPixel(spaceCase.uncoveredX, 70, Transparent);
}

// The columns of the shifted case rule out an ignored shift: unshifted, the quad covers 25..74, so
// column 15 would be empty and column 70 blue. A quarter metre is 12.5 pixels.
INSTANTIATE_TEST_SUITE_P(
    Spaces, QuadSpaceTest,
    ::testing::Values(
        // Space at the origin: the worked example's 25..74.
        QuadSpaceCase{"ViewAtOrigin", XR_REFERENCE_SPACE_TYPE_VIEW, {0, 0, 0}, 30, 80},
        // Space a quarter metre to the right: the quad moves left to 12.5..62.5.
        QuadSpaceCase{"ViewShifted", XR_REFERENCE_SPACE_TYPE_VIEW, {0.25f, 0, 0}, 15, 70}),
    [](const ::testing::TestParamInfo<QuadSpaceCase>& testCase) { return testCase.param.name; });

// The counterpart of QuadSpaceTest: the space stays at its origin and the eye moves by the same
// quarter metre, so the same picture must come about through the eye pose instead.
TEST_F(CompositionTest, AQuadInALocalSpaceUsesTheEyePose) {
    ImportCornerTexture();
    XrReferenceSpaceCreateInfo createInfo = {};
    createInfo.type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO;
    createInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    createInfo.poseInReferenceSpace = {Identity, {0, 0, 0}};
    _surface._referenceSpaces[QuadSpace] = createInfo;
    XrCompositionLayerProjectionView view = WorkedExampleView();
    view.pose.position = {0.25f, 0, 0};
    Draw(view, WorkedExampleQuad({2, 2}));
    // The eye moved right, so the quad appears to the left: 12.5..62.5.
    ExpectPixel(15, 70, Blue);
    ExpectPixel(70, 70, Transparent);
}

TEST_F(CompositionTest, TheSubImageRectangleSelectsTheTextureCoordinates) {
    const ComPtr<ID3D11Texture2D> wide = _application.CreateSharedTexture(2048, 1024, DXGI_FORMAT_R8G8B8A8_UNORM);
    _surface.ImportTextureD3D11(QuadSwapchain, wide.Get());
    XrCompositionLayerQuad quad = WorkedExampleQuad({1024, 1024});
    // The right half of a 2048 x 1024 texture: u runs from 1024 / 2048 = 0.5 to 2048 / 2048 = 1, v
    // from 0 to 1. The texture's content is never written, as only the vertices are compared.
    quad.subImage.imageRect.offset = {1024, 0};
    Draw(WorkedExampleView(), quad);

    ASSERT_EQ(standin::d3d11::GetCounters().drawIndexed, 1u);
    const std::vector<float> expected = {
        -0.5f, 0.5f,  0, 1, 0.5f, 0,  //
        -0.5f, -0.5f, 0, 1, 0.5f, 1,  //
        0.5f,  0.5f,  0, 1, 1,    0,  //
        0.5f,  -0.5f, 0, 1, 1,    1,
    };
    // Exact comparison of floats works because the values here, 0, 0.5 and 1 with their signs,
    // have exact binary forms.
    EXPECT_EQ(VertexFloats(), expected);
}

// Offsets and extents near the 32-bit limit: their sums no longer fit in 32
// bits, and wrapped around they would turn the far edges negative.
TEST_F(CompositionTest, FarEdgesBeyondThe32BitRangeStayBeyondTheNearEdges) {
    ImportCornerTexture();
    // 2^30 as offset and again as extent sums to 2^31, one more than a 32-bit signed integer
    // holds.
    constexpr std::int32_t half = std::int32_t{1} << 30;
    // With the view's extent of 100, the far edge would be 50 past the largest 32-bit value.
    constexpr std::int32_t nearLimit = std::numeric_limits<std::int32_t>::max() - 50;
    XrCompositionLayerProjectionView view = WorkedExampleView();
    view.subImage.imageRect.offset = {nearLimit, nearLimit};
    XrCompositionLayerQuad quad = WorkedExampleQuad({half, half});
    quad.subImage.imageRect.offset = {half, half};
    Draw(view, quad);

    const std::vector<float> vertices = VertexFloats();
    ASSERT_EQ(vertices.size(), 24u);
    // The index is vertex * 6 + component: vertex 2 is the top right and vertex 0 the top left,
    // with u at 4 and v at 5. Vertex 1 below is the bottom left.
    EXPECT_GT(vertices[2 * 6 + 4], vertices[0 * 6 + 4]) << "right texture coordinate beyond the left one";
    EXPECT_GT(vertices[1 * 6 + 5], vertices[0 * 6 + 5]) << "bottom texture coordinate beyond the top one";
    const standin::d3d11::BoundState bound = standin::d3d11::GetBoundState(_surface._d3d11MirrorContext.Get());
    ASSERT_EQ(bound.scissorRectCount, 1u);
    EXPECT_GT(bound.scissorRects[0].right, bound.scissorRects[0].left);
    EXPECT_GT(bound.scissorRects[0].bottom, bound.scissorRects[0].top);
}

// Follows the handle that the consumer sees: zero until the first picture, unchanged while the
// size stays, zero again once a new size has been made, then a new value with the next picture.
TEST_F(CompositionTest, TexturesAreRemadeOnlyWhenTheSizeChanges) {
    ConsumerBlock block;
    ImportCornerTexture();
    XrCompositionLayerProjectionView view = WorkedExampleView();
    view.subImage.imageRect.extent = {64, 32};
    // Called directly, ahead of a draw, to look at the state between making the textures and
    // publishing a picture in them.
    _surface.EnsureMirrorTextures(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_TRUE(_surface._mirrorTexture);
    ASSERT_TRUE(_surface._mirrorTargetView);
    // 28 is the numeric value of DXGI_FORMAT_R8G8B8A8_UNORM.
    EXPECT_TRUE(DebugOutputContains("Creating mirror textures w 64 h 32 f 28\n"));
    EXPECT_TRUE(DebugOutputContains("Texture description: 64 x 32 Format 28\n"));
    EXPECT_EQ(block.MirrorTextureHandle(), 0u) << "published with its first picture";
    Draw(view, WorkedExampleQuad({2, 2}));
    const std::uint64_t firstHandle = block.MirrorTextureHandle();
    ASSERT_NE(firstHandle, 0u);
    D3D11_TEXTURE2D_DESC desc = {};
    _surface._mirrorTexture->GetDesc(&desc);
    EXPECT_EQ(desc.BindFlags, UINT{D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET});
    EXPECT_EQ(desc.MiscFlags, UINT{D3D11_RESOURCE_MISC_SHARED});

    // Same size, other format: kept.
    ID3D11Texture2D* const firstMirrorTexture = _surface._mirrorTexture.Get();
    // The message of the first creation would otherwise still be in the output and make the check
    // below fail.
    standin::kernel::ClearDebugOutput();
    _surface.EnsureMirrorTextures(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(_surface._mirrorTexture.Get(), firstMirrorTexture);
    EXPECT_EQ(block.MirrorTextureHandle(), firstHandle);
    EXPECT_FALSE(DebugOutputContains("Creating mirror textures"));

    // New size: the old handle is withdrawn, and the new one, which a
    // consumer can open, comes with the first picture.
    _surface.EnsureMirrorTextures(128, 64, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(block.MirrorTextureHandle(), 0u);
    // A draw asks for textures of the view's extent, so the view has to follow the new size; left
    // at 64 x 32 it would ask for yet another change.
    view.subImage.imageRect.extent = {128, 64};
    Draw(view, WorkedExampleQuad({2, 2}));
    const std::uint64_t secondHandle = block.MirrorTextureHandle();
    EXPECT_NE(secondHandle, firstHandle);
    ASSERT_NE(secondHandle, 0u);
    char handleLine[64];
    std::snprintf(handleLine, sizeof handleLine, "Shared handle: 0x%016" PRIX64 "\n", secondHandle);
    EXPECT_TRUE(DebugOutputContains(handleLine)) << handleLine;
    ComPtr<ID3D11Texture2D> opened;
    // Opened on the application's device, not the surface's own, as a consumer would. The handle
    // travels as a 64-bit number and goes back to a pointer through uintptr_t.
    ASSERT_TRUE(SUCCEEDED(_application.Device()->OpenSharedResource(
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(secondHandle)), IID_PPV_ARGS(&opened))));
    opened->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 128u);
    EXPECT_EQ(desc.Height, 64u);
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
    _surface._mirrorTargetView->GetDesc(&targetDesc);
    EXPECT_EQ(targetDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(targetDesc.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2D);
}

// Direct3D 11 does not render through a typeless view format, so the view must name a typed member
// of the texture's family, here UNORM.
TEST_F(CompositionTest, ATypelessFormatGetsATypedTargetView) {
    _surface.EnsureMirrorTextures(32, 16, DXGI_FORMAT_B8G8R8A8_TYPELESS);
    ASSERT_TRUE(_surface._mirrorTargetView) << standin::d3d11::LastRejection();
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
    _surface._mirrorTargetView->GetDesc(&targetDesc);
    EXPECT_EQ(targetDesc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u);
}

struct CompositionFailure {
    const char* name;
    CallSite site;
    const char* callText;
    // The mirror texture stays when only the vertex data failed.
    bool texturesRemain;
    const char* recovery;
};

void PrintTo(const CompositionFailure& value, std::ostream* os) { *os << value.name; }

class CompositionFailureTest : public CompositionTest, public ::testing::WithParamInterface<CompositionFailure> {
protected:
    // Counts occurrences of the text, so two on the same line count as two.
    std::size_t OutputLinesContaining(const std::string& text) {
        std::size_t count = 0;
        const std::string output = standin::kernel::DebugOutput();
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
        return count;
    }
};

// A missing object skips the quad; nothing uses a null object, the consumer
// is never handed a dead texture, and the failed step is neither tried nor
// logged again at the next frame, only after a pause.
TEST_P(CompositionFailureTest, SkipsTheQuadAndTriesAgainOnlyAfterAPause) {
    const CompositionFailure& failure = GetParam();
    ConsumerBlock block;
    ImportCornerTexture();
    // Reset and armed only after the import, so that the counters leave out the setup and the
    // refusal meets the composition's own call.
    standin::d3d11::ResetCounters();
    standin::d3d11::FailNext(failure.site, E_OUTOFMEMORY);
    Draw(WorkedExampleView(), WorkedExampleQuad({2, 2}));

    EXPECT_TRUE(DebugOutputContains(CheckDxLine(failure.callText))) << standin::kernel::DebugOutput();
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(!!_surface._mirrorTexture, failure.texturesRemain);
    EXPECT_EQ(block.MirrorTextureHandle(), 0u) << "no picture, no handle";

    // Taken between the failed frame and the next: equal counts afterwards prove that the second
    // frame did not even try the step.
    const UINT64 resourcesBefore = standin::d3d11::GetCounters().resourcesCreated;
    const UINT64 mapsBefore = standin::d3d11::GetCounters().mapWriteDiscard;
    Draw(WorkedExampleView(), WorkedExampleQuad({2, 2}));
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 0u);
    EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated, resourcesBefore) << "nothing made again";
    EXPECT_EQ(standin::d3d11::GetCounters().mapWriteDiscard, mapsBefore) << "nothing mapped again";
    EXPECT_EQ(OutputLinesContaining(failure.callText), 1u);

    // The pause runs on the real clock, so the test has to sleep it out; the extra 50 milliseconds
    // put the next frame past the moment when a retry is due.
    std::this_thread::sleep_for(layer_Kestrovix::RetrySchedule::kFirstPause + std::chrono::milliseconds(50));
    Draw(WorkedExampleView(), WorkedExampleQuad({2, 2}));
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 1u);
    ExpectPixel(30, 30, Red);
    EXPECT_NE(block.MirrorTextureHandle(), 0u);
    // One failed attempt, although two frames went without a picture: the frame within the pause
    // does not count as an attempt.
    EXPECT_EQ(OutputLinesContaining(std::string(failure.recovery) + " succeeded after 1 failed attempts"), 1u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// The call texts are compared character for character, spaces included, so editing one of these
// calls in the mirror's source means editing it here. The first three break the making of the
// textures at different stages and share one retry; the last breaks only the vertex upload.
INSTANTIATE_TEST_SUITE_P(
    Steps, CompositionFailureTest,
    ::testing::Values(
        CompositionFailure{"MirrorTexture", CallSite::CreateTexture2D,
                           "_d3d11MirrorDevice->CreateTexture2D(&desc, NULL, _mirrorTexture.ReleaseAndGetAddressOf())",
                           false, "Creating the mirror textures"},
        CompositionFailure{"MirrorTextureHandle", CallSite::QueryDxgiResource,
                           "_mirrorTexture->QueryInterface(IID_PPV_ARGS(&pOtherResource))", false,
                           "Creating the mirror textures"},
        CompositionFailure{"RenderTargetView", CallSite::CreateRenderTargetView,
                           "_d3d11MirrorDevice->CreateRenderTargetView(_mirrorTexture.Get(), &targetDesc, &rtv)", false,
                           "Creating the mirror textures"},
        CompositionFailure{"VertexMap", CallSite::Map,
                           "_d3d11MirrorContext->Map( _quadVertexBuffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, "
                           "&_mappedQuadVertexBuffer)",
                           true, "Mapping the quad vertex buffer"}),
    [](const ::testing::TestParamInfo<CompositionFailure>& testCase) { return testCase.param.name; });

// Wine's Direct3D 11 cannot share: every attempt fails the same way, and the
// log says so once, however long the application runs.
TEST_F(CompositionTest, ATextureWithoutAHandleIsReportedOnceAndTriedAgainOnlyAfterPauses) {
    ConsumerBlock block;
    ImportCornerTexture();
    // Armed for 1000 calls, far more than thirty frames could make, so no attempt can succeed by
    // running out of failures.
    standin::d3d11::FailNext(CallSite::GetSharedHandle, E_NOTIMPL, 1000);
    standin::d3d11::ResetCounters();
    for (int frame = 0; frame < 30; ++frame) {
        Draw(WorkedExampleView(), WorkedExampleQuad({2, 2}));
    }
    EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated, 1u) << "one attempt in thirty frames";
    EXPECT_EQ(block.MirrorTextureHandle(), 0u);
    const std::string output = standin::kernel::DebugOutput();
    // 0x80004001 is E_NOTIMPL, the result armed above.
    const std::string report = "GetSharedHandle gave the mirror texture no handle (0x80004001)";
    ASSERT_NE(output.find(report), std::string::npos) << output;
    EXPECT_EQ(output.find(report, output.find(report) + 1), std::string::npos) << output;
    // First and last position being equal means that the message does not occur twice.
    EXPECT_EQ(output.find("Creating mirror textures"), output.rfind("Creating mirror textures"));
}

// Two ways to lack a texture: no entry for the swapchain at all, then an entry whose members are
// empty. Neither may draw, nor make mirror textures for a picture that will not come.
TEST_F(CompositionTest, AQuadWithoutAnOpenedTextureIsNotDrawn) {
    Draw(WorkedExampleView(), WorkedExampleQuad({2, 2}));
    _surface._sharedTextures.emplace(QuadSwapchain, layer_Kestrovix::SharedTextureData{});
    Draw(WorkedExampleView(), WorkedExampleQuad({2, 2}));
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 0u);
    EXPECT_FALSE(_surface._mirrorTexture);
}

// An opaque eye of the picture's size, in the formats swapchains come in:
// every texel comes back byte for byte, whatever the sRGB views on either
// side would make of it, with alpha at its full value.
struct TexelFormat {
    const char* name;
    DXGI_FORMAT swapchainFormat;
    UINT bytesPerTexel;
    // The bytes of texel i, alpha at any value.
    std::vector<std::uint8_t> (*texel)(UINT i);
    // The texel's bytes with alpha at its full value.
    std::vector<std::uint8_t> (*opaque)(std::vector<std::uint8_t> bytes);
};

void PrintTo(const TexelFormat& format, std::ostream* os) { *os << format.name; }

// The casts keep the low byte: i = 300 gives 44, 211, 52, 132. As 7 and 3 are odd, their channels
// also pass through all 256 values, given at least 256 texels in a row.
std::vector<std::uint8_t> EveryByteValue(UINT i) {
    return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7),
            static_cast<std::uint8_t>(i * 3)};
}

// Alpha is the fourth byte in both the RGBA and the BGRA order, so one function serves both.
std::vector<std::uint8_t> LastByteFull(std::vector<std::uint8_t> bytes) {
    bytes.back() = 0xFF;
    return bytes;
}

// Finite half-precision values of every exponent, alpha among them.
std::vector<std::uint8_t> HalfFloats(UINT i) {
    std::vector<std::uint8_t> bytes;
    for (UINT channel = 0; channel < 4; ++channel) {
        // The remainder stays below 0x7800, which keeps the exponent field at 29 or less, clear of
        // 31, the mark of infinities and NaNs. Odd texels get the sign bit: i = 1, channel 0 gives
        // 131 | 0x8000 = 0x8083, stored low byte first as 83 80.
        const auto half = static_cast<std::uint16_t>(((i * 131 + channel * 977) % 0x7800) | ((i & 1) << 15));
        bytes.push_back(static_cast<std::uint8_t>(half & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(half >> 8));
    }
    return bytes;
}

std::vector<std::uint8_t> HalfAlphaOne(std::vector<std::uint8_t> bytes) {
    bytes[6] = 0x00;  // 1.0 is 0x3C00
    bytes[7] = 0x3C;
    return bytes;
}

std::vector<std::uint8_t> Ten10Ten2(UINT i) {
    // Masked to the 30 colour bits, leaving the top two of the last byte free for alpha, which
    // cycles through 0 to 3. For i = 5 the word is 0x500F and alpha 1, so the bytes are 0F 50 00
    // 40.
    const std::uint32_t word = (i * 4099u) & 0x3FFFFFFFu;
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>((word >> 24) | ((i & 3u) << 6))};
}

std::vector<std::uint8_t> TwoBitAlphaFull(std::vector<std::uint8_t> bytes) {
    // Sets only the two alpha bits; the six below them belong to blue and must come through
    // unchanged.
    bytes.back() |= 0xC0;
    return bytes;
}

// The sRGB and typeless rows expect the same bytes as the plain one: a conversion on reading that
// is not undone exactly on writing would show up as a difference.
const TexelFormat kTexelFormats[] = {
    {"Rgba8", DXGI_FORMAT_R8G8B8A8_UNORM, 4, EveryByteValue, LastByteFull},
    {"Rgba8Srgb", DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, EveryByteValue, LastByteFull},
    {"Bgra8Srgb", DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, EveryByteValue, LastByteFull},
    {"Rgba8Typeless", DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, EveryByteValue, LastByteFull},
    {"Rgb10A2", DXGI_FORMAT_R10G10B10A2_UNORM, 4, Ten10Ten2, TwoBitAlphaFull},
    {"Rgba16Float", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, HalfFloats, HalfAlphaOne},
};

class TexelForTexelTest : public MirrorTest, public ::testing::WithParamInterface<TexelFormat> {};

TEST_P(TexelForTexelTest, AnOpaqueEyeComesBackByteForByteWithFullAlpha) {
    const TexelFormat& format = GetParam();
    // Rows of more than one span of the stand-in's raster, the last one short.
    constexpr UINT kWidth = 150;
    // 150 x 8 makes 1200 texels, enough for the byte patterns above to pass through all their
    // values.
    constexpr UINT kHeight = 8;
    std::vector<std::uint8_t> texels;
    std::vector<std::uint8_t> expected;
    for (UINT i = 0; i < kWidth * kHeight; ++i) {
        const std::vector<std::uint8_t> texel = format.texel(i);
        texels.insert(texels.end(), texel.begin(), texel.end());
        const std::vector<std::uint8_t> opaque = format.opaque(texel);
        expected.insert(expected.end(), opaque.begin(), opaque.end());
    }
    MirrorSurface surface;
    ApplicationDevice application;
    // The eye's copy is made in the format CopyTextureFormat picks, while the mirror texture below
    // is asked for in the swapchain's own format.
    const ComPtr<ID3D11Texture2D> eye = application.CreateSharedTexture(
        kWidth, kHeight, layer_Kestrovix::CopyTextureFormat(format.swapchainFormat));
    ASSERT_TRUE(standin::d3d11::WritePixels(eye.Get(), texels.data(), kWidth * format.bytesPerTexel));
    ASSERT_TRUE(surface.ImportTextureD3D11(QuadSwapchain, eye.Get()));
    surface.EnsureMirrorTextures(kWidth, kHeight, format.swapchainFormat);
    const XrRect2Di whole = {{0, 0}, {static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)}};
    surface.BeginComposition();
    // Source and target are the same full rectangle, so each texel maps onto exactly one pixel;
    // any scaling would blend neighbours and spoil the comparison.
    surface.ComposeEyeImage(XrSwapchainSubImage{QuadSwapchain, whole, 0}, whole, layer_Kestrovix::LayerBlend::Opaque);
    ASSERT_TRUE(surface.PublishComposition(1, {}));

    const standin::d3d11::TexturePixels picture = standin::d3d11::ReadPixels(surface._mirrorTexture.Get());
    ASSERT_EQ(picture.bytes.size(), expected.size());
    // Counted and reported once, since a wrong conversion could otherwise print thousands of
    // failures: the picture has 4800 bytes, or 9600 in half floats.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) differing += picture.bytes[i] != std::byte{expected[i]};
    EXPECT_EQ(differing, 0u) << "bytes that differ";
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 1u) << "one draw, no copy";
    EXPECT_EQ(standin::d3d11::GetCounters().copySubresourceRegion, 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

INSTANTIATE_TEST_SUITE_P(Formats, TexelForTexelTest, ::testing::ValuesIn(kTexelFormats),
                         [](const ::testing::TestParamInfo<TexelFormat>& format) { return format.param.name; });

}  // namespace
}  // namespace kestrovix_test
