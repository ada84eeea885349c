// The functions whose addresses the layer hands out in place of the next
// layer's: each finds the layer object, calls its method, turns exceptions
// into results and reports start, error and result. Defined with the layer
// object's class (bootstrap/entry_point_definitions.h).
#pragma once

#include "bootstrap/intercepted_functions.h"
#include "platform_api.h"

namespace layer_Kestrovix::entry {

XrResult XRAPI_CALL xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);
#define KESTROVIX_ENTRY_DECLARATION(name, parameters, arguments) XrResult XRAPI_CALL name parameters;
KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_ENTRY_DECLARATION)
#undef KESTROVIX_ENTRY_DECLARATION

}  // namespace layer_Kestrovix::entry
