#include "texture_storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel_object.h"
#include "kernel_shared_memory.h"
#include "pixel_format.h"

namespace standin {
namespace {

// Rows start 256 bytes apart at least, as GPU drivers lay them out, so that a
// reader that assumes tightly packed rows shows its fault.
constexpr UINT kRowAlignment = 256;
constexpr UINT kMaxDimension = 16384;

UINT AlignedRowPitch(UINT width, UINT bytesPerPixel) {
    const UINT packed = width * bytesPerPixel;
    return (packed + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

class HeapStorage final : public TextureStorage {
public:
    HeapStorage(UINT width, UINT height, DXGI_FORMAT format, UINT bytesPerPixel, const LUID& adapter)
        : _width(width),
          _height(height),
          _format(format),
          _bytesPerPixel(bytesPerPixel),
          _rowPitch(AlignedRowPitch(width, bytesPerPixel)),
          _bytes(static_cast<std::size_t>(_rowPitch) * height),
          _adapter(adapter) {}

    HANDLE SharedHandle() const override { return nullptr; }
    UINT Width() const override { return _width; }
    UINT Height() const override { return _height; }
    DXGI_FORMAT Format() const override { return _format; }
    UINT BytesPerPixel() const override { return _bytesPerPixel; }
    UINT RowPitch() const override { return _rowPitch; }
    std::byte* Data() override { return _bytes.data(); }
    LUID Adapter() const override { return _adapter; }

private:
    UINT _width;
    UINT _height;
    DXGI_FORMAT _format;
    UINT _bytesPerPixel;
    UINT _rowPitch;
    std::vector<std::byte> _bytes;
    LUID _adapter;
};

// What a shared-memory object starts with, so that another process learns the
// texture's description from the handle alone.
struct SharedHeader {
    std::uint32_t magic;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t format;
    std::uint32_t rowPitch;
    std::uint32_t bytesPerPixel;
    std::uint32_t adapterLowPart;
    std::int32_t adapterHighPart;
};
constexpr std::uint32_t kSharedMagic = 0x4B585354;  // "KXST"
constexpr std::size_t kPixelOffset = 256;

std::string SharedObjectName(std::uintptr_t handleValue) {
    char handleDigits[20];
    std::snprintf(handleDigits, sizeof handleDigits, "%08lx", static_cast<unsigned long>(handleValue));
    return kTextureNamePrefix + std::string(handleDigits);
}

class SharedMemoryStorage;
class SharedRegistry;
SharedRegistry& Registry();

// Storage made or opened by this process, by handle value, so that opening a
// handle again shares the one mapping. Entries made before a fork belong to
// the parent: a child goes to the shared-memory object itself.
class SharedRegistry {
public:
    std::shared_ptr<SharedMemoryStorage> Find(std::uintptr_t handleValue) {
        std::lock_guard<std::mutex> lock(_mutex);
        ForgetOtherProcess();
        auto found = _entries.find(handleValue);
        return found == _entries.end() ? nullptr : found->second.lock();
    }

    void Add(std::uintptr_t handleValue, const std::shared_ptr<SharedMemoryStorage>& storage) {
        std::lock_guard<std::mutex> lock(_mutex);
        ForgetOtherProcess();
        _entries[handleValue] = storage;
    }

    void Remove(std::uintptr_t handleValue) {
        std::lock_guard<std::mutex> lock(_mutex);
        ForgetOtherProcess();
        auto found = _entries.find(handleValue);
        if (found != _entries.end() && found->second.expired()) _entries.erase(found);
    }

    // Names this process made live until it releases their storage. On
    // Windows the system frees a resource whose process ends; here the
    // names this process still holds at exit are removed then, and those
    // of a process that crashed at the next start of a process.
    void AddCreated(std::uintptr_t handleValue) {
        std::lock_guard<std::mutex> lock(_mutex);
        ForgetOtherProcess();
        if (_created.empty() && !_exitHandlerInstalled) {
            _exitHandlerInstalled = std::atexit([] { Registry().UnlinkCreated(); }) == 0;
        }
        _created.insert(handleValue);
    }

    void RemoveCreated(std::uintptr_t handleValue) {
        std::lock_guard<std::mutex> lock(_mutex);
        ForgetOtherProcess();
        _created.erase(handleValue);
    }

    void UnlinkCreated() {
        std::lock_guard<std::mutex> lock(_mutex);
        ForgetOtherProcess();
        for (std::uintptr_t handleValue : _created) shm_unlink(SharedObjectName(handleValue).c_str());
        _created.clear();
    }

private:
    void ForgetOtherProcess() {
        const pid_t self = getpid();
        if (self != _owner) {
            _entries.clear();
            _created.clear();
            _owner = self;
        }
    }

    std::mutex _mutex;
    pid_t _owner = getpid();
    std::unordered_map<std::uintptr_t, std::weak_ptr<SharedMemoryStorage>> _entries;
    std::unordered_set<std::uintptr_t> _created;
    bool _exitHandlerInstalled = false;
};

// Never destroyed: storage may outlive static destruction in a module.
SharedRegistry& Registry() {
    static SharedRegistry* registry = new SharedRegistry;
    return *registry;
}

// The mapping is guarded (kernel_shared_memory.h), and the description is
// kept apart from it: another process may cut the object short.
class SharedMemoryStorage final : public TextureStorage {
public:
    // creatorFd: the creating process's descriptor, which holds the name's
    // lock; -1 for storage opened by handle.
    SharedMemoryStorage(std::uintptr_t handleValue, void* mapping, std::size_t mappingSize, int creatorFd)
        : _handleValue(handleValue),
          _mapping(mapping),
          _mappingSize(mappingSize),
          _header(*static_cast<const SharedHeader*>(mapping)),
          _creatorFd(creatorFd),
          _creatorPid(creatorFd >= 0 ? getpid() : 0) {}

    ~SharedMemoryStorage() override {
        UnguardSharedView(_mapping);
        munmap(_mapping, _mappingSize);
        if (_creatorPid == getpid()) {
            shm_unlink(SharedObjectName(_handleValue).c_str());
            Registry().RemoveCreated(_handleValue);
        }
        if (_creatorFd >= 0) close(_creatorFd);
        Registry().Remove(_handleValue);
    }

    HANDLE SharedHandle() const override { return reinterpret_cast<HANDLE>(_handleValue); }
    UINT Width() const override { return _header.width; }
    UINT Height() const override { return _header.height; }
    DXGI_FORMAT Format() const override { return static_cast<DXGI_FORMAT>(_header.format); }
    UINT BytesPerPixel() const override { return _header.bytesPerPixel; }
    UINT RowPitch() const override { return _header.rowPitch; }
    std::byte* Data() override { return static_cast<std::byte*>(_mapping) + kPixelOffset; }
    LUID Adapter() const override { return {_header.adapterLowPart, _header.adapterHighPart}; }

private:
    const std::uintptr_t _handleValue;
    void* const _mapping;
    const std::size_t _mappingSize;
    const SharedHeader _header;
    const int _creatorFd;
    const pid_t _creatorPid;  // 0 when opened: only the creating process unlinks
};

std::atomic<std::uint32_t> nextSharedSerial{0};

// Shared handle values fit in 32 bits, as the platform's do, and are unique
// machine-wide: the exclusive creation of the object of that name decides.
std::uintptr_t NextHandleCandidate() {
    const std::uint32_t pidPart = static_cast<std::uint32_t>(getpid()) * 0x9E3779B1u;
    const std::uint32_t serial = nextSharedSerial.fetch_add(1);
    return ((pidPart + serial * 4u) & 0x3FFFFFFCu) | 0x40000000u;
}

// A new shared-memory object, mapped, whose descriptor holds the name's lock.
struct LockedObject {
    int fd = -1;  // -1 when it could not be made
    void* mapping = MAP_FAILED;
    bool nameTaken = false;
};

// Makes the name, sizes and maps it and takes the name's lock, all under the
// machine-wide lock, so that no sweep meets the name unlocked.
LockedObject CreateLockedObject(const std::string& name, std::size_t size) {
    LockedObject object;
    MachineWideLock machineWide;
    if (!machineWide.IsHeld()) return object;
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        object.nameTaken = errno == EEXIST;
        return object;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) == 0 && flock(fd, LOCK_SH) == 0) {
        object.mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (object.mapping == MAP_FAILED) {
        shm_unlink(name.c_str());
        close(fd);
        return object;
    }
    object.fd = fd;
    return object;
}

std::shared_ptr<TextureStorage> CreateShared(UINT width, UINT height, DXGI_FORMAT format, UINT bytesPerPixel,
                                             const LUID& adapter) {
    const UINT rowPitch = AlignedRowPitch(width, bytesPerPixel);
    const std::size_t size = kPixelOffset + static_cast<std::size_t>(rowPitch) * height;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uintptr_t handleValue = NextHandleCandidate();
        const LockedObject object = CreateLockedObject(SharedObjectName(handleValue), size);
        if (object.nameTaken) continue;
        if (object.fd < 0) return nullptr;
        GuardSharedView(object.mapping, size, PROT_READ | PROT_WRITE);
        *static_cast<SharedHeader*>(object.mapping) =
            SharedHeader{kSharedMagic, width, height, format, rowPitch, bytesPerPixel, adapter.LowPart, adapter.HighPart};
        auto storage = std::make_shared<SharedMemoryStorage>(handleValue, object.mapping, size, object.fd);
        Registry().Add(handleValue, storage);
        Registry().AddCreated(handleValue);
        return storage;
    }
    return nullptr;
}

bool IsPlausibleHeader(const SharedHeader& header, std::size_t mappingSize) {
    if (header.magic != kSharedMagic || header.width == 0 || header.height == 0) return false;
    if (header.width > kMaxDimension || header.height > kMaxDimension) return false;
    if (header.bytesPerPixel == 0 || header.rowPitch < header.width * header.bytesPerPixel) return false;
    return kPixelOffset + static_cast<std::size_t>(header.rowPitch) * header.height <= mappingSize;
}

std::shared_ptr<TextureStorage> OpenSharedObject(std::uintptr_t handleValue) {
    const int fd = shm_open(SharedObjectName(handleValue).c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat status {};
    void* mapping = MAP_FAILED;
    std::size_t size = 0;
    if (fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) >= kPixelOffset) {
        size = static_cast<std::size_t>(status.st_size);
        mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (mapping == MAP_FAILED) return nullptr;
    GuardSharedView(mapping, size, PROT_READ | PROT_WRITE);
    if (!IsPlausibleHeader(*static_cast<const SharedHeader*>(mapping), size)) {
        UnguardSharedView(mapping);
        munmap(mapping, size);
        return nullptr;
    }
    auto storage = std::make_shared<SharedMemoryStorage>(handleValue, mapping, size, -1);
    Registry().Add(handleValue, storage);
    return storage;
}

class NtSharedHandleObject final : public KernelObject {
public:
    explicit NtSharedHandleObject(std::shared_ptr<TextureStorage> storage) : _storage(std::move(storage)) {}
    const std::shared_ptr<TextureStorage>& Storage() const { return _storage; }

private:
    std::shared_ptr<TextureStorage> _storage;
};

}  // namespace

std::shared_ptr<TextureStorage> TextureStorage::Create(UINT width, UINT height, DXGI_FORMAT format, bool shareable,
                                                      const LUID& adapter) {
    const UINT bytesPerPixel = standin::BytesPerPixel(format);
    if (bytesPerPixel == 0 || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        return nullptr;
    }
    if (shareable) return CreateShared(width, height, format, bytesPerPixel, adapter);
    try {
        return std::make_shared<HeapStorage>(width, height, format, bytesPerPixel, adapter);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<TextureStorage> TextureStorage::OpenShared(HANDLE sharedHandle) {
    const auto handleValue = reinterpret_cast<std::uintptr_t>(sharedHandle);
    if (handleValue == 0) return nullptr;
    if (auto known = Registry().Find(handleValue)) return known;
    return OpenSharedObject(handleValue);
}

HANDLE CreateNtSharedHandle(std::shared_ptr<TextureStorage> storage) {
    if (!storage) return nullptr;
    return InsertHandle(std::make_shared<NtSharedHandleObject>(std::move(storage)));
}

std::shared_ptr<TextureStorage> OpenNtSharedHandle(HANDLE ntHandle) {
    const auto object = LookupHandleAs<NtSharedHandleObject>(ntHandle);
    return object ? object->Storage() : nullptr;
}

}  // namespace standin
