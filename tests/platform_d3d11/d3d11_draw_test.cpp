// The quad draw: the mirror's pipeline, bound as the layer binds it, draws
// real pixels; draws without the state they need are refused.
#include <cstdint>
#include <cstring>
#include <functional>

#include "d3d11_fixture.h"

namespace d3d11_test {
namespace {

constexpr UINT kTargetSize = 8;
constexpr std::uint32_t kRed = 0xFF0000FFu;  // RGBA8 read as a little-endian word
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFFFF0000u;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// The fields must stay in this order with no padding: the input layout appends TEXCOORD right
// after the 16 bytes of POSITION, and sizeof(Vertex), 24 bytes, is the stride given to the
// context.
struct Vertex {
    float position[4];
    float texcoord[2];
};

// Corners run top-left, bottom-left, top-right, bottom-right. Clip space has y pointing up while
// texture v points down, so y 0.5 pairs with v 0 to keep the image upright.
constexpr Vertex kQuad[4] = {
    {{-0.5f, 0.5f, 0.0f, 1.0f}, {0.0f, 0.0f}},
    {{-0.5f, -0.5f, 0.0f, 1.0f}, {0.0f, 1.0f}},
    {{0.5f, 0.5f, 0.0f, 1.0f}, {1.0f, 0.0f}},
    {{0.5f, -0.5f, 0.0f, 1.0f}, {1.0f, 1.0f}},
};
// Both triangles wind clockwise on screen: top-right, bottom-left, top-left, then top-right,
// bottom-right, bottom-left. D3D11 takes clockwise as front-facing by default, so another order
// would get the quad culled.
constexpr std::uint16_t kIndices[6] = {2, 1, 0, 2, 3, 1};

// world then viewproj, as the shader's constants hold them.
struct Transforms {
    float world[16];
    float viewproj[16];
};

Transforms Identity() {
    Transforms transforms{};
    // Steps of 5 through a 4x4 matrix land on the diagonal: 0, 5, 10 and 15. The identity is its
    // own transpose, so it reads the same in row or column order.
    for (int i = 0; i < 4; ++i) transforms.world[i * 5] = transforms.viewproj[i * 5] = 1.0f;
    return transforms;
}

class QuadDrawTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ComPtr<ID3DBlob> vertexCode;
        ComPtr<ID3DBlob> pixelCode;
        // The size leaves out the string's terminating zero, which is not part of the source.
        ASSERT_EQ(D3DCompile(kQuadShaderSource, sizeof kQuadShaderSource - 1, nullptr, nullptr, nullptr, "vs_quad",
                             "vs_5_0", kQuadCompileFlags, 0, &vertexCode, nullptr),
                  S_OK);
        ASSERT_EQ(D3DCompile(kQuadShaderSource, sizeof kQuadShaderSource - 1, nullptr, nullptr, nullptr, "ps_quad",
                             "ps_5_0", kQuadCompileFlags, 0, &pixelCode, nullptr),
                  S_OK);
        ASSERT_EQ(_device->CreateVertexShader(vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(), nullptr,
                                              &_vertexShader),
                  S_OK);
        ASSERT_EQ(_device->CreatePixelShader(pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), nullptr,
                                             &_pixelShader),
                  S_OK);
        const D3D11_INPUT_ELEMENT_DESC elements[] = {
            {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT,
             D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
        };
        // The layout is checked against the vertex shader's input signature, so it needs the
        // compiled bytecode and has to be created while vertexCode is still alive.
        ASSERT_EQ(_device->CreateInputLayout(elements, 2, vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(),
                                             &_layout),
                  S_OK);
        const D3D11_BUFFER_DESC vertexDesc{sizeof kQuad, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                                           D3D11_CPU_ACCESS_WRITE, 0, 0};
        const D3D11_SUBRESOURCE_DATA vertexData{kQuad, 0, 0};
        ASSERT_EQ(_device->CreateBuffer(&vertexDesc, &vertexData, &_vertices), S_OK);
        // Default usage allows UpdateSubresource on this buffer, which the culling test uses to
        // swap in reversed indices.
        const D3D11_BUFFER_DESC indexDesc{sizeof kIndices, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
        const D3D11_SUBRESOURCE_DATA indexData{kIndices, 0, 0};
        ASSERT_EQ(_device->CreateBuffer(&indexDesc, &indexData, &_indices), S_OK);
        const D3D11_BUFFER_DESC constantDesc{sizeof(Transforms), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0,
                                             0, 0};
        ASSERT_EQ(_device->CreateBuffer(&constantDesc, nullptr, &_constants), S_OK);
        D3D11_SAMPLER_DESC samplerDesc{};
        // Point filtering returns one texel unmixed, so pixels can be compared with exact colours.
        samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        samplerDesc.AddressU = samplerDesc.AddressV = samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        samplerDesc.MaxAnisotropy = 1;
        samplerDesc.ComparisonFunc = D3D11_COMPARISON_NEVER;
        samplerDesc.MaxLOD = D3D11_FLOAT32_MAX;
        ASSERT_EQ(_device->CreateSamplerState(&samplerDesc, &_sampler), S_OK);
        D3D11_BLEND_DESC blendDesc{};
        // Colour becomes source * alpha + target * (1 - alpha), while alpha is taken from the
        // source alone. With alpha 255 the texel replaces the target's colour exactly.
        blendDesc.RenderTarget[0] = {TRUE,
                                     D3D11_BLEND_SRC_ALPHA,
                                     D3D11_BLEND_INV_SRC_ALPHA,
                                     D3D11_BLEND_OP_ADD,
                                     D3D11_BLEND_ONE,
                                     D3D11_BLEND_ZERO,
                                     D3D11_BLEND_OP_ADD,
                                     D3D11_COLOR_WRITE_ENABLE_ALL};
        ASSERT_EQ(_device->CreateBlendState(&blendDesc, &_blend), S_OK);

        const std::uint32_t texels[4] = {kRed, kGreen, kBlue, kWhite};
        // The last argument is the row pitch: 2 texels of 4 bytes make 8. The first two texels
        // form the top row, red then green.
        _quadTexture = MakeTexture(TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE), texels, 8);
        ASSERT_EQ(_device->CreateShaderResourceView(_quadTexture.Get(), nullptr, &_quadView), S_OK);
        _target = MakeTexture(TextureDesc(kTargetSize, kTargetSize, DXGI_FORMAT_R8G8B8A8_UNORM));
        ASSERT_EQ(_device->CreateRenderTargetView(_target.Get(), nullptr, &_targetView), S_OK);
        BindPipeline();
        // This comes last so that the objects created above do not show up in the counts the tests
        // compare with zero.
        standin::d3d11::ResetCounters();
    }

