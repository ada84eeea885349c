// The dispatch base of the layer: the instance, the next layer's functions,
// one virtual method per OpenXR function the layer intercepts or calls.
#pragma once

#include <memory>
#include <string>

#include "bootstrap/intercepted_functions.h"
#include "platform_api.h"

namespace layer_Kestrovix {

struct NextFunctions {
    PFN_xrGetInstanceProcAddr xrGetInstanceProcAddr = nullptr;
#define KESTROVIX_NEXT_FUNCTION(name, parameters, arguments) PFN_##name name = nullptr;
    KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_NEXT_FUNCTION)
    KESTROVIX_CALLED_FUNCTIONS(KESTROVIX_NEXT_FUNCTION)
#undef KESTROVIX_NEXT_FUNCTION
};

class OpenXrApi {
public:
    OpenXrApi() = default;
    OpenXrApi(const OpenXrApi&) = delete;
    OpenXrApi& operator=(const OpenXrApi&) = delete;
    virtual ~OpenXrApi() = default;

    XrInstance GetXrInstance() const { return _instance; }
    const std::string& GetApplicationName() const { return _applicationName; }
    void SetGetInstanceProcAddr(PFN_xrGetInstanceProcAddr next, XrInstance instance);

    virtual XrResult xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);
    virtual XrResult xrCreateInstance(const XrInstanceCreateInfo* createInfo);
    // Each only forwards unless the layer overrides it.
#define KESTROVIX_FORWARDING_METHOD(name, parameters, arguments) \
    virtual XrResult name parameters { return Forward(_next.name, KESTROVIX_ARGUMENTS arguments); }
    KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_FORWARDING_METHOD)
    KESTROVIX_CALLED_FUNCTIONS(KESTROVIX_FORWARDING_METHOD)
#undef KESTROVIX_FORWARDING_METHOD

protected:
    // A next function that was never resolved is never called.
    template <class Function, class... Arguments>
    static XrResult Forward(Function next, Arguments... arguments) {
        if (next == nullptr) {
            return XR_ERROR_FUNCTION_UNSUPPORTED;
        }
        return next(arguments...);
    }

    XrInstance _instance = XR_NULL_HANDLE;
    std::string _applicationName;
    NextFunctions _next;
};

namespace detail {
// The single layer object while it exists. Only ResetInstance destroys it
// (the module's unload runs it): a static destructor would also run at
// process exit, before or after the unload, and destroy it a second time.
extern OpenXrApi* layerObject;
// Creates it; a failed creation throws and stores nothing.
OpenXrApi* CreateInstance();
}  // namespace detail

// The single layer object, created on first use; never null. Every entry
// asks for it, so the common case is inline.
inline OpenXrApi* GetInstance() {
    return detail::layerObject != nullptr ? detail::layerObject : detail::CreateInstance();
}

// Destroys the single layer object, if any.
void ResetInstance();

}  // namespace layer_Kestrovix
