// What the stand-in keeps in POSIX shared memory (named file mappings and
// shareable textures) and how it stays clean and safe there.
//
// Every name the stand-in makes starts with one of the prefixes below, and
// every process that holds such an object keeps a shared flock on it for as
// long as it holds it. The system drops the locks of a process that ends,
// however it ends, so a name that nobody locks is one whose holders are all
// gone: each process sweeps such names when it starts. Names are made, locked
// and swept only under the MachineWideLock, so a sweep never meets a name
// that its maker has not locked yet.
#pragma once

#include <cstddef>
#include <string>

namespace standin {

// The POSIX names of named file mappings and of shareable textures start so.
inline constexpr const char* kMappingNamePrefix = "/standin-mapping-";
inline constexpr const char* kTextureNamePrefix = "/standin-texture-";

// Serialises, across processes, making, locking, giving up and sweeping
// names. flock is released by the system when a process dies, so a crash
// never leaves it taken.
class MachineWideLock {
public:
    MachineWideLock();
    ~MachineWideLock();
    MachineWideLock(const MachineWideLock&) = delete;
    MachineWideLock& operator=(const MachineWideLock&) = delete;

    bool IsHeld() const { return _fd >= 0; }

private:
    int _fd;
};

// Removes the names of the stand-in whose holders are all gone. Runs when the
// stand-in is loaded into a process.
void SweepNamesOfEndedProcesses();

// On Windows a section cannot shrink while it is mapped. Here another process
// can cut a shared object short, and touching the cut-off part of a view
// raises SIGBUS. A guarded view that faults goes on as private zero-filled
// memory of the same size and protection: cut off from the object, as if its
// other holders had gone, and the process lives on. Faults elsewhere go to
// the handler that was there before.
void GuardSharedView(void* address, std::size_t length, int protection);
void UnguardSharedView(const void* address);

}  // namespace standin
