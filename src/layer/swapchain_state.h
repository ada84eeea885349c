// What the layer keeps per swapchain: how it was made, the image the
// application holds, and the capture that copies its released images.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "diagnostics/failure_policy.h"
#include "layer/swapchain_capture.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// What one composed frame read of an array slice of a swapchain: the
// bounding box of the rectangles it read. Frame 0 is none.
struct SwapchainRead {
    std::uint64_t frame = 0;
    XrRect2Di rect{};
};

// The copy texture of one array slice of a swapchain, and what the frames
// read of it.
struct CopiedSlice {
    // The copy texture holds an image released while the present consumer
    // watched (or, for a static swapchain, ever).
    bool _copiedWhileWatched = false;
    // The region of the slice that the latest copy wrote; the rest of the
    // copy texture is left from before.
    XrRect2Di _copiedRect{};
    // No release went uncopied since the latest copy: it shows the image the
    // headset shows.
    bool _copyIsLatest = false;
    // What the latest composed frame that read the slice read of it, and
    // the frame before that one: a release copies the region read while the
    // reads hold still.
    SwapchainRead _read;
    SwapchainRead _readBefore;
    // It held such an image when the consumer last left, and has had none
    // since: a frame showing it would miss it.
    bool _awaitingCopySinceConsumerReturned = false;
};

struct SwapchainState {
    // The copy texture of an array slice of the swapchain.
    CopiedSlice& CopyOf(std::uint32_t slice) { return _copiedSlices[slice]; }
    const CopiedSlice& CopyOf(std::uint32_t slice) const { return _copiedSlices[slice]; }
    // Whether any copy texture holds an image copied while watched: only
    // then is the swapchain mirrored.
    bool CopiedWhileWatched() const {
        for (const CopiedSlice& copied : _copiedSlices) {
            if (copied._copiedWhileWatched) {
                return true;
            }
        }
        return false;
    }

    XrSwapchain _swapchain = XR_NULL_HANDLE;
    // The session it belongs to: the session's end ends it too.
    XrSession _session = XR_NULL_HANDLE;
    XrSwapchainCreateInfo _createInfo{};
    // The DXGI format the mirror sees the swapchain's format as.
    DXGI_FORMAT _mirrorFormat = DXGI_FORMAT_UNKNOWN;
    // Null for a swapchain of a session whose graphics API is not captured.
    std::unique_ptr<SwapchainCapture> _capture;
    std::int32_t _acquiredIndex = -1;
    // Images enumerated while the mirror was absent: they are prepared once
    // it is built.
    bool _awaitingMirror = false;
    // One per array slice.
    std::vector<CopiedSlice> _copiedSlices;
    // Room for what one release copies, one region per copy texture, made
    // with the record so that a release allocates nothing.
    std::vector<SliceCopy> _releaseCopies;
    // A layer named a slice beyond the array; said once per swapchain.
    bool _reportedSliceBeyondArray = false;
    // Set while something the copies need could not be made: it is tried
    // again on the schedule's pauses.
    bool _awaitingPreparation = false;
    RetrySchedule _preparationSchedule;
    // Its copies were prepared on the present mirror surface: a surface that
    // replaces it prepares them again.
    bool _preparedOnMirror = false;
};

}  // namespace layer_Kestrovix
