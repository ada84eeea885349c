/*
 * Turns the JSON settings file and one environment variable into a LayerSettings value and keeps
 * it current while the process runs. The constructor loads once on the caller's thread; after
 * KeepWatching a thread repeats the load every CheckInterval until the destructor stops it. A load
 * goes from ReadFile through ParseLayerSettings to the published copy, and a fault anywhere in the
 * text rejects the whole file. The mutex guards the published settings and the stop flag, while a
 * generation counter tells readers when to fetch a new copy.
 */
#include "layer/layer_settings.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "identity.h"
#include "diagnostics/log.h"
#include "platform_api.h"

namespace layer_Kestrovix {
namespace {

using Json = nlohmann::json;

constexpr char SettingsFileName[] = "settings.json";
constexpr char ViewModeVariable[] = "KESTROVIX_VIEW_MODE";
constexpr auto CheckInterval = std::chrono::seconds(1);
// Direct3D 11's largest texture side.
constexpr std::uint32_t LargestPictureSide = 16384;

// The members a settings object may have; anything else is a typing error
// that would otherwise be ignored without a word.
bool HasOnlyMembers(const Json& object, std::initializer_list<const char*> names, std::string& unknown) {
    for (auto member = object.begin(); member != object.end(); ++member) {
        bool known = false;
        for (const char* name : names) known = known || member.key() == name;
        if (!known) {
            unknown = member.key();
            return false;
        }
    }
    return true;
}

// A missing member counts as success and leaves `value` as the caller set it, which is how
// defaults survive. Both bounds are inclusive.
bool ReadNumber(const Json& object, const char* name, double lowest, double highest, double& value,
                std::string& fault) {
    const auto member = object.find(name);
    if (member == object.end()) return true;
    if (!member->is_number() || !std::isfinite(member->get<double>()) || member->get<double>() < lowest ||
        member->get<double>() > highest) {
        fault = fmt::format("\"steady\".\"{}\" is {}, not a number from {} to {}", name, member->dump(), lowest,
                            highest);
        return false;
    }
    value = member->get<double>();
    return true;
}

bool ReadSide(const Json& object, const char* name, std::uint32_t& value, std::string& fault) {
    const auto member = object.find(name);
    if (member == object.end()) return true;
    // The parser stores only non-negative whole numbers as unsigned, so -1 and 1920.0 both fail
    // here. The range is tested at 64 bits, before the narrowing below: 4294967297 would otherwise
    // become 1.
    if (!member->is_number_unsigned() || member->get<std::uint64_t>() < 1 ||
        member->get<std::uint64_t>() > LargestPictureSide) {
        fault = fmt::format("\"steady\".\"{}\" is {}, not a whole number from 1 to {}", name, member->dump(),
                            LargestPictureSide);
        return false;
    }
    value = member->get<std::uint32_t>();
    return true;
}

// On failure `settings` may already hold the members read before the faulty one, so the caller
// must discard it.
bool ReadSteady(const Json& steady, SteadyCameraSettings& settings, std::string& fault) {
    if (!steady.is_object()) {
        fault = fmt::format("\"steady\" is {}, not an object", steady.dump());
        return false;
    }
    std::string unknown;
    if (!HasOnlyMembers(steady, {"timeConstantSeconds", "width", "height", "horizontalFovDegrees"}, unknown)) {
        fault = fmt::format("\"steady\" has the unknown member \"{}\"", unknown);
        return false;
    }
    // ReadNumber writes a double but the setting is a float; the detour starts from the default so
    // that an absent member keeps it.
    double fov = settings.horizontalFovDegrees;
    if (!ReadNumber(steady, "timeConstantSeconds", 0.0, 10.0, settings.timeConstantSeconds, fault) ||
        !ReadSide(steady, "width", settings.width, fault) || !ReadSide(steady, "height", settings.height, fault) ||
        !ReadNumber(steady, "horizontalFovDegrees", 1.0, 170.0, fov, fault)) {
        return false;
    }
    settings.horizontalFovDegrees = static_cast<float>(fov);
    return true;
}

// A file that cannot be opened gives nullopt, an empty one gives an empty string. Reload treats
// the first as no settings and the second as text that fails to parse.
std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::optional<LayerSettings> ParseLayerSettings(std::string_view text, std::string& fault) {
    Json document;
    try {
        // Malformed text makes the parser throw; the exception ends here and becomes an ordinary
        // fault, so that it cannot escape from the watching thread.
        document = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& exception) {
        fault = exception.what();
        return std::nullopt;
    }
    if (!document.is_object()) {
        fault = "the file holds no JSON object";
        return std::nullopt;
    }
    std::string unknown;
    if (!HasOnlyMembers(document, {"viewMode", "steady"}, unknown)) {
        fault = fmt::format("unknown member \"{}\"", unknown);
        return std::nullopt;
    }
    LayerSettings settings;
    if (const auto mode = document.find("viewMode"); mode != document.end()) {
        // The type is tested first because get<std::string>() throws on any other JSON type,
        // outside the try block above.
        const std::optional<ViewMode> parsed =
            mode->is_string() ? ParseViewMode(mode->get<std::string>()) : std::nullopt;
        if (!parsed) {
            fault = fmt::format("\"viewMode\" is {}, not one of \"left\", \"right\", \"both\" or \"steady\"",
                                mode->dump());
            return std::nullopt;
        }
        settings.viewMode = *parsed;
    }
    if (const auto steady = document.find("steady"); steady != document.end()) {
        if (!ReadSteady(*steady, settings.steady, fault)) return std::nullopt;
    }
    return settings;
}

std::string LayerSettingsPath() {
    const char* folder = std::getenv("LOCALAPPDATA");
    if (folder == nullptr || folder[0] == '\0') return {};
    std::string path(folder);
    const char last = path.back();
    // A folder that already ends in a separator does not get a second one.
    if (last != '\\' && last != '/') path += kPathSeparator;
    path += LayerName;
    path += kPathSeparator;
    path += SettingsFileName;
    return path;
}

// The variable is read only here, before any thread exists, so Reload can later use
// _environmentMode without the lock.
LayerSettingsWatcher::LayerSettingsWatcher(std::string path) : _path(std::move(path)) {
    if (const char* value = std::getenv(ViewModeVariable); value != nullptr && value[0] != '\0') {
        _environmentMode = ParseViewMode(value);
        if (!_environmentMode) {
            ErrorLog("%s=\"%s\" is not one of left, right, both or steady; it is ignored\n", ViewModeVariable, value);
        }
    }
    Reload(true);
}

void LayerSettingsWatcher::KeepWatching() {
    if (_watching || _path.empty()) return;
    // Set before the thread is started, so a failed start is logged once and not tried again by
    // later calls.
    _watching = true;
    try {
        _thread = std::thread([this] { Watch(); });
    } catch (const std::system_error& error) {
        ErrorLog("The settings file is not watched: %s\n", error.what());
    }
}

LayerSettingsWatcher::~LayerSettingsWatcher() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Changed under the mutex so that it cannot fall between the watcher's test of the flag
        // and its going to sleep, where the wake-up would be lost.
        _stopping = true;
    }
    _wake.notify_all();
    // The lock is released by now, since Watch needs it to finish. The thread uses this object's
    // members, so it must end before they are destroyed; without KeepWatching there is none to
    // join.
    if (_thread.joinable()) _thread.join();
}

