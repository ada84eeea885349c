// Windows: the adapter from DXGI. Trace sessions are the system's (wpr,
// tracelog), so the runtime records none itself.
#include <cstdio>

#include "platform_services.h"
#include "settings.h"

namespace kestrovix_sim {

LUID DefaultAdapterLuid() {
    Microsoft::WRL::ComPtr<IDXGIFactory1> factory;
    Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter;
    DXGI_ADAPTER_DESC1 desc = {};
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) || FAILED(factory->EnumAdapters1(0, &adapter)) ||
        FAILED(adapter->GetDesc1(&desc))) {
        std::fprintf(stderr, "Kestrovix Simulated Headset: no DXGI adapter found\n");
        return {};
    }
    return desc.AdapterLuid;
}

void StartTraceRecording() {
    if (GetSettings().traceFile.empty()) return;
    std::fprintf(stderr, "Kestrovix Simulated Headset: KESTROVIX_SIM_TRACE_FILE works on the stand-in only; "
                         "on Windows, record the provider OpenXRKestrovix with wpr or tracelog\n");
}

void SaveTraceRecording() {}

}  // namespace kestrovix_sim
