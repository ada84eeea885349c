/*
 * Maps a named block of memory shared between processes and reads and writes its fields in place.
 * Open must succeed before Beat, Heartbeat or MirrorTextureHandle is called, since they use the
 * view without a check. The destructor undoes whatever part of Open succeeded.
 */
#include "shared_block.h"

namespace kestrovix_consumer {

SharedBlock::~SharedBlock() {
    // UnmapViewOfFile takes a pointer without volatile, hence the cast.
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
        // Resetting the member keeps the destructor from closing the same handle again.
        CloseHandle(_mapping);
        _mapping = nullptr;
        return false;
    }
    _block = static_cast<volatile layer_Kestrovix::MirrorBlock*>(view);
    return true;
}

// Only a change matters, so the counter may wrap round to 0.
void SharedBlock::Beat() { _block->heartbeat = _block->heartbeat + 1; }

std::uint32_t SharedBlock::Heartbeat() const { return _block->heartbeat; }

std::uint64_t SharedBlock::MirrorTextureHandle() const { return _block->mirrorTextureHandle; }

}  // namespace kestrovix_consumer
