// The block of named shared memory through which the layer and a mirror
// consumer meet. A consumer program may include this header on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layer_Kestrovix {

// Name of the file mapping that holds the block.
inline constexpr char MirrorBlockName[] = "HalcyonbridgeMirrorSurface";

// Little-endian, naturally aligned, exactly 16 bytes.
struct MirrorBlock {
    // Changed by the consumer, at a pace of its choosing, to show that it is alive.
    std::uint32_t heartbeat;
    std::uint32_t reserved;
    // Shared handle of the mirror texture; 0 while there is none.
    std::uint64_t mirrorTextureHandle;
};

static_assert(sizeof(MirrorBlock) == 16, "the block is 16 bytes");
static_assert(offsetof(MirrorBlock, heartbeat) == 0, "heartbeat at byte 0");
static_assert(offsetof(MirrorBlock, reserved) == 4, "reserved at byte 4");
static_assert(offsetof(MirrorBlock, mirrorTextureHandle) == 8, "mirrorTextureHandle at byte 8");

}  // namespace layer_Kestrovix
