#include <cstring>
#include <functional>
#include <stdexcept>

#include "diagnostics/log.h"
#include "mirror/quad_shader.h"
#include "mirror_fixture.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::MirrorSurface;
using standin::d3d11::CallSite;

using MirrorSurfaceTest = MirrorTest;

std::vector<float> FloatsOf(const std::vector<std::byte>& bytes) {
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

TEST_F(MirrorSurfaceTest, ConstructionCreatesTheDeviceAndMapsTheBlock) {
    MirrorSurface surface;
    EXPECT_TRUE(surface.IsUsable());
    EXPECT_NE(surface._sharedBlock, nullptr);
    EXPECT_FALSE(surface._consumerAlive);
    const std::string output = standin::kernel::DebugOutput();
    const std::size_t created = output.find("init: D3D11CreateDevice created\n");
    const std::size_t mapping = output.find("Mapping file HalcyonbridgeMirrorSurface.\n");
    ASSERT_NE(created, std::string::npos);
    ASSERT_NE(mapping, std::string::npos);
    EXPECT_LT(created, mapping);
    EXPECT_EQ(output.find("CHECK_DX failed"), std::string::npos);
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
    EXPECT_EQ(bound.vertexStride, 24u);
    EXPECT_EQ(bound.vertexOffset, 0u);
    EXPECT_EQ(bound.indexBuffer, surface._quadIndexBuffer.Get());
    EXPECT_EQ(bound.indexFormat, DXGI_FORMAT_R16_UINT);
    EXPECT_EQ(bound.indexOffset, 0u);
    EXPECT_EQ(bound.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(bound.inputLayout, surface._quadShaderLayout.Get());
    EXPECT_NE(bound.vertexShader, nullptr);
    EXPECT_NE(bound.inputLayout, nullptr);

    // Both stages come from the one source, with matrices packed column-major.
    const auto vertexShader = standin::d3d11::DescribeShader(surface._quadVShader.Get());
    const auto pixelShader = standin::d3d11::DescribeShader(surface._quadPShader.Get());
    EXPECT_EQ(vertexShader.entryPoint, "vs_quad");
    EXPECT_EQ(pixelShader.entryPoint, "ps_quad");
    EXPECT_TRUE(vertexShader.columnMajorMatrices);

    const auto elements = standin::d3d11::DescribeInputLayout(surface._quadShaderLayout.Get());
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].semanticName, "POSITION");
    EXPECT_EQ(elements[0].format, DXGI_FORMAT_R32G32B32A32_FLOAT);
    EXPECT_EQ(elements[0].byteOffset, 0u);
    EXPECT_EQ(elements[1].semanticName, "TEXCOORD");
    EXPECT_EQ(elements[1].semanticIndex, 0u);
    EXPECT_EQ(elements[1].format, DXGI_FORMAT_R32G32_FLOAT);
    EXPECT_EQ(elements[1].byteOffset, 16u);
}

TEST_F(MirrorSurfaceTest, BuffersHoldTheUnitQuad) {
    MirrorSurface surface;
    const std::vector<float> expectedVertices = {
        -0.5f, 0.5f,  0, 1, 0, 0,  //
        -0.5f, -0.5f, 0, 1, 0, 1,  //
        0.5f,  0.5f,  0, 1, 1, 0,  //
        0.5f,  -0.5f, 0, 1, 1, 1,
    };
    EXPECT_EQ(FloatsOf(standin::d3d11::BufferContents(surface._quadVertexBuffer.Get())), expectedVertices);

    const std::vector<std::byte> indexBytes = standin::d3d11::BufferContents(surface._quadIndexBuffer.Get());
    ASSERT_EQ(indexBytes.size(), 12u);
    std::uint16_t indices[6];
    std::memcpy(indices, indexBytes.data(), sizeof(indices));
    EXPECT_EQ(std::vector<std::uint16_t>(indices, indices + 6), (std::vector<std::uint16_t>{2, 1, 0, 2, 3, 1}));

    struct BufferExpectation {
        ID3D11Buffer* buffer;
        UINT byteWidth;
        D3D11_USAGE usage;
        UINT bindFlags;
        UINT cpuAccessFlags;
    };
    const BufferExpectation buffers[] = {
        {surface._quadVertexBuffer.Get(), 96, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE},
        {surface._quadIndexBuffer.Get(), 12, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0},
        {surface._quadConstantBuffer.Get(), 128, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0},
    };
    for (const BufferExpectation& expected : buffers) {
        D3D11_BUFFER_DESC desc = {};
        expected.buffer->GetDesc(&desc);
        EXPECT_EQ(desc.ByteWidth, expected.byteWidth);
        EXPECT_EQ(desc.Usage, expected.usage);
        EXPECT_EQ(desc.BindFlags, expected.bindFlags);
        EXPECT_EQ(desc.CPUAccessFlags, expected.cpuAccessFlags);
        EXPECT_EQ(desc.MiscFlags, 0u);
    }
}

