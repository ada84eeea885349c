// File mappings backed by the paging file, on POSIX shared memory.
//
// Windows keeps a named mapping while any process holds a handle or a view of
// it, and a creator that comes after the last holder gets a new, zero-filled
// one. A POSIX name stays until it is unlinked, so every process that holds
// the object keeps a shared flock on it: the holder that goes last finds no
// other lock and unlinks the name, and a creator that finds a name nobody
// locks (its holders died without closing) clears it as if it were new. A
// process that exits normally gives its names up, as Windows closes the
// handles of a process that ends; the names of one that crashes go at the
// next start of a process (kernel_shared_memory.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel_object.h"
#include "kernel_shared_memory.h"
#include "standin/kernel_control.h"

namespace standin {
namespace {

constexpr std::int64_t kNoInjectedFailure = -1;
std::atomic<std::int64_t> injectedCreateFailure{kNoInjectedFailure};
std::atomic<std::int64_t> injectedMapFailure{kNoInjectedFailure};

// Views start at multiples of the system's allocation granularity.
constexpr std::uint64_t kAllocationGranularity = 65536;

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
        case ENOSPC:
        case EFBIG:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// A POSIX shm name holds one leading slash and no other.
std::string PosixName(const char* name) {
    std::string posixName = kMappingNamePrefix;
    if (const char* objectNamespace = std::getenv("STANDIN_OBJECT_NAMESPACE")) {
        posixName += objectNamespace;
        posixName += '-';
    }
    for (const char* character = name; *character != '\0'; ++character) {
        posixName += *character == '/' ? '_' : *character;
    }
    return posixName;
}

class FileMapping;

// Named mappings of this process, so that a second create of the same name
// yields the same object.
struct ProcessMappings {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<FileMapping>> byName;
};

// Never destroyed: mappings may be closed from static destructors.
ProcessMappings& Mappings() {
    static ProcessMappings* mappings = new ProcessMappings;
    return *mappings;
}

class FileMapping final : public KernelObject {
public:
    FileMapping(int fd, std::uint64_t size, std::string posixName)
        : _fd(fd), _size(size), _posixName(std::move(posixName)), _openerPid(getpid()) {}

    ~FileMapping() override {
        if (!_posixName.empty()) {
            ProcessMappings& mappings = Mappings();
            std::lock_guard<std::mutex> lock(mappings.mutex);
            auto entry = mappings.byName.find(_posixName);
            if (entry != mappings.byName.end() && entry->second.expired()) mappings.byName.erase(entry);
            GiveUpName();
        }
        close(_fd);
    }

    // Unlinks the name when no other process holds the object; at most once,
    // and only in the process that opened it: a child forked since shares our
    // lock. Called with the process's mappings locked.
    void GiveUpName() {
        if (_nameGivenUp || _openerPid != getpid()) return;
        _nameGivenUp = true;
        MachineWideLock machineWide;
        // Our own shared lock converts to an exclusive one only when no
        // other process holds the object.
        if (machineWide.IsHeld() && flock(_fd, LOCK_EX | LOCK_NB) == 0) shm_unlink(_posixName.c_str());
    }

    int Fd() const { return _fd; }
    std::uint64_t Size() const { return _size; }

private:
    const int _fd;
    const std::uint64_t _size;
    const std::string _posixName;
    const pid_t _openerPid;
    bool _nameGivenUp = false;
};

// At exit, or when the library is unloaded, the process gives up the names it
// still holds. The objects stay usable: modules may still unmap and close them
// from their own unload code.
__attribute__((destructor)) void GiveUpNamesAtExit() {
    ProcessMappings& mappings = Mappings();
    // Declared first so that it goes last, after the lock: it may hold the
    // last references, and their destructors lock the mappings.
    std::vector<std::shared_ptr<FileMapping>> held;
    std::lock_guard<std::mutex> lock(mappings.mutex);
    for (auto& entry : mappings.byName) {
        if (auto mapping = entry.second.lock()) held.push_back(std::move(mapping));
    }
    for (const auto& mapping : held) mapping->GiveUpName();
}

struct View {
    std::shared_ptr<FileMapping> mapping;
    std::size_t length;
};

struct ProcessViews {
    std::mutex mutex;
    std::unordered_map<const void*, View> byAddress;
};

ProcessViews& Views() {
    static ProcessViews* views = new ProcessViews;
    return *views;
}

bool TakeInjectedFailure(std::atomic<std::int64_t>& injected) {
    std::int64_t code = injected.exchange(kNoInjectedFailure);
    if (code == kNoInjectedFailure) return false;
    SetLastError(static_cast<DWORD>(code));
    return true;
}

std::shared_ptr<FileMapping> CreateUnnamed(std::uint64_t size) {
    int fd = memfd_create("standin-mapping", MFD_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        SetLastError(ErrorFromErrno(errno));
        close(fd);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return std::make_shared<FileMapping>(fd, size, std::string());
}

// Creates the name, or opens it when another process holds it; called with
// the process's and the machine-wide lock held.
std::shared_ptr<FileMapping> CreateOrOpenNamed(const std::string& posixName, std::uint64_t size) {
    bool created = true;
    int fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0600);
        // A name that nobody locks is left over from processes that are gone.
        created = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (created && ftruncate(fd, 0) != 0) {
            SetLastError(ErrorFromErrno(errno));
            close(fd);
            return nullptr;
        }
    }
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    std::uint64_t mappingSize = size;
    if (created) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int error = errno;
            shm_unlink(posixName.c_str());
            close(fd);
            SetLastError(ErrorFromErrno(error));
            return nullptr;
        }
    } else {
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            SetLastError(ErrorFromErrno(errno));
            close(fd);
            return nullptr;
        }
        mappingSize = static_cast<std::uint64_t>(status.st_size);
    }
    if (flock(fd, LOCK_SH) != 0) {
        SetLastError(ErrorFromErrno(errno));
        close(fd);
        return nullptr;
    }
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return std::make_shared<FileMapping>(fd, mappingSize, posixName);
}

