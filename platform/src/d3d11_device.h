// The stand-in device and its immediate context.
#pragma once

#include "d3d11_objects.h"

namespace standin::d3d11 {

using Microsoft::WRL::ComPtr;

// What is bound on a context; every bound object is held with a reference.
struct PipelineState {
    // Bound objects know the device only through a DeviceLink, which holds no reference, so the
    // references kept here form no cycle with the device that contains this state.
    ComPtr<VertexShader> vertexShader;
    ComPtr<PixelShader> pixelShader;
    ComPtr<Buffer> vsConstantBuffers[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT];
    ComPtr<Buffer> psConstantBuffers[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT];
    // Indexed by shader register; a null entry is an unbound slot.
    ComPtr<ShaderResourceView> psShaderResources[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT];
    ComPtr<SamplerState> psSamplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT];
    ComPtr<Buffer> vertexBuffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
    // Entry i of vertexBuffers, vertexStrides and vertexOffsets describes the same slot, so the
    // three change together. Both numbers are in bytes: with offset 40 and stride 20, vertex 3
    // starts at byte 40 + 3 * 20 = 100.
    UINT vertexStrides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    UINT vertexOffsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    ComPtr<Buffer> indexBuffer;
    DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
    // In bytes, not indices: with 16-bit indices and an offset of 12, index 3 is read at byte 12 +
    // 3 * 2 = 18.
    UINT indexOffset = 0;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ComPtr<InputLayout> inputLayout;
    ComPtr<BlendState> blendState;
    // These are Direct3D's own defaults: a factor of one in each channel, and a mask that lets all
    // samples through.
    FLOAT blendFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    UINT sampleMask = D3D11_DEFAULT_SAMPLE_MASK;
    ComPtr<RenderTargetView> renderTargets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
    UINT renderTargetCount = 0;
    UINT viewportCount = 0;
    D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
    UINT scissorRectCount = 0;
    D3D11_RECT scissorRects[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
};

// The immediate context is part of its device and shares its reference
// count, so a reference to either keeps both.
class Context final : public ID3D11DeviceContext4 {
public:
    // Runs while the Device constructor is still initialising its members, so it only stores the
    // reference and must not call into the device.
    explicit Context(Device& device) : _device(device) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // The context has no counter of its own. When the shared count reaches zero the device deletes
    // itself and this object with it, so no member may be touched after the call that drops the
    // last reference.
    ULONG STDMETHODCALLTYPE Release() override;
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;

