// An OpenXR application reduced to what the benchmark times: a Direct3D 11
// session on the simulated headset through the loader, a projection
// swapchain holding both eyes side by side, a quad swapchain, and frames
// that submit both without drawing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform_api.h"
#include "shared_block.h"

namespace kestrovix_bench {

inline constexpr std::uint32_t kEyeWidth = 1440;
inline constexpr std::uint32_t kEyeHeight = 1584;
inline constexpr std::uint32_t kQuadWidth = 320;
inline constexpr std::uint32_t kQuadHeight = 200;

class FrameSession {
public:
    // Creates the instance with the layers named, the session and the
    // swapchains, and starts the session; Failure() says what went wrong.
    explicit FrameSession(const std::vector<const char*>& enabledLayers);
    ~FrameSession();
    FrameSession(const FrameSession&) = delete;
    FrameSession& operator=(const FrameSession&) = delete;

    // Empty while every call so far succeeded.
    const std::string& Failure() const { return _failure; }

    // Wait, begin, locate views, acquire, wait and release an image of each
    // swapchain, end with a projection and a quad layer. A consumer, when
    // given, moves its heartbeat before the end, as a live one does.
    bool RunFrame(kestrovix_consumer::SharedBlock* consumer);

    // Handles the events the runtime queued (its session state changes).
    bool PollEvents();

private:
    bool CreateInstance(const std::vector<const char*>& enabledLayers);
    bool CreateSession();
    bool CreateSwapchain(std::uint32_t width, std::uint32_t height, XrSwapchain& swapchain);
    bool StartSession();
    bool CycleImage(XrSwapchain swapchain);
    bool Check(XrResult result, const char* call);

    std::string _failure;
    XrInstance _instance = XR_NULL_HANDLE;
    XrSystemId _system = XR_NULL_SYSTEM_ID;
    Microsoft::WRL::ComPtr<ID3D11Device> _device;
    XrSession _session = XR_NULL_HANDLE;
    XrSessionState _state = XR_SESSION_STATE_UNKNOWN;
    XrSpace _localSpace = XR_NULL_HANDLE;
    std::int64_t _format = 0;
    XrSwapchain _projectionSwapchain = XR_NULL_HANDLE;
    XrSwapchain _quadSwapchain = XR_NULL_HANDLE;
    XrView _views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    XrCompositionLayerProjectionView _projectionViews[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                            {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    XrCompositionLayerProjection _projectionLayer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    XrCompositionLayerQuad _quadLayer{XR_TYPE_COMPOSITION_LAYER_QUAD};
};

}  // namespace kestrovix_bench