    void TearDown() override {
        // The pipeline goes before the device, so the leak check sees it released.
        _vertexShader.Reset();
        _pixelShader.Reset();
        _layout.Reset();
        _vertices.Reset();
        _indices.Reset();
        _constants.Reset();
        _sampler.Reset();
        _blend.Reset();
        _quadTexture.Reset();
        _quadView.Reset();
        _target.Reset();
        _targetView.Reset();
        DeviceTest::TearDown();
    }

    // What the mirror binds once, at construction, and then for each quad.
    void BindPipeline() {
        const UINT stride = sizeof(Vertex);
        const UINT offset = 0;
        _context->VSSetConstantBuffers(0, 1, _constants.GetAddressOf());
        _context->VSSetShader(_vertexShader.Get(), nullptr, 0);
        _context->PSSetShader(_pixelShader.Get(), nullptr, 0);
        _context->PSSetSamplers(0, 1, _sampler.GetAddressOf());
        _context->IASetVertexBuffers(0, 1, _vertices.GetAddressOf(), &stride, &offset);
        _context->IASetIndexBuffer(_indices.Get(), DXGI_FORMAT_R16_UINT, 0);
        _context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        _context->IASetInputLayout(_layout.Get());
        // Ends with the identity transforms, so a call also undoes a transform set by an earlier
        // BindPerDrawState.
        BindPerDrawState(Identity());
    }

