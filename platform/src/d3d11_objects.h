// The stand-in's Direct3D 11 objects: reference-counted COM objects that
// hold real memory and state.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "d3d11_diagnostics.h"
#include "d3d11_shader_program.h"
#include "standin/d3d11.h"
#include "texture_storage.h"

namespace standin::d3d11 {

template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject() { ObjectCreated(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        const HRESULT result = FindInterface(riid, object);
        if (SUCCEEDED(result)) AddRef();
        return result;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --_references;
        if (remaining == 0) delete this;
        return remaining;
    }

protected:
    virtual ~ComObject() { ObjectDestroyed(); }
    // Stores the interface `riid` names in *object, without a reference;
    // E_NOINTERFACE (or an injected failure) leaves it null.
    virtual HRESULT FindInterface(REFIID riid, void** object) = 0;

private:
    std::atomic<ULONG> _references{1};
};

class Device;

// What a device's children know of it. Children keep no reference on the
// device (as in Direct3D, where they hold only an internal one), so that state
// bound on the immediate context never keeps the device alive; the link is
// cleared when the device goes.
struct DeviceLink {
    std::atomic<Device*> device{nullptr};
};

void GetLinkedDevice(const DeviceLink& link, ID3D11Device** device);

template <class... Interfaces>
class DeviceChild : public ComObject<Interfaces...> {
public:
    explicit DeviceChild(std::shared_ptr<DeviceLink> link) : _link(std::move(link)) {}
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { GetLinkedDevice(*_link, device); }
    const DeviceLink* Link() const { return _link.get(); }

private:
    std::shared_ptr<DeviceLink> _link;
};

// Finds IUnknown, ID3D11DeviceChild, `Interface` and the `Bases` it derives
// from, all at the one `Interface` subobject.
template <class Interface, class... Bases, class Object>
HRESULT FindChildInterface(REFIID riid, Object* self, void** object) {
    if (riid == ::standin::UuidOf<IUnknown>() || riid == ::standin::UuidOf<ID3D11DeviceChild>() || riid == ::standin::UuidOf<Interface>() ||
        ((riid == ::standin::UuidOf<Bases>()) || ...)) {
        *object = static_cast<Interface*>(self);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// A 2D texture: its subresources (mips of the first slice, then of the
// next), each with one plane of pixels per sample.
class Texture final : public DeviceChild<ID3D11Texture2D, IDXGIResource> {
public:
    // `planes` holds desc.MipLevels * desc.ArraySize * desc.SampleDesc.Count
    // storages, a subresource's samples side by side.
    Texture(std::shared_ptr<DeviceLink> link, const D3D11_TEXTURE2D_DESC& desc,
            std::vector<std::shared_ptr<TextureStorage>> planes)
        : DeviceChild(std::move(link)), _desc(desc), _planes(std::move(planes)) {}

    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
        if (dimension != nullptr) *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    }
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
        if (desc != nullptr) *desc = _desc;
    }
    HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* sharedHandle) override;

    // QueryInterface without the failure injected for IDXGIResource, for the
    // stand-in's own use.
    HRESULT FindOwnInterface(REFIID riid, void** object);
    const D3D11_TEXTURE2D_DESC& Desc() const { return _desc; }
    // The first sample of the first subresource.
    TextureStorage& Storage() const { return *_planes.front(); }
    UINT SubresourceCount() const { return _desc.MipLevels * _desc.ArraySize; }
    UINT SampleCount() const { return _desc.SampleDesc.Count; }
    // Requires subresource < SubresourceCount() and sample < SampleCount().
    TextureStorage& Plane(UINT subresource, UINT sample = 0) const {
        return *_planes[static_cast<std::size_t>(subresource) * _desc.SampleDesc.Count + sample];
    }
    bool mapped = false;

private:
    HRESULT FindInterface(REFIID riid, void** object) override;

    D3D11_TEXTURE2D_DESC _desc;
    std::vector<std::shared_ptr<TextureStorage>> _planes;
};

class Buffer final : public DeviceChild<ID3D11Buffer> {
public:
    Buffer(std::shared_ptr<DeviceLink> link, const D3D11_BUFFER_DESC& desc);

    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
        if (dimension != nullptr) *dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
    }
    void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) override {
        if (desc != nullptr) *desc = _desc;
    }

    const D3D11_BUFFER_DESC& Desc() const { return _desc; }
    std::byte* Data() { return _memory[_current].data(); }
    // A write-discard mapping: the buffer moves to memory that no draw
    // already issued reads, whose contents are undefined (a fill pattern).
    std::byte* Discard();
    bool mapped = false;

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        return FindChildInterface<ID3D11Buffer, ID3D11Resource>(riid, this, object);
    }

    D3D11_BUFFER_DESC _desc;
    std::vector<std::byte> _memory[2];
    int _current = 0;
};

// A render target view: one mip of a run of slices. A clear fills all of
// them; a draw, without a slice index from its shaders, writes the first.
class RenderTargetView final : public DeviceChild<ID3D11RenderTargetView> {
public:
    RenderTargetView(std::shared_ptr<DeviceLink> link, Texture* texture, const D3D11_RENDER_TARGET_VIEW_DESC& desc,
                     UINT mip, UINT firstSlice, UINT sliceCount)
        : DeviceChild(std::move(link)),
          _texture(texture),
          _desc(desc),
          _subresource(D3D11CalcSubresource(mip, firstSlice, texture->Desc().MipLevels)),
          _sliceCount(sliceCount) {}

