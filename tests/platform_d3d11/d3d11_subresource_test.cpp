// Textures of several mips, slices and samples: each subresource holds its
// own pixels, copies and views address them by index, a resolve averages the
// samples, and what Direct3D refuses between shapes is refused and counted.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d3d11_fixture.h"

namespace d3d11_test {
namespace {

// Four bytes a pixel, with red in the lowest byte of a little-endian word, so 0xFF0000FF is opaque
// red. The literal pitches below rest on that size.
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

D3D11_TEXTURE2D_DESC ShapedDesc(UINT width, UINT height, UINT mips, UINT slices, UINT samples = 1,
                                DXGI_FORMAT format = kFormat) {
    D3D11_TEXTURE2D_DESC desc = TextureDesc(width, height, format);
    desc.MipLevels = mips;
    desc.ArraySize = slices;
    desc.SampleDesc.Count = samples;
    return desc;
}

// Every pixel of subresource `index` reads 0xAA0000II: the subresource it
// belongs to.
std::vector<std::uint32_t> Tagged(UINT width, UINT height, UINT index) {
    // The 0xAA keeps even subresource 0 apart from a texture that still reads zero.
    return std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xAA000000u | index);
}

// A subresource that reads back with fewer than four bytes gives 0, the same as a transparent
// black pixel.
std::uint32_t FirstPixel(ID3D11Texture2D* texture, UINT subresource = 0) {
    const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(texture, subresource);
    std::uint32_t value = 0;
    if (pixels.bytes.size() >= 4) std::memcpy(&value, pixels.bytes.data(), 4);
    return value;
}

// Builds the two kinds of source the tests need: pixels that name their subresource, so a wrong
// index shows as a wrong value, and samples that differ, so a resolve has something to average.
class SubresourceTest : public DeviceTest {
protected:
    // A texture of `mips` and `slices` whose every subresource is tagged.
    ComPtr<ID3D11Texture2D> TaggedTexture(UINT width, UINT height, UINT mips, UINT slices) {
        // `pixels` owns the texels and `data` merely points into them, so both have to live until
        // CreateTexture2D has returned.
        std::vector<std::vector<std::uint32_t>> pixels;
        std::vector<D3D11_SUBRESOURCE_DATA> data;
        // Slices outside and mips inside push the buffers in subresource order, mip + slice *
        // mips, the order in which CreateTexture2D takes its initial data. With 2 mips, slice 1
        // mip 0 lands at 0 + 1 * 2 = 2.
        for (UINT slice = 0; slice < slices; ++slice) {
            for (UINT mip = 0; mip < mips; ++mip) {
                // A side halves per mip and stops at 1: 4 >> 3 is 0 and becomes 1.
                const UINT mipWidth = width >> mip > 0 ? width >> mip : 1;
                const UINT mipHeight = height >> mip > 0 ? height >> mip : 1;
                pixels.push_back(Tagged(mipWidth, mipHeight, D3D11CalcSubresource(mip, slice, mips)));
            }
        }
        for (UINT i = 0; i < pixels.size(); ++i) {
            // A slice contributes `mips` buffers in a row, so i % mips gives the mip back. At
            // width 8 with 2 mips, i = 3 is mip 1, 4 pixels wide, with a pitch of 16 bytes.
            const UINT mipWidth = width >> (i % mips) > 0 ? width >> (i % mips) : 1;
            data.push_back({pixels[i].data(), mipWidth * 4, 0});
        }
        const D3D11_TEXTURE2D_DESC desc = ShapedDesc(width, height, mips, slices);
        ComPtr<ID3D11Texture2D> texture;
        // An EXPECT, because googletest's ASSERT macros need a function that returns void and this
        // one returns the texture.
        EXPECT_EQ(_device->CreateTexture2D(&desc, data.data(), &texture), S_OK) << standin::d3d11::LastRejection();
        return texture;
    }