    void BindPerDrawState(const Transforms& transforms) {
        // Neither blend equation uses a blend factor, so these values do not affect the result.
        const FLOAT blendFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        const D3D11_VIEWPORT viewport{0.0f, 0.0f, kTargetSize, kTargetSize, 0.0f, 1.0f};
        const D3D11_RECT scissor{0, 0, kTargetSize, kTargetSize};
        _context->PSSetShaderResources(0, 1, _quadView.GetAddressOf());
        _context->OMSetBlendState(_blend.Get(), blendFactor, 0xFFFFFFFF);
        _context->RSSetViewports(1, &viewport);
        _context->RSSetScissorRects(1, &scissor);
        _context->OMSetRenderTargets(1, _targetView.GetAddressOf(), nullptr);
        // A null box replaces the whole buffer, and the two pitches have no meaning for a buffer.
        // Draws issued after this call see the new matrices.
        _context->UpdateSubresource(_constants.Get(), 0, nullptr, &transforms, 0, 0);
    }

    // Copies the whole target and picks one pixel, assuming rows without padding. Pixel (3, 2)
    // starts at byte (2 * 8 + 3) * 4 = 76. The four bytes are read as a little-endian word, to
    // match the colour constants.
    std::uint32_t TargetPixel(UINT x, UINT y) {
        const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(_target.Get());
        std::uint32_t value = 0;
        std::memcpy(&value, pixels.bytes.data() + (y * kTargetSize + x) * 4, 4);
        return value;
    }

    ComPtr<ID3D11VertexShader> _vertexShader;
    ComPtr<ID3D11PixelShader> _pixelShader;
    ComPtr<ID3D11InputLayout> _layout;
    ComPtr<ID3D11Buffer> _vertices;
    ComPtr<ID3D11Buffer> _indices;
    ComPtr<ID3D11Buffer> _constants;
    ComPtr<ID3D11SamplerState> _sampler;
    ComPtr<ID3D11BlendState> _blend;
    ComPtr<ID3D11Texture2D> _quadTexture;
    ComPtr<ID3D11ShaderResourceView> _quadView;
    ComPtr<ID3D11Texture2D> _target;
    ComPtr<ID3D11RenderTargetView> _targetView;
};

TEST_F(QuadDrawTest, TheBoundPipelineIsWhatTheContextReports) {
    const standin::d3d11::BoundState bound = standin::d3d11::GetBoundState(_context.Get());
    EXPECT_EQ(bound.vertexShader, _vertexShader.Get());
    EXPECT_EQ(bound.pixelShader, _pixelShader.Get());
    EXPECT_EQ(bound.vsConstantBuffer, _constants.Get());
    EXPECT_EQ(bound.psSampler, _sampler.Get());
    EXPECT_EQ(bound.psShaderResource, _quadView.Get());
    EXPECT_EQ(bound.vertexBuffer, _vertices.Get());
    EXPECT_EQ(bound.vertexStride, sizeof(Vertex));
    EXPECT_EQ(bound.indexBuffer, _indices.Get());
    EXPECT_EQ(bound.indexFormat, DXGI_FORMAT_R16_UINT);
    EXPECT_EQ(bound.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(bound.inputLayout, _layout.Get());
    EXPECT_EQ(bound.blendState, _blend.Get());
    EXPECT_EQ(bound.renderTargetCount, 1u);
    EXPECT_EQ(bound.renderTargets[0], _targetView.Get());
    EXPECT_EQ(bound.viewportCount, 1u);
    EXPECT_EQ(bound.viewports[0].Width, kTargetSize);

    const std::vector<standin::d3d11::InputElement> elements = standin::d3d11::DescribeInputLayout(_layout.Get());
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].byteOffset, 0u);
    EXPECT_EQ(elements[1].semanticName, "TEXCOORD");
    // POSITION takes four floats of 4 bytes, so the appended TEXCOORD starts at byte 16.
    EXPECT_EQ(elements[1].byteOffset, 16u);

    // The getter hands out a reference of its own, which the ComPtr releases at the end of the
    // test.
    ComPtr<ID3D11RenderTargetView> target;
    _context->OMGetRenderTargets(1, &target, nullptr);
    EXPECT_EQ(target.Get(), _targetView.Get());
}

