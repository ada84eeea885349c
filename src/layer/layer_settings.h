// The layer's settings: a JSON file in the layer's folder under the local
// application-data folder, read at instance creation and, once the mirror
// has composed, looked at again once a second by a thread of its own, so
// that no frame waits for the disk.
//
//   %LOCALAPPDATA%\XR_APILAYER_NOVENDOR_Kestrovix\settings.json
//   {
//     "viewMode": "steady",
//     "steady": {"timeConstantSeconds": 0.25, "width": 1920, "height": 1080,
//                "horizontalFovDegrees": 90}
//   }
//
// Every member is optional. KESTROVIX_VIEW_MODE, when set, chooses the view
// mode over the file's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "mirror/steady_camera.h"
#include "mirror/view_mode.h"

namespace layer_Kestrovix {

struct LayerSettings {
    ViewMode viewMode = DefaultViewMode;
    SteadyCameraSettings steady;
};

// The settings a file's text gives, or nullopt with `fault` saying what is
// wrong with it.
std::optional<LayerSettings> ParseLayerSettings(std::string_view text, std::string& fault);

// The settings file's path, or empty without a local application-data folder.
std::string LayerSettingsPath();

class LayerSettingsWatcher {
public:
    // Reads the file (and the environment) once.
    explicit LayerSettingsWatcher(std::string path);
    ~LayerSettingsWatcher();

    LayerSettingsWatcher(const LayerSettingsWatcher&) = delete;
    LayerSettingsWatcher& operator=(const LayerSettingsWatcher&) = delete;

    // From the first call on, the file is read again at once and then once a
    // second. Until a consumer has come the process holds no thread of the
    // layer's: with a single thread the C library's locks skip their atomic
    // instructions, in the runtime's calls too. Called under the layer's lock.
    void KeepWatching();

    // Moves on with every change of the settings; cheap to read every frame.
    std::uint32_t Generation() const { return _generation.load(std::memory_order_acquire); }
    LayerSettings Current() const;

private:
    void Watch();
    // Reads the file and takes its settings over when its text has changed
    // since the last reading, or at the first.
    void Reload(bool initial);

    const std::string _path;
    std::optional<ViewMode> _environmentMode;
    std::optional<std::string> _lastText;
    mutable std::mutex _mutex;
    LayerSettings _settings;
    std::atomic<std::uint32_t> _generation{0};
    std::condition_variable _wake;
    bool _stopping = false;
    bool _watching = false;
    std::thread _thread;
};

}  // namespace layer_Kestrovix
