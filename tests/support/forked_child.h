// A forked copy of the test process, for the tests that need a second
// process with the same state (a consumer, a second holder of a name), and
// two pipes to take turns with it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace kestrovix_test {

// The child's body returns its exit status: 0 when every check of its own
// passed. It runs no test framework of its own: it must not throw or fail
// an assertion, so an exception ends it with kThrewStatus.
class ForkedChild {
public:
    static constexpr int kThrewStatus = 125;

    explicit ForkedChild(const std::function<int(ForkedChild&)>& body) {
        int toChild[2];
        int toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) std::abort();
        // A write to a side that has ended then fails instead of killing us.
        signal(SIGPIPE, SIG_IGN);
        // Nothing buffered here may be written twice, by a child that exits.
        std::fflush(nullptr);
        _pid = fork();
        if (_pid < 0) std::abort();
        const bool isChild = _pid == 0;
        // Each side keeps only its own ends, so a side that ends is seen as
        // the end of its pipe rather than leaving the other blocked.
        _readFd = isChild ? toChild[0] : toParent[0];
        _writeFd = isChild ? toParent[1] : toChild[1];
        close(isChild ? toChild[1] : toParent[1]);
        close(isChild ? toParent[0] : toChild[0]);
        if (isChild) {
            int status = kThrewStatus;
            try {
                status = body(*this);
            } catch (...) {
            }
            _exit(status);
        }
    }
    ~ForkedChild() {
        close(_readFd);
        close(_writeFd);
        if (!_waited) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // False once the other side has ended.
    bool Send(char message) const { return write(_writeFd, &message, 1) == 1; }
    bool SendValue(std::uint64_t value) const { return write(_writeFd, &value, sizeof value) == sizeof value; }
    bool SendText(const std::string& text) const {
        for (std::size_t written = 0; written < text.size();) {
            const ssize_t count = write(_writeFd, text.data() + written, text.size() - written);
            if (count <= 0) return false;
            written += static_cast<std::size_t>(count);
        }
        return true;
    }
    // The next message, or 0 once the other side has ended.
    char Receive() const {
        char message = 0;
        return read(_readFd, &message, 1) == 1 ? message : 0;
    }
    std::uint64_t ReceiveValue() const {
        std::uint64_t value = 0;
        return read(_readFd, &value, sizeof value) == sizeof value ? value : 0;
    }
    // All that the other side sends until it ends.
    std::string ReceiveRest() const {
        std::string text;
        char buffer[4096];
        for (ssize_t count; (count = read(_readFd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }
    // The child's exit status, once it has ended; -1 when a signal ended it.
    int ExitStatus() {
        int status = 0;
        waitpid(_pid, &status, 0);
        _waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Ends the child at once, as a crash or a kill -9 does: nothing of its
    // own runs any more.
    void Kill() {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _waited = true;
    }

private:
    int _readFd = -1;
    int _writeFd = -1;
    pid_t _pid = -1;
    bool _waited = false;
};

}  // namespace kestrovix_test
