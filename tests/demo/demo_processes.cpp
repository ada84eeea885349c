/*
 * Gives a test a temporary folder tree with matching environment variables, and runs programs in
 * it whose output comes back through one pipe. Start spawns the child and keeps the pipe's read
 * end, ReadLine cuts the buffered bytes into lines, and Wait collects the exit code. Read the
 * output before calling Wait, since a child blocked on a full pipe does not exit.
 */
#include "demo_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kestrovix_demo_test {

namespace fs = std::filesystem;

DemoEnvironment::DemoEnvironment() {
    std::string pattern = (fs::temp_directory_path() / "kestrovix-demo-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable. On failure the
    // root stays empty, which is how a caller can tell.
    if (mkdtemp(pattern.data()) == nullptr) return;
    _root = pattern;
    for (const char* folder : {"home", "config", "config-dirs", "data", "data-dirs", "localappdata"}) {
        fs::create_directories(_root / folder);
    }
    _variables = {
        "HOME=" + (_root / "home").string(),
        "XDG_CONFIG_HOME=" + (_root / "config").string(),
        "XDG_CONFIG_DIRS=" + (_root / "config-dirs").string(),
        "XDG_DATA_HOME=" + (_root / "data").string(),
        "XDG_DATA_DIRS=" + (_root / "data-dirs").string(),
        "LOCALAPPDATA=" + (_root / "localappdata").string(),
        std::string("XR_RUNTIME_JSON=") + KESTROVIX_RUNTIME_MANIFEST,
        std::string("XR_API_LAYER_PATH=") + KESTROVIX_LAYER_MANIFEST_DIR,
        // The layer, the consumer and the application of this test meet in
        // their own namespace, apart from tests running beside this one.
        "STANDIN_OBJECT_NAMESPACE=" + _root.filename().string(),
    };
}

DemoEnvironment::~DemoEnvironment() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!_root.empty()) fs::remove_all(_root, ignored);
}

fs::path DemoEnvironment::LogPath() const { return _root / "localappdata" / "XR_APILAYER_NOVENDOR_Kestrovix.log"; }

ChildProcess::~ChildProcess() {
    // Only a child not yet waited for still has a positive id; Wait then reaps it, so no zombie
    // remains.
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        Wait();
    }
    if (_output >= 0) close(_output);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
    int pipeEnds[2];
    // Close-on-exec keeps these descriptors out of spawned programs; the copies made by dup2 below
    // stay open in the child.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);

    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the strings, so the vector must not change until the spawn is done.
    for (std::string& argument : argumentStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStrings = environment;
    std::vector<char*> envp;
    for (std::string& variable : environmentStrings) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const int spawnError = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, reading would never reach the end of the output.
    close(pipeEnds[1]);
    if (spawnError != 0) {
        // The id is unspecified after a failed spawn, and the destructor must not signal it.
        _pid = -1;
        close(pipeEnds[0]);
        return false;
    }
    _output = pipeEnds[0];
    return true;
}

bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered lines are served before the deadline is checked, so they arrive even with a
        // timeout of 0.
        const std::size_t lineEnd = _buffered.find('\n');
        if (lineEnd != std::string::npos) {
            line = _buffered.substr(0, lineEnd);
            _buffered.erase(0, lineEnd + 1);
            return true;
        }
        if (_output < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd waitFor = {_output, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the loop, where the deadline decides.
        if (poll(&waitFor, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t count = read(_output, chunk, sizeof(chunk));
        if (count <= 0) {
            close(_output);
            _output = -1;
            // A last line without a break is still delivered; the next call returns false.
            if (!_buffered.empty()) {
                line = _buffered;
                _buffered.clear();
                return true;
            }
            return false;
        }
        _buffered.append(chunk, static_cast<std::size_t>(count));
    }
}

// The timeout starts anew for each line, so the total may be longer.
std::vector<std::string> ChildProcess::ReadRemainingLines(std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(line, timeout)) lines.push_back(line);
    return lines;
}

void ChildProcess::Signal(int signalNumber) {
    if (_pid > 0) kill(_pid, signalNumber);
}

int ChildProcess::Wait() {
    if (_pid <= 0) return -1;
    int status = 0;
    const pid_t waited = waitpid(_pid, &status, 0);
    // Forgetting the id makes a second Wait return -1 and keeps Signal from hitting an unrelated
    // process that reuses it.
    _pid = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kestrovix_demo_test
