/*
 * Passes OpenXR calls on to the next layer through the function pointers in _next, and puts the
 * layer's own entry points in front of the functions it intercepts. The pointers are filled in two
 * ways: xrCreateInstance looks up four functions at once, while an intercepted function is
 * captured when a lookup of its name passes through xrGetInstanceProcAddr. SetGetInstanceProcAddr
 * has to come first, because both ways go through the pointer it stores. Until a pointer is
 * filled, its forwarding method returns XR_ERROR_FUNCTION_UNSUPPORTED.
 */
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
    // The next layer is asked first, since its answer is both the result to return and the pointer
    // to keep for forwarding.
    const XrResult result = Forward(_next.xrGetInstanceProcAddr, instance, name, function);

    // One row per intercepted function: the name to match, the slot in _next that keeps the next
    // layer's function, and the entry point handed out in its place. A new interception needs all
    // three, and the slot must belong to the same function as the name.
    struct Interception {
        const char* name;
        PFN_xrVoidFunction* next;
        PFN_xrVoidFunction entry;
    };
    const Interception interceptions[] = {
        {"xrDestroyInstance", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrDestroyInstance),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrDestroyInstance)},
        {"xrCreateSession", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrCreateSession),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrCreateSession)},
        {"xrCreateReferenceSpace", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrCreateReferenceSpace),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrCreateReferenceSpace)},
        {"xrCreateSwapchain", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrCreateSwapchain),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrCreateSwapchain)},
        {"xrDestroySwapchain", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrDestroySwapchain),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrDestroySwapchain)},
        {"xrEnumerateSwapchainImages", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrEnumerateSwapchainImages),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrEnumerateSwapchainImages)},
        {"xrAcquireSwapchainImage", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrAcquireSwapchainImage),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrAcquireSwapchainImage)},
        {"xrReleaseSwapchainImage", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrReleaseSwapchainImage),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrReleaseSwapchainImage)},
        {"xrBeginFrame", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrBeginFrame),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrBeginFrame)},
        {"xrEndFrame", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrEndFrame),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrEndFrame)},
        {"xrLocateViews", reinterpret_cast<PFN_xrVoidFunction*>(&_next.xrLocateViews),
         reinterpret_cast<PFN_xrVoidFunction>(&entry::xrLocateViews)},
    };

    // The next layer has already judged the null argument, so its result stands; strcmp and the
    // dereference below could not take one.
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
        // The names in the table are distinct, so no later row can match.
        break;
    }
    return result;
}

// The instance already exists when this runs: the next layer created it, and this hook only
// prepares the layer object for it. The four functions looked up here are absent from the
// interception table, so no application lookup would fill their slots. A failed lookup throws, and
// the loader-facing caller turns that into XR_ERROR_RUNTIME_FAILURE and destroys the instance.
XrResult OpenXrApi::xrCreateInstance(const XrInstanceCreateInfo* createInfo) {
    ResolveOrThrow(_next.xrGetInstanceProcAddr, _instance, "xrGetInstanceProperties", _next.xrGetInstanceProperties);
    ResolveOrThrow(_next.xrGetInstanceProcAddr, _instance, "xrGetSystem", _next.xrGetSystem);
    ResolveOrThrow(_next.xrGetInstanceProcAddr, _instance, "xrGetSystemProperties", _next.xrGetSystemProperties);
    ResolveOrThrow(_next.xrGetInstanceProcAddr, _instance, "xrEnumerateViewConfigurationViews",
                   _next.xrEnumerateViewConfigurationViews);
    // Copied into a string of its own, so the name outlives createInfo.
    _applicationName = createInfo->applicationInfo.applicationName;
    return XR_SUCCESS;
}

// Forwards only: _instance, _next and the layer object itself stay as they are.
XrResult OpenXrApi::xrDestroyInstance(XrInstance instance) { return Forward(_next.xrDestroyInstance, instance); }

XrResult OpenXrApi::xrGetInstanceProperties(XrInstance instance, XrInstanceProperties* instanceProperties) {
    return Forward(_next.xrGetInstanceProperties, instance, instanceProperties);
}

XrResult OpenXrApi::xrGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId) {
    return Forward(_next.xrGetSystem, instance, getInfo, systemId);
}

XrResult OpenXrApi::xrGetSystemProperties(XrInstance instance, XrSystemId systemId, XrSystemProperties* properties) {
    return Forward(_next.xrGetSystemProperties, instance, systemId, properties);
}

XrResult OpenXrApi::xrCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session) {
    return Forward(_next.xrCreateSession, instance, createInfo, session);
}

XrResult OpenXrApi::xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                           XrSpace* space) {
    return Forward(_next.xrCreateReferenceSpace, session, createInfo, space);
}

// Capacity and count pass through untouched, so a size query with capacity 0 is answered by the
// next layer.
XrResult OpenXrApi::xrEnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                      XrViewConfigurationType viewConfigurationType,
                                                      uint32_t viewCapacityInput, uint32_t* viewCountOutput,
                                                      XrViewConfigurationView* views) {
    return Forward(_next.xrEnumerateViewConfigurationViews, instance, systemId, viewConfigurationType,
                   viewCapacityInput, viewCountOutput, views);
}

XrResult OpenXrApi::xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                      XrSwapchain* swapchain) {
    return Forward(_next.xrCreateSwapchain, session, createInfo, swapchain);
}

XrResult OpenXrApi::xrDestroySwapchain(XrSwapchain swapchain) { return Forward(_next.xrDestroySwapchain, swapchain); }

XrResult OpenXrApi::xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t imageCapacityInput,
                                               uint32_t* imageCountOutput, XrSwapchainImageBaseHeader* images) {
    return Forward(_next.xrEnumerateSwapchainImages, swapchain, imageCapacityInput, imageCountOutput, images);
}

}  // namespace layer_Kestrovix