std::shared_ptr<FileMapping> CreateNamed(const char* name, std::uint64_t size) {
    std::string posixName = PosixName(name);
    std::shared_ptr<FileMapping> mapping;
    ProcessMappings& mappings = Mappings();
    std::lock_guard<std::mutex> lock(mappings.mutex);
    auto entry = mappings.byName.find(posixName);
    if (entry != mappings.byName.end()) mapping = entry->second.lock();
    if (mapping != nullptr) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return mapping;
    }
    MachineWideLock machineWide;
    if (!machineWide.IsHeld()) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    mapping = CreateOrOpenNamed(posixName, size);
    if (mapping != nullptr) mappings.byName[posixName] = mapping;
    return mapping;
}

// Opens the name only while a process holds it: a name nobody locks is left
// over from processes that are gone, and Windows would have no such object.
std::shared_ptr<FileMapping> OpenNamed(const char* name) {
    std::string posixName = PosixName(name);
    ProcessMappings& mappings = Mappings();
    std::lock_guard<std::mutex> lock(mappings.mutex);
    auto entry = mappings.byName.find(posixName);
    if (entry != mappings.byName.end()) {
        if (auto mapping = entry->second.lock()) return mapping;
    }
    MachineWideLock machineWide;
    if (!machineWide.IsHeld()) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    int fd = shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
        return nullptr;
    }
    struct stat status {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (fstat(fd, &status) != 0 || flock(fd, LOCK_SH) != 0) {
        SetLastError(ErrorFromErrno(errno));
        close(fd);
        return nullptr;
    }
    auto mapping = std::make_shared<FileMapping>(fd, static_cast<std::uint64_t>(status.st_size), posixName);
    mappings.byName[posixName] = mapping;
    return mapping;
}

}  // namespace

namespace kernel {

std::size_t MappedViewCount() {
    ProcessViews& views = Views();
    std::lock_guard<std::mutex> lock(views.mutex);
    return views.byAddress.size();
}

void FailNextCreateFileMapping(DWORD errorCode) { injectedCreateFailure = errorCode; }

void FailNextMapViewOfFile(DWORD errorCode) { injectedMapFailure = errorCode; }

}  // namespace kernel
}  // namespace standin

extern "C" {

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
    using namespace standin;
    if (TakeInjectedFailure(injectedCreateFailure)) return nullptr;
    // Only mappings backed by the paging file: the stand-in opens no files.
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::uint64_t size = (std::uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
    if (protect != PAGE_READWRITE || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool named = name != nullptr && *name != '\0';
    std::shared_ptr<FileMapping> mapping = named ? CreateNamed(name, size) : CreateUnnamed(size);
    if (mapping == nullptr) return nullptr;
    // Inserting leaves the last-error code alone: it tells new from existing.
    return InsertHandle(std::move(mapping));
}

HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
    using namespace standin;
    if ((desiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE)) == 0 || name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<FileMapping> mapping = OpenNamed(name);
    if (mapping == nullptr) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(mapping));
}

LPVOID MapViewOfFile(HANDLE mappingHandle, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T bytesToMap) {
    using namespace standin;
    if (TakeInjectedFailure(injectedMapFailure)) return nullptr;
    auto mapping = LookupHandleAs<FileMapping>(mappingHandle);
    if (mapping == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    bool read = write || (desiredAccess & FILE_MAP_READ) != 0;
    if (!read) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::uint64_t offset = (std::uint64_t{fileOffsetHigh} << 32) | fileOffsetLow;
    if (offset % kAllocationGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= mapping->Size() || bytesToMap > mapping->Size() - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::size_t length = bytesToMap != 0 ? bytesToMap : static_cast<std::size_t>(mapping->Size() - offset);
    int protection = PROT_READ | (write ? PROT_WRITE : 0);
    void* address = mmap(nullptr, length, protection, MAP_SHARED, mapping->Fd(), static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    GuardSharedView(address, length, protection);
    ProcessViews& views = Views();
    std::lock_guard<std::mutex> lock(views.mutex);
    views.byAddress.emplace(address, View{std::move(mapping), length});
    return address;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    using namespace standin;
    View view;
    {
        ProcessViews& views = Views();
        std::lock_guard<std::mutex> lock(views.mutex);
        auto found = views.byAddress.find(baseAddress);
        if (found == views.byAddress.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(found->second);
        views.byAddress.erase(found);
    }
    UnguardSharedView(baseAddress);
    munmap(const_cast<void*>(baseAddress), view.length);
    return TRUE;
}
}
