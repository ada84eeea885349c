/*
 * Forwards each OpenXR entry to the method of the same name on the layer object. An entry passes a
 * method pointer and its unchanged arguments to Dispatch, with template arguments that fix the
 * reported names, what follows success and whether a failure code is logged. Dispatch reaches Call
 * directly or through TraceAndCall, which reports the start first. Call alone runs the method, so
 * exception handling and result reporting are the same on both paths.
 */
#include "bootstrap/entry_points.h"

#include <exception>

#include "bootstrap/openxr_api.h"
#include "diagnostics/log.h"
#include "diagnostics/trace.h"

namespace layer_Kestrovix::entry {
namespace {

// The names one entry reports under: its function, and its trace events.
#define KESTROVIX_ENTRY_NAMES(function)                          \
    struct function##Names {                                     \
        static constexpr const char* kFunction = #function;      \
        static constexpr const char* kErrorEvent = #function "_Error";   \
        static constexpr const char* kResultEvent = #function "_Result"; \
    }

// A type carries the names because a string literal cannot itself be a template argument. For
// xrEndFrame the macro makes xrEndFrameNames, holding "xrEndFrame", "xrEndFrame_Error" and
// "xrEndFrame_Result".
KESTROVIX_ENTRY_NAMES(xrGetInstanceProcAddr);
KESTROVIX_ENTRY_NAMES(xrDestroyInstance);
KESTROVIX_ENTRY_NAMES(xrCreateSession);
KESTROVIX_ENTRY_NAMES(xrCreateReferenceSpace);
KESTROVIX_ENTRY_NAMES(xrCreateSwapchain);
KESTROVIX_ENTRY_NAMES(xrDestroySwapchain);
KESTROVIX_ENTRY_NAMES(xrEnumerateSwapchainImages);
KESTROVIX_ENTRY_NAMES(xrAcquireSwapchainImage);
KESTROVIX_ENTRY_NAMES(xrReleaseSwapchainImage);
KESTROVIX_ENTRY_NAMES(xrBeginFrame);
KESTROVIX_ENTRY_NAMES(xrEndFrame);
KESTROVIX_ENTRY_NAMES(xrLocateViews);

#undef KESTROVIX_ENTRY_NAMES

// Both choices are template arguments tested with if constexpr, so an entry carries no code for
// the branch it does not use.
enum class Teardown { None, AfterSuccessfulDestroy };
// Omitted drops only the line for a failing result code; the result is still traced, and an
// exception still writes its own line.
enum class FailureLine { Written, Omitted };

// Used from the handlers in Call, which pass null when the thrown object is no std::exception and
// so has no text.
template <class Names>
XrResult ReportException(const char* what) {
    // The null test must come first, since what[0] reads through the pointer.
    const char* message = (what != nullptr && what[0] != '\0') ? what : "Unknown exception";
    KESTROVIX_TRACE(Names::kErrorEvent, trace::TraceString("Error", message));
    ErrorLog("%s: %s\n", Names::kFunction, message);
    return XR_ERROR_RUNTIME_FAILURE;
}

// Calls the layer object, turns any exception into XR_ERROR_RUNTIME_FAILURE
// (nothing may unwind into the loader), traces the result and logs a failure.
template <class Names, Teardown teardown, FailureLine failureLine, class Method, class... Arguments>
XrResult Call(Method method, Arguments... arguments) {
    XrResult result = XR_ERROR_RUNTIME_FAILURE;
    try {
        // GetInstance() is called inside the try, so an exception from it also becomes a result
        // code.
        result = (GetInstance()->*method)(arguments...);
        if constexpr (teardown == Teardown::AfterSuccessfulDestroy) {
            if (XR_SUCCEEDED(result)) {
                // Reached only once the method has returned success, so a failed destroy resets
                // nothing. An exception thrown here replaces that success with
                // XR_ERROR_RUNTIME_FAILURE.
                ResetInstance();
            }
        }
    } catch (const std::exception& exception) {
        result = ReportException<Names>(exception.what());
    } catch (...) {
        result = ReportException<Names>(nullptr);
    }
    // Placed after the handlers so that a result made from an exception is traced too, following
    // its error event.
    KESTROVIX_TRACE(Names::kResultEvent, trace::TraceString("Result", ResultToString(result)));
    if constexpr (failureLine == FailureLine::Written) {
        // XR_FAILED holds for negative codes only: XR_FRAME_DISCARDED, a positive code, writes no
        // line. After an exception this adds a second line to the one from ReportException.
        if (XR_FAILED(result)) {
            ErrorLog("%s failed with %s\n", Names::kFunction, ResultToString(result));
        }
    }
    return result;
}

// The start traced, or the layer object still to be made: kept out of the
// entries' common path.
template <class Names, Teardown teardown, FailureLine failureLine, class Method, class... Arguments>
KESTROVIX_NOINLINE XrResult TraceAndCall(Method method, Arguments... arguments) {
    KESTROVIX_TRACE(Names::kFunction);
    return Call<Names, teardown, failureLine>(method, arguments...);
}

// Every entry: trace the start, then the call. While no session listens and
// the layer object exists, an entry is two comparisons and the call.
template <class Names, Teardown teardown = Teardown::None, FailureLine failureLine = FailureLine::Written,
          class Method, class... Arguments>
XrResult Dispatch(Method method, Arguments... arguments) {
    // This picks a path and does not guard the call: Call obtains the object through GetInstance()
    // either way.
    if (trace::IsEnabled() || detail::layerObject == nullptr) {
        return TraceAndCall<Names, teardown, failureLine>(method, arguments...);
    }
    return Call<Names, teardown, failureLine>(method, arguments...);
}

}  // namespace

