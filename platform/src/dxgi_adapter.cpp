// The stand-in's one adapter, as a device's DXGI side reports it.
#include <algorithm>
#include <iterator>

#include "d3d11_device.h"

namespace standin::d3d11 {
namespace {

class Adapter final : public ComObject<IDXGIAdapter> {
public:
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
        if (desc == nullptr) return E_INVALIDARG;
        *desc = {};
        const wchar_t name[] = L"Kestrovix stand-in adapter";
        std::copy(std::begin(name), std::end(name), desc->Description);
        desc->AdapterLuid = kStandinAdapterLuid;
        return S_OK;
    }

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        if (riid == ::standin::UuidOf<IUnknown>() || riid == ::standin::UuidOf<IDXGIObject>() ||
            riid == ::standin::UuidOf<IDXGIAdapter>()) {
            *object = static_cast<IDXGIAdapter*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
};

}  // namespace

HRESULT Device::GetAdapter(IDXGIAdapter** adapter) {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = new Adapter;
    return S_OK;
}

}  // namespace standin::d3d11
