#include "support/log_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kestrovix_test {
namespace {

const std::regex& PrefixPattern() {
    static const std::regex pattern(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{4}: )");
    return pattern;
}

}  // namespace

TemporaryLogFolder::TemporaryLogFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrovix-log-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary log folder");
    }
    _path = pattern;
    setenv("LOCALAPPDATA", _path.c_str(), 1);
}

TemporaryLogFolder::~TemporaryLogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::string TemporaryLogFolder::LogPath() const { return _path + "/XR_APILAYER_NOVENDOR_Kestrovix.log"; }

std::string TemporaryLogFolder::Text() const {
    std::ifstream file(LogPath());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> TemporaryLogFolder::Messages() const {
    std::vector<std::string> messages;
    std::istringstream text(Text());
    for (std::string line; std::getline(text, line);) {
        messages.push_back(StripTimestamp(line));
    }
    return messages;
}

bool TemporaryLogFolder::Contains(const std::string& message) const {
    for (const std::string& candidate : Messages()) {
        if (candidate == message) {
            return true;
        }
    }
    return false;
}

bool HasTimestampPrefix(const std::string& line) { return std::regex_search(line, PrefixPattern()); }

std::string StripTimestamp(const std::string& line) { return std::regex_replace(line, PrefixPattern(), ""); }

}  // namespace kestrovix_test
