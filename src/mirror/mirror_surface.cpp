/*
 * Builds what the mirror draws with: a Direct3D 11 device, if possible on the application's
 * adapter, and on it the shaders, buffers, samplers and blend states of a textured quad. The
 * constructor runs in a fixed order, device first, then pipeline, then the two shared-memory
 * blocks, and stops at the first step if there is no device. Later failures are not thrown: they
 * leave a member null, which IsUsable reports as a whole. FormatFault asks the same device whether
 * a swapchain format can be both sampled and rendered to. The failure-logging setting given at
 * construction decides whether these steps write to the log.
 */
#include "mirror/mirror_surface.h"

#include <cstring>

#include "diagnostics/check.h"
#include "diagnostics/log.h"
#include "mirror/format_table.h"
#include "mirror/quad_shader.h"

namespace layer_Kestrovix {

using Microsoft::WRL::ComPtr;

// CHECK_DX, silent in a construction that logs no failures.
#define CHECK_DX_WHILE_LOGGING(call)                                                   \
    do {                                                                               \
        const HRESULT checkDxResult = (call);                                          \
        if (FAILED(checkDxResult) && _failureLogging == FailureLogging::On) {          \
            ::layer_Kestrovix::LogDxFailure(checkDxResult, #call);                     \
        }                                                                              \
    } while (false)

namespace {

// Render target 0 of a blend state; the others are unused.
constexpr D3D11_BLEND_DESC BlendDescription(BOOL blendEnable, D3D11_BLEND colorSource, D3D11_BLEND alphaSource) {
    // Every field not set below stays zero, which also keeps this usable in a constant expression.
    D3D11_BLEND_DESC desc = {};
    desc.AlphaToCoverageEnable = FALSE;
    // With independent blending off, Direct3D applies the settings of target 0 to whatever targets
    // are bound.
    desc.IndependentBlendEnable = FALSE;
    D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
    target.BlendEnable = blendEnable;
    target.SrcBlend = colorSource;
    // With blending on, the picture underneath keeps the share the layer leaves uncovered, 1 -
    // alpha. With it off, ONE and ZERO spell out a plain overwrite.
    target.DestBlend = blendEnable ? D3D11_BLEND_INV_SRC_ALPHA : D3D11_BLEND_ZERO;
    target.BlendOp = D3D11_BLEND_OP_ADD;
    target.SrcBlendAlpha = alphaSource;
    target.DestBlendAlpha = blendEnable ? D3D11_BLEND_INV_SRC_ALPHA : D3D11_BLEND_ZERO;
    target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
    target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    return desc;
}

constexpr D3D11_BLEND_DESC OpaqueBlendDesc = BlendDescription(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ONE);
// The colour already carries its alpha, so it is added unscaled: 0.4 at alpha 0.5 over 0.2 gives
// 0.4 + 0.2 * 0.5 = 0.5.
constexpr D3D11_BLEND_DESC PremultipliedBlendDesc = BlendDescription(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE);
// Here the blend does the multiplication: 0.8 at alpha 0.5 over 0.2 gives 0.8 * 0.5 + 0.2 * 0.5 =
// 0.5. The alpha channel still uses ONE, since scaling alpha by itself would store 0.25 for 0.5.
constexpr D3D11_BLEND_DESC UnpremultipliedBlendDesc = BlendDescription(TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE);

// The DXGI adapter of that LUID; null when DXGI lists none.
ComPtr<IDXGIAdapter1> FindAdapter(const LUID& luid) {
    ComPtr<IDXGIFactory1> factory;
    // A factory that cannot be made looks to the caller like an adapter that is not listed; both
    // lead to the default adapter.
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory)))) return nullptr;
    ComPtr<IDXGIAdapter1> adapter;
    // EnumAdapters1 fails once index passes the last adapter, which ends the loop.
    // ReleaseAndGetAddressOf drops the previous adapter before the next is stored, so none leaks.
    for (UINT index = 0; SUCCEEDED(factory->EnumAdapters1(index, adapter.ReleaseAndGetAddressOf())); ++index) {
        DXGI_ADAPTER_DESC1 description = {};
        if (SUCCEEDED(adapter->GetDesc1(&description)) && IsSameLuid(description.AdapterLuid, luid)) return adapter;
    }
    return nullptr;
}

// Walks from the device to its adapter, each step only if the one before gave an interface. The
// LUID is read back from the device instead of taken from the request, because the device may have
// fallen back to the default adapter. A failed step gives an all-zero LUID.
LUID AdapterLuidOf(ID3D11Device* device) {
    ComPtr<IDXGIDevice> dxgiDevice;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC description = {};
    CHECK_DX(device->QueryInterface(IID_PPV_ARGS(&dxgiDevice)));
    if (dxgiDevice) CHECK_DX(dxgiDevice->GetAdapter(&adapter));
    if (adapter) CHECK_DX(adapter->GetDesc(&description));
    return description.AdapterLuid;
}

}  // namespace

