// What the layer keeps per swapchain: how it was made, the image the
// application holds, and the capture that copies its released images.
#pragma once

#include <cstdint>
#include <memory>

#include "diagnostics/failure_policy.h"
#include "layer/swapchain_capture.h"
#include "platform_api.h"

namespace layer_Kestrovix {

struct SwapchainState {
    XrSwapchain _swapchain = XR_NULL_HANDLE;
    // The session it belongs to: the session's end ends it too.
    XrSession _session = XR_NULL_HANDLE;
    XrSwapchainCreateInfo _createInfo{};
    // Null for a swapchain of a session whose graphics API is not captured.
    std::unique_ptr<SwapchainCapture> _capture;
    std::int32_t _acquiredIndex = -1;
    // The copy texture holds an image released while the present consumer
    // watched (or, for a static swapchain, ever): only then is it mirrored.
    bool _copiedWhileWatched = false;
    // Images enumerated while the mirror was absent: they are prepared once
    // it is built.
    bool _awaitingMirror = false;
    // Set while something the copies need could not be made: it is tried
    // again on the schedule's pauses.
    bool _awaitingPreparation = false;
    RetrySchedule _preparationSchedule;
};

}  // namespace layer_Kestrovix