    void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override;
    void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) override {
        if (desc != nullptr) *desc = _desc;
    }

    Texture& Target() const { return *_texture.Get(); }
    // The first subresource; the next slice's is MipLevels further.
    UINT Subresource() const { return _subresource; }
    UINT SliceCount() const { return _sliceCount; }
    // The first sample of the subresource the view draws into.
    TextureStorage& Storage() const { return _texture->Plane(_subresource); }
    DXGI_FORMAT Format() const { return _desc.Format; }

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        return FindChildInterface<ID3D11RenderTargetView, ID3D11View>(riid, this, object);
    }

    Microsoft::WRL::ComPtr<Texture> _texture;
    D3D11_RENDER_TARGET_VIEW_DESC _desc;
    UINT _subresource;
    UINT _sliceCount;
};

class ShaderResourceView final : public DeviceChild<ID3D11ShaderResourceView> {
public:
    ShaderResourceView(std::shared_ptr<DeviceLink> link, Texture* texture,
                       const D3D11_SHADER_RESOURCE_VIEW_DESC& desc, UINT subresource)
        : DeviceChild(std::move(link)), _texture(texture), _desc(desc), _subresource(subresource) {}

    void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override;
    void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override {
        if (desc != nullptr) *desc = _desc;
    }

    Texture& Source() const { return *_texture.Get(); }
    // The most detailed mip of the view's first slice, which draws sample.
    TextureStorage& Storage() const { return _texture->Plane(_subresource); }
    DXGI_FORMAT Format() const { return _desc.Format; }
    bool IsMultisampled() const {
        return _desc.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DMS ||
               _desc.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY;
    }

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        return FindChildInterface<ID3D11ShaderResourceView, ID3D11View>(riid, this, object);
    }

    Microsoft::WRL::ComPtr<Texture> _texture;
    D3D11_SHADER_RESOURCE_VIEW_DESC _desc;
    UINT _subresource;
};

template <class Interface>
class Shader final : public DeviceChild<Interface> {
public:
    Shader(std::shared_ptr<DeviceLink> link, const ShaderBytecode& bytecode)
        : DeviceChild<Interface>(std::move(link)), _bytecode(bytecode) {}

    const ShaderBytecode& Bytecode() const { return _bytecode; }

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        return FindChildInterface<Interface>(riid, this, object);
    }

    ShaderBytecode _bytecode;
};
using VertexShader = Shader<ID3D11VertexShader>;
using PixelShader = Shader<ID3D11PixelShader>;

class InputLayout final : public DeviceChild<ID3D11InputLayout> {
public:
    // Where the vertex program's inputs are fetched from.
    struct Fetch {
        UINT slot;
        UINT byteOffset;
        DXGI_FORMAT format;
    };

    InputLayout(std::shared_ptr<DeviceLink> link, std::vector<InputElement> elements, Fetch position,
                Fetch texcoord)
        : DeviceChild(std::move(link)), _elements(std::move(elements)), _position(position), _texcoord(texcoord) {}

    const std::vector<InputElement>& Elements() const { return _elements; }
    const Fetch& Position() const { return _position; }
    const Fetch& Texcoord() const { return _texcoord; }

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        return FindChildInterface<ID3D11InputLayout>(riid, this, object);
    }

    std::vector<InputElement> _elements;
    Fetch _position;
    Fetch _texcoord;
};

class SamplerState final : public DeviceChild<ID3D11SamplerState> {
public:
    SamplerState(std::shared_ptr<DeviceLink> link, const D3D11_SAMPLER_DESC& desc)
        : DeviceChild(std::move(link)), _desc(desc) {}

    void STDMETHODCALLTYPE GetDesc(D3D11_SAMPLER_DESC* desc) override {
        if (desc != nullptr) *desc = _desc;
    }
    const D3D11_SAMPLER_DESC& Desc() const { return _desc; }

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        return FindChildInterface<ID3D11SamplerState>(riid, this, object);
    }

    D3D11_SAMPLER_DESC _desc;
};

class BlendState final : public DeviceChild<ID3D11BlendState> {
public:
    BlendState(std::shared_ptr<DeviceLink> link, const D3D11_BLEND_DESC& desc)
        : DeviceChild(std::move(link)), _desc(desc) {}

    void STDMETHODCALLTYPE GetDesc(D3D11_BLEND_DESC* desc) override {
        if (desc != nullptr) *desc = _desc;
    }
    const D3D11_BLEND_DESC& Desc() const { return _desc; }

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        return FindChildInterface<ID3D11BlendState>(riid, this, object);
    }

    D3D11_BLEND_DESC _desc;
};

// Whether a copy may go between resources of these formats: the same format
// or the same typeless family.
bool AreCopyCompatible(DXGI_FORMAT a, DXGI_FORMAT b);

// Our object behind an interface pointer handed in by a caller; null for a
// null pointer or an object that is not of that kind.
template <class Object, class Interface>
Object* Implementation(Interface* pointer) {
    return dynamic_cast<Object*>(pointer);
}

}  // namespace standin::d3d11
