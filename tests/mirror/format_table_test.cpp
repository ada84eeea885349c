// Which swapchain formats the mirror shows, and how a swapchain of each one
// looks in it: a quad of the format, one colour all over, drawn into an
// 8-bit linear composition.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "mirror/format_table.h"
#include "mirror_fixture.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::CopyTextureFormat;
using layer_Kestrovix::IsMirroredFormat;
using layer_Kestrovix::MirrorSurface;

const XrSwapchain QuadSwapchain = reinterpret_cast<XrSwapchain>(0x71);
constexpr UINT kQuadTexels = 2;

struct Rgba8 {
    std::uint8_t r, g, b, a;
};

// One texel of the format, in its own encoding.
struct Texel {
    std::vector<std::uint8_t> bytes;
};

Texel Bytes(std::initializer_list<std::uint8_t> bytes) { return {bytes}; }

template <typename Word>
Texel Words(std::initializer_list<Word> words) {
    // Sized first: GCC 12 at -O3 takes a growing insert for an overflow.
    Texel texel;
    texel.bytes.resize(words.size() * sizeof(Word));
    std::size_t offset = 0;
    for (const Word word : words) {
        std::memcpy(texel.bytes.data() + offset, &word, sizeof(Word));
        offset += sizeof(Word);
    }
    return texel;
}

struct FormatCase {
    const char* name;
    DXGI_FORMAT format;
    bool mirrored;
    Texel texel;  // empty for formats that are not mirrored
    Rgba8 looks;  // in the 8-bit linear composition
    // Of a format that is not mirrored, what the layer logs about it; null
    // when the layer leaves it out without asking the device.
    const char* fault = nullptr;
};

void PrintTo(const FormatCase& row, std::ostream* stream) { *stream << row.name; }

// 188 is the sRGB code of half intensity, 128 its linear code. 8-bit
// swapchains read as sRGB whether or not their format says so; deeper ones,
// and formats without an sRGB variant, read as linear.
const FormatCase kFormatCases[] = {
    {"R8G8B8A8_UNORM_SRGB", DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true, Bytes({188, 0, 255, 255}), {128, 0, 255, 255}},
    {"R8G8B8A8_UNORM", DXGI_FORMAT_R8G8B8A8_UNORM, true, Bytes({188, 0, 255, 255}), {128, 0, 255, 255}},
    {"B8G8R8A8_UNORM_SRGB", DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, true, Bytes({255, 0, 188, 255}), {128, 0, 255, 255}},
    {"B8G8R8A8_UNORM", DXGI_FORMAT_B8G8R8A8_UNORM, true, Bytes({255, 0, 188, 255}), {128, 0, 255, 255}},
    // The fourth byte is no alpha: the quad is opaque.
    {"B8G8R8X8_UNORM_SRGB", DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, true, Bytes({255, 0, 188, 0}), {128, 0, 255, 255}},
    {"B8G8R8X8_UNORM", DXGI_FORMAT_B8G8R8X8_UNORM, true, Bytes({255, 0, 188, 0}), {128, 0, 255, 255}},
    {"R10G10B10A2_UNORM", DXGI_FORMAT_R10G10B10A2_UNORM, true,
     Words<std::uint32_t>({512u | (0u << 10) | (1023u << 20) | (3u << 30)}), {128, 0, 255, 255}},
    // Outside the format table: mirrored in its own format, as linear values.
    {"R16G16B16A16_FLOAT", DXGI_FORMAT_R16G16B16A16_FLOAT, true,
     Words<std::uint16_t>({0x3800, 0x0000, 0x3C00, 0x3C00}), {128, 0, 255, 255}},
    {"B5G6R5_UNORM", DXGI_FORMAT_B5G6R5_UNORM, true, Words<std::uint16_t>({31u | (0u << 5) | (16u << 11)}),
     {132, 0, 255, 255}},
    // More than 10 bits per channel, and block-compressed: left out at once.
    {"R16G16B16A16_UNORM", DXGI_FORMAT_R16G16B16A16_UNORM, false, {}, {}},
    {"BC1_UNORM", DXGI_FORMAT_BC1_UNORM, false, {}, {}},
    {"BC1_UNORM_SRGB", DXGI_FORMAT_BC1_UNORM_SRGB, false, {}, {}},
    // What a Direct3D 11 device may leave out, the stand-in's does.
    {"B5G5R5A1_UNORM", DXGI_FORMAT_B5G5R5A1_UNORM, false, {}, {}, "the mirror device cannot render to it"},
    {"B4G4R4A4_UNORM", DXGI_FORMAT_B4G4R4A4_UNORM, false, {}, {}, "the mirror device cannot render to it"},
    {"R10G10B10_XR_BIAS_A2_UNORM", DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, false, {}, {},
     "the mirror device cannot sample it"},
};