// The source-alpha bit decides first: a layer that sets only the unpremultiplied bit is still
// opaque, and its alpha is ignored.
LayerBlend BlendOf(XrCompositionLayerFlags layerFlags) {
    if ((layerFlags & XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT) == 0) return LayerBlend::Opaque;
    return (layerFlags & XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT) != 0 ? LayerBlend::Unpremultiplied
                                                                               : LayerBlend::Premultiplied;
}

// On return either device and context both exist, or both are null and nothing further was
// created. An empty adapter means the application's is not known, and the default hardware adapter
// is used without a log line.
MirrorSurface::MirrorSurface(FailureLogging failureLogging, const std::optional<LUID>& adapter)
    : _failureLogging(failureLogging) {
    // Direct3D opens the application's shared textures only on a device of
    // their own adapter.
    ComPtr<IDXGIAdapter1> chosenAdapter;
    if (adapter) {
        chosenAdapter = FindAdapter(*adapter);
        if (!chosenAdapter && _failureLogging == FailureLogging::On) {
            Log("init: DXGI lists no adapter %08x:%08x, the application's; the mirror device is made on the default "
                "adapter\n",
                static_cast<unsigned int>(adapter->HighPart), static_cast<unsigned int>(adapter->LowPart));
        }
    }
    // Tried in this order, so 11.0 is taken only where 11.1 is not to be had.
    const D3D_FEATURE_LEVEL featureLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D_FEATURE_LEVEL achievedFeatureLevel = D3D_FEATURE_LEVEL_11_0;
    // Direct3D rejects an explicit adapter combined with any driver type but UNKNOWN, and a null
    // adapter needs a real type, so the two arguments must change together.
    const HRESULT deviceResult = D3D11CreateDevice(
        chosenAdapter.Get(), chosenAdapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr,
        D3D11_CREATE_DEVICE_BGRA_SUPPORT, featureLevels, 2, D3D11_SDK_VERSION,
        _d3d11MirrorDevice.ReleaseAndGetAddressOf(), &achievedFeatureLevel,
        _d3d11MirrorContext.ReleaseAndGetAddressOf());
    if (FAILED(deviceResult) || !_d3d11MirrorDevice || !_d3d11MirrorContext) {
        if (_failureLogging == FailureLogging::On) Log("init: D3D11CreateDevice failed\n");
        // Without a device there is nothing to mirror: no pipeline and no block.
        _d3d11MirrorContext.Reset();
        // Both are dropped even if only one is missing, so that a test of the device alone, as in
        // FormatFault, is enough.
        _d3d11MirrorDevice.Reset();
        return;
    }
    if (_failureLogging == FailureLogging::On) Log("init: D3D11CreateDevice created\n");
    // Must come before MapFramesBlock, which copies this LUID into the block for the consumer.
    _adapterLuid = AdapterLuidOf(_d3d11MirrorDevice.Get());

    CreateQuadPipeline();
    MapSharedBlock();
    MapFramesBlock();
}

// Also runs after a construction that stopped early; UnmapFramesBlock returns at once when no
// block was mapped.
MirrorSurface::~MirrorSurface() {
    UnmapFramesBlock();
    UnmapSharedBlock();
}

// Compiles one entry point and returns its bytecode, or null on failure. The length is passed
// along, so source need not be zero-terminated.
ComPtr<ID3DBlob> MirrorSurface::CompileShader(std::string_view source, const char* entryPoint, const char* target,
                                              FailureLogging failureLogging) {
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> errors;
    // Warnings count as errors, so a shader edit that merely warns yields no blob, and the mirror
    // becomes unusable.
    const UINT flags = D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR | D3DCOMPILE_ENABLE_STRICTNESS |
                       D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_WARNINGS_ARE_ERRORS;
    const HRESULT result = D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, entryPoint, target,
                                      flags, 0, code.ReleaseAndGetAddressOf(), errors.ReleaseAndGetAddressOf());
    if (FAILED(result)) {
        const char* message = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        // The compiler's text may end with a terminating zero, a line break, both or neither.
        const std::size_t messageLength = errors ? strnlen(message, errors->GetBufferSize()) : 0;
        const bool endsLine = messageLength > 0 && message[messageLength - 1] == '\n';
        if (failureLogging == FailureLogging::On) {
            // The precision bounds the read, as the message need not be terminated. A line break
            // is added only when the text lacks one, so an empty message still ends its log line.
            Log("Error: D3DCompile failed %.*s%s", static_cast<int>(messageLength), message, endsLine ? "" : "\n");
        }
        code.Reset();
    }
    return code;
}

