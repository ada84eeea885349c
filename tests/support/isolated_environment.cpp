#include "support/isolated_environment.h"

#include <cstdlib>
#include <system_error>

#include "support/log_file.h"

namespace kestrovix_test {

namespace fs = std::filesystem;

IsolatedEnvironment::IsolatedEnvironment(const std::string& purpose) {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string and
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / ("kestrovix-" + purpose + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    _root = pattern;
    for (const char* folder : {"home", "config", "config-dirs", "data", "data-dirs", "localappdata"}) {
        fs::create_directories(_root / folder);
    }
    _variables = {
        "HOME=" + (_root / "home").string(),
        "XDG_CONFIG_HOME=" + (_root / "config").string(),
        "XDG_CONFIG_DIRS=" + (_root / "config-dirs").string(),
        "XDG_DATA_HOME=" + DataHome().string(),
        "XDG_DATA_DIRS=" + (_root / "data-dirs").string(),
        "LOCALAPPDATA=" + (_root / "localappdata").string(),
        "STANDIN_OBJECT_NAMESPACE=" + _root.filename().string(),
    };
    // A sanitized build's settings (suppressions, halting) hold in the
    // children too.
    for (const char* setting : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(setting)) _variables.push_back(std::string(setting) + "=" + value);
    }
}

IsolatedEnvironment::~IsolatedEnvironment() {
    std::error_code ignored;
    // An empty root means that no folder was made; the error_code overload keeps a failed removal
    // from throwing out of the destructor.
    if (!_root.empty()) fs::remove_all(_root, ignored);
}

void IsolatedEnvironment::Add(const std::string& variable) { _variables.push_back(variable); }

fs::path IsolatedEnvironment::DataHome() const { return _root / "data"; }

fs::path IsolatedEnvironment::LogPath() const { return LayerLogPath(_root / "localappdata"); }

}  // namespace kestrovix_test