class FormatTableTest : public MirrorTest, public ::testing::WithParamInterface<FormatCase> {
protected:

    // The application's copy texture, made and filled as the layer would
    // have it, opened by the mirror, and drawn as a quad over the whole
    // 100 x 100 composition; its colour in the middle.
    Rgba8 DrawnColour(const FormatCase& row) {
        const ComPtr<ID3D11Texture2D> copy =
            _application.CreateSharedTexture(kQuadTexels, kQuadTexels, CopyTextureFormat(row.format));
        std::vector<std::uint8_t> texels;
        for (UINT i = 0; i < kQuadTexels * kQuadTexels; ++i) {
            texels.insert(texels.end(), row.texel.bytes.begin(), row.texel.bytes.end());
        }
        EXPECT_TRUE(standin::d3d11::WritePixels(copy.Get(), texels.data(),
                                                static_cast<UINT>(kQuadTexels * row.texel.bytes.size())));
        EXPECT_TRUE(_surface.ImportTextureD3D11(QuadSwapchain, copy.Get()));

        XrCompositionLayerProjectionView view = {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
        view.pose = {{0, 0, 0, 1}, {0, 0, 0}};
        view.fov = {-0.78539816f, 0.78539816f, 0.78539816f, -0.78539816f};
        view.subImage.imageRect = {{0, 0}, {100, 100}};
        XrCompositionLayerQuad quad = {XR_TYPE_COMPOSITION_LAYER_QUAD};
        quad.subImage.swapchain = QuadSwapchain;
        quad.subImage.imageRect = {{0, 0}, {static_cast<int32_t>(kQuadTexels), static_cast<int32_t>(kQuadTexels)}};
        quad.pose = {{0, 0, 0, 1}, {0, 0, -1}};
        quad.size = {1, 1};
        _surface.DrawQuadLayer(view, quad, DXGI_FORMAT_R8G8B8A8_UNORM);

        const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(_surface._mirrorTexture.Get());
        Rgba8 colour = {};
        if (pixels.width == 100 && pixels.height == 100) {
            std::memcpy(&colour, pixels.bytes.data() + (std::size_t{50} * pixels.width + 50) * 4, 4);
        }
        return colour;
    }

    MirrorSurface _surface;
    ApplicationDevice _application;
};

std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; }

TEST_P(FormatTableTest, IsMirroredOrNotAndLooksAsItsValuesSay) {
    const FormatCase& row = GetParam();
    // What the layer decides when the application enumerates the images:
    // the table first, then what the device can do, which it logs.
    const char* fault = IsMirroredFormat(row.format) ? _surface.FormatFault(row.format) : nullptr;
    EXPECT_STREQ(fault, row.fault);
    ASSERT_EQ(IsMirroredFormat(row.format) && fault == nullptr, row.mirrored);
    if (!row.mirrored) return;

    const Rgba8 colour = DrawnColour(row);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    // Filtering and conversions may round a step either way.
    const auto near = [](std::uint8_t actual, std::uint8_t expected) { return std::abs(actual - expected) <= 1; };
    EXPECT_TRUE(near(colour.r, row.looks.r) && near(colour.g, row.looks.g) && near(colour.b, row.looks.b) &&
                near(colour.a, row.looks.a))
        << "looks " << int{colour.r} << "," << int{colour.g} << "," << int{colour.b} << "," << int{colour.a}
        << " instead of " << int{row.looks.r} << "," << int{row.looks.g} << "," << int{row.looks.b} << ","
        << int{row.looks.a};
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTableTest, ::testing::ValuesIn(kFormatCases), CaseName);

}  // namespace
}  // namespace kestrovix_test
