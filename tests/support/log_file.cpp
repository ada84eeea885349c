/*
 * Gives a test a log folder of its own and turns the log text into comparable messages. The
 * constructor redirects LOCALAPPDATA, and each query on the folder reads the file again, so it
 * sees what has been written up to then. The free functions work on plain text and can also be
 * used on logs from child processes.
 */
#include "support/log_file.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "support/text_file.h"

namespace kestrovix_test {
namespace {

// Compiled once, on first use. Digits are checked by count and not by range, so a month of 99
// still passes; the zone needs a sign and four digits, as in "+0100: ".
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
    // The 1 replaces a value already set, and the change applies to the whole process.
    setenv("LOCALAPPDATA", _path.c_str(), 1);
}

TemporaryLogFolder::~TemporaryLogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::string TemporaryLogFolder::LogPath() const { return LayerLogPath(_path).string(); }

std::string TemporaryLogFolder::Text() const { return ReadTextFile(LogPath()); }

std::vector<std::string> TemporaryLogFolder::Messages() const { return LogMessages(Text()); }

bool TemporaryLogFolder::Contains(const std::string& message) const { return HasMessage(Messages(), message); }

std::filesystem::path LayerLogPath(const std::filesystem::path& localAppData) {
    return localAppData / "XR_APILAYER_NOVENDOR_Kestrovix.log";
}

bool HasTimestampPrefix(const std::string& line) { return std::regex_search(line, PrefixPattern()); }

std::string StripTimestamp(const std::string& line) { return std::regex_replace(line, PrefixPattern(), ""); }

std::vector<std::string> LogMessages(const std::string& logText) {
    std::vector<std::string> messages = SplitLines(logText);
    std::transform(messages.begin(), messages.end(), messages.begin(), StripTimestamp);
    return messages;
}

// Compares whole messages; a part of one does not match.
bool HasMessage(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

bool HasMessageStartingWith(const std::vector<std::string>& messages, const std::string& start) {
    // rfind with position 0 tests the start of the string alone, without searching further.
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.rfind(start, 0) == 0; });
}

}  // namespace kestrovix_test
