// Other processes for the kernel tests, and the files in /dev/shm behind the
// stand-in's shared memory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kernel_test {

// A forked process and two pipes to take turns with it. The child's body
// returns its exit status: 0 when every check of its own passed.
class ForkedChild {
public:
    explicit ForkedChild(const std::function<int(ForkedChild&)>& body) {
        int toChild[2];
        int toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) std::abort();
        // A write to a side that has ended then fails instead of killing us.
        signal(SIGPIPE, SIG_IGN);
        // Nothing buffered here may be written twice, by a child that exits.
        std::fflush(nullptr);
        _pid = fork();
        const bool isChild = _pid == 0;
        // Each side keeps only its own ends, so a side that ends is seen as
        // the end of its pipe rather than leaving the other blocked.
        _readFd = isChild ? toChild[0] : toParent[0];
        _writeFd = isChild ? toParent[1] : toChild[1];
        close(isChild ? toChild[1] : toParent[1]);
        close(isChild ? toParent[0] : toChild[0]);
        if (isChild) _exit(body(*this));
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
    // The next message, or 0 once the other side has ended.
    char Receive() const {
        char message = 0;
        return read(_readFd, &message, 1) == 1 ? message : 0;
    }
    std::uint64_t ReceiveValue() const {
        std::uint64_t value = 0;
        return read(_readFd, &value, sizeof value) == sizeof value ? value : 0;
    }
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

// Starts this test program anew, only to list its tests, and waits for it:
// what the stand-in does when a process loads it happens once more.
inline bool RunAProcessStart() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char program[] = "/proc/self/exe";
    char listTests[] = "--gtest_list_tests";
    char* arguments[] = {program, listTests, nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Files in /dev/shm whose names end with the given text.
inline std::vector<std::string> SharedMemoryFilesEndingWith(const std::string& end) {
    std::vector<std::string> found;
    DIR* directory = opendir("/dev/shm");
    if (directory == nullptr) return found;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) {
            found.push_back("/dev/shm/" + name);
        }
    }
    closedir(directory);
    return found;
}

// The file mapped at an address of this process, from /proc/self/maps;
// empty when none is.
inline std::string FileMappedAt(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::string permissions, offset, device, inode, path;
        fields >> std::hex >> begin >> dash >> end >> permissions >> offset >> device >> inode >> path;
        if (begin <= wanted && wanted < end) return path;
    }
    return {};
}

}  // namespace kernel_test