TEST_F(QuadDrawTest, ATexturedQuadCoversTheCentreUprightAtASteadyCost) {
    _context->DrawIndexed(6, 0, 0);
    // The quad spans clip space -0.5 to 0.5: pixels 2 to 5 of 8, each texel a
    // 2x2 block, texture top-left at the top-left.
    for (UINT y = 0; y < kTargetSize; ++y) {
        for (UINT x = 0; x < kTargetSize; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            // The quad splits at pixel 4 both ways. Pixel (3, 3) has its centre at 3.5, so u and v
            // are (3.5 - 2) / 4 = 0.375, which falls in the first texel, red. Outside the quad the
            // target keeps its initial zeros.
            const std::uint32_t expected = !inside ? 0u : y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kBlue : kWhite);
            EXPECT_EQ(TargetPixel(x, y), expected) << x << "," << y;
        }
    }
    const standin::d3d11::Counters counters = standin::d3d11::GetCounters();
    EXPECT_EQ(counters.drawIndexed, 1u);
    EXPECT_EQ(counters.trianglesDrawn, 2u);
    EXPECT_EQ(counters.trianglesCulled, 0u);
    // The quad covers 4 by 4 pixels. A total of 16 also shows that pixels along the diagonal
    // shared by the two triangles are written once, not twice.
    EXPECT_EQ(counters.pixelsWritten, 16u);
    // A draw must create no resources or views and have no call refused; the sum is zero just when
    // all three counts are.
    EXPECT_EQ(counters.resourcesCreated + counters.viewsCreated + counters.rejectedCalls, 0u)
        << standin::d3d11::LastRejection();
}

TEST_F(QuadDrawTest, ConstantsArePackedColumnMajor) {
    Transforms moved = Identity();
    // A translation by +0.5 in x, the row-vector matrix's row 3, written
    // transposed: the first column's last element.
    moved.world[3] = 0.5f;
    BindPerDrawState(moved);
    _context->DrawIndexed(6, 0, 0);
    // Clip space is 2 wide and the target 8 pixels, so +0.5 moves the quad by 2 pixels, from
    // columns 2 to 5 to columns 4 to 7. Column 3, covered before, is now empty, and the white
    // corner reaches column 7.
    EXPECT_EQ(TargetPixel(3, 2), 0u);
    EXPECT_EQ(TargetPixel(4, 2), kRed);
    EXPECT_EQ(TargetPixel(7, 5), kWhite);
}

TEST_F(QuadDrawTest, BackFacesAreCulled) {
    // The same two triangles with their corners listed the other way round, which makes them
    // counter-clockwise. This class binds no rasterizer state, and the D3D11 default culls back
    // faces.
    const std::uint16_t reversed[6] = {0, 1, 2, 1, 3, 2};
    _context->UpdateSubresource(_indices.Get(), 0, nullptr, reversed, 0, 0);
    _context->DrawIndexed(6, 0, 0);
    EXPECT_EQ(standin::d3d11::GetCounters().trianglesCulled, 2u);
    EXPECT_EQ(standin::d3d11::GetCounters().trianglesDrawn, 0u);
    // Pixel (3, 3) lies inside the quad, so zero here means nothing was drawn.
    EXPECT_EQ(TargetPixel(3, 3), 0u);
}

TEST_F(QuadDrawTest, TheBlendStateBlendsBySourceAlpha) {
    const FLOAT opaqueRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    _context->ClearRenderTargetView(_targetView.Get(), opaqueRed);
    // All four texels are alike, so the result does not depend on which one a pixel samples. Alpha
    // 0x40 is 64 of 255.
    const std::uint32_t quarterBlue[4] = {0x40FF0000u, 0x40FF0000u, 0x40FF0000u, 0x40FF0000u};
    ASSERT_TRUE(standin::d3d11::WritePixels(_quadTexture.Get(), quarterBlue, 8));
    _context->DrawIndexed(6, 0, 0);
    // 64/255 of blue over red; the written alpha is the quad's.
    EXPECT_EQ(TargetPixel(3, 3), 0x40400000u | 191u);
    EXPECT_EQ(TargetPixel(0, 0), kRed);
}

