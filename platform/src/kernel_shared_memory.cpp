/*
 * Cleans up shared-memory names left by processes that are gone, and keeps a process alive when a
 * shared view loses its backing. The sweep runs at load under the machine-wide lock and tells dead
 * names from live ones by trying to lock them. Guarded views sit in a table of atomics that
 * mapping code fills and clears while the SIGBUS handler reads it without locks, so the order of
 * the stores matters. The handler goes in with the first guarded view and hands faults outside the
 * table to the action it replaced.
 */
#include "kernel_shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace standin {
namespace {

// Where glibc keeps POSIX shared memory.
constexpr const char* kSharedMemoryDirectory = "/dev/shm";

// Directory entries lack the leading slash of POSIX names, so the prefixes are compared from their
// second character.
bool HasStandinPrefix(const char* fileName) {
    for (const char* prefix : {kMappingNamePrefix, kTextureNamePrefix}) {
        const char* withoutSlash = prefix + 1;
        if (std::strncmp(fileName, withoutSlash, std::strlen(withoutSlash)) == 0) return true;
    }
    return false;
}

__attribute__((constructor)) void SweepWhenLoaded() { SweepNamesOfEndedProcesses(); }

// Views that a fault in them turns private. A fixed table, because the fault
// handler may neither lock nor allocate; a view beyond its capacity goes
// unguarded. begin is 0 in a free entry, end 0 while an entry is being filled.
struct GuardedView {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<int> protection{0};
};
constexpr std::size_t kGuardedViewCapacity = 4096;
GuardedView guardedViews[kGuardedViewCapacity];

struct sigaction busErrorActionBefore;
std::once_flag busErrorHandlerInstalled;

void PassOnBusError(int signalNumber, siginfo_t* info, void* context) {
    if ((busErrorActionBefore.sa_flags & SA_SIGINFO) != 0 && busErrorActionBefore.sa_sigaction != nullptr) {
        busErrorActionBefore.sa_sigaction(signalNumber, info, context);
        return;
    }
    // An ignored signal is treated like the default one: returning from a real fault would only
    // run the same access into it again.
    if (busErrorActionBefore.sa_handler != SIG_DFL && busErrorActionBefore.sa_handler != SIG_IGN) {
        busErrorActionBefore.sa_handler(signalNumber);
        return;
    }
    // The platform's outcome: the process ends with the signal, when the
    // faulting access runs again or, for a signal sent, once this returns.
    signal(signalNumber, SIG_DFL);
    // Codes of 0 or below mark a signal sent by a process, with no faulting access to run again,
    // so it has to be raised anew.
    if (info->si_code <= 0) raise(signalNumber);
}

void OnBusError(int signalNumber, siginfo_t* info, void* context) {
    // The interrupted code may be about to read errno, which mmap can change.
    const int savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedView& view : guardedViews) {
        const std::uintptr_t begin = view.begin.load();
        const std::uintptr_t end = view.end.load();
        if (begin == 0 || address < begin || address >= end) continue;
        // MAP_FIXED swaps the whole view in place, so pointers into it stay valid and the faulting
        // access succeeds when it runs again.
        void* replaced = mmap(reinterpret_cast<void*>(begin), end - begin, view.protection.load(),
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = savedErrno;
        if (replaced != MAP_FAILED) return;
        break;
    }
    errno = savedErrno;
    PassOnBusError(signalNumber, info, context);
}

void InstallBusErrorHandler() {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &busErrorActionBefore);
}

}  // namespace

MachineWideLock::MachineWideLock() : _fd(open(kSharedMemoryDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (_fd < 0) return;
    int result;
    // A signal can interrupt the blocking flock, which is no reason to give up.
    do {
        result = flock(_fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        close(_fd);
        _fd = -1;
    }
}

MachineWideLock::~MachineWideLock() {
    if (_fd >= 0) close(_fd);
}

void SweepNamesOfEndedProcesses() {
    DIR* directory = opendir(kSharedMemoryDirectory);
    if (directory == nullptr) return;
    MachineWideLock machineWide;
    for (const dirent* entry = readdir(directory); machineWide.IsHeld() && entry != nullptr;
         entry = readdir(directory)) {
        if (!HasStandinPrefix(entry->d_name)) continue;
        // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses symbolic links.
        const int fd = openat(dirfd(directory), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        // The lock belongs to the open file, so a shared lock held through any other open, even in
        // this process, makes this fail and the name stays.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dirfd(directory), entry->d_name, 0);
        close(fd);
    }
    closedir(directory);
}

void GuardSharedView(void* address, std::size_t length, int protection) {
    std::call_once(busErrorHandlerInstalled, InstallBusErrorHandler);
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    for (GuardedView& view : guardedViews) {
        std::uintptr_t unused = 0;
        if (!view.begin.compare_exchange_strong(unused, begin)) continue;
        view.protection.store(protection);
        // Stored last: until then the range is empty to the handler, which thus never uses a stale
        // protection.
        view.end.store(begin + length);
        return;
    }
}

// Call before unmapping, or a fault in whatever is mapped at that address next would be taken for
// one in this view.
void UnguardSharedView(const void* address) {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    for (GuardedView& view : guardedViews) {
        if (view.begin.load() != begin) continue;
        // The end goes first; once begin is 0 another thread may claim the entry, and a later
        // store would wipe out its end.
        view.end.store(0);
        view.begin.store(0);
        return;
    }
}

}  // namespace standin
