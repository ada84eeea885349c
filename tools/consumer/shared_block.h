// The consumer's side of the blocks of named shared memory that it shares
// with the Kestrovix layer: in the 16-byte block it proves that it is alive
// by changing the heartbeat, and finds the shared handle of the mirror
// texture; in the frames block beside it, which newer layers
// publish, the frame sequence tells it whether a picture it read is whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mirror_block.h"
#include "mirror_frames_block.h"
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

// What the frames block said at the start of a read.
struct FramesSnapshot {
    std::uint64_t sequence = 0;
    // The picture's view mode; 0 from a layer that does not say.
    std::uint32_t viewMode = 0;
    std::uint64_t applicationFrame = 0;
    std::uint64_t mirrorTextureHandle = 0;
};

// The frames block, read-only but for the view mode the consumer asks for.
// Only the layer creates it: a consumer that made it would fix its size for
// layers of other versions.
class FramesBlock {
public:
    FramesBlock() = default;
    ~FramesBlock();
    FramesBlock(const FramesBlock&) = delete;
    FramesBlock& operator=(const FramesBlock&) = delete;

    // Opens the block when a layer publishes one of a version this consumer
    // reads; false otherwise. A requested view mode (not 0) is written into
    // a block that has the field, and kept there when the block is opened
    // again for a new texture.
    bool Open(std::uint32_t requestedViewMode = layer_Kestrovix::MirrorViewModeNone);
    // Whether the open block takes view mode requests.
    bool TakesViewModeRequests() const;
    // Asks for no view mode any more: the consumer is leaving.
    void WithdrawViewModeRequest();
    void Close();
    bool IsOpen() const { return _block != nullptr; }

    // The fields at the start of a read: false while the layer may be
    // writing the texture (the sequence is odd).
    bool BeginRead(FramesSnapshot& snapshot) const;
    // After the staging copy is mapped: true when the sequence has not moved
    // since BeginRead, so that the copy holds one whole picture.
    bool EndRead(const FramesSnapshot& snapshot) const;
    // Pictures the layer has begun to publish into the block so far.
    std::uint64_t PicturesPublished() const;
    // The adapter of the layer's device, the one to open the mirror
    // texture on; it changes only before a new handle is published.
    LUID AdapterLuid() const;
    // What the layer wrote once, for the log.
    std::string Describe() const;

private:
    HANDLE _mapping = nullptr;
    volatile layer_Kestrovix::MirrorFramesBlock* _block = nullptr;
    std::uint32_t _size = 0;
    bool _requested = false;
};

// The adapter the layer's frames block names for its mirror texture; empty
// from a layer without one.
std::optional<LUID> PublishedAdapter();

}  // namespace kestrovix_consumer
