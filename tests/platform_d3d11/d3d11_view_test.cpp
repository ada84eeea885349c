// View creation: Direct3D's format-family rules and what a view needs of
// its texture.
#include "d3d11_fixture.h"

namespace d3d11_test {
namespace {

// One row asks a texture of textureFormat for a view of viewFormat. resultingFormat is what a
// created view must report, so refused rows hold DXGI_FORMAT_UNKNOWN there. Two tests walk these
// rows, so a new row has to hold for shader resource views and for render target views alike.
struct ViewFormatCase {
    DXGI_FORMAT textureFormat;
    DXGI_FORMAT viewFormat;
    HRESULT expected;
    DXGI_FORMAT resultingFormat;
};

// The view formats the mirror asks for on the copy textures, and the faults
// around them.
const ViewFormatCase kViewFormatCases[] = {
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, S_OK, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, S_OK, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
    {DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_UNORM, S_OK, DXGI_FORMAT_B8G8R8X8_UNORM},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UNORM, S_OK, DXGI_FORMAT_R10G10B10A2_UNORM},
    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM, S_OK, DXGI_FORMAT_R10G10B10A2_UNORM},
    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN, S_OK, DXGI_FORMAT_R8G8B8A8_UNORM},
    {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_UNKNOWN, S_OK, DXGI_FORMAT_B5G6R5_UNORM},
    // A typeless texture has no format of its own to view through.
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_UNKNOWN, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_UNKNOWN, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_TYPELESS, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
    // A fully typed texture is viewed only as itself, not even as its sRGB twin.
    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
    // Outside the family: same size is not enough.
    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, E_INVALIDARG, DXGI_FORMAT_UNKNOWN},
};

using ViewTest = DeviceTest;

// Walks the table and, besides the result code, checks the format the view reports and that a
// refusal is counted once.
TEST_F(ViewTest, ShaderResourceViewFormatsFollowTheFamilyRules) {
    // Refusals expected so far in this test. It is compared with the absolute count, so the count
    // must be zero when the test begins. The first seven rows are accepted, so the eighth expects
    // 1 and the sixteenth expects 9.
    UINT64 rejected = 0;
    for (const ViewFormatCase& testCase : kViewFormatCases) {
        SCOPED_TRACE(::testing::Message() << "texture " << testCase.textureFormat << ", view " << testCase.viewFormat);
        ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(4, 4, testCase.textureFormat));
        // Stops here on a null texture, because the view call would then be refused for the wrong
        // reason and the E_INVALIDARG rows would pass without testing their formats.
        ASSERT_NE(texture, nullptr);
        D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
        desc.Format = testCase.viewFormat;
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        // Starts at mip 0 and takes one level, so the format is what a row varies.
        desc.Texture2D = {0, 1};
        ComPtr<ID3D11ShaderResourceView> view;
        EXPECT_EQ(_device->CreateShaderResourceView(texture.Get(), &desc, &view), testCase.expected);
        // A refusal must leave the out-pointer null and raise the count by exactly one. An
        // accepted row that was counted by mistake would show up at the next refused row.
        if (FAILED(testCase.expected)) {
            EXPECT_EQ(view, nullptr);
            EXPECT_EQ(standin::d3d11::RejectedCallCount(), ++rejected);
            continue;
        }
        ASSERT_NE(view, nullptr);
        // Read back because DXGI_FORMAT_UNKNOWN must be resolved, not stored: an R8G8B8A8_UNORM
        // texture viewed with UNKNOWN has to report R8G8B8A8_UNORM.
        D3D11_SHADER_RESOURCE_VIEW_DESC held{};
        view->GetDesc(&held);
        EXPECT_EQ(held.Format, testCase.resultingFormat);
    }
}

// Runs the same rows through render target views. It compares the result code and whether a view
// came back; resultingFormat is not looked at here.
TEST_F(ViewTest, RenderTargetViewFormatsFollowTheSameRules) {
    for (const ViewFormatCase& testCase : kViewFormatCases) {
        SCOPED_TRACE(::testing::Message() << "texture " << testCase.textureFormat << ", view " << testCase.viewFormat);
        ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(4, 4, testCase.textureFormat));
        // Zeroed, so the mip slice of the view stays 0.
        D3D11_RENDER_TARGET_VIEW_DESC desc{};
        desc.Format = testCase.viewFormat;
        desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        ComPtr<ID3D11RenderTargetView> view;
        EXPECT_EQ(_device->CreateRenderTargetView(texture.Get(), &desc, &view), testCase.expected);
        EXPECT_EQ(view != nullptr, SUCCEEDED(testCase.expected));
    }
}

