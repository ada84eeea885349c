/*
 * Turns environment variables into the one Settings object that GetSettings hands out.
 * ReadSettings starts from the defaults in the struct and lets a small reader per value type
 * overwrite a field only when the text parses. An unset or empty variable leaves the default
 * silently, while a malformed one is reported on stderr and skipped. File paths are taken as they
 * are.
 */
#include "settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrovix_sim {

namespace {

// An unusable value keeps the default and says so, since nobody else will.
void ReportIgnored(const char* variable, const char* value) {
    std::fprintf(stderr, "Kestrovix Simulated Headset: ignoring %s=\"%s\"\n", variable, value);
}

void ReadUnsigned(const char* variable, uint64_t& target) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(value, &end, 10);
    // strtoull accepts "-1" and wraps it to a huge number without setting errno, hence the search
    // for a minus sign. Text such as "12x" fails because end stops at the x, and overflow shows in
    // errno, which must be cleared beforehand.
    if (errno != 0 || *end != '\0' || std::strchr(value, '-') != nullptr) {
        ReportIgnored(variable, value);
        return;
    }
    target = parsed;
}

void ReadRate(const char* variable, double& target) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return;
    char* end = nullptr;
    const double parsed = std::strtod(value, &end);
    // strtod also parses "nan", which would pass both range comparisons, so isfinite has to reject
    // it.
    if (*end != '\0' || !std::isfinite(parsed) || parsed < 1.0 || parsed > 1000.0) {
        ReportIgnored(variable, value);
        return;
    }
    target = parsed;
}

void ReadSwitch(const char* variable, bool& target) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return;
    if (std::strcmp(value, "1") == 0) {
        target = true;
    } else if (std::strcmp(value, "0") == 0) {
        target = false;
    } else {
        ReportIgnored(variable, value);
    }
}

void ReadHeadMotion(const char* variable, HeadMotion& target) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return;
    if (std::strcmp(value, "sway") == 0) {
        target = HeadMotion::Sway;
    } else if (std::strcmp(value, "restless") == 0) {
        target = HeadMotion::Restless;
    } else {
        ReportIgnored(variable, value);
    }
}

Settings ReadSettings() {
    Settings settings;
    ReadUnsigned("KESTROVIX_SIM_FRAMES", settings.framesBeforeExit);
    ReadRate("KESTROVIX_SIM_REFRESH_RATE", settings.refreshRateHz);
    // The switch is the inverse of the field, so an unset or rejected value leaves pacing on.
    bool unpaced = false;
    ReadSwitch("KESTROVIX_SIM_UNPACED", unpaced);
    settings.paced = !unpaced;
    ReadHeadMotion("KESTROVIX_SIM_HEAD_MOTION", settings.headMotion);
    ReadUnsigned("KESTROVIX_SIM_ADAPTER", settings.adapterIndex);
    if (const char* traceFile = std::getenv("KESTROVIX_SIM_TRACE_FILE")) settings.traceFile = traceFile;
    ReadUnsigned("KESTROVIX_SIM_LEFT_EYE_FRAME", settings.leftEyeFrame);
    if (const char* leftEyeFile = std::getenv("KESTROVIX_SIM_LEFT_EYE_FILE")) settings.leftEyeFile = leftEyeFile;
    return settings;
}

}  // namespace

const Settings& GetSettings() {
    // Initialised on the first call, so later changes to the environment have no effect.
    static const Settings settings = ReadSettings();
    return settings;
}

}  // namespace kestrovix_sim
