#include "bootstrap/openxr_api.h"

#include <cstring>
#include <stdexcept>

#include "bootstrap/entry_points.h"

namespace layer_Kestrovix {
namespace {

// Function is deduced from the slot in _next, so one template serves differently typed pointers
// and the lookup writes straight into the slot.
template <class Function>
void ResolveOrThrow(PFN_xrGetInstanceProcAddr getInstanceProcAddr, XrInstance instance, const char* name,
                    Function& next) {
    // Only the result code decides here. A lookup that succeeds but yields null does not throw;
    // Forward catches the null pointer at the call.
    if (XR_FAILED(getInstanceProcAddr(instance, name, reinterpret_cast<PFN_xrVoidFunction*>(&next)))) {
        throw std::runtime_error(std::string("Failed to resolve ") + name);
    }
}

}  // namespace

// Stores the two values that xrCreateInstance resolves with, so it must run before it. Nothing is
// looked up here.
void OpenXrApi::SetGetInstanceProcAddr(PFN_xrGetInstanceProcAddr next, XrInstance instance) {
    _next.xrGetInstanceProcAddr = next;
    _instance = instance;
}

XrResult OpenXrApi::xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    const XrResult result = Forward(_next.xrGetInstanceProcAddr, instance, name, function);

    struct Interception {
        const char* name;
        PFN_xrVoidFunction* next;
        PFN_xrVoidFunction entry;
    };
    const Interception interceptions[] = {
#define KESTROVIX_INTERCEPTION(name, parameters, arguments) \
    {#name, reinterpret_cast<PFN_xrVoidFunction*>(&_next.name), reinterpret_cast<PFN_xrVoidFunction>(&entry::name)},
        KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_INTERCEPTION)
#undef KESTROVIX_INTERCEPTION
    };

    if (name == nullptr || function == nullptr) {
        return result;
    }
    for (const Interception& interception : interceptions) {
        if (std::strcmp(name, interception.name) != 0) {
            continue;
        }
        // A lookup the next layer failed, or answered with nothing, keeps its
        // answer: handing out our entry would forward to nothing.
        if (XR_SUCCEEDED(result) && *function != nullptr) {
            *interception.next = *function;
            *function = interception.entry;
        }
        break;
    }
    return result;
}

XrResult OpenXrApi::xrCreateInstance(const XrInstanceCreateInfo* createInfo) {
#define KESTROVIX_RESOLVE(name, parameters, arguments) \
    ResolveOrThrow(_next.xrGetInstanceProcAddr, _instance, #name, _next.name);
    KESTROVIX_CALLED_FUNCTIONS(KESTROVIX_RESOLVE)
#undef KESTROVIX_RESOLVE
    _applicationName = createInfo->applicationInfo.applicationName;
    return XR_SUCCESS;
}

}  // namespace layer_Kestrovix
