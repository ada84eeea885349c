// Copies, region copies, updates and clears move real bytes; invalid ones
// are refused and counted.
#include <cstdint>
#include <vector>

#include "d3d11_fixture.h"

namespace d3d11_test {
namespace {

// A texture whose every pixel tells where it is: 0xAA00YYXX.
std::vector<std::uint32_t> Numbered(UINT width, UINT height) {
    std::vector<std::uint32_t> pixels(width * height);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) pixels[y * width + x] = 0xAA000000u | (y << 8) | x;
    }
    return pixels;
}

// Reads the whole texture back and picks out one pixel. The offset assumes four bytes per pixel
// and rows without padding: in a texture 5 wide, pixel (4, 2) is number 2 * 5 + 4 = 14 and starts
// at byte 56. Coordinates are not checked against the size.
std::uint32_t PixelAt(ID3D11Texture2D* texture, UINT x, UINT y) {
    const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(texture);
    std::uint32_t value = 0;
    std::memcpy(&value, pixels.bytes.data() + (static_cast<std::size_t>(y) * pixels.width + x) * 4, 4);
    return value;
}

class CopyTest : public DeviceTest {
protected:
    // The pitch of width * 4 fits formats of four bytes per pixel, so other formats need another
    // helper. The pixel vector dies on return, which is fine because Direct3D reads initial data
    // during the creation call.
    ComPtr<ID3D11Texture2D> NumberedTexture(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM) {
        const std::vector<std::uint32_t> pixels = Numbered(width, height);
        return MakeTexture(TextureDesc(width, height, format), pixels.data(), width * 4);
    }
};

TEST_F(CopyTest, CopyResourceMovesEveryPixelWithinAFamily) {
    // Typeless and sRGB formats of one family share their bit layout, so CopyResource accepts the
    // pair and moves the bytes without converting them.
    ComPtr<ID3D11Texture2D> source = NumberedTexture(5, 3, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    ComPtr<ID3D11Texture2D> destination = MakeTexture(TextureDesc(5, 3, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB));
    _context->CopyResource(destination.Get(), source.Get());
    EXPECT_EQ(standin::d3d11::ReadPixels(destination.Get()).bytes, standin::d3d11::ReadPixels(source.Get()).bytes);
    // The last pixel, x = 4 and y = 2, shows that the copy reached the end of the last row.
    EXPECT_EQ(PixelAt(destination.Get(), 4, 2), 0xAA000204u);
    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, 1u);
    EXPECT_EQ(standin::d3d11::GetCounters().bytesCopied, 5u * 3 * 4);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// CopyResource returns nothing, so a refusal shows in the rejection count and in what was left
// unwritten. Each of the six calls breaks one rule: size, format family, kind of resource, owning
// device, copying onto itself, and a null destination.
TEST_F(CopyTest, CopyResourceRefusesWhatTheDebugLayerRefuses) {
    ComPtr<ID3D11Texture2D> source = NumberedTexture(4, 4);
    ComPtr<ID3D11Texture2D> otherSize = MakeTexture(TextureDesc(4, 5, DXGI_FORMAT_R8G8B8A8_UNORM));
    // Same size and same four bytes per pixel as the source, so the format family is the one thing
    // that differs.
    ComPtr<ID3D11Texture2D> otherFamily = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM));
    const D3D11_BUFFER_DESC bufferDesc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ComPtr<ID3D11Buffer> buffer;
    ASSERT_EQ(_device->CreateBuffer(&bufferDesc, nullptr, &buffer), S_OK);
    ComPtr<ID3D11Device> otherDevice;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &otherDevice, nullptr, nullptr),
              S_OK);
    // The foreign texture matches the source in size and format, which leaves the device as the
    // one reason to refuse it.
    const D3D11_TEXTURE2D_DESC desc = TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    ComPtr<ID3D11Texture2D> foreign;
    ASSERT_EQ(otherDevice->CreateTexture2D(&desc, nullptr, &foreign), S_OK);

    _context->CopyResource(otherSize.Get(), source.Get());
    _context->CopyResource(otherFamily.Get(), source.Get());
    _context->CopyResource(buffer.Get(), source.Get());
    _context->CopyResource(foreign.Get(), source.Get());
    _context->CopyResource(source.Get(), source.Get());
    _context->CopyResource(nullptr, source.Get());
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 6u);
    EXPECT_EQ(standin::d3d11::GetCounters().copyResource, 0u);
    EXPECT_EQ(standin::d3d11::GetCounters().bytesCopied, 0u);
    EXPECT_EQ(PixelAt(otherFamily.Get(), 1, 1), 0u) << "a refused copy writes nothing";
}