    void STDMETHODCALLTYPE VSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                                ID3D11Buffer* const* constantBuffers) override;
    void STDMETHODCALLTYPE PSSetShaderResources(UINT startSlot, UINT numViews,
                                                ID3D11ShaderResourceView* const* shaderResourceViews) override;
    void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pixelShader, ID3D11ClassInstance* const* classInstances,
                                       UINT numClassInstances) override;
    void STDMETHODCALLTYPE PSSetSamplers(UINT startSlot, UINT numSamplers,
                                         ID3D11SamplerState* const* samplers) override;
    void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* vertexShader, ID3D11ClassInstance* const* classInstances,
                                       UINT numClassInstances) override;
    void STDMETHODCALLTYPE DrawIndexed(UINT indexCount, UINT startIndexLocation, INT baseVertexLocation) override;
    // The pointer handed out is good only until Unmap. A write-discard moves a Buffer to the other
    // of its two memories, so an address kept from an earlier mapping may no longer be the
    // buffer's current data.
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* mappedResource) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override;
    void STDMETHODCALLTYPE PSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                                ID3D11Buffer* const* constantBuffers) override;
    void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* inputLayout) override;
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT startSlot, UINT numBuffers, ID3D11Buffer* const* vertexBuffers,
                                              const UINT* strides, const UINT* offsets) override;
    void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* indexBuffer, DXGI_FORMAT format, UINT offset) override;
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT numViews, ID3D11RenderTargetView* const* renderTargetViews,
                                              ID3D11DepthStencilView* depthStencilView) override;
    // Direct3D reads a null blendState as the default state and a null blendFactor as {1, 1, 1,
    // 1}.
    void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* blendState, const FLOAT blendFactor[4],
                                           UINT sampleMask) override;
    void STDMETHODCALLTYPE RSSetViewports(UINT numViewports, const D3D11_VIEWPORT* viewports) override;
    void STDMETHODCALLTYPE RSSetScissorRects(UINT numRects, const D3D11_RECT* rects) override;
    // A null srcBox means the whole source subresource. The box's right, bottom and back edges are
    // exclusive: left 2 and right 10 copy 8 columns, which land at dstX to dstX + 7.
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dstResource, UINT dstSubresource, UINT dstX,
                                                 UINT dstY, UINT dstZ, ID3D11Resource* srcResource,
                                                 UINT srcSubresource, const D3D11_BOX* srcBox) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* dstResource, ID3D11Resource* srcResource) override;
    void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* dstResource, UINT dstSubresource,
                                             const D3D11_BOX* dstBox, const void* srcData, UINT srcRowPitch,
                                             UINT srcDepthPitch) override;
    void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* renderTargetView,
                                                 const FLOAT colorRGBA[4]) override;
    // A texture keeps a subresource's samples side by side, so with 4 samples subresource 1 is
    // made of planes 4 to 7, and a resolve brings them down to one.
    void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* dstResource, UINT dstSubresource,
                                              ID3D11Resource* srcResource, UINT srcSubresource,
                                              DXGI_FORMAT format) override;
    // By COM rules the views handed back carry a reference that the caller must release.
    void STDMETHODCALLTYPE PSGetShaderResources(UINT startSlot, UINT numViews,
                                                ID3D11ShaderResourceView** shaderResourceViews) override;
    void STDMETHODCALLTYPE OMGetRenderTargets(UINT numViews, ID3D11RenderTargetView** renderTargetViews,
                                              ID3D11DepthStencilView** depthStencilView) override;
    // In Direct3D numViewports goes both ways: the room in the array on entry, the number of
    // viewports on return.
    void STDMETHODCALLTYPE RSGetViewports(UINT* numViewports, D3D11_VIEWPORT* viewports) override;
    // The initialisers in PipelineState are the values a cleared context has.
    void STDMETHODCALLTYPE ClearState() override;
    void STDMETHODCALLTYPE Flush() override;
    void STDMETHODCALLTYPE ClearView(ID3D11View* view, const FLOAT color[4], const D3D11_RECT* rects,
                                     UINT numRects) override;
    // Blocks the calling thread until the timeline reaches `value`, so a signal that this same
    // thread would issue later can't end the wait. A null pointer, a foreign object or another
    // device's fence gives E_INVALIDARG without waiting.
    HRESULT STDMETHODCALLTYPE Wait(ID3D11Fence* fence, UINT64 value) override;
    void STDMETHODCALLTYPE End(ID3D11Asynchronous* async) override;
    // Direct3D reports a result that is not ready as S_FALSE, which SUCCEEDED accepts, so callers
    // have to compare with S_OK.
    HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* async, void* data, UINT dataSize,
                                      UINT getDataFlags) override;

    // A live view, not a snapshot: later calls on the context change what it shows.
    const PipelineState& State() const { return _state; }
    // Flushes so far: work recorded before the latest one has been submitted.
    UINT64 FlushCount() const { return _flushCount; }

private:
    // Whether an object handed in belongs to this context's device.
    template <class Object>
    bool IsOwn(const Object* object) const;
    // `resolved` needs room for `count` pointers.
    template <class Object, class Interface>
    bool ResolveBindings(const char* call, UINT count, Interface* const* objects, Object** resolved);

    // Works on the pixel storage, not on a view or texture, because different views, and different
    // textures, can refer to the same storage.
    void UnbindShaderResourcesOf(const TextureStorage& storage, const char* call);
    bool IsBoundAsRenderTarget(const TextureStorage& storage) const;
    // The base is signed and is added to each index: index 5 with base -3 fetches vertex 2. A draw
    // of 6 indices from 12 reads 12 to 17.
    bool CheckDrawState(UINT indexCount, UINT startIndexLocation, INT baseVertexLocation);

    // Can't dangle, since the context is a member of this very device.
    Device& _device;
    PipelineState _state;
    // Not atomic, unlike the reference count: an immediate context is to be used by one thread at
    // a time.
    UINT64 _flushCount = 0;
};

