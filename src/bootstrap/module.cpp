// The module's entry point: what happens when the layer enters and leaves a
// process.
#include "bootstrap/openxr_api.h"
#include "diagnostics/log.h"
#include "diagnostics/trace.h"
#include "platform_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    using namespace layer_Kestrovix;
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            trace::RegisterProvider();
            break;
        case DLL_PROCESS_DETACH:
            // The layer object logs while it goes, so it goes before the file.
            try {
                ResetInstance();
            } catch (...) {
            }
            CloseLogFile();
            trace::UnregisterProvider();
            break;
        default:
            break;
    }
    return TRUE;
}