// True only if every step of the device and the quad pipeline succeeded; a new pipeline object
// that draws depend on belongs in this list. The shared-memory blocks are not tested, as the
// frames methods check for theirs.
bool MirrorSurface::IsUsable() const {
    return _d3d11MirrorDevice && _d3d11MirrorContext && _quadVShader && _quadPShader && _quadShaderLayout &&
           _opaquePShader && _quadConstantBuffer && _quadVertexBuffer && _quadIndexBuffer && _quadSampleState &&
           _texelSampleState && _opaqueBlendState && _premultipliedBlendState && _unpremultipliedBlendState;
}

// Returns null when the format can be mirrored, otherwise a string literal that the caller must
// not free, worded to complete a sentence about the format.
const char* MirrorSurface::FormatFault(DXGI_FORMAT format) const {
    if (!_d3d11MirrorDevice) return "there is no mirror device";
    // The zeros matter: FormatInfo leaves them untouched for a format outside the table,
    // ShaderViewFormat then gives DXGI_FORMAT_UNKNOWN, and the check below falls back to the
    // copy's own format.
    FormatDescription description{};
    FormatInfo(format, description);
    const DXGI_FORMAT copyFormat = CopyTextureFormat(format);
    const DXGI_FORMAT viewFormat = ShaderViewFormat(copyFormat, description);
    // The question is put for the view's format, not the texture's, since a typeless format cannot
    // be sampled itself. An 8-bit format with typeless and sRGB variants is tested as sRGB, a
    // 10-bit one with a typeless variant as linear.
    UINT sampled = 0;
    if (FAILED(_d3d11MirrorDevice->CheckFormatSupport(viewFormat != DXGI_FORMAT_UNKNOWN ? viewFormat : copyFormat,
                                                       &sampled)) ||
        (sampled & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE) == 0) {
        return "the mirror device cannot sample it";
    }
    UINT rendered = 0;
    if (FAILED(_d3d11MirrorDevice->CheckFormatSupport(RenderTargetFormat(format), &rendered)) ||
        (rendered & D3D11_FORMAT_SUPPORT_RENDER_TARGET) == 0) {
        return "the mirror device cannot render to it";
    }
    return nullptr;
}