TEST_F(CopyTest, RegionCopyTakesTheSourceBoxToTheDestinationPoint) {
    ComPtr<ID3D11Texture2D> source = NumberedTexture(8, 6);
    ComPtr<ID3D11Texture2D> destination = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    // The fields run left, top, front, right, bottom, back, and the last three are exclusive: 6 -
    // 3 = 3 wide, 4 - 2 = 2 high, 1 deep.
    const D3D11_BOX box{3, 2, 0, 6, 4, 1};  // 3x2 from (3, 2)
    _context->CopySubresourceRegion(destination.Get(), 0, 1, 1, 0, source.Get(), 0, &box);
    for (UINT y = 0; y < 4; ++y) {
        for (UINT x = 0; x < 4; ++x) {
            // The box lands at (1, 1), so it covers x from 1 to 3 and y from 1 to 2. Pixels around
            // it have to stay zero.
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            // Destination (1, 1) takes source (3, 2), so the source lies 2 to the right and 1
            // down: the expected value there is 0xAA000203.
            const std::uint32_t expected = inside ? 0xAA000000u | ((y + 1) << 8) | (x + 2) : 0u;
            EXPECT_EQ(PixelAt(destination.Get(), x, y), expected) << x << "," << y;
        }
    }
    EXPECT_EQ(standin::d3d11::GetCounters().copySubresourceRegion, 1u);
    EXPECT_EQ(standin::d3d11::GetCounters().bytesCopied, 3u * 2 * 4) << "the box, not the source";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_F(CopyTest, RegionCopiesOutsideEitherTextureAreRefused) {
    ComPtr<ID3D11Texture2D> source = NumberedTexture(8, 6);
    ComPtr<ID3D11Texture2D> destination = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    struct Case {
        const char* name;
        D3D11_BOX box;
        UINT dstX, dstY;
        UINT srcSubresource;
    };
    // Each case oversteps one limit: right edge 9 in a source 8 wide, bottom edge 7 in one 6 high,
    // two depth slices of a flat texture, 2 + 3 = 5 in a destination 4 wide, and a subresource the
    // source does not have.
    const Case cases[] = {
        {"box right of the source", {6, 0, 0, 9, 2, 1}, 0, 0, 0},
        {"box below the source", {0, 5, 0, 2, 7, 1}, 0, 0, 0},
        {"box with depth", {0, 0, 0, 2, 2, 2}, 0, 0, 0},
        {"destination overflows", {0, 0, 0, 3, 3, 1}, 2, 2, 0},
        {"second subresource", {0, 0, 0, 2, 2, 1}, 0, 0, 1},
    };
    UINT64 rejected = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        _context->CopySubresourceRegion(destination.Get(), 0, testCase.dstX, testCase.dstY, 0, source.Get(),
                                        testCase.srcSubresource, &testCase.box);
        // The count is raised before the comparison, so each case has to add exactly one refusal.
        // The copy itself returns no result to check.
        EXPECT_EQ(standin::d3d11::RejectedCallCount(), ++rejected);
    }
    // A whole-source region copy into a smaller texture overflows it too.
    _context->CopySubresourceRegion(destination.Get(), 0, 0, 0, 0, source.Get(), 0, nullptr);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), rejected + 1);
    EXPECT_EQ(standin::d3d11::GetCounters().copySubresourceRegion, 0u);
    // The vector holds 64 zero bytes, the whole 4 x 4 texture. A copy that was cut to fit instead
    // of refused would show here.
    EXPECT_EQ(standin::d3d11::ReadPixels(destination.Get()).bytes, std::vector<std::byte>(4 * 4 * 4));
}