    // A 4 x 4 texture of four samples: sample 0 opaque red, the others
    // transparent black.
    ComPtr<ID3D11Texture2D> RedInOneSampleOfFour(DXGI_FORMAT format = kFormat) {
        ComPtr<ID3D11Texture2D> texture = MakeTexture(ShapedDesc(4, 4, 1, 1, 4, format));
        const std::vector<std::uint32_t> red(16, 0xFF0000FFu);
        const std::vector<std::uint32_t> black(16, 0u);
        EXPECT_TRUE(standin::d3d11::WritePixels(texture.Get(), black.data(), 16));
        EXPECT_TRUE(standin::d3d11::WritePixels(texture.Get(), red.data(), 16, 0, 0));
        return texture;
    }
};

// Asking for 0 mips yields 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x 1, so the longer side sets the
// count. Subresource 4 is the last mip of slice 0. Three slices make indices 0 to 14 valid, and 15
// is the first to read back empty.
TEST_F(SubresourceTest, AFullMipChainIsCountedDownToOnePixel) {
    ComPtr<ID3D11Texture2D> texture = MakeTexture(ShapedDesc(16, 4, 0, 3));
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.MipLevels, 5u);
    const standin::d3d11::TexturePixels lastMip = standin::d3d11::ReadPixels(texture.Get(), 4);
    EXPECT_EQ(lastMip.width, 1u);
    EXPECT_EQ(lastMip.height, 1u);
    EXPECT_TRUE(standin::d3d11::ReadPixels(texture.Get(), 15).bytes.empty()) << "3 slices of 5 mips";
}

// Makes one copy that succeeds and four that must not, then reads the totals: a refused call
// raises the rejection count but neither copyResource nor bytesCopied.
TEST_F(SubresourceTest, CopyResourceCopiesEverySubresourceOfTheSameShapeOnly) {
    ComPtr<ID3D11Texture2D> source = TaggedTexture(8, 8, 2, 2);
    ComPtr<ID3D11Texture2D> same = MakeTexture(ShapedDesc(8, 8, 2, 2));
    _context->CopyResource(same.Get(), source.Get());
    for (UINT index = 0; index < 4; ++index) EXPECT_EQ(FirstPixel(same.Get(), index), 0xAA000000u | index);

    // Short of the source by a mip, by a slice, and by both. Subresource 0 is 8 x 8 in each, so
    // the refusal comes from the counts, not the size.
    const D3D11_TEXTURE2D_DESC others[] = {ShapedDesc(8, 8, 1, 2), ShapedDesc(8, 8, 2, 1), ShapedDesc(8, 8, 1, 1)};
    for (const D3D11_TEXTURE2D_DESC& desc : others) {
        ComPtr<ID3D11Texture2D> other = MakeTexture(desc);
        _context->CopyResource(other.Get(), source.Get());
        EXPECT_EQ(FirstPixel(other.Get()), 0u) << "a refused copy writes nothing";
    }
    ComPtr<ID3D11Texture2D> multisampled = RedInOneSampleOfFour();
    ComPtr<ID3D11Texture2D> single = MakeTexture(ShapedDesc(4, 4, 1, 1));
    _context->CopyResource(single.Get(), multisampled.Get());
    EXPECT_EQ(FirstPixel(single.Get()), 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 4u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, 1u);
    // Mip 0 has 64 pixels and mip 1 has 16; times two slices and four bytes that is 640, from the
    // one copy that went through.
    EXPECT_EQ(standin::d3d11::GetCounters().bytesCopied, (8u * 8 + 4 * 4) * 2 * 4) << "both mips of both slices";
}

