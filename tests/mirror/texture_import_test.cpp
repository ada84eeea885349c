/*
 * Checks how a mirror surface opens textures that belong to the application's device. The Direct3D
 * 11 import goes from the texture through its DXGI resource to a shared handle, while the Direct3D
 * 12 import starts from an NT handle. Both end in a record in _sharedTextures, keyed by swapchain,
 * with the opened texture and the shader view made from it. Pixel comparisons show that the memory
 * is shared, and the format cases fix which format the view gets. The failure cases first import
 * successfully, then make one step of a second import fail and expect an empty record.
 */
#include <cstring>

#include "mirror/format_table.h"
#include "mirror_fixture.h"
#include "standin/d3d12_control.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::MirrorSurface;
using layer_Kestrovix::SharedTextureData;
using standin::d3d11::CallSite;

// Serves the tests only as a key into _sharedTextures; it points to no real object.
const XrSwapchain Swapchain = reinterpret_cast<XrSwapchain>(0x51);

using TextureImportTest = MirrorTest;

// All three members must be null. The texture and the view are what mark a Direct3D 12 import as
// filled, since that path leaves the DXGI resource null even when it succeeds.
bool IsEmpty(const SharedTextureData& data) {
    return !data._mirrorSharedResource && !data._mirrorTexture && !data._quadTextureView;
}

