// An application in the benchmarks: its device on the stand-in, an instance
// made through the layer's negotiated entry with the frame runtime below it,
// a session with a local reference space, and eyes of 64x64 pixels.
#pragma once

#include <cstdint>
#include <string>

#include "frame_runtime.h"
#include "platform_api.h"
#include "support/loader_driver.h"
#include "support/test_application.h"

namespace kestrovix_bench {

inline constexpr std::int32_t kEyeSize = 64;
// More unchanged heartbeats than the layer waits for before it stops mirroring.
inline constexpr int kFramesUntilConsumerAbsent = 12;

class BenchApplication {
public:
    explicit BenchApplication(kestrovix_test::GraphicsApi api);
    // Destroys the instance through the layer, which ends the layer object.
    ~BenchApplication();
    BenchApplication(const BenchApplication&) = delete;
    BenchApplication& operator=(const BenchApplication&) = delete;

    // Empty while every step so far succeeded; otherwise the step that failed.
    const std::string& Failure() const { return _failure; }

    // A colour swapchain, its images enumerated through the layer as an
    // application does before its first frame.
    XrSwapchain CreateSwapchain(std::uint32_t width, std::uint32_t height,
                                DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM);

    // Waits until the application's queue has carried out what was submitted
    // to it (nothing to wait for on Direct3D 11); false when it cannot.
    bool FinishQueueWork() const;

    // The frame functions as the application looked them up through the layer.
    const FrameFunctions& ThroughLayer() const { return _throughLayer; }

    XrSession session = XR_NULL_HANDLE;
    XrSpace localSpace = XR_NULL_HANDLE;

private:
    bool Succeeded(XrResult result, const char* step);

    kestrovix_test::ApplicationGraphics _graphics;
    kestrovix_test::LoaderDriver _driver;
    kestrovix_test::LayerEntries _entries;
    FrameFunctions _throughLayer;
    XrApiLayerNextInfo _nextInfo{};
    XrApiLayerCreateInfo _apiLayerInfo{};
    std::string _failure;
};

}  // namespace kestrovix_bench