XrResult XRAPI_CALL xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    // Looking up a name can fail in ordinary use, for example with XR_ERROR_FUNCTION_UNSUPPORTED,
    // so a failing code is left out of the log here.
    return Dispatch<xrGetInstanceProcAddrNames, Teardown::None, FailureLine::Omitted>(
        &OpenXrApi::xrGetInstanceProcAddr, instance, name, function);
}

XrResult XRAPI_CALL xrDestroyInstance(XrInstance instance) {
    // The only entry that resets the instance. XR_SUCCESS leads to ResetInstance();
    // XR_ERROR_HANDLE_INVALID skips it and is logged.
    return Dispatch<xrDestroyInstanceNames, Teardown::AfterSuccessfulDestroy>(&OpenXrApi::xrDestroyInstance,
                                                                              instance);
}

XrResult XRAPI_CALL xrCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session) {
    return Dispatch<xrCreateSessionNames>(&OpenXrApi::xrCreateSession, instance, createInfo, session);
}

XrResult XRAPI_CALL xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                           XrSpace* space) {
    return Dispatch<xrCreateReferenceSpaceNames>(&OpenXrApi::xrCreateReferenceSpace, session, createInfo, space);
}

XrResult XRAPI_CALL xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                      XrSwapchain* swapchain) {
    return Dispatch<xrCreateSwapchainNames>(&OpenXrApi::xrCreateSwapchain, session, createInfo, swapchain);
}

XrResult XRAPI_CALL xrDestroySwapchain(XrSwapchain swapchain) {
    // Teardown stays None: the layer object outlives its swapchains.
    return Dispatch<xrDestroySwapchainNames>(&OpenXrApi::xrDestroySwapchain, swapchain);
}

XrResult XRAPI_CALL xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t imageCapacityInput,
                                               uint32_t* imageCountOutput, XrSwapchainImageBaseHeader* images) {
    // A capacity of 0, by which OpenXR asks for the count alone, is passed on like any other
    // value.
    return Dispatch<xrEnumerateSwapchainImagesNames>(&OpenXrApi::xrEnumerateSwapchainImages, swapchain,
                                                     imageCapacityInput, imageCountOutput, images);
}

XrResult XRAPI_CALL xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo,
                                            uint32_t* index) {
    return Dispatch<xrAcquireSwapchainImageNames>(&OpenXrApi::xrAcquireSwapchainImage, swapchain, acquireInfo,
                                                  index);
}

XrResult XRAPI_CALL xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo) {
    return Dispatch<xrReleaseSwapchainImageNames>(&OpenXrApi::xrReleaseSwapchainImage, swapchain, releaseInfo);
}

XrResult XRAPI_CALL xrBeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo) {
    return Dispatch<xrBeginFrameNames>(&OpenXrApi::xrBeginFrame, session, frameBeginInfo);
}

XrResult XRAPI_CALL xrEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo) {
    return Dispatch<xrEndFrameNames>(&OpenXrApi::xrEndFrame, session, frameEndInfo);
}

XrResult XRAPI_CALL xrLocateViews(XrSession session, const XrViewLocateInfo* viewLocateInfo, XrViewState* viewState,
                                  uint32_t viewCapacityInput, uint32_t* viewCountOutput, XrView* views) {
    return Dispatch<xrLocateViewsNames>(&OpenXrApi::xrLocateViews, session, viewLocateInfo, viewState,
                                        viewCapacityInput, viewCountOutput, views);
}

}  // namespace layer_Kestrovix::entry