TEST_F(SubresourceTest, RegionCopiesAndUpdatesAddressSlicesAndMipsByIndex) {
    ComPtr<ID3D11Texture2D> source = TaggedTexture(8, 8, 2, 2);
    ComPtr<ID3D11Texture2D> single = MakeTexture(ShapedDesc(8, 8, 1, 1));
    // D3D11CalcSubresource(0, 1, 2) is 0 + 1 * 2 = 2, and the null box stands for the whole
    // subresource.
    _context->CopySubresourceRegion(single.Get(), 0, 0, 0, 0, source.Get(), D3D11CalcSubresource(0, 1, 2), nullptr);
    EXPECT_EQ(FirstPixel(single.Get()), 0xAA000002u) << "slice 1, mip 0";

    ComPtr<ID3D11Texture2D> small = MakeTexture(ShapedDesc(4, 4, 1, 1));
    _context->CopySubresourceRegion(small.Get(), 0, 0, 0, 0, source.Get(), D3D11CalcSubresource(1, 1, 2), nullptr);
    EXPECT_EQ(FirstPixel(small.Get()), 0xAA000003u) << "slice 1, mip 1 is 4 x 4";

    const std::vector<std::uint32_t> update = Tagged(4, 4, 0x77);
    _context->UpdateSubresource(source.Get(), 1, nullptr, update.data(), 16, 0);
    EXPECT_EQ(FirstPixel(source.Get(), 1), 0xAA000077u);
    EXPECT_EQ(FirstPixel(source.Get(), 0), 0xAA000000u) << "mip 0 untouched";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();

    _context->CopySubresourceRegion(single.Get(), 0, 0, 0, 0, source.Get(), 4, nullptr);
    // Accepted: mip 1 is 4 x 4 and fits at the corner of the 8 x 8 target. A region copy needs no
    // equal sizes, unlike CopyResource, so these five calls give four refusals.
    _context->CopySubresourceRegion(single.Get(), 0, 0, 0, 0, source.Get(), 1, nullptr);
    _context->UpdateSubresource(source.Get(), 4, nullptr, update.data(), 16, 0);
    ComPtr<ID3D11Texture2D> multisampled = RedInOneSampleOfFour();
    ComPtr<ID3D11Texture2D> singleOfFour = MakeTexture(ShapedDesc(4, 4, 1, 1));
    _context->CopySubresourceRegion(singleOfFour.Get(), 0, 0, 0, 0, multisampled.Get(), 0, nullptr);
    _context->UpdateSubresource(multisampled.Get(), 0, nullptr, update.data(), 16, 0);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 4u)
        << "only the copy and the update beyond the subresources and the two into or out of samples are refused";
}

