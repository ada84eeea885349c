// OutputDebugStringA: the debugger output, kept for tests to read and, on
// request, echoed to stderr.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "standin/kernel_control.h"

namespace standin::kernel {
namespace {

struct DebugOutputCapture {
    std::mutex mutex;
    std::string text;
};

// Never destroyed: modules log from their unload notifications.
DebugOutputCapture& Capture() {
    static DebugOutputCapture* capture = new DebugOutputCapture;
    return *capture;
}

bool EchoToStderr() {
    const char* setting = std::getenv("STANDIN_DEBUG_OUTPUT");
    return setting != nullptr && std::string(setting) == "stderr";
}

}  // namespace

std::string DebugOutput() {
    DebugOutputCapture& capture = Capture();
    std::lock_guard<std::mutex> lock(capture.mutex);
    return capture.text;
}

void ClearDebugOutput() {
    DebugOutputCapture& capture = Capture();
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.text.clear();
}

}  // namespace standin::kernel

extern "C" void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) return;
    static const bool echo = standin::kernel::EchoToStderr();
    standin::kernel::DebugOutputCapture& capture = standin::kernel::Capture();
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.text += text;
    if (echo) std::fputs(text, stderr);
}
