// Helpers that report failed OpenXR and Direct3D calls.
#pragma once

#include <string>

#include <openxr/openxr.h>

#include "diagnostics/log.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// printf-style formatting into a string of exactly the formatted length.
std::string FormatString(const char* format, ...) KESTROVIX_PRINTF_FORMAT(1, 2);

// The two lines of CHECK_DX: the failure code, then the failed call's text.
void LogDxFailure(HRESULT result, const char* callText);

// Throws the logic_error that CHECK_XR raises for a failed result.
[[noreturn]] void ThrowXrResult(XrResult result, const char* originator = nullptr,
                                const char* sourceLocation = nullptr);

}  // namespace layer_Kestrovix

#define KESTROVIX_STRINGIFY_DETAIL(x) #x
#define KESTROVIX_STRINGIFY(x) KESTROVIX_STRINGIFY_DETAIL(x)
#define KESTROVIX_SOURCE_LOCATION __FILE__ ":" KESTROVIX_STRINGIFY(__LINE__)

#define CHECK_XR(call)                                                                         \
    do {                                                                                       \
        const XrResult checkXrResult = (call);                                                 \
        if (XR_FAILED(checkXrResult)) {                                                        \
            ::layer_Kestrovix::ThrowXrResult(checkXrResult, #call, KESTROVIX_SOURCE_LOCATION); \
        }                                                                                      \
    } while (false)

// Logs a failed HRESULT and the call's text; execution goes on.
#define CHECK_DX(call)                                           \
    do {                                                         \
        const HRESULT checkDxResult = (call);                    \
        if (FAILED(checkDxResult)) {                             \
            ::layer_Kestrovix::LogDxFailure(checkDxResult, #call); \
        }                                                        \
    } while (false)
