#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "diagnostics/log.h"
#include "mirror/quad_shader.h"
#include "mirror_fixture.h"
#include "standin/dxgi_control.h"
#include "support/rgba8.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::MirrorSurface;
using standin::d3d11::CallSite;

using MirrorSurfaceTest = MirrorTest;

// An undisturbed construction, the baseline for the failure tests below: usable, block mapped, and
// no consumer assumed before one has been looked for.
TEST_F(MirrorSurfaceTest, ConstructionCreatesTheDeviceAndMapsTheBlock) {
    MirrorSurface surface;
    EXPECT_TRUE(surface.IsUsable());
    EXPECT_NE(surface._sharedBlock, nullptr);
    EXPECT_FALSE(surface._consumerAlive);
    const std::string output = standin::kernel::DebugOutput();
    const std::size_t created = output.find("init: D3D11CreateDevice created\n");
    const std::size_t mapping = output.find("Mapping file HalcyonbridgeMirrorSurface.\n");
    // Both positions have to be real before they are compared. A missing mapping line would give
    // npos, the largest size_t, and the order check would then pass for the wrong reason.
    ASSERT_NE(created, std::string::npos);
    ASSERT_NE(mapping, std::string::npos);
    EXPECT_LT(created, mapping);
    EXPECT_EQ(output.find("CHECK_DX failed"), std::string::npos);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// An adapter DXGI does not list (an application's device on an adapter the
// layer cannot see) leaves the device on the default adapter, said once.
TEST_F(MirrorSurfaceTest, TheDeviceIsMadeOnTheAdapterAskedForOrElseOnTheDefaultOne) {
    // The LUID is logged high part first, each half as eight hex digits, so LUID{0x1234, 7}, whose
    // low part comes first in the initialiser, reads 00000007:00001234.
    const std::string notListed = "init: DXGI lists no adapter 00000007:00001234, the application's; the mirror "
                                  "device is made on the default adapter\n";
    const struct {
        const char* name;
        std::optional<LUID> asked;
        LUID madeOn;
        bool saysNotListed;
    } cases[] = {
        {"none asked for", std::nullopt, standin::kDefaultAdapterLuid, false},
        {"the second adapter", standin::kSecondAdapterLuid, standin::kSecondAdapterLuid, false},
        {"an adapter DXGI does not list", LUID{0x1234, 7}, standin::kDefaultAdapterLuid, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The search below must see the log of this row's construction alone; a line left by an
        // earlier row would count for this one.
        standin::kernel::ClearDebugOutput();
        const MirrorSurface surface(MirrorSurface::FailureLogging::On, c.asked);
        EXPECT_TRUE(surface.IsUsable());
        EXPECT_TRUE(standin::IsSameLuid(surface.AdapterLuid(), c.madeOn));
        const std::string output = standin::kernel::DebugOutput();
        // Compared as two booleans, so the rows that expect no message fail if one appears, just
        // as the last row fails if it is absent.
        EXPECT_EQ(output.find(notListed) != std::string::npos, c.saysNotListed) << output;
    }
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_F(MirrorSurfaceTest, ThePipelineStaysBoundOnTheMirrorContext) {
    MirrorSurface surface;
    const standin::d3d11::BoundState bound = standin::d3d11::GetBoundState(surface._d3d11MirrorContext.Get());
    EXPECT_EQ(bound.vertexShader, surface._quadVShader.Get());
    EXPECT_EQ(bound.pixelShader, surface._quadPShader.Get());
    EXPECT_EQ(bound.vsConstantBuffer, surface._quadConstantBuffer.Get());
    EXPECT_EQ(bound.psSampler, surface._quadSampleState.Get());
    EXPECT_EQ(bound.psShaderResource, nullptr);
    EXPECT_EQ(bound.vertexBuffer, surface._quadVertexBuffer.Get());
    // One vertex is a four-float position of 16 bytes followed by a two-float texture coordinate
    // of 8 bytes, 24 in all. The stride has to agree with the input layout checked below, whose
    // TEXCOORD starts at byte 16.
    EXPECT_EQ(bound.vertexStride, 24u);
    EXPECT_EQ(bound.vertexOffset, 0u);
    EXPECT_EQ(bound.indexBuffer, surface._quadIndexBuffer.Get());
    EXPECT_EQ(bound.indexFormat, DXGI_FORMAT_R16_UINT);
    EXPECT_EQ(bound.indexOffset, 0u);
    EXPECT_EQ(bound.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(bound.inputLayout, surface._quadShaderLayout.Get());
    // The comparisons above also hold when both sides are null, so these two make sure that real
    // objects were created and bound.
    EXPECT_NE(bound.vertexShader, nullptr);
    EXPECT_NE(bound.inputLayout, nullptr);

    // Both stages come from the one source, with matrices packed column-major.
    const auto vertexShader = standin::d3d11::DescribeShader(surface._quadVShader.Get());
    const auto pixelShader = standin::d3d11::DescribeShader(surface._quadPShader.Get());
    EXPECT_EQ(vertexShader.entryPoint, "vs_quad");
    EXPECT_EQ(pixelShader.entryPoint, "ps_quad");
    EXPECT_TRUE(vertexShader.columnMajorMatrices);

    const auto elements = standin::d3d11::DescribeInputLayout(surface._quadShaderLayout.Get());
    // Fatal on a mismatch, because the lines below index both elements.
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].semanticName, "POSITION");
    EXPECT_EQ(elements[0].format, DXGI_FORMAT_R32G32B32A32_FLOAT);
    EXPECT_EQ(elements[0].byteOffset, 0u);
    EXPECT_EQ(elements[1].semanticName, "TEXCOORD");
    EXPECT_EQ(elements[1].semanticIndex, 0u);
    EXPECT_EQ(elements[1].format, DXGI_FORMAT_R32G32_FLOAT);
    EXPECT_EQ(elements[1].byteOffset, 16u);
}

// Projection layers composed by a mirror surface from textures of the
// application's device, 8-bit linear, as the runtime would show them.
class LayerPictureTest : public MirrorTest {
protected:
    // Makes a texture on the application's device, fills it and has the surface open it under a
    // made-up handle. The handle is 0x100 plus the number of textures so far, so the first two are
    // 0x100 and 0x101 and no two in a test collide. The texels go in as a bare pointer with a row
    // pitch of width * 4, so the caller must pass at least width * height of them.
    XrSwapchain Import(UINT width, UINT height, const std::vector<Rgba8>& texels) {
        const XrSwapchain swapchain = reinterpret_cast<XrSwapchain>(std::uintptr_t{0x100} + _textures.size());
        _textures.push_back(_application.CreateSharedTexture(width, height, DXGI_FORMAT_R8G8B8A8_UNORM));
        EXPECT_TRUE(standin::d3d11::WritePixels(_textures.back().Get(), texels.data(), width * 4));
        EXPECT_TRUE(_surface.ImportTextureD3D11(swapchain, _textures.back().Get()));
        return swapchain;
    }

    // The first layer composed sizes the picture; each is stretched over all of it.
    void Compose(XrSwapchain swapchain, XrRect2Di rect, XrCompositionLayerFlags flags) {
        // Created on first use, so the rect of the first layer fixes the size of the picture for
        // the rest of the test. Later layers find the texture in place and leave its size alone.
        if (!_surface._mirrorTexture) {
            _surface.EnsureMirrorTextures(static_cast<std::uint32_t>(rect.extent.width),
                                          static_cast<std::uint32_t>(rect.extent.height), DXGI_FORMAT_R8G8B8A8_UNORM);
        }
        // The target size is read back from the texture instead of taken from rect: a 2 x 2 layer
        // composed after an 8 x 8 one must cover all 8 x 8 pixels, not just its own extent.
        D3D11_TEXTURE2D_DESC picture = {};
        _surface._mirrorTexture->GetDesc(&picture);
        const XrRect2Di whole = {{0, 0}, {static_cast<int32_t>(picture.Width), static_cast<int32_t>(picture.Height)}};
        _surface.ComposeEyeImage(XrSwapchainSubImage{swapchain, rect, 0}, whole, layer_Kestrovix::BlendOf(flags));
    }

    // Reads the mirror texture, which receives a picture when it is published, so
    // PublishComposition has to come first. Rows are taken as tightly packed: in an 8-pixel-wide
    // picture, (3, 3) is pixel 27 and starts at byte 108. A position outside the picture gives all
    // zeros, alpha included, and no read past the buffer.
    Rgba8 PictureAt(UINT x, UINT y) {
        const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(_surface._mirrorTexture.Get());
        Rgba8 texel = {};
        if (x < pixels.width && y < pixels.height) {
            std::memcpy(&texel, pixels.bytes.data() + (std::size_t{y} * pixels.width + x) * 4, 4);
        }
        return texel;
    }

    // Constructed with the test object, before SetUp clears the debugger output, so its
    // construction log is gone by the time a test body runs. Being declared first, it is also
    // destroyed last, after the application's textures and device.
    MirrorSurface _surface;
    ApplicationDevice _application;
    // Holds the application's reference to each imported texture until the test ends; its size
    // also numbers the next swapchain handle in Import.
    std::vector<ComPtr<ID3D11Texture2D>> _textures;
};

// Red, green, blue and white texels magnified four times over an 8 x 8
// picture: clamped at the edges, weighed linearly between texel centres.
TEST_F(LayerPictureTest, AMagnifiedTextureIsFilteredBetweenTexelsAndClampedAtItsEdges) {
    // The black layer is there for its size. Composed first, it makes the picture 8 x 8; without
    // it the 2 x 2 texture would set the size itself and nothing would be magnified.
    const Rgba8 black{0, 0, 0, 255};
    const XrSwapchain below = Import(8, 8, std::vector<Rgba8>(64, black));
    const XrSwapchain corners = Import(2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}});
    _surface.BeginComposition();
    Compose(below, {{0, 0}, {8, 8}}, 0);
    Compose(corners, {{0, 0}, {2, 2}}, 0);
    ASSERT_TRUE(_surface.PublishComposition(1, {}));

    // Pixel centres at (x + 0.5) / 8 fall at texel coordinate (x + 0.5) / 4 - 0.5.
    EXPECT_TRUE(IsNear(PictureAt(0, 0), {255, 0, 0, 255}));
    // Pixel 1 falls at 1.5 / 4 - 0.5 = -0.125, left of the first texel centre, and clamps to pure
    // red. Pixel 2 falls at 0.125 and gets 7/8 red and 1/8 green, 223 and 32; pixel 3 falls at
    // 0.375 and gets 5/8 and 3/8, 159 and 96.
    EXPECT_TRUE(IsNear(PictureAt(1, 0), {255, 0, 0, 255}));
    EXPECT_TRUE(IsNear(PictureAt(2, 0), {223, 32, 0, 255}));
    EXPECT_TRUE(IsNear(PictureAt(3, 0), {159, 96, 0, 255}));
    EXPECT_TRUE(IsNear(PictureAt(7, 7), {255, 255, 255, 255}));
    EXPECT_TRUE(IsNear(PictureAt(0, 3), {159, 0, 96, 255}));
    // Here both axes are at 0.375, so red weighs 0.391, green and blue 0.234 each and white 0.141.
    // White adds to every channel: red is 255 * 0.531 = 135, green and blue are 255 * 0.375 = 96.
    EXPECT_TRUE(IsNear(PictureAt(3, 3), {135, 96, 96, 255}));
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// One or two projection layers, each its own texture of one texel colour:
// the picture is what OpenXR's blending makes of them. A layer is C·A + (1 -
// A)·below with C premultiplied, A taken as 1 without the source-alpha flag
// and C multiplied by A first when the layer says it is not premultiplied.
struct LayerStack {
    const char* name;
    // Bottom layer first: the test composes them in this order, and each one blends over what the
    // earlier ones left.
    std::vector<std::pair<Rgba8, XrCompositionLayerFlags>> layers;
    Rgba8 picture;
};

// GoogleTest finds this by name lookup and prints the row's name in its messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const LayerStack& value, std::ostream* os) { *os << value.name; }

class LayerStackTest : public LayerPictureTest, public testing::WithParamInterface<LayerStack> {};

TEST_P(LayerStackTest, ShowsWhatOpenXrBlendingMakesOfTheLayers) {
    std::vector<XrSwapchain> swapchains;
    // All textures are imported before the composition begins. Each is 4 x 4 in a single colour,
    // so filtering cannot alter it and whatever differs in the picture comes from blending.
    for (const auto& layer : GetParam().layers) swapchains.push_back(Import(4, 4, std::vector<Rgba8>(16, layer.first)));
    _surface.BeginComposition();
    for (std::size_t i = 0; i < swapchains.size(); ++i) {
        Compose(swapchains[i], {{0, 0}, {4, 4}}, GetParam().layers[i].second);
    }
    ASSERT_TRUE(_surface.PublishComposition(1, {}));
    // Three of these pixels are corners and one lies inside, so a layer that fails to reach an
    // edge of the picture shows up as well as a wrong blend.
    for (const auto& [x, y] : {std::pair{0u, 0u}, {3u, 0u}, {1u, 2u}, {3u, 3u}}) {
        EXPECT_TRUE(IsNear(PictureAt(x, y), GetParam().picture)) << "at (" << x << ", " << y << ")";
    }
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

constexpr XrCompositionLayerFlags kSourceAlpha = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
constexpr XrCompositionLayerFlags kUnpremultiplied = XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT;
constexpr Rgba8 kOpaqueBlue{0, 0, 255, 255};

// Worked for the last stack: alpha 128 is 0.502, so the upper layer lets 0.498 of the lower one
// through. Blue is 128 * 0.498 = 64, alpha is 128 + 64 = 192, and red stays 128 because it is
// already premultiplied. An unpremultiplied 200 at the same alpha becomes 100 first. Over nothing,
// the layer below counts as transparent black, which is why those pictures keep alpha 128. The
// names double as test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Stacks, LayerStackTest,
    testing::Values(
        LayerStack{"AnOpaqueEyeWithAlphaZeroInItsTexture", {{{200, 100, 50, 0}, 0}}, {200, 100, 50, 255}},
        LayerStack{"APremultipliedEyeOverNothing", {{{100, 50, 0, 128}, kSourceAlpha}}, {100, 50, 0, 128}},
        LayerStack{"AnUnpremultipliedEyeOverNothing",
                   {{{200, 100, 0, 128}, kSourceAlpha | kUnpremultiplied}},
                   {100, 50, 0, 128}},
        LayerStack{"AnOpaqueLayerHidesTheEyeWhateverItsAlpha", {{kOpaqueBlue, 0}, {{255, 0, 0, 128}, 0}}, {255, 0, 0, 255}},
        LayerStack{"TheUnpremultipliedFlagAloneLeavesALayerOpaque",
                   {{kOpaqueBlue, 0}, {{255, 0, 0, 128}, kUnpremultiplied}},
                   {255, 0, 0, 255}},
        LayerStack{"APremultipliedLayerOverTheEye",
                   {{kOpaqueBlue, 0}, {{128, 0, 0, 128}, kSourceAlpha}},
                   {128, 0, 127, 255}},
        LayerStack{"AnUnpremultipliedLayerOverTheEye",
                   {{kOpaqueBlue, 0}, {{255, 0, 0, 128}, kSourceAlpha | kUnpremultiplied}},
                   {128, 0, 127, 255}},
        LayerStack{"APremultipliedLayerOverAPremultipliedEye",
                   {{{0, 0, 128, 128}, kSourceAlpha}, {{128, 0, 0, 128}, kSourceAlpha}},
                   {128, 0, 64, 192}}),
    [](const testing::TestParamInfo<LayerStack>& stack) { return std::string(stack.param.name); });

// The picture reaches the mirror texture only when a layer was drawn and
// none was missing; the handle comes with the first picture.
TEST_F(LayerPictureTest, OnlyAComposedPictureIsPublished) {
    // A second view of the same named block, as a consumer would hold it. A handle of 0 in it
    // means that no texture has been offered yet.
    ConsumerBlock block;
    const XrSwapchain eye = Import(4, 4, std::vector<Rgba8>(16, kOpaqueBlue));
    _surface.BeginComposition();
    Compose(eye, {{0, 0}, {4, 4}}, 0);
    EXPECT_EQ(block.MirrorTextureHandle(), 0u) << "no picture yet";
    // One missing layer spoils the frame even though another was drawn: publishing is refused and
    // the consumer still sees no handle.
    _surface.MarkLayerMissing();
    EXPECT_FALSE(_surface.PublishComposition(1, {}));
    EXPECT_EQ(block.MirrorTextureHandle(), 0u);

    // Beginning again drops the missing mark of the refused frame, so the same layer composed once
    // more can be published.
    _surface.BeginComposition();
    Compose(eye, {{0, 0}, {4, 4}}, 0);
    EXPECT_TRUE(_surface.PublishComposition(1, {}));
    EXPECT_NE(block.MirrorTextureHandle(), 0u);
    EXPECT_EQ(PictureAt(1, 1), kOpaqueBlue);

    // The drawn layer of the previous frame does not count for this one. The refused publish
    // leaves the mirror texture alone, so the consumer keeps seeing the last complete picture.
    _surface.BeginComposition();
    EXPECT_FALSE(_surface.PublishComposition(1, {})) << "no layer drawn";
    EXPECT_EQ(PictureAt(1, 1), kOpaqueBlue);
}

// A failed creation at one call site: logged with that site's text, the
// member it should fill stays null, and construction goes on to the block.
struct PipelineFailure {
    const char* name;
    CallSite site;
    // How many calls of this kind the injected failure must reach to hit the wanted object. The
    // vertex, index and constant buffers all go through CreateBuffer, in that order, so the
    // constant buffer takes 3. Reordering creations in the constructor changes these numbers.
    UINT failingCalls;  // sites of one kind fail in creation order
    // The failing call as it appears in the log, searched for character by character, spaces
    // included. Rewording or renaming anything in that call in the constructor means changing the
    // row here too.
    const char* callText;
    std::function<bool(const MirrorSurface&)> isMissing;
    // Looks at an object made independently of the failed one, as proof that the constructor did
    // not stop at the failure.
    std::function<bool(const MirrorSurface&)> laterObjectExists;
};

void PrintTo(const PipelineFailure& value, std::ostream* os) { *os << value.name; }

class PipelineFailureTest : public MirrorTest, public ::testing::WithParamInterface<PipelineFailure> {};

TEST_P(PipelineFailureTest, IsLoggedAndConstructionGoesOn) {
    const PipelineFailure& failure = GetParam();
    // Queued before the surface exists, because all these objects are created inside its
    // constructor. E_OUTOFMEMORY is 0x8007000E, the code expected in the log below.
    standin::d3d11::FailNext(failure.site, E_OUTOFMEMORY, failure.failingCalls);
    MirrorSurface surface;

    const std::string output = standin::kernel::DebugOutput();
    EXPECT_NE(output.find("DX Call failed with: 0x8007000e\n"), std::string::npos) << output;
    EXPECT_NE(output.find(CheckDxLine(failure.callText)), std::string::npos) << output;
    EXPECT_TRUE(failure.isMissing(surface));
    EXPECT_TRUE(failure.laterObjectExists(surface));
    // A single missing object is enough to make the surface unusable, yet the block is mapped all
    // the same. Code that holds a surface therefore has to ask IsUsable and cannot go by the
    // block.
    EXPECT_FALSE(surface.IsUsable());
    EXPECT_NE(surface._sharedBlock, nullptr);
    EXPECT_NE(output.find("Mapping file HalcyonbridgeMirrorSurface.\n"), std::string::npos);
}

// One row for each creation call whose failure is tested. The last blend state has no further one
// after it to look for, so its row checks a shader and a sampler instead.
const PipelineFailure PipelineFailures[] = {
    {"VertexShader", CallSite::CreateVertexShader, 1,
     "_d3d11MirrorDevice->CreateVertexShader(vShaderBlob->GetBufferPointer(), vShaderBlob->GetBufferSize(), "
     "nullptr, _quadVShader.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadVShader; }, [](const MirrorSurface& s) { return !!s._quadPShader; }},
    {"PixelShader", CallSite::CreatePixelShader, 1,
     "_d3d11MirrorDevice->CreatePixelShader(pShaderBlob->GetBufferPointer(), pShaderBlob->GetBufferSize(), "
     "nullptr, _quadPShader.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadPShader; },
     [](const MirrorSurface& s) { return !!s._quadShaderLayout; }},
    {"InputLayout", CallSite::CreateInputLayout, 1,
     "_d3d11MirrorDevice->CreateInputLayout(q_vert_desc, (UINT)_countof(q_vert_desc), "
     "vShaderBlob->GetBufferPointer(), vShaderBlob->GetBufferSize(), _quadShaderLayout.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadShaderLayout; },
     [](const MirrorSurface& s) { return !!s._quadVertexBuffer; }},
    {"VertexBuffer", CallSite::CreateBuffer, 1,
     "_d3d11MirrorDevice->CreateBuffer( &qVertBufferDesc, &qVertBufferData, "
     "_quadVertexBuffer.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadVertexBuffer; },
     [](const MirrorSurface& s) { return !!s._quadIndexBuffer; }},
    {"IndexBuffer", CallSite::CreateBuffer, 2,
     "_d3d11MirrorDevice->CreateBuffer( &qIndBufferDesc, &qIndBufferData, _quadIndexBuffer.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadIndexBuffer; },
     [](const MirrorSurface& s) { return !!s._quadConstantBuffer; }},
    {"ConstantBuffer", CallSite::CreateBuffer, 3,
     "_d3d11MirrorDevice->CreateBuffer( &qConstBufferDesc, nullptr, _quadConstantBuffer.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadConstantBuffer; },
     [](const MirrorSurface& s) { return !!s._quadSampleState; }},
    {"OpaquePixelShader", CallSite::CreatePixelShader, 2,
     "_d3d11MirrorDevice->CreatePixelShader(opaqueBlob->GetBufferPointer(), opaqueBlob->GetBufferSize(), "
     "nullptr, _opaquePShader.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._opaquePShader; },
     [](const MirrorSurface& s) { return !!s._quadShaderLayout; }},
    {"SamplerState", CallSite::CreateSamplerState, 1,
     "_d3d11MirrorDevice->CreateSamplerState(&samplerDesc, _quadSampleState.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadSampleState; },
     [](const MirrorSurface& s) { return !!s._texelSampleState; }},
    {"TexelSamplerState", CallSite::CreateSamplerState, 2,
     "_d3d11MirrorDevice->CreateSamplerState(&samplerDesc, _texelSampleState.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._texelSampleState; },
     [](const MirrorSurface& s) { return !!s._opaqueBlendState; }},
    {"OpaqueBlendState", CallSite::CreateBlendState, 1,
     "_d3d11MirrorDevice->CreateBlendState(&OpaqueBlendDesc, _opaqueBlendState.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._opaqueBlendState; },
     [](const MirrorSurface& s) { return !!s._premultipliedBlendState && !!s._quadSampleState; }},
    {"PremultipliedBlendState", CallSite::CreateBlendState, 2,
     "_d3d11MirrorDevice->CreateBlendState(&PremultipliedBlendDesc, _premultipliedBlendState.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._premultipliedBlendState; },
     [](const MirrorSurface& s) { return !!s._unpremultipliedBlendState; }},
    {"UnpremultipliedBlendState", CallSite::CreateBlendState, 3,
     "_d3d11MirrorDevice->CreateBlendState(&UnpremultipliedBlendDesc, "
     "_unpremultipliedBlendState.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._unpremultipliedBlendState; },
     [](const MirrorSurface& s) { return !!s._quadVShader && !!s._quadSampleState; }},
};

INSTANTIATE_TEST_SUITE_P(EveryCreationSite, PipelineFailureTest, ::testing::ValuesIn(PipelineFailures),
                         [](const ::testing::TestParamInfo<PipelineFailure>& testCase) { return testCase.param.name; });

// The injected failure hits the first compilation, that of the vertex stage. The input layout goes
// missing with the shader, because Direct3D 11 checks a layout against the vertex shader's
// bytecode.
TEST_F(MirrorSurfaceTest, FailedVertexCompileSkipsWhatNeedsTheBytecode) {
    standin::d3d11::FailNext(CallSite::Compile, E_OUTOFMEMORY);
    MirrorSurface surface;
    EXPECT_TRUE(DebugOutputContains("Error: D3DCompile failed "));
    EXPECT_FALSE(surface._quadVShader);
    EXPECT_FALSE(surface._quadShaderLayout);
    // The pixel stage and everything without bytecode is still made.
    EXPECT_TRUE(surface._quadPShader);
    EXPECT_TRUE(surface._opaqueBlendState);
    EXPECT_FALSE(surface.IsUsable());
    EXPECT_NE(surface._sharedBlock, nullptr);
    // The creation calls that need the missing bytecode are skipped, not tried and failed, so the
    // compile error is the whole report.
    EXPECT_FALSE(DebugOutputContains("CHECK_DX failed"));
}

// Whatever the compiler's text, the failure is one record of its own: it
// ends its line, and the next record starts on a new one.
TEST_F(MirrorSurfaceTest, AFailedCompileEndsItsLineWithOrWithoutTheCompilersText) {
    const std::string_view source(layer_Kestrovix::QuadShaderSource, layer_Kestrovix::QuadShaderSourceLength);
    for (const bool withText : {false, true}) {
        standin::kernel::ClearDebugOutput();
        // Two ways to fail: the injected one brings no compiler text, while an unknown entry point
        // makes the compiler itself refuse the source and explain why.
        if (!withText) standin::d3d11::FailNext(CallSite::Compile, E_OUTOFMEMORY);
        EXPECT_FALSE(MirrorSurface::CompileShader(source, withText ? "no_such_entry" : "vs_quad", "vs_5_0"));
        layer_Kestrovix::Log("next record\n");
        const std::string output = standin::kernel::DebugOutput();
        const std::size_t failure = output.find("Error: D3DCompile failed ");
        const std::size_t next = output.find("next record");
        ASSERT_NE(failure, std::string::npos);
        ASSERT_NE(next, std::string::npos);
        // The line without its newline. If the newline were missing, find would return npos and
        // substr would take the rest of the output, next record included, which the check below
        // then reports as glued.
        const std::string failureLine = output.substr(failure, output.find('\n', failure) - failure);
        EXPECT_EQ(failureLine.find("next record"), std::string::npos) << "glued: " << failureLine;
        // The opposite mistake: compiler text that already ends in a newline must not be given a
        // second one.
        EXPECT_EQ(output.find("\n\n"), std::string::npos) << "an empty line: " << output;
        EXPECT_EQ(withText, failureLine.size() > std::strlen("Error: D3DCompile failed "));
    }
}

// CompileShader is called directly, without a surface: a bad entry point gives null and a log
// line, a good one from the same source gives bytecode.
TEST_F(MirrorSurfaceTest, CompileShaderLogsTheCompilersMessageAndReturnsNull) {
    const std::string_view source(layer_Kestrovix::QuadShaderSource, layer_Kestrovix::QuadShaderSourceLength);
    EXPECT_FALSE(MirrorSurface::CompileShader(source, "no_such_entry", "vs_5_0"));
    const std::string output = standin::kernel::DebugOutput();
    const std::size_t line = output.find("Error: D3DCompile failed ");
    ASSERT_NE(line, std::string::npos);
    // The compiler's own text follows the prefix.
    EXPECT_GT(output.size(), line + std::strlen("Error: D3DCompile failed ") + 1);

    const ComPtr<ID3DBlob> pixelCode = MirrorSurface::CompileShader(source, "ps_quad", "ps_5_0");
    ASSERT_TRUE(pixelCode);
    EXPECT_GT(pixelCode->GetBufferSize(), 0u);
}

// A missing device ends construction early, without an exception: no shader is compiled, no block
// is mapped, and the log holds no trace of either step.
TEST_F(MirrorSurfaceTest, WithoutADeviceNothingIsBuiltOrMappedAndNothingCrashes) {
    standin::d3d11::FailNext(CallSite::CreateDevice, E_FAIL);
    const std::size_t viewsBefore = standin::kernel::MappedViewCount();
    MirrorSurface surface;
    EXPECT_TRUE(DebugOutputContains("init: D3D11CreateDevice failed\n"));
    EXPECT_FALSE(DebugOutputContains("Mapping file"));
    EXPECT_FALSE(DebugOutputContains("D3DCompile"));
    EXPECT_EQ(surface._sharedBlock, nullptr);
    EXPECT_EQ(standin::kernel::MappedViewCount(), viewsBefore);
    EXPECT_FALSE(surface.IsUsable());
    EXPECT_FALSE(surface._quadVShader);

    // Every operation on it is harmless; with no block the consumer is absent.
    EXPECT_FALSE(surface.CheckConsumerAlive());
    EXPECT_FALSE(surface._consumerAlive);
    surface.ImportTextureD3D11(reinterpret_cast<XrSwapchain>(1), nullptr);
    surface.EnsureMirrorTextures(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_FALSE(surface._mirrorTexture);
    XrCompositionLayerProjectionView view = {};
    view.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW;
    XrCompositionLayerQuad quad = {};
    quad.type = XR_TYPE_COMPOSITION_LAYER_QUAD;
    quad.subImage.swapchain = reinterpret_cast<XrSwapchain>(1);
    surface.DrawQuadLayer(view, quad, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 0u);
}

// The two steps of mapping the block. Unlike a failed pipeline object, which leaves an unusable
// surface behind, a failure here makes the constructor throw.
struct MappingFailure {
    const char* name;
    // Takes the Win32 error code that the failing call is to report. ERROR_NOT_ENOUGH_MEMORY is 8,
    // hence the (8) in the log lines; the exception text carries no code.
    void (*inject)(DWORD errorCode);
    const char* logLine;
    const char* errorText;
};

void PrintTo(const MappingFailure& value, std::ostream* os) { *os << value.name; }

class MappingFailureTest : public MirrorTest, public ::testing::WithParamInterface<MappingFailure> {};

TEST_P(MappingFailureTest, ThrowsAfterTheLogLineAndLeavesNothingBehind) {
    const MappingFailure& failure = GetParam();
    // Baselines, taken before the attempt so that whatever the process already holds does not
    // count against the surface.
    const std::size_t handlesBefore = standin::kernel::OpenHandleCount();
    const std::size_t viewsBefore = standin::kernel::MappedViewCount();
    failure.inject(ERROR_NOT_ENOUGH_MEMORY);
    try {
        MirrorSurface surface;
        ADD_FAILURE() << "construction did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), failure.errorText);
    }
    EXPECT_TRUE(DebugOutputContains(failure.logLine)) << standin::kernel::DebugOutput();
    // The destructor does not run for an object whose constructor threw, so cleanup has to come
    // from the members already built or from the failing step itself. The MapViewOfFile row is the
    // telling one: its file mapping is already open when the view fails.
    EXPECT_EQ(standin::kernel::OpenHandleCount(), handlesBefore);
    EXPECT_EQ(standin::kernel::MappedViewCount(), viewsBefore);
    // The device and pipeline built before the throw are released with it.
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 0u);
}

const MappingFailure MappingFailures[] = {
    {"CreateFileMapping", standin::kernel::FailNextCreateFileMapping, "Could not create file mapping object (8).\n",
     "Could not create file mapping object"},
    {"MapViewOfFile", standin::kernel::FailNextMapViewOfFile, "Could not map view of file (8).\n",
     "Could not map view of file"},
};

INSTANTIATE_TEST_SUITE_P(BothSteps, MappingFailureTest, ::testing::ValuesIn(MappingFailures),
                         [](const ::testing::TestParamInfo<MappingFailure>& testCase) { return testCase.param.name; });

// The inner scope ends the surface's life while the test can still look at the log and the counts.
TEST_F(MirrorSurfaceTest, DestructionUnmapsTheBlockAndReleasesEverything) {
    const std::size_t handlesBefore = standin::kernel::OpenHandleCount();
    const std::size_t viewsBefore = standin::kernel::MappedViewCount();
    {
        MirrorSurface surface;
        surface.EnsureMirrorTextures(32, 32, DXGI_FORMAT_R8G8B8A8_UNORM);
        ASSERT_TRUE(surface._mirrorTexture);
        // The 16-byte block and the frames block beside it.
        EXPECT_EQ(standin::kernel::MappedViewCount(), viewsBefore + 2);
    }
    EXPECT_TRUE(DebugOutputContains("Unmapping file\n"));
    EXPECT_EQ(standin::kernel::MappedViewCount(), viewsBefore);
    EXPECT_EQ(standin::kernel::OpenHandleCount(), handlesBefore);
    // Zero outright, not a difference from a baseline: this test makes no device of its own, so
    // anything still alive would have been left by the surface, its mirror textures included.
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 0u);
}

}  // namespace
}  // namespace kestrovix_test
