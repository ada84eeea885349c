// The definitions of the entry points, made for the layer object's class in
// the file that defines the class:
//
//   KESTROVIX_DEFINE_ENTRY_POINTS(OpenXrLayer)
//
// at namespace layer_Kestrovix. An entry then calls its hook on the final
// class, not through the dispatch base's virtuals, so the hook's path that
// only forwards is compiled into the entry: no second call, no arguments
// moved along for `this`.
#pragma once

#include <exception>

#include "bootstrap/entry_points.h"
#include "bootstrap/openxr_api.h"
#include "diagnostics/log.h"
#include "diagnostics/trace.h"

namespace layer_Kestrovix::entry::detail {

// The names one entry reports under: its function, and its trace events.
#define KESTROVIX_ENTRY_NAMES(function)                                  \
    struct function##Names {                                             \
        static constexpr const char* kFunction = #function;              \
        static constexpr const char* kErrorEvent = #function "_Error";   \
        static constexpr const char* kResultEvent = #function "_Result"; \
    };

KESTROVIX_ENTRY_NAMES(xrGetInstanceProcAddr)
#define KESTROVIX_INTERCEPTED_ENTRY_NAMES(name, parameters, arguments) KESTROVIX_ENTRY_NAMES(name)
KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_INTERCEPTED_ENTRY_NAMES)
#undef KESTROVIX_INTERCEPTED_ENTRY_NAMES
#undef KESTROVIX_ENTRY_NAMES

enum class Teardown { None, AfterSuccessfulDestroy };
enum class FailureLine { Written, Omitted };
// A call whose start found no session listening leaves its result
// untraced as well, and its common path reads the trace state only once.
enum class ResultEvent { IfListened, Omitted };

// Only the instance's destruction ends the layer object.
template <class Names>
constexpr Teardown kTeardown = Teardown::None;
template <>
constexpr Teardown kTeardown<xrDestroyInstanceNames> = Teardown::AfterSuccessfulDestroy;

template <class Names>
XrResult ReportException(const char* what) {
    const char* message = (what != nullptr && what[0] != '\0') ? what : "Unknown exception";
    KESTROVIX_TRACE(Names::kErrorEvent, trace::TraceString("Error", message));
    ErrorLog("%s: %s\n", Names::kFunction, message);
    return XR_ERROR_RUNTIME_FAILURE;
}

// The result traced, or a failure logged: kept out of the entries' common
// path, whose frame then holds only the result.
template <class Names, FailureLine failureLine>
KESTROVIX_NOINLINE void ReportResult(XrResult result) {
    KESTROVIX_TRACE(Names::kResultEvent, trace::TraceString("Result", ResultToString(result)));
    if constexpr (failureLine == FailureLine::Written) {
        if (XR_FAILED(result)) {
            ErrorLog("%s failed with %s\n", Names::kFunction, ResultToString(result));
        }
    }
}

// Calls the hook on the layer object, turns any exception into
// XR_ERROR_RUNTIME_FAILURE (nothing may unwind into the loader), traces the
// result and logs a failure.
template <class Layer, class Names, Teardown teardown, FailureLine failureLine, ResultEvent resultEvent, class Hook,
          class... Arguments>
KESTROVIX_ALWAYS_INLINE XrResult Call(Hook hook, Arguments... arguments) {
    XrResult result = XR_ERROR_RUNTIME_FAILURE;
    try {
        result = hook(*static_cast<Layer*>(GetInstance()), arguments...);
        if constexpr (teardown == Teardown::AfterSuccessfulDestroy) {
            if (XR_SUCCEEDED(result)) {
                ResetInstance();
            }
        }
    } catch (const std::exception& exception) {
        result = ReportException<Names>(exception.what());
    } catch (...) {
        result = ReportException<Names>(nullptr);
    }
    if ((resultEvent == ResultEvent::IfListened && trace::IsEnabled()) ||
        (failureLine == FailureLine::Written && XR_FAILED(result))) {
        ReportResult<Names, failureLine>(result);
    }
    return result;
}

// The start traced, or the layer object still to be made: kept out of the
// entries' common path.
template <class Layer, class Names, Teardown teardown, FailureLine failureLine, class Hook, class... Arguments>
KESTROVIX_NOINLINE XrResult TraceAndCall(Hook hook, Arguments... arguments) {
    KESTROVIX_TRACE(Names::kFunction);
    return Call<Layer, Names, teardown, failureLine, ResultEvent::IfListened>(hook, arguments...);
}

// Every entry: trace the start, then the call. While no session listens and
// the layer object exists, an entry is two comparisons, the hook and a check
// of its result.
template <class Layer, class Names, Teardown teardown = Teardown::None, FailureLine failureLine = FailureLine::Written,
          class Hook, class... Arguments>
KESTROVIX_ALWAYS_INLINE XrResult Dispatch(Hook hook, Arguments... arguments) {
    if (trace::IsEnabled() || layer_Kestrovix::detail::layerObject == nullptr) {
        return TraceAndCall<Layer, Names, teardown, failureLine>(hook, arguments...);
    }
    return Call<Layer, Names, teardown, failureLine, ResultEvent::Omitted>(hook, arguments...);
}

}  // namespace layer_Kestrovix::entry::detail

// The layer class is named once, for the entries of the list below.
#define KESTROVIX_DEFINE_ENTRY_POINTS(Layer)                                                                  \
    namespace entry::detail {                                                                                 \
    using DefinedLayer = Layer;                                                                               \
    }                                                                                                         \
    XrResult XRAPI_CALL entry::xrGetInstanceProcAddr(XrInstance instance, const char* name,                   \
                                                     PFN_xrVoidFunction* function) {                          \
        using namespace entry::detail;                                                                        \
        return Dispatch<DefinedLayer, xrGetInstanceProcAddrNames, Teardown::None, FailureLine::Omitted>(      \
            [](DefinedLayer& layer, auto... arguments) { return layer.xrGetInstanceProcAddr(arguments...); }, \
            instance, name, function);                                                                        \
    }                                                                                                         \
    KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_ENTRY_POINT_DEFINITION)

#define KESTROVIX_ENTRY_POINT_DEFINITION(name, parameters, arguments)                        \
    XrResult XRAPI_CALL entry::name parameters {                                             \
        using namespace entry::detail;                                                       \
        return Dispatch<DefinedLayer, name##Names, kTeardown<name##Names>>(                  \
            [](DefinedLayer& layer, auto... forwarded) { return layer.name(forwarded...); }, \
            KESTROVIX_ARGUMENTS arguments);                                                  \
    }
