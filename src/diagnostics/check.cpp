/*
 * Turns failed calls into text: OpenXR failures become an exception, Direct3D failures become log
 * lines after which execution goes on. FormatString builds the exception's message piece by piece.
 */
#include "diagnostics/check.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace layer_Kestrovix {

// Formats twice: the first pass has no buffer and only measures, the second writes into a string
// of that size.
std::string FormatString(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measureArguments;
    // A pass uses up its argument list, so measuring works on a copy and leaves the original for
    // writing.
    va_copy(measureArguments, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measureArguments);
    va_end(measureArguments);
    if (length < 0) {
        va_end(arguments);
        throw std::runtime_error("Unexpected vsnprintf failure");
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // The string's own terminator takes the NUL that vsnprintf writes.
    const int written = std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    if (written < 0) {
        throw std::runtime_error("Unexpected vsnprintf failure");
    }
    return text;
}

void LogDxFailure(HRESULT result, const char* callText) {
    Log("DX Call failed with: 0x%08x\n", static_cast<unsigned int>(result));
    Log("CHECK_DX failed on: %s DirectX error - see log for details\n", callText);
}

void ThrowXrResult(XrResult result, const char* originator, const char* sourceLocation) {
    std::string message = FormatString("XrResult failure [%s]", ResultToString(result));
    // Origin and source are optional; a null one leaves out its line.
    if (originator != nullptr) {
        message += FormatString("\n    Origin: %s", originator);
    }
    if (sourceLocation != nullptr) {
        message += FormatString("\n    Source: %s", sourceLocation);
    }
    throw std::logic_error(message);
}

}  // namespace layer_Kestrovix
