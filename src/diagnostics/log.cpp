#include "diagnostics/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include "identity.h"
#include "platform_api.h"

namespace layer_Kestrovix {
namespace {

constexpr std::size_t kLineBufferSize = 1024;
constexpr std::uint32_t kErrorLineBudget = 100;

// Never destroyed: the module's detach may still log after static
// destructors have run. CloseLogFile closes the file.
std::ofstream& LogStream() {
    static auto* stream = new std::ofstream();
    return *stream;
}

// Guards the stream's buffer: lines come from any application thread.
std::mutex& LogStreamMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::atomic<std::uint32_t> errorLineCount{0};

// Seconds east of UTC of a local time, from its broken-down fields and those
// of the same instant in UTC; the two dates are at most a day apart.
long UtcOffsetSeconds(const std::tm& local, const std::tm& utc) {
    long days = 0;
    if (local.tm_year != utc.tm_year) {
        days = local.tm_year > utc.tm_year ? 1 : -1;
    } else {
        days = local.tm_yday - utc.tm_yday;
    }
    return ((days * 24 + (local.tm_hour - utc.tm_hour)) * 60 + (local.tm_min - utc.tm_min)) * 60 +
           (local.tm_sec - utc.tm_sec);
}

// "%Y-%m-%d %H:%M:%S +hhmm: ". The offset is computed, not taken from %z:
// msvcrt's strftime writes the zone's name there.
std::size_t FormatPrefix(char* buffer, std::size_t size) {
    const std::time_t now = std::time(nullptr);
    std::tm localTime{};
    std::tm utcTime{};
    LocalTime(now, &localTime);
    UtcTime(now, &utcTime);
    const std::size_t timeLength = std::strftime(buffer, size, "%Y-%m-%d %H:%M:%S ", &localTime);
    const long offsetMinutes = UtcOffsetSeconds(localTime, utcTime) / 60;
    const long absoluteMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    const int offsetLength = std::snprintf(buffer + timeLength, size - timeLength, "%c%02ld%02ld: ",
                                           offsetMinutes < 0 ? '-' : '+', absoluteMinutes / 60, absoluteMinutes % 60);
    return timeLength + static_cast<std::size_t>(offsetLength);
}

void WriteLine(const char* format, va_list arguments) {
    char line[kLineBufferSize];
    const std::size_t prefixLength = FormatPrefix(line, sizeof(line));
    std::vsnprintf(line + prefixLength, sizeof(line) - prefixLength, format, arguments);

    OutputDebugStringA(line);

    std::lock_guard<std::mutex> lock(LogStreamMutex());
    std::ofstream& stream = LogStream();
    if (stream.is_open()) {
        stream.write(line, static_cast<std::streamsize>(std::strlen(line)));
        stream.flush();
    }
}

}  // namespace

void Log(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteLine(format, arguments);
    va_end(arguments);
}

void ErrorLog(const char* format, ...) {
    const std::uint32_t callNumber = errorLineCount.fetch_add(1) + 1;
    if (callNumber > kErrorLineBudget) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    WriteLine(format, arguments);
    va_end(arguments);
    if (callNumber == kErrorLineBudget) {
        Log("Maximum number of errors logged. Going silent.");
    }
}

void OpenLogFile() {
    std::lock_guard<std::mutex> lock(LogStreamMutex());
    std::ofstream& stream = LogStream();
    if (stream.is_open()) {
        return;
    }
    // Without a local application-data folder there is no place for the
    // file; the debugger output stays the only sink.
    const char* folder = std::getenv("LOCALAPPDATA");
    if (folder == nullptr || folder[0] == '\0') {
        return;
    }
    std::string path(folder);
    const char last = path.back();
    if (last != '\\' && last != '/') {
        path += kPathSeparator;
    }
    path += LayerName;
    path += ".log";
    stream.open(path, std::ios::out | std::ios::trunc);
    if (stream.is_open()) {
        stream.clear();
    }
}

void CloseLogFile() {
    std::lock_guard<std::mutex> lock(LogStreamMutex());
    LogStream().close();
}

}  // namespace layer_Kestrovix
