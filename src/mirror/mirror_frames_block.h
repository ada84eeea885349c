// The second block of named shared memory that the layer publishes beside
// the 16-byte one: a frame sequence that tells a consumer whether the
// picture it read is whole, and what it needs to know about the mirror
// texture without guessing. Consumers that do not know it never see it. A
// consumer program may include this header on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layer_Kestrovix {

// Name of the file mapping that holds the block, in the same namespace as
// the 16-byte block's.
inline constexpr char MirrorFramesBlockName[] = "KestrovixMirrorFrames";

// Fields are only ever appended: a later version keeps every field of an
// earlier one where it is, and `size` says how many bytes the layer wrote.
inline constexpr std::uint32_t MirrorFramesVersion = 2;
// The bytes of the fields of version 1, which every later version begins with.
inline constexpr std::uint32_t MirrorFramesVersion1Size = 168;

// The picture holds views side by side: one eye, both, or the steady
// camera's.
inline constexpr std::uint32_t MirrorFramesMaxViews = 4;
inline constexpr std::uint32_t MirrorViewLeftEye = 0;
inline constexpr std::uint32_t MirrorViewRightEye = 1;
inline constexpr std::uint32_t MirrorViewSteadyCamera = 2;

// View modes as `viewMode` and `requestedViewMode` give them; 0 requests none.
inline constexpr std::uint32_t MirrorViewModeNone = 0;
inline constexpr std::uint32_t MirrorViewModeLeft = 1;
inline constexpr std::uint32_t MirrorViewModeRight = 2;
inline constexpr std::uint32_t MirrorViewModeBoth = 3;
inline constexpr std::uint32_t MirrorViewModeSteady = 4;

// Where one view stands in the mirror texture, in pixels.
struct MirrorFramesView {
    std::uint32_t eye;
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;
    std::uint32_t height;
};

// Little-endian, naturally aligned. `size`, `version`, the adapter and the
// layer's version are written when the layer makes its device, before any
// handle of it is published; every other field changes only while
// `frameSequence` is odd.
struct MirrorFramesBlock {
    std::uint32_t size;
    std::uint32_t version;
    // Odd from before the layer records its copy into the mirror texture
    // until the GPU has finished it; even while the texture holds a whole
    // picture. Each picture moves it on by two.
    std::uint64_t frameSequence;
    // The application's frames ended since the layer started, up to and
    // including the one whose picture the texture holds.
    std::uint64_t applicationFrame;
    // The texture the fields below describe: the handle of the 16-byte
    // block when the picture was published.
    std::uint64_t mirrorTextureHandle;
    // The adapter of the layer's device, on which the texture opens.
    std::uint32_t adapterLuidLowPart;
    std::int32_t adapterLuidHighPart;
    std::uint32_t width;
    std::uint32_t height;
    // A DXGI_FORMAT value.
    std::uint32_t format;
    std::uint32_t viewCount;
    MirrorFramesView views[MirrorFramesMaxViews];
    // The layer's version, such as "0.2.0-beta", zero-terminated.
    char layerVersion[32];
    // Version 2. The view mode of the picture, written by the layer with
    // the views.
    std::uint32_t viewMode;
    // Written by the consumer alone: the view mode it asks for, which wins
    // over the layer's settings while a consumer is alive.
    std::uint32_t requestedViewMode;
};

static_assert(sizeof(MirrorFramesView) == 20, "a view is 20 bytes");
static_assert(sizeof(MirrorFramesBlock) == 176, "version 2 of the block is 176 bytes");
static_assert(offsetof(MirrorFramesBlock, size) == 0, "size at byte 0");
static_assert(offsetof(MirrorFramesBlock, version) == 4, "version at byte 4");
static_assert(offsetof(MirrorFramesBlock, frameSequence) == 8, "frameSequence at byte 8");
static_assert(offsetof(MirrorFramesBlock, applicationFrame) == 16, "applicationFrame at byte 16");
static_assert(offsetof(MirrorFramesBlock, mirrorTextureHandle) == 24, "mirrorTextureHandle at byte 24");
static_assert(offsetof(MirrorFramesBlock, adapterLuidLowPart) == 32, "adapterLuidLowPart at byte 32");
static_assert(offsetof(MirrorFramesBlock, adapterLuidHighPart) == 36, "adapterLuidHighPart at byte 36");
static_assert(offsetof(MirrorFramesBlock, width) == 40, "width at byte 40");
static_assert(offsetof(MirrorFramesBlock, height) == 44, "height at byte 44");
static_assert(offsetof(MirrorFramesBlock, format) == 48, "format at byte 48");
static_assert(offsetof(MirrorFramesBlock, viewCount) == 52, "viewCount at byte 52");
static_assert(offsetof(MirrorFramesBlock, views) == 56, "views at byte 56");
static_assert(offsetof(MirrorFramesBlock, layerVersion) == 136, "layerVersion at byte 136");
static_assert(offsetof(MirrorFramesBlock, viewMode) == MirrorFramesVersion1Size, "viewMode at byte 168");
static_assert(offsetof(MirrorFramesBlock, requestedViewMode) == 172, "requestedViewMode at byte 172");

}  // namespace layer_Kestrovix
