// The module's entry point: what happens when the layer enters and leaves a
// process.
#include "bootstrap/openxr_api.h"
#include "diagnostics/log.h"
#include "diagnostics/trace.h"
#include "platform_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    using namespace layer_Kestrovix;
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            trace::RegisterProvider();
            break;
        case DLL_PROCESS_DETACH:
            // When the process is exiting, its other threads are gone and the
            // system reclaims everything: releasing Direct3D objects or waiting
            // on their fences then can only hang the exit. An unload while the
            // process runs on tears the layer object down, and it logs while
            // it goes, so it goes before the file.
            if (reserved == nullptr) {
                try {
                    ResetInstance();
                } catch (...) {
                }
            }
            CloseLogFile();
            trace::UnregisterProvider();
            break;
        default:
            break;
    }
    return TRUE;
}
