// What tests and tools see of the stand-in's kernel services beyond the
// platform's own calls: the debugger output, leak counts, blocked waits and
// failure injection.
#pragma once

#include <cstddef>
#include <string>

#include "standin/win32.h"

namespace standin::kernel {

// Everything written with OutputDebugStringA so far, in order. The text also
// goes to stderr when the environment sets STANDIN_DEBUG_OUTPUT=stderr.
STANDIN_API std::string DebugOutput();
STANDIN_API void ClearDebugOutput();

// Named kernel objects are machine-wide, as on Windows. A process that sets
// STANDIN_OBJECT_NAMESPACE (tests running side by side, and the processes they
// start) sees only the names made under the same value.

// Handles of any kind (events, mappings, shared handles) not yet closed.
STANDIN_API std::size_t OpenHandleCount();
// Views made by MapViewOfFile and not yet unmapped.
STANDIN_API std::size_t MappedViewCount();

// Threads blocked right now in a wait whose condition was not met when it
// began: in WaitForSingleObject, or for a fence's value (a Direct3D 11
// context's Wait, which the stand-in carries out on the calling thread, or
// SetEventOnCompletion without an event). A test that holds work back
// waits for this count to know that the thread it watches is blocked on it.
STANDIN_API std::size_t BlockedWaitCount();

// The next call fails: it returns null and GetLastError() gives errorCode.
STANDIN_API void FailNextCreateFileMapping(DWORD errorCode);
STANDIN_API void FailNextMapViewOfFile(DWORD errorCode);
// The next `count` calls of CreateEventW fail the same way.
STANDIN_API void FailNextCreateEvent(DWORD errorCode, UINT count = 1);

}  // namespace standin::kernel
