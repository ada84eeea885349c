/*
 * Spawns one program with posix_spawn, hands its output to a test line by line, and ends it by
 * signal, by time limit or together with the object. Start makes the pipes and keeps the test's
 * ends; ReadLine polls the output end and keeps surplus bytes in a buffer for the next call.
 * Signal, Wait and the destructor ask Running first, which reaps a child that has ended, so a
 * process id already reaped is not signalled or waited for again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kestrovix_test {
namespace {

// Stands for the status of a child that could not be waited for: no wait
// status is negative.
constexpr int kUnknownStatus = -1;

// The pointers reach into the given strings, which must outlive the result and stay unchanged.
// posix_spawn finds the end of argv and envp by the null entry.
std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (Running()) {
        kill(_pid, SIGKILL);
        int status = 0;
        waitpid(_pid, &status, 0);
    }
    CloseInput();
    if (_output >= 0) close(_output);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const ChildStreams& streams) {
    // Every descriptor is closed on exec, so no other child holds an end of
    // this child's pipes; only the copies onto 0, 1 and 2 stay open.
    int outputPipe[2] = {-1, -1};
    int inputPipe[2] = {-1, -1};
    const bool pipeOutput = streams.outputFile.empty();
    if ((pipeOutput && pipe2(outputPipe, O_CLOEXEC) != 0) ||
        (streams.keepInputOpen && pipe2(inputPipe, O_CLOEXEC) != 0)) {
        // Saved first, because the close calls below may change errno.
        _startError = errno;
        // Only the output pipe can be open here: the input pipe is made last, so a failure of
        // either call leaves it without descriptors.
        for (const int end : {outputPipe[0], outputPipe[1]}) {
            if (end >= 0) close(end);
        }
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, streams.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // Copies whatever 1 has just become. The actions run in the order they were added, so this one
    // must follow the one that sets up 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (streams.keepInputOpen) {
        posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }

    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStrings = environment;
    const std::vector<char*> argv = NullTerminated(argumentStrings);
    const std::vector<char*> envp = NullTerminated(environmentStrings);
    _startError = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    // The child has its own copies by now. If the write end of the output pipe stayed open here,
    // ReadLine would never see the end of the output.
    for (const int childEnd : {outputPipe[1], inputPipe[0]}) {
        if (childEnd >= 0) close(childEnd);
    }
    if (_startError != 0) {
        _pid = -1;
        for (const int testEnd : {outputPipe[0], inputPipe[1]}) {
            if (testEnd >= 0) close(testEnd);
        }
        return false;
    }
    _output = outputPipe[0];
    _inputWriteEnd = inputPipe[1];
    return true;
}

bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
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
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (poll(&waitFor, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t count = read(_output, chunk, sizeof(chunk));
        // End of output or a read error: a last line without a break is still handed out, and the
        // next call returns false because _output is -1.
        if (count <= 0) {
            close(_output);
            _output = -1;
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

// The timeout starts anew for each line, so the whole call can take longer than it.
std::vector<std::string> ChildProcess::ReadRemainingLines(std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(line, timeout)) lines.push_back(line);
    return lines;
}

bool ChildProcess::Running() {
    if (_pid <= 0 || _endStatus.has_value()) return false;
    int status = 0;
    const pid_t ended = waitpid(_pid, &status, WNOHANG);
    if (ended == 0) return true;
    // Reached for the reaped child and for a waitpid error. A status is stored in both cases, so
    // later calls return before waitpid; the id may by then belong to another process.
    _endStatus = ended == _pid ? status : kUnknownStatus;
    CloseInput();
    return false;
}

void ChildProcess::Signal(int signalNumber) {
    if (Running()) kill(_pid, signalNumber);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(_pid, SIGKILL);
            int status = 0;
            // This wait blocks until the killed child is reaped, so no zombie is left.
            _endStatus = waitpid(_pid, &status, 0) == _pid ? status : kUnknownStatus;
            CloseInput();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that never started has no status and gives nothing as well.
    if (!_endStatus.has_value() || *_endStatus == kUnknownStatus || !WIFEXITED(*_endStatus)) return std::nullopt;
    return WEXITSTATUS(*_endStatus);
}

void ChildProcess::CloseInput() {
    if (_inputWriteEnd >= 0) close(_inputWriteEnd);
    // Lets Running, Wait and the destructor all call this without closing the same descriptor
    // number twice.
    _inputWriteEnd = -1;
}

}  // namespace kestrovix_test