// A null description works for a typed texture and fails for a typeless one, which matches the
// DXGI_FORMAT_UNKNOWN rows of the table.
TEST_F(ViewTest, ANullDescriptionMeansTheTexturesOwnFormat) {
    ComPtr<ID3D11Texture2D> typed = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB));
    ComPtr<ID3D11Texture2D> typeless = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_B8G8R8A8_TYPELESS));
    ComPtr<ID3D11ShaderResourceView> view;
    ASSERT_EQ(_device->CreateShaderResourceView(typed.Get(), nullptr, &view), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC held{};
    view->GetDesc(&held);
    EXPECT_EQ(held.Format, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
    // The view must fill in its dimension as well as its format, since the caller gave neither.
    EXPECT_EQ(held.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
    ComPtr<ID3D11RenderTargetView> target;
    EXPECT_EQ(_device->CreateRenderTargetView(typeless.Get(), nullptr, &target), E_INVALIDARG);
    // Two views were asked for and one was made: a refused request does not count as created.
    EXPECT_EQ(standin::d3d11::GetCounters().viewsCreated, 1u);
}

// Four requests, one fault in each: the missing bind flag, the wrong mip, the foreign device and
// the missing texture.
TEST_F(ViewTest, AViewNeedsItsBindFlagAWholeTextureAndTheSameDevice) {
    // The format is typed and the bind flag is for sampling alone, so the render target request
    // below can fail only over the flag.
    ComPtr<ID3D11Texture2D> sampledOnly =
        MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE));
    ComPtr<ID3D11RenderTargetView> target;
    EXPECT_EQ(_device->CreateRenderTargetView(sampledOnly.Get(), nullptr, &target), E_INVALIDARG);

    D3D11_SHADER_RESOURCE_VIEW_DESC secondMip{};
    secondMip.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    secondMip.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    // Begins at mip 1 instead of 0, so the view would not start at the top of the texture.
    secondMip.Texture2D = {1, 1};
    ComPtr<ID3D11ShaderResourceView> view;
    EXPECT_EQ(_device->CreateShaderResourceView(sampledOnly.Get(), &secondMip, &view), E_INVALIDARG);

    // A second device made like an ordinary one. The texture belongs to _device, so ownership is
    // what the call on otherDevice gets wrong.
    ComPtr<ID3D11Device> otherDevice;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &otherDevice, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(otherDevice->CreateShaderResourceView(sampledOnly.Get(), nullptr, &view), E_INVALIDARG);
    EXPECT_EQ(_device->CreateShaderResourceView(nullptr, nullptr, &view), E_INVALIDARG);
    EXPECT_EQ(view, nullptr);
    // One of the four refusals came from otherDevice, so the count is kept across devices and not
    // per device.
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 4u);
}

// Tries both binding orders on one texture. The second half depends on the target still being
// bound from the first.
TEST_F(ViewTest, ATextureIsNeverBothSampledAndRenderedTo) {
    ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    ComPtr<ID3D11ShaderResourceView> sampled;
    ComPtr<ID3D11RenderTargetView> target;
    ASSERT_EQ(_device->CreateShaderResourceView(texture.Get(), nullptr, &sampled), S_OK);
    ASSERT_EQ(_device->CreateRenderTargetView(texture.Get(), nullptr, &target), S_OK);

    // As Direct3D does, the later binding wins and the earlier one is dropped.
    _context->PSSetShaderResources(0, 1, sampled.GetAddressOf());
    // Binding the target empties pixel shader slot 0, which held a view of the same texture. The
    // call returns nothing, so the conflict shows only in the bound state and in the count.
    _context->OMSetRenderTargets(1, target.GetAddressOf(), nullptr);
    EXPECT_EQ(standin::d3d11::GetBoundState(_context.Get()).psShaderResource, nullptr);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 1u);

    // Now the target is bound first, and the shader resource is the one that gives way: the slot
    // stays null and the count goes from 1 to 2.
    _context->PSSetShaderResources(0, 1, sampled.GetAddressOf());
    ComPtr<ID3D11ShaderResourceView> bound;
    _context->PSGetShaderResources(0, 1, &bound);
    EXPECT_EQ(bound, nullptr) << "a bound render target is not also read";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 2u);
}

}  // namespace
}  // namespace d3d11_test
