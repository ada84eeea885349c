// The layer's text log: the debugger output and, once opened, a file in the
// user's local application-data folder.
#pragma once

#include <openxr/openxr.h>

#if defined(__GNUC__)
#define KESTROVIX_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define KESTROVIX_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace layer_Kestrovix {

// Writes one timestamped line; the message carries its own line break.
void Log(const char* format, ...) KESTROVIX_PRINTF_FORMAT(1, 2);

// As Log, for failure lines; falls silent after one hundred calls.
void ErrorLog(const char* format, ...) KESTROVIX_PRINTF_FORMAT(1, 2);

// Opens the log file unless it is open already; a failure leaves the
// debugger output as the only sink.
void OpenLogFile();

// Closes the log file; called when the module leaves the process.
void CloseLogFile();

// The enumerant name of a result, or "Unknown XrResult".
const char* ResultToString(XrResult result);

}  // namespace layer_Kestrovix