TEST_F(TextureImportTest, D3D11ImportOpensTheApplicationsTextureAndItsPixels) {
    MirrorSurface surface;
    ApplicationDevice application;
    const ComPtr<ID3D11Texture2D> copyTexture = application.CreateSharedTexture(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
    const std::vector<std::uint8_t> before = SolidRgba8(4, 2, 10, 20, 30, 255);
    // 16 is the row pitch: 4 pixels of 4 bytes each. The two rows make 32 bytes in all.
    ASSERT_TRUE(standin::d3d11::WritePixels(copyTexture.Get(), before.data(), 16));

    surface.ImportTextureD3D11(Swapchain, copyTexture.Get());
    ASSERT_EQ(surface._sharedTextures.size(), 1u);
    const SharedTextureData& data = surface._sharedTextures.at(Swapchain);
    ASSERT_TRUE(data._mirrorSharedResource);
    ASSERT_TRUE(data._mirrorTexture);
    ASSERT_TRUE(data._quadTextureView);
    // Each device has its own object for the shared memory, so equal pointers would mean that the
    // texture was stored without being opened on the mirror device.
    EXPECT_NE(data._mirrorTexture.Get(), copyTexture.Get());

    // One memory, two devices: later writes on the application side show too.
    standin::d3d11::TexturePixels opened = standin::d3d11::ReadPixels(data._mirrorTexture.Get());
    // The sizes must agree before memcmp, which reads before.size() bytes from both buffers.
    ASSERT_EQ(opened.bytes.size(), before.size());
    EXPECT_EQ(std::memcmp(opened.bytes.data(), before.data(), before.size()), 0);
    // A different colour in every channel, so a one-time copy made during the import would fail
    // the second comparison.
    const std::vector<std::uint8_t> after = SolidRgba8(4, 2, 200, 100, 50, 128);
    ASSERT_TRUE(standin::d3d11::WritePixels(copyTexture.Get(), after.data(), 16));
    opened = standin::d3d11::ReadPixels(data._mirrorTexture.Get());
    EXPECT_EQ(std::memcmp(opened.bytes.data(), after.data(), after.size()), 0);

    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    data._quadTextureView->GetDesc(&viewDesc);
    EXPECT_EQ(viewDesc.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
    // The view covers the top mip level only.
    EXPECT_EQ(viewDesc.Texture2D.MostDetailedMip, 0u);
    EXPECT_EQ(viewDesc.Texture2D.MipLevels, 1u);
    // Imports use the device only.
    EXPECT_EQ(standin::d3d11::GetBoundState(surface._d3d11MirrorContext.Get()).psShaderResource, nullptr);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_F(TextureImportTest, ReimportUnderOneHandleKeepsOnlyTheSecondImportsObjects) {
    MirrorSurface surface;
    ApplicationDevice application;
    const ComPtr<ID3D11Texture2D> firstCopy = application.CreateSharedTexture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Differs from the first copy in width, height and format, so the description read below tells
    // which import the record holds.
    const ComPtr<ID3D11Texture2D> secondCopy = application.CreateSharedTexture(16, 4, DXGI_FORMAT_B8G8R8A8_UNORM);

    surface.ImportTextureD3D11(Swapchain, firstCopy.Get());
    // The baseline is taken with both application textures and one import alive, so later
    // differences can come only from the imports.
    const std::size_t objectsWithOneImport = standin::d3d11::LiveObjectCount();
    // A copy of the record, not a reference: it holds its own references to the first import's
    // objects. They stay alive through the second import, so a new object cannot reuse their
    // addresses and spoil the pointer comparisons below.
    SharedTextureData firstImport = surface._sharedTextures.at(Swapchain);
    ASSERT_TRUE(firstImport._quadTextureView);
    surface.ImportTextureD3D11(Swapchain, secondCopy.Get());

    ASSERT_EQ(surface._sharedTextures.size(), 1u);
    const SharedTextureData& record = surface._sharedTextures.at(Swapchain);
    D3D11_TEXTURE2D_DESC desc = {};
    record._mirrorTexture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_NE(record._mirrorTexture.Get(), firstImport._mirrorTexture.Get());
    EXPECT_NE(record._quadTextureView.Get(), firstImport._quadTextureView.Get());
    // Once this test lets go of the first import's objects, nothing keeps them.
    firstImport = SharedTextureData{};
    // Back at the baseline: the second import added as many objects as the release of the first
    // took away. A leaked view or texture would leave the count higher.
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), objectsWithOneImport);
}

struct ViewFormatCase {
    DXGI_FORMAT copyFormat;
    DXGI_FORMAT viewFormat;  // as the view reports it
};

void PrintTo(const ViewFormatCase& value, std::ostream* os) {
    *os << "format " << static_cast<int>(value.copyFormat);
}

class ViewFormatTest : public MirrorTest, public ::testing::WithParamInterface<ViewFormatCase> {};

// Eight bits per channel is sampled through sRGB, deeper formats linearly.
// Direct3D casts only typeless textures: a typed one keeps its own format,
// and so do formats without an sRGB variant (their view asks for
// DXGI_FORMAT_UNKNOWN, which the view resolves to the texture's format).
TEST_P(ViewFormatTest, TheViewFormatFollowsTheChannelDepth) {
    const ViewFormatCase& formatCase = GetParam();
    MirrorSurface surface;
    ApplicationDevice application;
    const ComPtr<ID3D11Texture2D> copyTexture = application.CreateSharedTexture(4, 4, formatCase.copyFormat);
    ASSERT_TRUE(copyTexture);
    surface.ImportTextureD3D11(Swapchain, copyTexture.Get());

    const SharedTextureData& data = surface._sharedTextures.at(Swapchain);
    // Without a view there is nothing to describe, so the test stops here and prints the debug
    // output, where the import logs failed calls.
    ASSERT_TRUE(data._quadTextureView) << standin::kernel::DebugOutput();
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    data._quadTextureView->GetDesc(&viewDesc);
    EXPECT_EQ(viewDesc.Format, formatCase.viewFormat);
    // Each format in this list must be known to the format table; the log line would show one that
    // is not, even if its view came out right.
    EXPECT_FALSE(DebugOutputContains("Unknown DXGI texture format"));
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// The R8G8B8A8 rows show the main cases: typeless becomes sRGB, while UNORM and sRGB each stay as
// they are. Typeless R10G10B10A2 becomes plain UNORM because it has more than eight bits per
// colour channel.
INSTANTIATE_TEST_SUITE_P(
    MirroredFormats, ViewFormatTest,
    ::testing::Values(ViewFormatCase{DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
                      ViewFormatCase{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
                      ViewFormatCase{DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
                      ViewFormatCase{DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
                      ViewFormatCase{DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
                      ViewFormatCase{DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
                      ViewFormatCase{DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB},
                      ViewFormatCase{DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM},
                      ViewFormatCase{DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB},
                      ViewFormatCase{DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UNORM},
                      ViewFormatCase{DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM},
                      ViewFormatCase{DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G6R5_UNORM},
                      ViewFormatCase{DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM},
                      ViewFormatCase{DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_B4G4R4A4_UNORM}),
    [](const ::testing::TestParamInfo<ViewFormatCase>& testCase) {
        // The enum's number keeps the test names unique and free of characters that the framework
        // does not accept; R8G8B8A8_TYPELESS gives Format27.
        return "Format" + std::to_string(static_cast<int>(testCase.param.copyFormat));
    });

// The rule itself, for what the views cannot show: the DXGI_FORMAT_UNKNOWN
// requests, and a typed texture never asks for a cast.
TEST(ShaderViewFormat, AsksForUnknownWithoutAnSrgbVariantAndNeverCastsATypedTexture) {
    const struct {
        DXGI_FORMAT texture;
        DXGI_FORMAT view;
    } rules[] = {
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
        {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UNORM},
        {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_UNKNOWN},
        {DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_UNKNOWN},
        {DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_UNKNOWN},
        {DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM},
        {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_UNKNOWN},
    };
    for (const auto& rule : rules) {
        // Zeroed for each rule, so nothing carries over from the previous format, and a format
        // outside the table, such as R16G16B16A16_FLOAT, leaves no field uninitialised.
        layer_Kestrovix::FormatDescription description = {};
        layer_Kestrovix::FormatInfo(rule.texture, description);
        EXPECT_EQ(layer_Kestrovix::ShaderViewFormat(rule.texture, description), rule.view)
            << "texture format " << static_cast<int>(rule.texture);
    }
}

TEST_F(TextureImportTest, AFormatOutsideTheTableIsLoggedAndStillOpened) {
    MirrorSurface surface;
    ApplicationDevice application;
    const ComPtr<ID3D11Texture2D> copyTexture = application.CreateSharedTexture(4, 4, DXGI_FORMAT_R16G16B16A16_FLOAT);
    surface.ImportTextureD3D11(Swapchain, copyTexture.Get());
    // 10 is the enum value of DXGI_FORMAT_R16G16B16A16_FLOAT. An unknown format costs a log line
    // but does not stop the import: the view asks for DXGI_FORMAT_UNKNOWN and so takes the
    // texture's own format, as checked below.
    EXPECT_TRUE(DebugOutputContains("Unknown DXGI texture format 10\n"));
    const SharedTextureData& data = surface._sharedTextures.at(Swapchain);
    ASSERT_TRUE(data._quadTextureView);
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    data._quadTextureView->GetDesc(&viewDesc);
    EXPECT_EQ(viewDesc.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
}

struct ImportFailure {
    const char* name;
    CallSite site;
    // The call as it appears in the log. CheckDxLine builds the expected line from it, so a change
    // to the logged text, even in its spacing, has to be repeated here.
    const char* callText;
};

void PrintTo(const ImportFailure& value, std::ostream* os) { *os << value.name; }

class ImportFailureTest : public MirrorTest, public ::testing::WithParamInterface<ImportFailure> {};

// A failed step leaves no half-filled record, also over an earlier import.
TEST_P(ImportFailureTest, LeavesTheRecordEmpty) {
    const ImportFailure& failure = GetParam();
    MirrorSurface surface;
    ApplicationDevice application;
    const ComPtr<ID3D11Texture2D> copyTexture = application.CreateSharedTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    surface.ImportTextureD3D11(Swapchain, copyTexture.Get());
    // The record must be filled first; otherwise the emptiness expected at the end would prove
    // nothing about the failed import.
    ASSERT_FALSE(IsEmpty(surface._sharedTextures.at(Swapchain)));

    // Armed only after the first import has succeeded, so the failure strikes the second one.
    standin::d3d11::FailNext(failure.site, E_INVALIDARG);
    surface.ImportTextureD3D11(Swapchain, copyTexture.Get());
    // 0x80070057 is the value of E_INVALIDARG, the code injected above.
    EXPECT_TRUE(DebugOutputContains("DX Call failed with: 0x80070057\n"));
    EXPECT_TRUE(DebugOutputContains(CheckDxLine(failure.callText))) << standin::kernel::DebugOutput();
    // The key stays in the map after a failure and only its record is emptied, so a lookup with
    // at() still succeeds.
    ASSERT_EQ(surface._sharedTextures.count(Swapchain), 1u);
    EXPECT_TRUE(IsEmpty(surface._sharedTextures.at(Swapchain)));
}

// The cases follow the order of the import. When the view fails, the resource and the texture have
// already been obtained, so that case shows that the results of earlier steps are dropped too.
INSTANTIATE_TEST_SUITE_P(
    D3D11Steps, ImportFailureTest,
    ::testing::Values(
        ImportFailure{"QueryDxgiResource", CallSite::QueryDxgiResource,
                      "tex->QueryInterface(IID_PPV_ARGS(&pOtherResource))"},
        ImportFailure{"OpenSharedResource", CallSite::OpenSharedResource,
                      "_d3d11MirrorDevice->OpenSharedResource(sharedHandle, "
                      "IID_PPV_ARGS(&data._mirrorSharedResource))"},
        ImportFailure{"CreateShaderResourceView", CallSite::CreateShaderResourceView,
                      "_d3d11MirrorDevice->CreateShaderResourceView( data._mirrorTexture.Get(), &viewDesc, "
                      "data._quadTextureView.GetAddressOf())"}),
    [](const ::testing::TestParamInfo<ImportFailure>& testCase) { return testCase.param.name; });

// The application's Direct3D 12 copy resource on a shared heap, with its NT
// handle; typeless, as a swapchain of a typeless format gives it.
class D3D12CopyResource {
public:
    // The texture is always 4 by 2 with 4 bytes per pixel, so callers pass 32 bytes. The checks
    // are EXPECT rather than ASSERT because a fatal assertion returns from the function, which a
    // constructor does not allow.
    explicit D3D12CopyResource(const std::vector<std::uint8_t>& pixels) {
        EXPECT_TRUE(SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&_device))));
        D3D12_HEAP_PROPERTIES heapProperties = {};
        heapProperties.Type = D3D12_HEAP_TYPE_DEFAULT;
        D3D12_RESOURCE_DESC desc = {};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        desc.Width = 4;
        desc.Height = 2;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.Format = DXGI_FORMAT_R8G8B8A8_TYPELESS;
        desc.SampleDesc.Count = 1;
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
        // The shared heap flag is what permits CreateSharedHandle on this resource further down.
        EXPECT_TRUE(SUCCEEDED(_device->CreateCommittedResource(&heapProperties, D3D12_HEAP_FLAG_SHARED, &desc,
                                                               D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                               IID_PPV_ARGS(&_resource))));
        std::vector<std::byte> bytes(pixels.size());
        std::memcpy(bytes.data(), pixels.data(), pixels.size());
        EXPECT_TRUE(standin::d3d12::WriteResourcePixels(_resource.Get(), bytes));
        EXPECT_TRUE(
            SUCCEEDED(_device->CreateSharedHandle(_resource.Get(), nullptr, GENERIC_ALL, nullptr, &_sharedHandle)));
    }
    // An NT handle is owned by whoever created it and must be closed. The null check covers a
    // constructor whose CreateSharedHandle failed.
    ~D3D12CopyResource() {
        if (_sharedHandle != nullptr) CloseHandle(_sharedHandle);
    }
    // A copy would hold the same handle and close it a second time.
    D3D12CopyResource(const D3D12CopyResource&) = delete;
    D3D12CopyResource& operator=(const D3D12CopyResource&) = delete;

    // Lends the handle: it stays owned by this object and is valid only while the object lives, so
    // callers must not close it.
    HANDLE SharedHandle() const { return _sharedHandle; }

private:
    ComPtr<ID3D12Device> _device;
    ComPtr<ID3D12Resource> _resource;
    HANDLE _sharedHandle = nullptr;
};

TEST_F(TextureImportTest, D3D12ImportOpensTheTextureWithoutADxgiResource) {
    MirrorSurface surface;
    const std::vector<std::uint8_t> pixels = SolidRgba8(4, 2, 1, 2, 3, 4);
    // Lives to the end of the test, so the handle is open during the import and the resource is
    // still there when the pixels are read back.
    const D3D12CopyResource copy(pixels);
    surface.ImportTextureD3D12(Swapchain, copy.SharedHandle());

    const SharedTextureData& data = surface._sharedTextures.at(Swapchain);
    // OpenSharedResource1 yields the texture directly, so this path has no DXGI resource to keep.
    EXPECT_FALSE(data._mirrorSharedResource);
    ASSERT_TRUE(data._mirrorTexture);
    ASSERT_TRUE(data._quadTextureView);
    const standin::d3d11::TexturePixels opened = standin::d3d11::ReadPixels(data._mirrorTexture.Get());
    ASSERT_EQ(opened.bytes.size(), pixels.size());
    EXPECT_EQ(std::memcmp(opened.bytes.data(), pixels.data(), pixels.size()), 0);
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    data._quadTextureView->GetDesc(&viewDesc);
    // The typeless resource gets an sRGB view, by the same rule as in the Direct3D 11 import.
    EXPECT_EQ(viewDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// A suite of its own because the entry function and the logged call texts differ from the Direct3D
// 11 path; the parameter type is shared.
class D3D12ImportFailureTest : public MirrorTest, public ::testing::WithParamInterface<ImportFailure> {};

TEST_P(D3D12ImportFailureTest, LeavesTheRecordEmpty) {
    const ImportFailure& failure = GetParam();
    MirrorSurface surface;
    const D3D12CopyResource copy(SolidRgba8(4, 2, 1, 2, 3, 4));
    surface.ImportTextureD3D12(Swapchain, copy.SharedHandle());
    // Shows that the import works before a failure is injected, so the empty record below is the
    // failure's doing.
    ASSERT_TRUE(surface._sharedTextures.at(Swapchain)._mirrorTexture);

    standin::d3d11::FailNext(failure.site, E_INVALIDARG);
    surface.ImportTextureD3D12(Swapchain, copy.SharedHandle());
    EXPECT_TRUE(DebugOutputContains(CheckDxLine(failure.callText))) << standin::kernel::DebugOutput();
    EXPECT_TRUE(IsEmpty(surface._sharedTextures.at(Swapchain)));
}

// Opening an NT handle needs the ID3D11Device1 interface, so the query for it comes first and can
// fail by itself. In the last case the texture is already open and has to be released again.
INSTANTIATE_TEST_SUITE_P(
    D3D12Steps, D3D12ImportFailureTest,
    ::testing::Values(ImportFailure{"QueryDevice1", CallSite::QueryDevice1,
                                    "_d3d11MirrorDevice->QueryInterface(IID_PPV_ARGS(&pDevice))"},
                      ImportFailure{"OpenSharedResource1", CallSite::OpenSharedResource1,
                                    "pDevice->OpenSharedResource1(handle, IID_PPV_ARGS(&data._mirrorTexture))"},
                      ImportFailure{"CreateShaderResourceView", CallSite::CreateShaderResourceView,
                                    "_d3d11MirrorDevice->CreateShaderResourceView( data._mirrorTexture.Get(), "
                                    "&viewDesc, data._quadTextureView.GetAddressOf())"}),
    [](const ::testing::TestParamInfo<ImportFailure>& testCase) { return testCase.param.name; });

TEST_F(TextureImportTest, ANullTextureOrHandleLeavesAnEmptyRecord) {
    MirrorSurface surface;
    ApplicationDevice application;
    const ComPtr<ID3D11Texture2D> copyTexture = application.CreateSharedTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    // A second key that no import has used, so the test covers a null over a filled record and a
    // null for a new swapchain.
    const XrSwapchain other = reinterpret_cast<XrSwapchain>(0x52);
    surface.ImportTextureD3D11(Swapchain, copyTexture.Get());
    surface.ImportTextureD3D11(Swapchain, nullptr);
    surface.ImportTextureD3D12(other, nullptr);
    EXPECT_TRUE(IsEmpty(surface._sharedTextures.at(Swapchain)));
    // The lookup throws if the key is missing, so this also shows that a null handle still creates
    // a record.
    EXPECT_TRUE(IsEmpty(surface._sharedTextures.at(other)));
}

}  // namespace
}  // namespace kestrovix_test
