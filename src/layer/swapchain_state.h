// What the layer keeps per swapchain: how it was made, the image the
// application holds, and the capture that copies its released images.
#pragma once

#include <cstdint>
#include <memory>

#include "diagnostics/failure_policy.h"
#include "layer/swapchain_capture.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// What one composed frame read of a swapchain: the bounding box of the
// rectangles it read at one array slice. Frame 0 is none.
struct SwapchainRead {
    std::uint64_t frame = 0;
    std::uint32_t slice = 0;
    XrRect2Di rect{};
};

struct SwapchainState {
    XrSwapchain _swapchain = XR_NULL_HANDLE;
    // The session it belongs to: the session's end ends it too.
    XrSession _session = XR_NULL_HANDLE;
    XrSwapchainCreateInfo _createInfo{};
    // The DXGI format the mirror sees the swapchain's format as.
    DXGI_FORMAT _mirrorFormat = DXGI_FORMAT_UNKNOWN;
    // Null for a swapchain of a session whose graphics API is not captured.
    std::unique_ptr<SwapchainCapture> _capture;
    std::int32_t _acquiredIndex = -1;
    // The copy texture holds an image released while the present consumer
    // watched (or, for a static swapchain, ever): only then is it mirrored.
    bool _copiedWhileWatched = false;
    // Images enumerated while the mirror was absent: they are prepared once
    // it is built.
    bool _awaitingMirror = false;
    // The array slice the next release copies: the one the last frame's
    // first layer from this swapchain named. A frame only shows the layers
    // that name the slice the copy texture holds.
    std::uint32_t _wantedSlice = 0;
    std::uint32_t _copiedSlice = 0;
    // The region of _copiedSlice that the latest copy wrote; the rest of the
    // copy texture is left from before.
    XrRect2Di _copiedRect{};
    // No release went uncopied since the latest copy: it shows the image the
    // headset shows.
    bool _copyIsLatest = false;
    // What the latest composed frame that read the swapchain read of it, and
    // the frame before that one: a release copies the region read while the
    // reads hold still.
    SwapchainRead _read;
    SwapchainRead _readBefore;
    // The frame whose first layer from this swapchain chose _wantedSlice.
    std::uint64_t _sliceChosenInFrame = 0;
    // A layer named a slice beyond the array; said once per swapchain.
    bool _reportedSliceBeyondArray = false;
    // It held such an image when the consumer last left, and has had none
    // since: a frame showing it would miss it.
    bool _awaitingCopySinceConsumerReturned = false;
    // Set while something the copies need could not be made: it is tried
    // again on the schedule's pauses.
    bool _awaitingPreparation = false;
    RetrySchedule _preparationSchedule;
    // Its copies were prepared on the present mirror surface: a surface that
    // replaces it prepares them again.
    bool _preparedOnMirror = false;
};

}  // namespace layer_Kestrovix
