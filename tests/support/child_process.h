// A program run by a test as its child, with only the environment the test
// gives it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrovix_test {

// Where a child's standard streams go.
struct ChildStreams {
    // Output and error go to this file; when empty, to a pipe that
    // ChildProcess::ReadLine reads.
    std::filesystem::path outputFile;
    // Input is a pipe that stays open, without data, until the child ends;
    // otherwise it is /dev/null.
    bool keepInputOpen = false;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is killed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with the arguments and only the given environment.
    // One child per object.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const ChildStreams& streams = ChildStreams());
    // What kept the last Start from starting the child, as an errno value.
    int StartError() const { return _startError; }

    // The next line of the output pipe without its break; false at the end
    // of the output or when none comes within `timeout`.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
    // Every line still to come, until the child closes its output.
    std::vector<std::string> ReadRemainingLines(std::chrono::milliseconds timeout);

    // Whether the child started and has not ended yet.
    bool Running();
    void Signal(int signalNumber);
    // The exit code; nothing when the child ended by a signal or did not
    // end within `limit` (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds limit);

private:
    void CloseInput();

    pid_t _pid = -1;
    int _startError = 0;
    int _output = -1;
    int _inputWriteEnd = -1;
    std::string _buffered;
    // The child's wait status once it has ended; nothing while it runs.
    std::optional<int> _endStatus;
};

}  // namespace kestrovix_test
