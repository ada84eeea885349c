// Event queries: a context's End marks the work issued so far, and GetData
// tells whether the GPU has finished it. The stand-in's context carries out
// each call as it is issued, so the copies before an End have written all
// their rows by then; what it keeps of a GPU is submission. As in Direct3D,
// a query polled with D3D11_ASYNC_GETDATA_DONOTFLUSH never completes while
// the work before its End waits in the command buffer for a flush.
#include "d3d11_device.h"

namespace standin::d3d11 {
namespace {

class Query final : public DeviceChild<ID3D11Query> {
public:
    Query(std::shared_ptr<DeviceLink> link, const D3D11_QUERY_DESC& desc) : DeviceChild(std::move(link)), _desc(desc) {}

    UINT STDMETHODCALLTYPE GetDataSize() override { return sizeof(BOOL); }
    void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* desc) override {
        if (desc != nullptr) *desc = _desc;
    }

    // The context's flush count when End was last called; none before.
    bool issued = false;
    UINT64 issuedBeforeFlush = 0;

private:
    HRESULT FindInterface(REFIID riid, void** object) override {
        return FindChildInterface<ID3D11Query, ID3D11Asynchronous>(riid, this, object);
    }

    D3D11_QUERY_DESC _desc;
};

}  // namespace

HRESULT Device::CreateQuery(const D3D11_QUERY_DESC* queryDesc, ID3D11Query** query) {
    if (query != nullptr) *query = nullptr;
    if (queryDesc == nullptr) return RejectInvalidArgument("CreateQuery: no description");
    if (queryDesc->Query != D3D11_QUERY_EVENT) {
        return RejectInvalidArgument(FormatText("CreateQuery: query type %u is not an event query", queryDesc->Query));
    }
    if (queryDesc->MiscFlags != 0) return RejectInvalidArgument("CreateQuery: an event query takes no flags");
    const HRESULT injected = TakeInjectedFailure(CallSite::CreateQuery);
    if (FAILED(injected)) return injected;
    // Direct3D answers a valid description without an out-pointer with S_FALSE.
    if (query == nullptr) return S_FALSE;
    *query = new Query(Link(), *queryDesc);
    return S_OK;
}

void Context::End(ID3D11Asynchronous* async) {
    auto* query = dynamic_cast<Query*>(async);
    if (query == nullptr || !IsOwn(query)) return Reject("End: no query of this device");
    query->issued = true;
    query->issuedBeforeFlush = _flushCount;
}

HRESULT Context::GetData(ID3D11Asynchronous* async, void* data, UINT dataSize, UINT getDataFlags) {
    auto* query = dynamic_cast<Query*>(async);
    if (query == nullptr || !IsOwn(query)) return RejectInvalidArgument("GetData: no query of this device");
    if ((getDataFlags & ~UINT{D3D11_ASYNC_GETDATA_DONOTFLUSH}) != 0) {
        return RejectInvalidArgument(FormatText("GetData: unknown flags 0x%x", getDataFlags));
    }
    if (dataSize != 0 && dataSize != query->GetDataSize()) {
        return RejectInvalidArgument(FormatText("GetData: %u bytes for an event query's %u", dataSize,
                                                query->GetDataSize()));
    }
    if (dataSize != 0 && data == nullptr) return RejectInvalidArgument("GetData: a size without data");
    if (!query->issued) {
        Reject("GetData: the query was never ended");
        return DXGI_ERROR_INVALID_CALL;
    }
    HRESULT injected = S_OK;
    if (TakeInjection(CallSite::GetData, &injected)) return injected;
    if ((getDataFlags & D3D11_ASYNC_GETDATA_DONOTFLUSH) == 0) Flush();
    if (_flushCount == query->issuedBeforeFlush) return S_FALSE;
    if (data != nullptr) *static_cast<BOOL*>(data) = TRUE;
    return S_OK;
}

}  // namespace standin::d3d11
