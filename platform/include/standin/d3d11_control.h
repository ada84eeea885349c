// What tests and tools see of the stand-in's Direct3D 11, DXGI and shader
// compiler beyond the platform's own calls: failure injection, operation
// counters, pixel readback, bound-state inspection and leak counts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "standin/d3d11.h"

namespace standin::d3d11 {

// Call sites whose next calls can be made to fail.
enum class CallSite {
    CreateDevice,       // D3D11CreateDevice
    Compile,            // D3DCompile
    CreateBuffer,
    CreateTexture2D,
    CreateShaderResourceView,
    CreateRenderTargetView,
    CreateInputLayout,
    CreateVertexShader,
    CreatePixelShader,
    CreateSamplerState,
    CreateBlendState,
    OpenSharedResource,
    OpenSharedResource1,
    QueryDevice1,       // ID3D11Device::QueryInterface for ID3D11Device1
    QueryDxgiResource,  // a texture's QueryInterface for IDXGIResource
    Map,
    GetSharedHandle,    // IDXGIResource::GetSharedHandle
    QueryDevice5,       // ID3D11Device::QueryInterface for ID3D11Device5
    QueryContext4,      // ID3D11DeviceContext::QueryInterface for ID3D11DeviceContext4
    OpenSharedFence,
    CreateQuery,
    GetData,            // ID3D11DeviceContext::GetData: S_FALSE answers as if the GPU were not done yet
};

// The next `count` calls at `site` return `result` and leave their
// out-pointers null. D3DCompile then gives no error blob either, as the
// platform's compiler does when it fails for want of memory.
// GetSharedHandle succeeds without a handle when `result` is S_OK, as Wine's
// does for textures it cannot share.
STANDIN_API void FailNext(CallSite site, HRESULT result, UINT count = 1);
// Calls still to fail at `site`.
STANDIN_API UINT PendingFailures(CallSite site);
STANDIN_API void ResetFailures();

// Process-wide operation counts since start or the last ResetCounters.
struct Counters {
    UINT64 copyResource;
    UINT64 copySubresourceRegion;
    UINT64 mapWriteDiscard;
    UINT64 updateSubresource;
    UINT64 drawIndexed;
    UINT64 trianglesDrawn;
    UINT64 trianglesCulled;
    UINT64 pixelsWritten;
    UINT64 clearRenderTargetView;  // and ClearView, which clears render-target views only
    UINT64 flush;
    UINT64 resourcesCreated;  // buffers and textures, opened ones included
    UINT64 viewsCreated;
    UINT64 readbacks;  // Map with D3D11_MAP_READ or D3D11_MAP_READ_WRITE
    UINT64 resolveSubresource;
    UINT64 rejectedCalls;
    UINT64 bytesCopied;    // written by copies and resolves, every sample of every subresource
    UINT64 pixelsCleared;  // every sample of every subresource a clear fills
};
STANDIN_API Counters GetCounters();
STANDIN_API void ResetCounters();

// Calls refused the way the debug layer would refuse them: creation calls
// that returned E_INVALIDARG for invalid arguments, and void calls that did
// nothing. The reason of the latest one helps a failing test say why.
STANDIN_API UINT64 RejectedCallCount();
STANDIN_API std::string LastRejection();

// Direct3D 11 and compiler objects (devices, their children, blobs) alive in
// this process. A device's immediate context is part of its device.
STANDIN_API std::size_t LiveObjectCount();

// A texture's pixels as stored, rows packed without padding.
struct TexturePixels {
    UINT width;
    UINT height;
    DXGI_FORMAT format;
    UINT bytesPerPixel;
    std::vector<std::byte> bytes;
};
// Reads one subresource's memory directly (of a multisampled texture, the
// first sample), without a context and without counting a readback; empty
// pixels for a null texture or a subresource it lacks.
STANDIN_API TexturePixels ReadPixels(ID3D11Texture2D* texture, UINT subresource = 0);

struct Rgba {
    float r, g, b, a;
};
// One pixel decoded through `viewFormat` (the texture's own format when
// DXGI_FORMAT_UNKNOWN): UNORM to [0, 1], sRGB decoded to linear.
STANDIN_API Rgba ReadPixel(ID3D11Texture2D* texture, UINT x, UINT y, DXGI_FORMAT viewFormat = DXGI_FORMAT_UNKNOWN);

// Every sample of a subresource, for WritePixels.
inline constexpr UINT kAllSamples = ~0u;
// Writes packed rows (`rowPitch` bytes apart) into one subresource's memory
// directly, into one sample or all of them; false when the texture is null,
// lacks the subresource or sample, or the data does not fit.
STANDIN_API bool WritePixels(ID3D11Texture2D* texture, const void* data, UINT rowPitch, UINT subresource = 0,
                             UINT sample = kAllSamples);

// A buffer's current contents (after the latest discard, if any).
STANDIN_API std::vector<std::byte> BufferContents(ID3D11Buffer* buffer);

// The state bound on a context, slot 0 where the pipeline has slots. The
// pointers are observed, not referenced.
struct BoundState {
    ID3D11VertexShader* vertexShader;
    ID3D11PixelShader* pixelShader;
    ID3D11Buffer* vsConstantBuffer;
    ID3D11SamplerState* psSampler;
    ID3D11ShaderResourceView* psShaderResource;
    ID3D11Buffer* vertexBuffer;
    UINT vertexStride;
    UINT vertexOffset;
    ID3D11Buffer* indexBuffer;
    DXGI_FORMAT indexFormat;
    UINT indexOffset;
    D3D11_PRIMITIVE_TOPOLOGY topology;
    ID3D11InputLayout* inputLayout;
    ID3D11BlendState* blendState;
    FLOAT blendFactor[4];
    UINT sampleMask;
    UINT renderTargetCount;
    ID3D11RenderTargetView* renderTargets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
    ID3D11DepthStencilView* depthStencil;
    UINT viewportCount;
    D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
    UINT scissorRectCount;
    D3D11_RECT scissorRects[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
};
// All null and zero for a null context.
STANDIN_API BoundState GetBoundState(ID3D11DeviceContext* context);

// The built-in program a shader runs, as D3DCompile selected it from the
// entry point, and how its constants' matrices are packed.
struct ShaderDescription {
    std::string entryPoint;  // empty for a null shader
    bool columnMajorMatrices;
};
STANDIN_API ShaderDescription DescribeShader(ID3D11VertexShader* shader);
STANDIN_API ShaderDescription DescribeShader(ID3D11PixelShader* shader);

struct InputElement {
    std::string semanticName;
    UINT semanticIndex;
    DXGI_FORMAT format;
    UINT inputSlot;
    UINT byteOffset;  // resolved from D3D11_APPEND_ALIGNED_ELEMENT
};
STANDIN_API std::vector<InputElement> DescribeInputLayout(ID3D11InputLayout* layout);

}  // namespace standin::d3d11
