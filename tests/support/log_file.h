// The layer's log as a test reads it: LOCALAPPDATA pointed at a fresh
// folder, lines read back with or without their timestamp prefix.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrovix_test {

class TemporaryLogFolder {
public:
    // Creates the folder and points LOCALAPPDATA at it.
    TemporaryLogFolder();
    ~TemporaryLogFolder();
    TemporaryLogFolder(const TemporaryLogFolder&) = delete;
    TemporaryLogFolder& operator=(const TemporaryLogFolder&) = delete;

    const std::string& Path() const { return _path; }
    std::string LogPath() const;
    std::string Text() const;
    // The file's lines with the "%Y-%m-%d %H:%M:%S %z: " prefix removed.
    std::vector<std::string> Messages() const;
    bool Contains(const std::string& message) const;

private:
    std::string _path;
};

// Where the layer writes its log when LOCALAPPDATA names `localAppData`.
std::filesystem::path LayerLogPath(const std::filesystem::path& localAppData);

// The message of one log line; the line itself when it has no valid prefix.
std::string StripTimestamp(const std::string& line);
bool HasTimestampPrefix(const std::string& line);

// The messages of a log's text, one a line.
std::vector<std::string> LogMessages(const std::string& logText);
bool HasMessage(const std::vector<std::string>& messages, const std::string& message);
bool HasMessageStartingWith(const std::vector<std::string>& messages, const std::string& start);

}  // namespace kestrovix_test
