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

#include "support/forked_child.h"

extern char** environ;

namespace kernel_test {

using kestrovix_test::ForkedChild;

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
