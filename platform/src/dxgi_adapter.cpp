// The stand-in's two adapters and the factory that lists them.
#include "dxgi_adapter.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>

#include "d3d11_device.h"

namespace standin {
namespace {

constexpr LUID kAdapterLuids[] = {kDefaultAdapterLuid, kSecondAdapterLuid};

class Adapter final : public d3d11::ComObject<IDXGIAdapter1> {
public:
    explicit Adapter(const LUID& luid) : _luid(luid) {}

    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
        if (desc == nullptr) return E_INVALIDARG;
        *desc = {};
        WriteName(desc->Description);
        desc->AdapterLuid = _luid;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
        if (desc == nullptr) return E_INVALIDARG;
        *desc = {};
        WriteName(desc->Description);
        desc->AdapterLuid = _luid;
        return S_OK;
    }

    const LUID& Luid() const { return _luid; }

private:
    void WriteName(WCHAR (&description)[128]) const {
        const wchar_t defaultName[] = L"Kestrovix stand-in adapter";
        const wchar_t secondName[] = L"Kestrovix stand-in second adapter";
        if (IsSameLuid(_luid, kDefaultAdapterLuid)) {
            std::copy(std::begin(defaultName), std::end(defaultName), description);
        } else {
            std::copy(std::begin(secondName), std::end(secondName), description);
        }
    }

    HRESULT FindInterface(REFIID riid, void** object) override {
        if (riid == UuidOf<IUnknown>() || riid == UuidOf<IDXGIObject>() || riid == UuidOf<IDXGIAdapter>() ||
            riid == UuidOf<IDXGIAdapter1>()) {
            *object = static_cast<IDXGIAdapter1*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    const LUID _luid;
};

class Factory final : public d3d11::ComObject<IDXGIFactory1> {
public:
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override {
        if (adapter == nullptr) return E_INVALIDARG;
        *adapter = nullptr;
        if (index >= std::size(kAdapterLuids)) return DXGI_ERROR_NOT_FOUND;
        *adapter = MakeAdapter(kAdapterLuids[index]);
        return *adapter != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        if (riid == UuidOf<IUnknown>() || riid == UuidOf<IDXGIObject>() || riid == UuidOf<IDXGIFactory1>()) {
            *object = static_cast<IDXGIFactory1*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
};

}  // namespace

bool FindAdapterLuid(IUnknown* adapter, LUID& luid) {
    const auto* own = dynamic_cast<const Adapter*>(adapter);
    if (own == nullptr) return false;
    luid = own->Luid();
    return true;
}

IDXGIAdapter1* MakeAdapter(const LUID& luid) { return new (std::nothrow) Adapter(luid); }

}  // namespace standin

namespace standin::d3d11 {

HRESULT Device::GetAdapter(IDXGIAdapter** adapter) {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = MakeAdapter(_adapterLuid);
    return *adapter != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace standin::d3d11

extern "C" HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    if (factory == nullptr) return E_INVALIDARG;
    *factory = nullptr;
    auto* created = new (std::nothrow) standin::Factory;
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = created->QueryInterface(riid, factory);
    created->Release();
    return result;
}
