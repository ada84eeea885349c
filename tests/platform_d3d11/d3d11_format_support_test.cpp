// What the device supports of each swapchain format: the uses Direct3D's
// format-support tables require at feature levels 11_0 and 11_1, and no
// optional one, in CheckFormatSupport's answer and in texture creation.
#include "d3d11_fixture.h"

namespace d3d11_test {
namespace {

// Checks that a format's reported support agrees with what texture creation accepts. A table gives
// the expected uses of each format; one test walks it, comparing the CheckFormatSupport bits first
// and then trying three combinations of bind flags. Two further tests look at how typeless formats
// differ from typed ones and at the text of a refusal. The device comes from the shared fixture,
// and its counters are cleared before each creation in the table so that refusals can be counted
// singly.
struct FormatSupportCase {
    DXGI_FORMAT format;
    bool exists;      // CheckFormatSupport succeeds
    bool sampled;     // a shader-resource texture can be made
    bool rendered;    // a render-target texture can be made
};

// In each row rendered implies sampled, and the test relies on it: a texture with both bind flags
// is expected to succeed exactly when rendered is true.
const FormatSupportCase kFormatSupportCases[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM, true, true, true},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true, true, true},
    {DXGI_FORMAT_B8G8R8A8_UNORM, true, true, true},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, true, true, true},
    {DXGI_FORMAT_R10G10B10A2_UNORM, true, true, true},
    {DXGI_FORMAT_R16G16B16A16_UNORM, true, true, true},
    {DXGI_FORMAT_B5G6R5_UNORM, true, true, true},
    // A typeless texture takes the bind flags its typed members support.
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, true, true, true},
    {DXGI_FORMAT_B8G8R8X8_TYPELESS, true, true, true},
    // Rendering to them is optional: a device may refuse it, and this one does.
    {DXGI_FORMAT_B5G5R5A1_UNORM, true, true, false},
    {DXGI_FORMAT_B4G4R4A4_UNORM, true, true, false},
    // A scan-out format, no texture of its own outside a swap chain.
    {DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, false, false, false},
};

using FormatSupportTest = DeviceTest;

TEST_F(FormatSupportTest, CheckFormatSupportAnswersWhatTextureCreationDoes) {
    for (const FormatSupportCase& testCase : kFormatSupportCases) {
        SCOPED_TRACE(::testing::Message() << "format " << testCase.format);
        // Starts at zero so that, for a format that doesn't exist, the bit checks below expect no
        // support at all.
        UINT support = 0;
        EXPECT_EQ(_device->CheckFormatSupport(testCase.format, &support), testCase.exists ? S_OK : E_FAIL);
        EXPECT_EQ((support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0, testCase.exists);
        // Recognised from the answer itself: castable within its bit layout but not sampleable.
        // The use bits are then skipped, because a typeless format reports none even where the
        // table expects textures with those bind flags to be created.
        const bool typeless = (support & D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT) != 0 &&
                              (support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE) == 0;
        if (!typeless) {
            EXPECT_EQ((support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE) != 0, testCase.sampled);
            EXPECT_EQ((support & D3D11_FORMAT_SUPPORT_RENDER_TARGET) != 0, testCase.rendered);
            // Blending is expected exactly where rendering is.
            EXPECT_EQ((support & D3D11_FORMAT_SUPPORT_BLENDABLE) != 0, testCase.rendered);
        }

        // B5G5R5A1 shows the rule: shader resource alone succeeds, but adding the render-target
        // flag makes the whole creation fail, since every requested use must be supported.
        const struct {
            UINT bindFlags;
            bool made;
        } textures[] = {
            {D3D11_BIND_SHADER_RESOURCE, testCase.sampled},
            {D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, testCase.rendered},
            {D3D11_BIND_RENDER_TARGET, testCase.rendered},
        };
        for (const auto& texture : textures) {
            D3D11_TEXTURE2D_DESC desc = TextureDesc(4, 4, testCase.format, texture.bindFlags);
            desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
            // Cleared per attempt, so the count afterwards is 0 or 1 whatever happened in earlier
            // rows.
            standin::d3d11::ResetCounters();
            ComPtr<ID3D11Texture2D> made;
            EXPECT_EQ(_device->CreateTexture2D(&desc, nullptr, &made), texture.made ? S_OK : E_INVALIDARG)
                << "bind flags 0x" << std::hex << texture.bindFlags;
            // A refused creation must also leave the output pointer empty.
            EXPECT_EQ(made != nullptr, texture.made);
            EXPECT_EQ(standin::d3d11::RejectedCallCount(), texture.made ? 0u : 1u)
                << "a refused use is what the debug layer reports";
        }
    }
}

TEST_F(FormatSupportTest, ATypelessFormatReportsStorageOnlyAndItsMembersTheirUses) {
    UINT typeless = 0;
    ASSERT_EQ(_device->CheckFormatSupport(DXGI_FORMAT_R10G10B10A2_TYPELESS, &typeless), S_OK);
    EXPECT_EQ(typeless & (D3D11_FORMAT_SUPPORT_SHADER_SAMPLE | D3D11_FORMAT_SUPPORT_RENDER_TARGET), 0u);
    EXPECT_NE(typeless & D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT, 0u);
    UINT typed = 0;
    ASSERT_EQ(_device->CheckFormatSupport(DXGI_FORMAT_R10G10B10A2_UNORM, &typed), S_OK);
    // The cast bit is set on typed members of a family too, so it can't identify a typeless format
    // without the missing sample bit.
    EXPECT_NE(typed & D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT, 0u);
    UINT alone = 0;
    ASSERT_EQ(_device->CheckFormatSupport(DXGI_FORMAT_B5G6R5_UNORM, &alone), S_OK);
    EXPECT_EQ(alone & D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT, 0u) << "no family to cast within";
}

TEST_F(FormatSupportTest, ARefusedRenderTargetNamesTheFormatAndTheFlag) {
    // The default bind flags ask for both sampling and rendering. Only rendering is unsupported,
    // so the message must name 0x20 alone and not the combined 0x28.
    D3D11_TEXTURE2D_DESC desc = TextureDesc(4, 4, DXGI_FORMAT_B4G4R4A4_UNORM);
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(_device->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG);
    const std::string rejection = standin::d3d11::LastRejection();
    EXPECT_NE(rejection.find("format 115"), std::string::npos) << rejection;
    EXPECT_NE(rejection.find("bind flags 0x20"), std::string::npos) << rejection;
    // A null output pointer is refused even though the format itself is known.
    EXPECT_EQ(_device->CheckFormatSupport(DXGI_FORMAT_B4G4R4A4_UNORM, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace d3d11_test
