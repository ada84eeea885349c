// The demo's programs as child processes of a test: an environment of fresh
// temporary folders (so that no installed layer, runtime or old log takes
// part) and a child whose output a test reads line by line as it comes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrovix_demo_test {

class DemoEnvironment {
public:
    DemoEnvironment();
    ~DemoEnvironment();
    DemoEnvironment(const DemoEnvironment&) = delete;
    DemoEnvironment& operator=(const DemoEnvironment&) = delete;

    const std::filesystem::path& Root() const { return _root; }
    const std::vector<std::string>& Variables() const { return _variables; }
    std::filesystem::path LogPath() const;

private:
    std::filesystem::path _root;
    std::vector<std::string> _variables;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with the arguments and only the given environment; its
    // standard output and error go to a pipe that ReadLine reads.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment);
    // The next line without its break; false at the end of the output or
    // when none comes within `timeout`.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
    // Every line still to come, until the child closes its output.
    std::vector<std::string> ReadRemainingLines(std::chrono::milliseconds timeout);
    void Signal(int signalNumber);
    // The exit code, or -1 for a child ended by a signal.
    int Wait();

private:
    pid_t _pid = -1;
    int _output = -1;
    std::string _buffered;
};

}  // namespace kestrovix_demo_test