TEST_F(CopyTest, UpdateSubresourceWritesTheBoxAndConstantBuffersWhole) {
    ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    // With the pitch of 8 bytes below, the rows are 1, 2 and 3, 4. The box starts at (2, 1), so 1
    // lands there and 4 lands at (3, 2), while (1, 1) just left of it stays zero.
    const std::uint32_t patch[2 * 2] = {1, 2, 3, 4};
    const D3D11_BOX box{2, 1, 0, 4, 3, 1};
    _context->UpdateSubresource(texture.Get(), 0, &box, patch, 2 * sizeof(std::uint32_t), 0);
    EXPECT_EQ(PixelAt(texture.Get(), 2, 1), 1u);
    EXPECT_EQ(PixelAt(texture.Get(), 3, 2), 4u);
    EXPECT_EQ(PixelAt(texture.Get(), 1, 1), 0u);

    const D3D11_BUFFER_DESC desc{128, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ComPtr<ID3D11Buffer> constants;
    ASSERT_EQ(_device->CreateBuffer(&desc, nullptr, &constants), S_OK);
    // 32 floats of 4 bytes fill the 128 bytes of the buffer exactly, as an update without a box
    // reads the buffer's full size from the source.
    float matrices[32];
    for (int i = 0; i < 32; ++i) matrices[i] = static_cast<float>(i);
    _context->UpdateSubresource(constants.Get(), 0, nullptr, matrices, 0, 0);
    const std::vector<std::byte> contents = standin::d3d11::BufferContents(constants.Get());
    EXPECT_EQ(std::memcmp(contents.data(), matrices, sizeof matrices), 0);
    EXPECT_EQ(standin::d3d11::GetCounters().updateSubresource, 2u);

    // For a buffer the box counts bytes from left to right, so this one asks for the first 64 of
    // 128.
    const D3D11_BOX part{0, 0, 0, 64, 1, 1};
    _context->UpdateSubresource(constants.Get(), 0, &part, matrices, 0, 0);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 1u) << "constant buffers are updated whole";
}

TEST_F(CopyTest, ClearEncodesThroughTheViewFormat) {
    // A typeless texture does not say how its bits are read, so the view below has to name a
    // format, and that format decides how the clear colour is encoded.
    ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(3, 2, DXGI_FORMAT_R8G8B8A8_TYPELESS));
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    ComPtr<ID3D11RenderTargetView> view;
    ASSERT_EQ(_device->CreateRenderTargetView(texture.Get(), &desc, &view), S_OK);
    const FLOAT color[4] = {0.2f, 0.0f, 1.0f, 0.25f};  // linear 0.2 is sRGB 0.4845
    _context->ClearRenderTargetView(view.Get(), color);
    for (UINT y = 0; y < 2; ++y) {
        for (UINT x = 0; x < 3; ++x) {
            const std::uint32_t pixel = PixelAt(texture.Get(), x, y);
            // Red is the low byte. Encoded it is 0.4845 * 255 = 123.5, rounded to 124; written
            // without encoding, 0.2 would give 51.
            EXPECT_EQ(pixel & 0xFF, 124u);
            EXPECT_EQ((pixel >> 16) & 0xFF, 255u);
            // 0.25 * 255 = 63.75 rounds to 64. Run through the sRGB curve, alpha would come out as
            // 137.
            EXPECT_EQ(pixel >> 24, 64u) << "alpha is never encoded";
        }
    }
    EXPECT_EQ(standin::d3d11::GetCounters().clearRenderTargetView, 1u);
    EXPECT_EQ(standin::d3d11::GetCounters().pixelsCleared, 3u * 2);
}

}  // namespace
}  // namespace d3d11_test
