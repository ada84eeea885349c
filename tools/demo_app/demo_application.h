// The demo's OpenXR application: one instance, one session of the chosen
// Direct3D version, a swapchain per eye and one for the panel, and the frame
// loop with the session's state machine.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics.h"
#include "mirror_probe.h"
#include "openxr_d3d.h"

namespace kestrovix_demo {

enum class DemoGraphicsApi { D3D11, D3D12, Vulkan };

// How the eyes' pictures are submitted: a swapchain per eye; one swapchain
// of two array slices, the left eye in slice 0; or one swapchain twice as
// wide, the left eye in its left half.
enum class EyeLayout { PerEye, Array, DoubleWide };

struct DemoOptions {
    DemoGraphicsApi api = DemoGraphicsApi::D3D11;
    std::uint64_t frames = 450;  // then the application asks to exit
    double scale = 1.0;  // of the runtime's recommended image size
    std::vector<std::string> enabledLayers;
    bool reportFrames = false;  // one line per frame about the mirror
    bool overlay = false;  // a second projection layer, blended over the eyes
    EyeLayout layout = EyeLayout::PerEye;
    std::uint32_t samples = 1;    // of the eyes' swapchains
    std::uint32_t panelMips = 1;  // mip levels of the panel's swapchain
};

class DemoApplication {
public:
    explicit DemoApplication(const DemoOptions& options);
    ~DemoApplication();
    DemoApplication(const DemoApplication&) = delete;
    DemoApplication& operator=(const DemoApplication&) = delete;

    // Runs until the session has exited; `stopRequested` makes it ask the
    // runtime to end the session early. 0 on success.
    int Run(const volatile std::sig_atomic_t& stopRequested);

private:
    struct Swapchain {
        XrSwapchain handle = XR_NULL_HANDLE;
        std::unique_ptr<SwapchainImages> images;
    };

    bool CreateInstance();
    bool CreateSession();
    bool CreateSwapchain(const ImageShape& shape, Swapchain& swapchain);
    bool CreateSwapchains();
    // Handles queued events; false once the session has exited or been lost.
    bool PollEvents();
    bool RunFrame();
    // Draws both eyes into the next images of their swapchains.
    bool DrawEyes();
    // Draws into the next image of the swapchain; false when the runtime refuses.
    bool DrawImage(Swapchain& swapchain, const std::function<void(SwapchainImages&)>& draw);
    void PlacePanel(const XrView (&views)[2]);
    void ReportFrame(std::uint32_t heartbeatBeforeEnd, const XrView& leftEye);
    bool Check(XrResult result, const char* call);

    DemoOptions _options;
    std::unique_ptr<Graphics> _graphics;
    MirrorProbe _probe;
    XrInstance _instance = XR_NULL_HANDLE;
    XrSystemId _system = XR_NULL_SYSTEM_ID;
    XrSession _session = XR_NULL_HANDLE;
    XrSpace _localSpace = XR_NULL_HANDLE;
    XrSessionState _state = XR_SESSION_STATE_UNKNOWN;
    bool _running = false;
    bool _exitRequested = false;
    std::int64_t _format = 0;
    // Per eye; with one swapchain for both eyes, the first.
    Swapchain _eyes[2];
    std::uint32_t _eyeWidth = 0;
    std::uint32_t _eyeHeight = 0;
    Swapchain _overlays[2];
    Swapchain _panel;
    bool _panelPlaced = false;
    XrPosef _panelPose = {};
    std::uint64_t _framesRendered = 0;
};

}  // namespace kestrovix_demo
