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

KESTROVIX_ENTRY_NAMES(xrGetInstanceProcAddr);
#define KESTROVIX_INTERCEPTED_ENTRY_NAMES(name, parameters, arguments) KESTROVIX_ENTRY_NAMES(name);
KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_INTERCEPTED_ENTRY_NAMES)
#undef KESTROVIX_INTERCEPTED_ENTRY_NAMES
#undef KESTROVIX_ENTRY_NAMES

enum class Teardown { None, AfterSuccessfulDestroy };
// Omitted drops only the line for a failing result code; the result is still traced, and an
// exception still writes its own line.
enum class FailureLine { Written, Omitted };

// Only the instance's destruction ends the layer object.
template <class Names>
constexpr Teardown kTeardown = Teardown::None;
template <>
constexpr Teardown kTeardown<xrDestroyInstanceNames> = Teardown::AfterSuccessfulDestroy;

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
    return Dispatch<xrGetInstanceProcAddrNames, Teardown::None, FailureLine::Omitted>(
        &OpenXrApi::xrGetInstanceProcAddr, instance, name, function);
}

#define KESTROVIX_ENTRY(name, parameters, arguments)                                     \
    XrResult XRAPI_CALL name parameters {                                                 \
        return Dispatch<name##Names, kTeardown<name##Names>>(&OpenXrApi::name,            \
                                                             KESTROVIX_ARGUMENTS arguments); \
    }
KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_ENTRY)
#undef KESTROVIX_ENTRY

}  // namespace layer_Kestrovix::entry