LayerSettings LayerSettingsWatcher::Current() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _settings;
}

// A change made before the watching began is taken over at once.
void LayerSettingsWatcher::Watch() {
    std::unique_lock<std::mutex> lock(_mutex);
    do {
        // Reload takes the same non-recursive mutex itself, and Current() need not wait while the
        // file is read.
        lock.unlock();
        Reload(false);
        lock.lock();
    } while (!_wake.wait_for(lock, CheckInterval, [this] { return _stopping; }));
}

void LayerSettingsWatcher::Reload(bool initial) {
    std::optional<std::string> text = _path.empty() ? std::nullopt : ReadFile(_path);
    // A deleted file compares unequal to its former text and so brings the defaults back. The
    // first load must go on regardless: with no file, both sides are empty and nothing would be
    // published.
    if (!initial && text == _lastText) return;
    // Kept even when parsing fails, so a broken file is logged once and not every second. Only the
    // constructor and then the watching thread touch it, hence no lock.
    _lastText = std::move(text);

    // Starts from the defaults and not from the previous settings, so a member removed from the
    // file returns to its default.
    LayerSettings settings;
    if (_lastText) {
        std::string fault;
        if (std::optional<LayerSettings> parsed = ParseLayerSettings(*_lastText, fault)) {
            settings = *parsed;
        } else {
            ErrorLog("Settings file %s is not used: %s; the mirror shows the default view, %s\n", _path.c_str(),
                     fault.c_str(), ViewModeName(DefaultViewMode));
        }
    }
    if (_environmentMode) settings.viewMode = *_environmentMode;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _settings = settings;
        // Raised after the settings are stored and under the same lock. A reader that takes
        // Generation() first and Current() second thus gets settings at least as new as the number
        // it remembers.
        _generation.fetch_add(1, std::memory_order_acq_rel);
    }
    Log("View mode: %s\n", ViewModeName(settings.viewMode));
}

}  // namespace layer_Kestrovix
