// Linked into a module built on the stand-in, so that its DllMain sees the
// process attach and detach notifications that Windows would send.
#include "standin/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

__attribute__((constructor)) void AttachModule() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void DetachModule() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
