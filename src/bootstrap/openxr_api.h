// The dispatch base of the layer: the instance, the next layer's functions,
// one virtual method per OpenXR function the layer intercepts or calls.
#pragma once

#include <memory>
#include <string>

#include "platform_api.h"

namespace layer_Kestrovix {

struct NextFunctions {
    PFN_xrGetInstanceProcAddr xrGetInstanceProcAddr = nullptr;
    PFN_xrDestroyInstance xrDestroyInstance = nullptr;
    PFN_xrGetInstanceProperties xrGetInstanceProperties = nullptr;
    PFN_xrGetSystem xrGetSystem = nullptr;
    PFN_xrGetSystemProperties xrGetSystemProperties = nullptr;
    PFN_xrCreateSession xrCreateSession = nullptr;
    PFN_xrCreateReferenceSpace xrCreateReferenceSpace = nullptr;
    PFN_xrEnumerateViewConfigurationViews xrEnumerateViewConfigurationViews = nullptr;
    PFN_xrCreateSwapchain xrCreateSwapchain = nullptr;
    PFN_xrDestroySwapchain xrDestroySwapchain = nullptr;
    PFN_xrEnumerateSwapchainImages xrEnumerateSwapchainImages = nullptr;
    PFN_xrAcquireSwapchainImage xrAcquireSwapchainImage = nullptr;
    PFN_xrReleaseSwapchainImage xrReleaseSwapchainImage = nullptr;
    PFN_xrBeginFrame xrBeginFrame = nullptr;
    PFN_xrEndFrame xrEndFrame = nullptr;
    PFN_xrLocateViews xrLocateViews = nullptr;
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
    virtual XrResult xrDestroyInstance(XrInstance instance);
    virtual XrResult xrGetInstanceProperties(XrInstance instance, XrInstanceProperties* instanceProperties);
    virtual XrResult xrGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId);
    virtual XrResult xrGetSystemProperties(XrInstance instance, XrSystemId systemId, XrSystemProperties* properties);
    virtual XrResult xrCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session);
    virtual XrResult xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                            XrSpace* space);
    virtual XrResult xrEnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                       XrViewConfigurationType viewConfigurationType,
                                                       uint32_t viewCapacityInput, uint32_t* viewCountOutput,
                                                       XrViewConfigurationView* views);
    virtual XrResult xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                       XrSwapchain* swapchain);
    virtual XrResult xrDestroySwapchain(XrSwapchain swapchain);
    virtual XrResult xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t imageCapacityInput,
                                                uint32_t* imageCountOutput, XrSwapchainImageBaseHeader* images);

    // The frame path's, inline: each runs once or more in every frame.
    virtual XrResult xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo,
                                             uint32_t* index) {
        return Forward(_next.xrAcquireSwapchainImage, swapchain, acquireInfo, index);
    }
    virtual XrResult xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo) {
        return Forward(_next.xrReleaseSwapchainImage, swapchain, releaseInfo);
    }
    virtual XrResult xrBeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo) {
        return Forward(_next.xrBeginFrame, session, frameBeginInfo);
    }
    virtual XrResult xrEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo) {
        return Forward(_next.xrEndFrame, session, frameEndInfo);
    }
    virtual XrResult xrLocateViews(XrSession session, const XrViewLocateInfo* viewLocateInfo, XrViewState* viewState,
                                   uint32_t viewCapacityInput, uint32_t* viewCountOutput, XrView* views) {
        return Forward(_next.xrLocateViews, session, viewLocateInfo, viewState, viewCapacityInput, viewCountOutput,
                       views);
    }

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
