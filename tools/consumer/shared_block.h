// The consumer's side of the block of named shared memory that it shares with
// the Kestrovix layer: it proves that it is alive by changing the heartbeat,
// and finds there the shared handle of the mirror texture.
#pragma once

#include <cstdint>
#include <string>

#include "mirror/mirror_block.h"
#include "platform.h"

namespace kestrovix_consumer {

class SharedBlock {
public:
    SharedBlock() = default;
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // Opens the block, or creates it (zero-filled) when no layer has yet.
    // On failure, `error` says which call failed and with which code.
    bool Open(std::string& error);

    // Moves the heartbeat on by one; any change of value counts for the layer.
    void Beat();
    std::uint32_t Heartbeat() const;
    // 0 while the layer publishes no texture.
    std::uint64_t MirrorTextureHandle() const;

private:
    HANDLE _mapping = nullptr;
    // The layer writes the handle at any moment and reads the heartbeat at
    // every frame: each access must really reach the shared memory.
    volatile layer_Kestrovix::MirrorBlock* _block = nullptr;
};

}  // namespace kestrovix_consumer