// Creates the objects that stay the same from draw to draw and binds them to the context. It needs
// a live device and context, and the constructor calls it only with both.
void MirrorSurface::CreateQuadPipeline() {
    const std::string_view source(QuadShaderSource, QuadShaderSourceLength);
    const ComPtr<ID3DBlob> vShaderBlob = CompileShader(source, "vs_quad", "vs_5_0", _failureLogging);
    const ComPtr<ID3DBlob> pShaderBlob = CompileShader(source, "ps_quad", "ps_5_0", _failureLogging);
    const std::string_view opaqueSource(OpaqueShaderSource, OpaqueShaderSourceLength);
    const ComPtr<ID3DBlob> opaqueBlob = CompileShader(opaqueSource, "ps_opaque", "ps_5_0", _failureLogging);

    // A missing blob leaves its objects null; every other step still runs so
    // that all failures reach the log.
    if (vShaderBlob) {
        CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateVertexShader(vShaderBlob->GetBufferPointer(), vShaderBlob->GetBufferSize(), nullptr, _quadVShader.ReleaseAndGetAddressOf()));
    }
    if (pShaderBlob) {
        CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreatePixelShader(pShaderBlob->GetBufferPointer(), pShaderBlob->GetBufferSize(), nullptr, _quadPShader.ReleaseAndGetAddressOf()));
    }
    if (opaqueBlob) {
        CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreatePixelShader(opaqueBlob->GetBufferPointer(), opaqueBlob->GetBufferSize(), nullptr, _opaquePShader.ReleaseAndGetAddressOf()));
    }

    // Must match QuadVertex and the inputs of vs_quad: four floats of position at byte 0, then two
    // of texture coordinate at byte 16.
    const D3D11_INPUT_ELEMENT_DESC q_vert_desc[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    // Direct3D checks the layout against the vertex shader's input signature, so it needs the
    // bytecode and not just the shader object.
    if (vShaderBlob) {
        CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateInputLayout(q_vert_desc, (UINT)_countof(q_vert_desc), vShaderBlob->GetBufferPointer(), vShaderBlob->GetBufferSize(), _quadShaderLayout.ReleaseAndGetAddressOf()));
    }

    D3D11_BUFFER_DESC qVertBufferDesc = {};
    qVertBufferDesc.ByteWidth = sizeof(QuadVertices);
    // Dynamic with CPU write access, so the vertices can be rewritten through Map; QuadVertices is
    // only the initial content.
    qVertBufferDesc.Usage = D3D11_USAGE_DYNAMIC;
    qVertBufferDesc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    qVertBufferDesc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    D3D11_SUBRESOURCE_DATA qVertBufferData = {};
    qVertBufferData.pSysMem = QuadVertices;
    CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateBuffer( &qVertBufferDesc, &qVertBufferData, _quadVertexBuffer.ReleaseAndGetAddressOf()));

    D3D11_BUFFER_DESC qIndBufferDesc = {};
    qIndBufferDesc.ByteWidth = sizeof(QuadIndices);
    qIndBufferDesc.Usage = D3D11_USAGE_DEFAULT;
    qIndBufferDesc.BindFlags = D3D11_BIND_INDEX_BUFFER;
    D3D11_SUBRESOURCE_DATA qIndBufferData = {};
    qIndBufferData.pSysMem = QuadIndices;
    CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateBuffer( &qIndBufferDesc, &qIndBufferData, _quadIndexBuffer.ReleaseAndGetAddressOf()));

    D3D11_BUFFER_DESC qConstBufferDesc = {};
    // Two groups of 16 floats, 2 * 16 * 4 = 128 bytes; Direct3D requires a multiple of 16. Without
    // CPU access the buffer is filled by UpdateSubresource, not Map.
    qConstBufferDesc.ByteWidth = 2 * 16 * sizeof(float);
    qConstBufferDesc.Usage = D3D11_USAGE_DEFAULT;
    qConstBufferDesc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateBuffer( &qConstBufferDesc, nullptr, _quadConstantBuffer.ReleaseAndGetAddressOf()));

    D3D11_SAMPLER_DESC samplerDesc = {};
    samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    // Clamping keeps the linear filter from blending in texels of the opposite edge at the quad's
    // border. The border colour below has no effect in this mode.
    samplerDesc.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
    samplerDesc.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
    samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    samplerDesc.MipLODBias = 0.0f;
    samplerDesc.MaxAnisotropy = 1;
    samplerDesc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    samplerDesc.BorderColor[0] = 1.0f;
    samplerDesc.BorderColor[1] = 1.0f;
    samplerDesc.BorderColor[2] = 1.0f;
    samplerDesc.BorderColor[3] = 1.0f;
    samplerDesc.MinLOD = -D3D11_FLOAT32_MAX;
    samplerDesc.MaxLOD = D3D11_FLOAT32_MAX;
    CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateSamplerState(&samplerDesc, _quadSampleState.ReleaseAndGetAddressOf()));
    // Drawn texel for texel, a point sample at each pixel's centre reads
    // exactly the texel under it.
    samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    // Everything but the filter is shared with the sampler above, so a change to samplerDesc there
    // reaches both.
    CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateSamplerState(&samplerDesc, _texelSampleState.ReleaseAndGetAddressOf()));

    CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateBlendState(&OpaqueBlendDesc, _opaqueBlendState.ReleaseAndGetAddressOf()));
    CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateBlendState(&PremultipliedBlendDesc, _premultipliedBlendState.ReleaseAndGetAddressOf()));
    CHECK_DX_WHILE_LOGGING(_d3d11MirrorDevice->CreateBlendState(&UnpremultipliedBlendDesc, _unpremultipliedBlendState.ReleaseAndGetAddressOf()));

    // Bound once; a draw only rebinds the layer's texture, pixel shader,
    // sampler, blend state, viewport, scissor rectangle and render target.
    const UINT vertexStride = sizeof(QuadVertex);
    const UINT vertexOffset = 0;
    // These bindings last as long as the context's state does: code that clears or replaces them
    // must bind them again before the next draw.
    _d3d11MirrorContext->VSSetConstantBuffers(0, 1, _quadConstantBuffer.GetAddressOf());
    _d3d11MirrorContext->VSSetShader(_quadVShader.Get(), nullptr, 0);
    _d3d11MirrorContext->PSSetShader(_quadPShader.Get(), nullptr, 0);
    _d3d11MirrorContext->PSSetSamplers(0, 1, _quadSampleState.GetAddressOf());
    _d3d11MirrorContext->IASetVertexBuffers(0, 1, _quadVertexBuffer.GetAddressOf(), &vertexStride, &vertexOffset);
    // The index format must agree with the element type of QuadIndices, 16 bits each.
    _d3d11MirrorContext->IASetIndexBuffer(_quadIndexBuffer.Get(), DXGI_FORMAT_R16_UINT, 0);
    _d3d11MirrorContext->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    _d3d11MirrorContext->IASetInputLayout(_quadShaderLayout.Get());
}

}  // namespace layer_Kestrovix
