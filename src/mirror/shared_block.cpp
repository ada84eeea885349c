#include <limits>
#include <stdexcept>

#include "diagnostics/log.h"
#include "mirror/mirror_surface.h"

namespace layer_Kestrovix {

namespace {

// Process-wide, so that a later mirror surface in the same process goes on
// from what the previous one saw. The stale count starts at the limit: a
// heartbeat still at 0 on the first check means no consumer yet.
std::uint32_t lastHeartbeat = 0;
std::uint32_t staleFrameCount = 10;

constexpr std::uint32_t MaxStaleFrames = 10;

// The consumer writes the block from another process at any moment: every
// access goes to memory, none is merged or cached.
std::uint32_t ReadHeartbeat(const MirrorBlock* block) {
    return *static_cast<const volatile std::uint32_t*>(&block->heartbeat);
}

std::uint64_t ReadHandleField(const MirrorBlock* block) {
    return *static_cast<const volatile std::uint64_t*>(&block->mirrorTextureHandle);
}

void WriteHandleField(MirrorBlock* block, std::uint64_t handle) {
    *static_cast<volatile std::uint64_t*>(&block->mirrorTextureHandle) = handle;
}

}  // namespace

void MirrorSurface::MapSharedBlock() {
    const bool logs = _failureLogging == FailureLogging::On;
    if (logs) Log("Mapping file %s.\n", MirrorBlockName);
    _mirrorMappingHandle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(MirrorBlock),
                                             MirrorBlockName);
    if (_mirrorMappingHandle == nullptr) {
        if (logs) Log("Could not create file mapping object (%d).\n", static_cast<int>(GetLastError()));
        throw std::runtime_error("Could not create file mapping object");
    }

    _sharedBlock =
        static_cast<MirrorBlock*>(MapViewOfFile(_mirrorMappingHandle, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(MirrorBlock)));
    if (_sharedBlock == nullptr) {
        if (logs) Log("Could not map view of file (%d).\n", static_cast<int>(GetLastError()));
        CloseHandle(_mirrorMappingHandle);
        _mirrorMappingHandle = nullptr;
        throw std::runtime_error("Could not map view of file");
    }
}

void MirrorSurface::UnmapSharedBlock() {
    if (_sharedBlock == nullptr) return;
    Log("Unmapping file\n");
    PublishMirrorTextureHandle(nullptr);
    UnmapViewOfFile(_sharedBlock);
    _sharedBlock = nullptr;
    CloseHandle(_mirrorMappingHandle);
    _mirrorMappingHandle = nullptr;
}

void MirrorSurface::PublishMirrorTextureHandle(HANDLE handle) {
    if (_sharedBlock == nullptr) return;
    _publishedHandle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    _handleRepairLogged = false;
    WriteHandleField(_sharedBlock, _publishedHandle);
}

void MirrorSurface::RepairPublishedHandle() {
    // Nothing published yet: whatever stands there is no texture of ours.
    if (_sharedBlock == nullptr || _publishedHandle == 0) return;
    const std::uint64_t found = ReadHandleField(_sharedBlock);
    if (found == _publishedHandle) return;
    if (!_handleRepairLogged) {
        Log("The block's handle field held 0x%llx instead of the published handle; written again\n",
            static_cast<unsigned long long>(found));
        _handleRepairLogged = true;
    }
    WriteHandleField(_sharedBlock, _publishedHandle);
}

bool MirrorSurface::CheckConsumerAlive() {
    // Nothing mapped, nobody to mirror for.
    if (_sharedBlock == nullptr) {
        _consumerAlive = false;
        return _consumerAlive;
    }
    if (ReadHeartbeat(_sharedBlock) == lastHeartbeat) {
        // Saturates, so that a consumer gone for good never comes back by wrap-around.
        if (staleFrameCount < std::numeric_limits<std::uint32_t>::max()) ++staleFrameCount;
        _consumerAlive = staleFrameCount <= MaxStaleFrames;
    } else {
        staleFrameCount = 0;
        _consumerAlive = true;
    }
    lastHeartbeat = ReadHeartbeat(_sharedBlock);
    return _consumerAlive;
}

}  // namespace layer_Kestrovix
