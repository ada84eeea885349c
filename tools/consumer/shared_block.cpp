/*
 * Maps two named blocks of shared memory and reads or writes their fields through volatile
 * pointers. SharedBlock creates its block if need be, while FramesBlock only opens one that exists
 * and checks its size and version first. A picture is read between BeginRead and EndRead: the
 * caller copies it in between and keeps the copy only if both succeed. The field accessors, Beat,
 * BeginRead, EndRead and Describe use the pointer unchecked, so they need a successful Open first.
 */
#include "shared_block.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace kestrovix_consumer {

// Both members are null if Open was never called or failed. The const_cast removes volatile, which
// UnmapViewOfFile's parameter doesn't accept.
SharedBlock::~SharedBlock() {
    if (_block != nullptr) UnmapViewOfFile(const_cast<layer_Kestrovix::MirrorBlock*>(_block));
    if (_mapping != nullptr) CloseHandle(_mapping);
}

bool SharedBlock::Open(std::string& error) {
    constexpr DWORD blockSize = sizeof(layer_Kestrovix::MirrorBlock);
    // Backed by the paging file; opens the layer's mapping when it exists.
    _mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, blockSize,
                                  layer_Kestrovix::MirrorBlockName);
    if (_mapping == nullptr) {
        error = "CreateFileMappingA(\"" + std::string(layer_Kestrovix::MirrorBlockName) + "\") failed with error " +
                std::to_string(GetLastError());
        return false;
    }
    void* view = MapViewOfFile(_mapping, FILE_MAP_ALL_ACCESS, 0, 0, blockSize);
    if (view == nullptr) {
        // A mapping that someone made smaller than the block cannot be viewed.
        error = "MapViewOfFile of " + std::to_string(blockSize) + " bytes failed with error " +
                std::to_string(GetLastError());
        // The message above has already taken the error code, which CloseHandle could overwrite.
        // Clearing the member keeps the destructor from closing the handle twice.
        CloseHandle(_mapping);
        _mapping = nullptr;
        return false;
    }
    _block = static_cast<volatile layer_Kestrovix::MirrorBlock*>(view);
    return true;
}

void SharedBlock::Beat() { _block->heartbeat = _block->heartbeat + 1; }

std::uint32_t SharedBlock::Heartbeat() const { return _block->heartbeat; }

std::uint64_t SharedBlock::MirrorTextureHandle() const { return _block->mirrorTextureHandle; }


FramesBlock::~FramesBlock() { Close(); }

bool FramesBlock::Open(std::uint32_t requestedViewMode) {
    // Lets the same object be opened again without leaking the earlier view and handle.
    Close();
    // Write access only to ask for a view mode.
    const DWORD access = requestedViewMode != 0 ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ;
    _mapping = OpenFileMappingA(access, FALSE, layer_Kestrovix::MirrorFramesBlockName);
    if (_mapping == nullptr) return false;
    // The whole mapping: a later layer's block is larger than this one knows.
    void* view = MapViewOfFile(_mapping, access, 0, 0, 0);
    if (view == nullptr) {
        Close();
        return false;
    }
    _block = static_cast<volatile layer_Kestrovix::MirrorFramesBlock*>(view);
    // The size comes last: a block whose size is not yet written is being
    // made, and one smaller than version 1 is not ours.
    const std::uint32_t size = _block->size;
    // Keeps the reads below from being served before the read of size; otherwise a finished size
    // could be seen with fields from before it was written.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (size < layer_Kestrovix::MirrorFramesVersion1Size || _block->version < 1) {
        Close();
        return false;
    }
    _size = size;
    // A block too small for the field still opens, but without the request; TakesViewModeRequests
    // tells the caller so.
    if (requestedViewMode != 0 && TakesViewModeRequests()) {
        _block->requestedViewMode = requestedViewMode;
        _requested = true;
    }
    return true;
}

// Compares with the whole structure known here, so true means that every field of it, viewMode
// included, lies inside the block.
bool FramesBlock::TakesViewModeRequests() const {
    return _block != nullptr && _size >= sizeof(layer_Kestrovix::MirrorFramesBlock);
}

// Clears only a request that this object wrote. Neither Close nor the destructor does this, so
// call it while the block is still open.
void FramesBlock::WithdrawViewModeRequest() {
    if (!_requested || _block == nullptr) return;
    _block->requestedViewMode = layer_Kestrovix::MirrorViewModeNone;
    _requested = false;
}

// Resets the members so that a second call, such as the destructor's, does nothing.
void FramesBlock::Close() {
    if (_block != nullptr) UnmapViewOfFile(const_cast<layer_Kestrovix::MirrorFramesBlock*>(_block));
    if (_mapping != nullptr) CloseHandle(_mapping);
    _block = nullptr;
    _mapping = nullptr;
    _size = 0;
}

// An odd sequence such as 7 gives false; with 8 the fields are read, after the fence so that they
// are no older than that sequence.
bool FramesBlock::BeginRead(FramesSnapshot& snapshot) const {
    snapshot.sequence = _block->frameSequence;
    if ((snapshot.sequence & 1) != 0) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    snapshot.applicationFrame = _block->applicationFrame;
    snapshot.mirrorTextureHandle = _block->mirrorTextureHandle;
    snapshot.viewMode = _size >= sizeof(layer_Kestrovix::MirrorFramesBlock) ? _block->viewMode : 0;
    return true;
}

// The fence keeps the caller's reads of the picture ahead of this second look at the sequence. If
// BeginRead saw 8 and it is now 9 or 10, another picture was begun and the copy must be dropped.
bool FramesBlock::EndRead(const FramesSnapshot& snapshot) const {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return _block->frameSequence == snapshot.sequence;
}

// The sequence rises twice per picture, so 7 (fourth being written) and 8 (fourth complete) both
// give 4.
std::uint64_t FramesBlock::PicturesPublished() const {
    const std::uint64_t sequence = _block->frameSequence;
    return (sequence + 1) / 2;
}

LUID FramesBlock::AdapterLuid() const {
    LUID luid = {};
    luid.LowPart = _block->adapterLuidLowPart;
    luid.HighPart = _block->adapterLuidHighPart;
    return luid;
}

// Opens the block read-only just for this call; the LUID is returned by value and outlives the
// mapping.
std::optional<LUID> PublishedAdapter() {
    FramesBlock frames;
    if (!frames.Open()) return std::nullopt;
    return frames.AdapterLuid();
}

std::string FramesBlock::Describe() const {
    char version[sizeof(_block->layerVersion)] = {};
    // Copied byte by byte because snprintf can't take a volatile array. The last byte stays zero,
    // so the text ends even if the layer filled the whole field.
    for (std::size_t index = 0; index + 1 < sizeof(version); ++index) version[index] = _block->layerVersion[index];
    char text[160];
    std::snprintf(text, sizeof(text), "layer %s, frames block version %" PRIu32 ", adapter %08" PRIx32 ":%08" PRIx32,
                  version, static_cast<std::uint32_t>(_block->version),
                  static_cast<std::uint32_t>(_block->adapterLuidHighPart),
                  static_cast<std::uint32_t>(_block->adapterLuidLowPart));
    return text;
}

}  // namespace kestrovix_consumer