// Starts with one reference, owned by its creator, and can live only on the heap, as the
// destructor is private and Release deletes the object. Children get the link rather than a device
// pointer, which lets them outlive the device.
class Device final : public ComObject<ID3D11Device5, IDXGIDevice> {
public:
    Device(D3D_FEATURE_LEVEL featureLevel, UINT creationFlags, const LUID& adapterLuid);

    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                           ID3D11Buffer** buffer) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                              const D3D11_SUBRESOURCE_DATA* initialData,
                                              ID3D11Texture2D** texture2D) override;
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                       ID3D11ShaderResourceView** srView) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                     ID3D11RenderTargetView** rtView) override;
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* inputElementDescs,
                                                UINT numElements, const void* shaderBytecodeWithInputSignature,
                                                SIZE_T bytecodeLength, ID3D11InputLayout** inputLayout) override;
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                                 ID3D11ClassLinkage* classLinkage,
                                                 ID3D11VertexShader** vertexShader) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                                ID3D11ClassLinkage* classLinkage,
                                                ID3D11PixelShader** pixelShader) override;
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* blendStateDesc,
                                               ID3D11BlendState** blendState) override;
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* samplerDesc,
                                                 ID3D11SamplerState** samplerState) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID returnedInterface,
                                                 void** resource) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface,
                                                  void** resource) override;
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* formatSupport) override;
    // Clears the output, then lets an injected failure win before the handle is looked at, and
    // refuses a fence whose adapter LUID differs from this device's. The new fence starts at one
    // reference, QueryInterface makes it two and Release leaves the caller's one; if the interface
    // is refused, Release drops the count to zero and frees it.
    HRESULT STDMETHODCALLTYPE OpenSharedFence(HANDLE hFence, REFIID returnedInterface, void** fence) override;
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return _featureLevel; }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return _creationFlags; }
    // A caller polling for device loss is told that the device is still present.
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
    // The reference given out counts on the device, so a context that is never released keeps the
    // device alive too.
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** immediateContext) override;
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* queryDesc, ID3D11Query** query) override;
    HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) override;

    // Adds no reference, so it is valid only while the caller keeps the device alive.
    Context& ImmediateContext() { return _context; }
    const std::shared_ptr<DeviceLink>& Link() const { return _link; }
    const LUID& AdapterLuid() const { return _adapterLuid; }

private:
    ~Device() override;
    // Must not add a reference, as QueryInterface does that on success. IUnknown is inherited
    // through both interfaces, so it has to be answered from the same one each time for COM
    // identity to hold.
    HRESULT FindInterface(REFIID riid, void** object) override;
    // Shares ownership of the storage, so the pixels live as long as any texture over them does.
    HRESULT OpenStorage(const char* call, std::shared_ptr<TextureStorage> storage, UINT miscFlags,
                        REFIID returnedInterface, void** resource);

    D3D_FEATURE_LEVEL _featureLevel;
    UINT _creationFlags;
    const LUID _adapterLuid;
    // Its address also identifies the device in IsOwn. Declared before _context, so it is set up
    // earlier and destroyed later than the context and its bindings.
    std::shared_ptr<DeviceLink> _link;
    Context _context;
};

// Defined here, after Device, because it calls Link() on the complete class, and in the header so
// that other sources can use it with types of their own, as Context::Wait does with Fence.
template <class Object>
bool Context::IsOwn(const Object* object) const {
    // Null passes, which lets callers unbind a slot; a call that needs an object must test for
    // null itself, as Wait does. Comparing link addresses never dereferences the object's device,
    // so it also works for a child whose device is gone.
    return object == nullptr || object->Link() == _device.Link().get();
}

}  // namespace standin::d3d11