// The layer's opaque pixel stage: the sampled colour with alpha 1.
TEST_F(QuadDrawTest, TheOpaquePixelStageReturnsAlphaOne) {
    constexpr char kOpaqueSource[] =
        "float4 ps_opaque(psIn inputPS) : SV_TARGET { return float4(t.Sample(s, inputPS.tex).rgb, 1.0f); }\n";
    ComPtr<ID3DBlob> opaqueCode;
    ASSERT_EQ(D3DCompile(kOpaqueSource, sizeof kOpaqueSource - 1, nullptr, nullptr, nullptr, "ps_opaque", "ps_5_0",
                         kQuadCompileFlags, 0, &opaqueCode, nullptr),
              S_OK);
    ComPtr<ID3D11PixelShader> opaqueShader;
    ASSERT_EQ(_device->CreatePixelShader(opaqueCode->GetBufferPointer(), opaqueCode->GetBufferSize(), nullptr,
                                         &opaqueShader),
              S_OK);
    // With alpha 0 the ordinary shader and blend state would leave the target's colour as it was,
    // so a visible blue must come from the opaque stage.
    const std::uint32_t transparentBlue[4] = {0x00FF0000u, 0x00FF0000u, 0x00FF0000u, 0x00FF0000u};
    ASSERT_TRUE(standin::d3d11::WritePixels(_quadTexture.Get(), transparentBlue, 8));

    _context->PSSetShader(opaqueShader.Get(), nullptr, 0);
    // A null blend state selects the default, which has blending off, so the shader's output
    // reaches the target unchanged, alpha included.
    _context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    _context->DrawIndexed(6, 0, 0);
    EXPECT_EQ(TargetPixel(3, 3), 0xFFFF0000u) << "opaque blue";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_F(QuadDrawTest, DrawsWithoutTheStateTheyNeedDoNothing) {
    // A label for the failure trace and the one change that makes the bound pipeline unfit to
    // draw.
    struct Case {
        const char* name;
        std::function<void(ID3D11DeviceContext*)> unbind;
    };
    const Case cases[] = {
        {"no vertex shader", [](ID3D11DeviceContext* c) { c->VSSetShader(nullptr, nullptr, 0); }},
        {"no input layout", [](ID3D11DeviceContext* c) { c->IASetInputLayout(nullptr); }},
        {"no index buffer", [](ID3D11DeviceContext* c) { c->IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0); }},
        {"no constant buffer",
         [](ID3D11DeviceContext* c) {
             // The call takes an array of buffers, so clearing slot 0 means passing an array of
             // one null pointer.
             ID3D11Buffer* none = nullptr;
             c->VSSetConstantBuffers(0, 1, &none);
         }},
        {"no vertex buffer",
         [](ID3D11DeviceContext* c) {
             ID3D11Buffer* none = nullptr;
             const UINT zero = 0;
             c->IASetVertexBuffers(0, 1, &none, &zero, &zero);
         }},
        {"no render target", [](ID3D11DeviceContext* c) { c->OMSetRenderTargets(0, nullptr, nullptr); }},
        {"no viewport", [](ID3D11DeviceContext* c) { c->RSSetViewports(0, nullptr); }},
        {"a strip", [](ID3D11DeviceContext* c) { c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP); }},
    };
    UINT64 rejected = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.unbind(_context.Get());
        _context->DrawIndexed(6, 0, 0);
        // The expected count grows by one per case, so a draw that is accepted, or one counted
        // twice, fails here.
        EXPECT_EQ(standin::d3d11::RejectedCallCount(), ++rejected);
        EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 0u);
        // Restores what the case removed, so the next case lacks a single piece. This must cause
        // no rejection itself, or the running count would drift.
        BindPipeline();
    }
    // The pipeline is complete again at this point, so the index count is the one reason left to
    // refuse the draw.
    _context->DrawIndexed(7, 0, 0);  // past the six indices
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), rejected + 1);
    // The expected vector is filled with zero bytes, so this checks that none of the refused draws
    // touched a pixel anywhere in the target.
    EXPECT_EQ(standin::d3d11::ReadPixels(_target.Get()).bytes,
              std::vector<std::byte>(kTargetSize * kTargetSize * 4));
}

}  // namespace
}  // namespace d3d11_test