TEST_F(SubresourceTest, AResolveAveragesTheSamplesThroughItsFormat) {
    ComPtr<ID3D11Texture2D> multisampled = RedInOneSampleOfFour();
    ComPtr<ID3D11Texture2D> resolved = MakeTexture(ShapedDesc(4, 4, 1, 1));
    _context->ResolveSubresource(resolved.Get(), 0, multisampled.Get(), 0, kFormat);
    const standin::d3d11::Rgba pixel = standin::d3d11::ReadPixel(resolved.Get(), 2, 3);
    // One sample of 1 and three of 0 average to 0.25. Eight bits store that as about 64 / 255 =
    // 0.251, hence the tolerance.
    EXPECT_NEAR(pixel.r, 0.25f, 0.01f);
    EXPECT_NEAR(pixel.a, 0.25f, 0.01f);
    EXPECT_EQ(standin::d3d11::GetCounters().resolveSubresource, 1u);
    EXPECT_EQ(standin::d3d11::GetCounters().bytesCopied, 4u * 4 * 4) << "what the resolve writes: one sample";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();

    // A typeless source takes its meaning from the format argument, here sRGB. The mean in linear
    // light, 0.25, is stored as about 137 and reads back as 0.25. Averaging the encoded bytes
    // would store about 64, which decodes to roughly 0.05 and misses the tolerance.
    ComPtr<ID3D11Texture2D> typeless = RedInOneSampleOfFour(DXGI_FORMAT_R8G8B8A8_TYPELESS);
    ComPtr<ID3D11Texture2D> srgb = MakeTexture(ShapedDesc(4, 4, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB));
    _context->ResolveSubresource(srgb.Get(), 0, typeless.Get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_NEAR(standin::d3d11::ReadPixel(srgb.Get(), 0, 0).r, 0.25f, 0.01f) << "averaged as linear light";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_F(SubresourceTest, AResolveRefusesWhatDirect3DRefuses) {
    ComPtr<ID3D11Texture2D> multisampled = RedInOneSampleOfFour();
    ComPtr<ID3D11Texture2D> typelessSource = RedInOneSampleOfFour(DXGI_FORMAT_R8G8B8A8_TYPELESS);
    ComPtr<ID3D11Texture2D> resolved = MakeTexture(ShapedDesc(4, 4, 1, 1));
    ComPtr<ID3D11Texture2D> otherSize = MakeTexture(ShapedDesc(4, 8, 1, 1));
    ComPtr<ID3D11Texture2D> srgb = MakeTexture(ShapedDesc(4, 4, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB));
    ComPtr<ID3D11Texture2D> typeless = MakeTexture(ShapedDesc(4, 4, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_TYPELESS));
    ComPtr<ID3D11Texture2D> otherMultisampled = RedInOneSampleOfFour();
    // The table holds raw pointers, so the ComPtr locals above have to outlive it. The source
    // index is a field because the last case needs 1, which a texture of one mip and one slice
    // lacks.
    const struct {
        const char* name;
        ID3D11Texture2D* destination;
        ID3D11Texture2D* source;
        UINT sourceSubresource;
        DXGI_FORMAT format;
    } cases[] = {
        {"single-sample source", resolved.Get(), srgb.Get(), 0, kFormat},
        {"multisampled destination", otherMultisampled.Get(), multisampled.Get(), 0, kFormat},
        {"another size", otherSize.Get(), multisampled.Get(), 0, kFormat},
        {"typed formats that differ", srgb.Get(), multisampled.Get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {"a format the typed resources lack", resolved.Get(), multisampled.Get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {"a typeless format", typeless.Get(), typelessSource.Get(), 0, DXGI_FORMAT_R8G8B8A8_TYPELESS},
        {"another family", resolved.Get(), multisampled.Get(), 0, DXGI_FORMAT_B8G8R8A8_UNORM},
        {"a subresource the source lacks", resolved.Get(), multisampled.Get(), 1, kFormat},
    };
    // Counts along with the loop, so a case must add exactly one refusal. Should one go through,
    // the cases after it fail as well, and the first trace names the one to look at.
    UINT64 rejected = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        _context->ResolveSubresource(testCase.destination, 0, testCase.source, testCase.sourceSubresource,
                                     testCase.format);
        EXPECT_EQ(standin::d3d11::RejectedCallCount(), ++rejected);
    }
    EXPECT_EQ(standin::d3d11::GetCounters().resolveSubresource, 0u);
    // Some cases aim red samples at `resolved`, so a resolve let through would leave a non-zero
    // pixel here.
    EXPECT_EQ(FirstPixel(resolved.Get()), 0u);
}

// Direct3D 11.1's clear of rectangles: every sample of the view's slice,
// the rectangles clipped to the view, the colour encoded as a clear of the
// whole view encodes it.
TEST_F(SubresourceTest, ClearViewFillsItsRectanglesInEverySampleOfTheViewsSlice) {
    ComPtr<ID3D11Texture2D> multisampled = MakeTexture(ShapedDesc(4, 4, 1, 2, 4, DXGI_FORMAT_R8G8B8A8_TYPELESS));
    D3D11_RENDER_TARGET_VIEW_DESC slice1{};
    slice1.Format = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    slice1.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY;
    slice1.Texture2DMSArray = {1, 1};
    ComPtr<ID3D11RenderTargetView> target;
    ASSERT_EQ(_device->CreateRenderTargetView(multisampled.Get(), &slice1, &target), S_OK);
    ComPtr<ID3D11DeviceContext1> context;
    ASSERT_EQ(_context.As(&context), S_OK);
    const float halfRed[4] = {0.5f, 0.0f, 0.0f, 1.0f};
    // Left, top, right, bottom, with right and bottom exclusive. The first reaches down to 9 and
    // is cut at the view's height, leaving x 1 to 2 and y 1 to 3; the second is the single pixel
    // (3, 0).
    const D3D11_RECT rects[] = {{1, 1, 3, 9}, {3, 0, 4, 1}};
    context->ClearView(target.Get(), halfRed, rects, 2);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();

    ComPtr<ID3D11Texture2D> resolved = MakeTexture(ShapedDesc(4, 4, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB));
    for (const UINT slice : {0u, 1u}) {
        SCOPED_TRACE("slice " + std::to_string(slice));
        // The resolve brings the samples to light: had the clear reached one of the four, the mean
        // would be 0.125 and the red byte about 99.
        context->ResolveSubresource(resolved.Get(), 0, multisampled.Get(), slice, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
        const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(resolved.Get());
        for (UINT y = 0; y < 4; ++y) {
            for (UINT x = 0; x < 4; ++x) {
                const bool inside = slice == 1 && ((x >= 1 && x < 3 && y >= 1) || (x == 3 && y == 0));
                // The index picks the red byte of pixel (x, y). Linear 0.5 encodes to 188 in sRGB;
                // stored without the curve it would be 128.
                EXPECT_EQ(static_cast<int>(pixels.bytes[(y * 4 + x) * 4]), inside ? 188 : 0)
                    << "(" << x << ", " << y << ")";
            }
        }
    }

    ComPtr<ID3D11ShaderResourceView> sampled;
    ASSERT_EQ(_device->CreateShaderResourceView(resolved.Get(), nullptr, &sampled), S_OK);
    const D3D11_RECT inverted = {3, 0, 1, 2};
    // A null array with a count of 0 clears the whole view, so what is refused here is the kind of
    // view. The next two calls have a proper view: one rectangle has its left, 3, beyond its
    // right, 1, and the last call announces a rectangle but passes none.
    context->ClearView(sampled.Get(), halfRed, nullptr, 0);
    context->ClearView(target.Get(), halfRed, &inverted, 1);
    context->ClearView(target.Get(), halfRed, nullptr, 1);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 3u)
        << "a shader-resource view, an inverted rectangle and a missing array are refused";
}

TEST_F(SubresourceTest, ViewsAddressOneMipOfTheirSlicesAndFitTheShape) {
    ComPtr<ID3D11Texture2D> array = TaggedTexture(8, 8, 2, 3);
    D3D11_RENDER_TARGET_VIEW_DESC slices12{};
    slices12.Format = kFormat;
    slices12.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
    // Mip 1, first slice 1, two slices: subresources 1 + 1 * 2 = 3 and 1 + 2 * 2 = 5, the two that
    // `expected` holds as 0.
    slices12.Texture2DArray = {1, 1, 2};
    ComPtr<ID3D11RenderTargetView> target;
    ASSERT_EQ(_device->CreateRenderTargetView(array.Get(), &slices12, &target), S_OK);
    const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    _context->ClearRenderTargetView(target.Get(), clear);
    const std::uint32_t expected[6] = {0xAA000000u, 0xAA000001u, 0xAA000002u, 0u, 0xAA000004u, 0u};
    for (UINT index = 0; index < 6; ++index) {
        EXPECT_EQ(FirstPixel(array.Get(), index), expected[index]) << "subresource " << index;
    }

    D3D11_SHADER_RESOURCE_VIEW_DESC slice2{};
    slice2.Format = kFormat;
    slice2.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
    slice2.Texture2DArray = {0, UINT(-1), 2, 1};
    ComPtr<ID3D11ShaderResourceView> view;
    EXPECT_EQ(_device->CreateShaderResourceView(array.Get(), &slice2, &view), S_OK);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();

    ComPtr<ID3D11Texture2D> multisampled = RedInOneSampleOfFour();
    D3D11_SHADER_RESOURCE_VIEW_DESC plain{};
    plain.Format = kFormat;
    plain.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    plain.Texture2D = {0, 1};
    D3D11_SHADER_RESOURCE_VIEW_DESC beyond = slice2;
    // Slices 2 and 3 of a texture whose last slice is 2.
    beyond.Texture2DArray = {0, 1, 2, 2};
    D3D11_SHADER_RESOURCE_VIEW_DESC multisampledView{};
    multisampledView.Format = kFormat;
    multisampledView.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    EXPECT_EQ(_device->CreateShaderResourceView(array.Get(), &plain, &view), E_INVALIDARG) << "an array needs an array view";
    EXPECT_EQ(_device->CreateShaderResourceView(array.Get(), &beyond, &view), E_INVALIDARG);
    EXPECT_EQ(_device->CreateShaderResourceView(array.Get(), &multisampledView, &view), E_INVALIDARG);
    EXPECT_EQ(_device->CreateShaderResourceView(multisampled.Get(), &plain, &view), E_INVALIDARG);
    // The same description failed on the single-sampled array above, so it is the texture that
    // decides. This success leaves the count at 4.
    EXPECT_EQ(_device->CreateShaderResourceView(multisampled.Get(), &multisampledView, &view), S_OK);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 4u);
}

}  // namespace
}  // namespace d3d11_test