TEST_F(MirrorSurfaceTest, SamplerClampsLinearlyAndBlendUsesSourceAlpha) {
    MirrorSurface surface;
    D3D11_SAMPLER_DESC sampler = {};
    surface._quadSampleState->GetDesc(&sampler);
    EXPECT_EQ(sampler.Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_EQ(sampler.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(sampler.AddressV, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(sampler.AddressW, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(sampler.MipLODBias, 0.0f);
    EXPECT_EQ(sampler.MaxAnisotropy, 1u);
    EXPECT_EQ(sampler.ComparisonFunc, D3D11_COMPARISON_NEVER);
    for (float channel : sampler.BorderColor) EXPECT_EQ(channel, 1.0f);
    EXPECT_EQ(sampler.MinLOD, -D3D11_FLOAT32_MAX);
    EXPECT_EQ(sampler.MaxLOD, D3D11_FLOAT32_MAX);

    D3D11_BLEND_DESC blend = {};
    surface._quadBlendState->GetDesc(&blend);
    EXPECT_FALSE(blend.AlphaToCoverageEnable);
    EXPECT_FALSE(blend.IndependentBlendEnable);
    const D3D11_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[0];
    EXPECT_TRUE(target.BlendEnable);
    EXPECT_EQ(target.SrcBlend, D3D11_BLEND_SRC_ALPHA);
    EXPECT_EQ(target.DestBlend, D3D11_BLEND_INV_SRC_ALPHA);
    EXPECT_EQ(target.BlendOp, D3D11_BLEND_OP_ADD);
    EXPECT_EQ(target.SrcBlendAlpha, D3D11_BLEND_ONE);
    EXPECT_EQ(target.DestBlendAlpha, D3D11_BLEND_ZERO);
    EXPECT_EQ(target.BlendOpAlpha, D3D11_BLEND_OP_ADD);
    EXPECT_EQ(target.RenderTargetWriteMask, D3D11_COLOR_WRITE_ENABLE_ALL);
}

// A failed creation at one call site: logged with that site's text, the
// member it should fill stays null, and construction goes on to the block.
struct PipelineFailure {
    const char* name;
    CallSite site;
    UINT failingCalls;  // sites of one kind fail in creation order
    const char* callText;
    std::function<bool(const MirrorSurface&)> isMissing;
    std::function<bool(const MirrorSurface&)> laterObjectExists;
};

void PrintTo(const PipelineFailure& value, std::ostream* os) { *os << value.name; }

class PipelineFailureTest : public MirrorTest, public ::testing::WithParamInterface<PipelineFailure> {};

TEST_P(PipelineFailureTest, IsLoggedAndConstructionGoesOn) {
    const PipelineFailure& failure = GetParam();
    standin::d3d11::FailNext(failure.site, E_OUTOFMEMORY, failure.failingCalls);
    MirrorSurface surface;

    const std::string output = standin::kernel::DebugOutput();
    EXPECT_NE(output.find("DX Call failed with: 0x8007000e\n"), std::string::npos) << output;
    EXPECT_NE(output.find(CheckDxLine(failure.callText)), std::string::npos) << output;
    EXPECT_TRUE(failure.isMissing(surface));
    EXPECT_TRUE(failure.laterObjectExists(surface));
    EXPECT_FALSE(surface.IsUsable());
    EXPECT_NE(surface._sharedBlock, nullptr);
    EXPECT_NE(output.find("Mapping file HalcyonbridgeMirrorSurface.\n"), std::string::npos);
}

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
    {"SamplerState", CallSite::CreateSamplerState, 1,
     "_d3d11MirrorDevice->CreateSamplerState(&samplerDesc, _quadSampleState.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadSampleState; },
     [](const MirrorSurface& s) { return !!s._quadBlendState; }},
    {"BlendState", CallSite::CreateBlendState, 1,
     "_d3d11MirrorDevice->CreateBlendState(&blendDesc, _quadBlendState.ReleaseAndGetAddressOf())",
     [](const MirrorSurface& s) { return !s._quadBlendState; },
     [](const MirrorSurface& s) { return !!s._quadVShader && !!s._quadSampleState; }},
};

INSTANTIATE_TEST_SUITE_P(EveryCreationSite, PipelineFailureTest, ::testing::ValuesIn(PipelineFailures),
                         [](const ::testing::TestParamInfo<PipelineFailure>& testCase) { return testCase.param.name; });

TEST_F(MirrorSurfaceTest, FailedVertexCompileSkipsWhatNeedsTheBytecode) {
    standin::d3d11::FailNext(CallSite::Compile, E_OUTOFMEMORY);
    MirrorSurface surface;
    EXPECT_TRUE(DebugOutputContains("Error: D3DCompile failed "));
    EXPECT_FALSE(surface._quadVShader);
    EXPECT_FALSE(surface._quadShaderLayout);
    // The pixel stage and everything without bytecode is still made.
    EXPECT_TRUE(surface._quadPShader);
    EXPECT_TRUE(surface._quadBlendState);
    EXPECT_FALSE(surface.IsUsable());
    EXPECT_NE(surface._sharedBlock, nullptr);
    EXPECT_FALSE(DebugOutputContains("CHECK_DX failed"));
}

// Whatever the compiler's text, the failure is one record of its own: it
// ends its line, and the next record starts on a new one.
TEST_F(MirrorSurfaceTest, AFailedCompileEndsItsLineWithOrWithoutTheCompilersText) {
    const std::string_view source(layer_Kestrovix::QuadShaderSource, layer_Kestrovix::QuadShaderSourceLength);
    for (const bool withText : {false, true}) {
        standin::kernel::ClearDebugOutput();
        if (!withText) standin::d3d11::FailNext(CallSite::Compile, E_OUTOFMEMORY);
        EXPECT_FALSE(MirrorSurface::CompileShader(source, withText ? "no_such_entry" : "vs_quad", "vs_5_0"));
        layer_Kestrovix::Log("next record\n");
        const std::string output = standin::kernel::DebugOutput();
        const std::size_t failure = output.find("Error: D3DCompile failed ");
        const std::size_t next = output.find("next record");
        ASSERT_NE(failure, std::string::npos);
        ASSERT_NE(next, std::string::npos);
        const std::string failureLine = output.substr(failure, output.find('\n', failure) - failure);
        EXPECT_EQ(failureLine.find("next record"), std::string::npos) << "glued: " << failureLine;
        EXPECT_EQ(output.find("\n\n"), std::string::npos) << "an empty line: " << output;
        EXPECT_EQ(withText, failureLine.size() > std::strlen("Error: D3DCompile failed "));
    }
}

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
    EXPECT_FALSE(surface._copyTexture);
    XrCompositionLayerProjectionView view = {};
    view.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW;
    XrCompositionLayerQuad quad = {};
    quad.type = XR_TYPE_COMPOSITION_LAYER_QUAD;
    quad.subImage.swapchain = reinterpret_cast<XrSwapchain>(1);
    surface.DrawQuadLayer(view, quad, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 0u);
}

struct MappingFailure {
    const char* name;
    void (*inject)(DWORD errorCode);
    const char* logLine;
    const char* errorText;
};

void PrintTo(const MappingFailure& value, std::ostream* os) { *os << value.name; }

class MappingFailureTest : public MirrorTest, public ::testing::WithParamInterface<MappingFailure> {};

TEST_P(MappingFailureTest, ThrowsAfterTheLogLineAndLeavesNothingBehind) {
    const MappingFailure& failure = GetParam();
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
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 0u);
}

}  // namespace
}  // namespace kestrovix_test
