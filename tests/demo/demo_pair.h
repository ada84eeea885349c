// The demo application and the mirror consumer, run by a test as two child
// processes in an environment of their own, and what a test needs to judge
// the pictures of the mirror: the application's report of every frame (which
// frame the mirror texture shows, where the left eye was) and the scene's
// colours.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openxr/openxr.h>

#include "scene.h"
#include "support/child_process.h"
#include "support/isolated_environment.h"

namespace kestrovix_demo_test {

// Longer than a child takes to end once its output closed or it was asked to.
inline constexpr std::chrono::seconds kExitLimit{30};

// The layer, the consumer and the application of one test meet here, with
// the demo's manifests and the simulated runtime.
class DemoEnvironment : public kestrovix_test::IsolatedEnvironment {
public:
    DemoEnvironment();
};

struct FrameReport {
    std::uint64_t frame = 0;
    std::uint32_t heartbeat = 0;
    std::uint64_t mirror = 0;
    std::int64_t shows = -1;  // the frame the mirror texture shows; -1 for none
    XrPosef eye = {};
    XrFovf fov = {};
};

inline bool IsMirrored(const FrameReport& report) { return report.shows == static_cast<std::int64_t>(report.frame); }

// What the demo application printed besides its frame reports.
struct AppSetup {
    std::uint32_t eyeWidth = 0;
    std::uint32_t eyeHeight = 0;
    XrPosef panelPose = {};
    XrExtent2Df panelSize = {};
};

// The demo application with the layer enabled, reporting every frame, at a
// quarter of the headset's image size unless the arguments say otherwise.
class DemoApp {
public:
    DemoApp(const DemoEnvironment& environment, const std::vector<std::string>& arguments);

    bool Started() const { return _started; }
    // The next frame report; setup lines on the way are kept.
    bool NextFrame(FrameReport& report);
    void ReadToEnd();

    kestrovix_test::ChildProcess& Process() { return _process; }
    const AppSetup& Setup() const { return _setup; }
    const std::map<std::uint64_t, FrameReport>& Frames() const { return _frames; }
    const std::string& Output() const { return _output; }

private:
    kestrovix_test::ChildProcess _process;
    bool _started = false;
    AppSetup _setup;
    std::map<std::uint64_t, FrameReport> _frames;
    std::string _output;
};

// The consumer at the headset's rate with the given arguments; null when it
// cannot be started.
std::unique_ptr<kestrovix_test::ChildProcess> StartConsumer(const DemoEnvironment& environment,
                                                            const std::vector<std::string>& arguments,
                                                            const std::vector<std::string>& extraVariables = {});

// The lines a consumer printed until it ended, and its exit code.
struct ConsumerEnd {
    std::string output;
    std::vector<std::string> saved;  // paths of the pictures it saved, in order
    std::optional<int> exitCode;
};
ConsumerEnd WaitForConsumer(kestrovix_test::ChildProcess& consumer);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
        return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4];
    }
};

bool LoadPng(const std::string& path, Picture& picture);

bool IsNear(const std::uint8_t* pixel, const kestrovix_demo::Rgba8& colour, int tolerance);
std::string Describe(const std::uint8_t* pixel);

// A point of the panel, given in texture coordinates (0, 0 at its top left).
XrVector3f PanelPoint(const AppSetup& setup, float u, float v);

// The panel's outline in the left eye's picture of `report`: the smallest
// rectangle around its projected corners.
struct Outline {
    float left, top, right, bottom;
    bool Contains(float x, float y, float margin) const {
        return x + margin >= left && x <= right + margin && y + margin >= top && y <= bottom + margin;
    }
};
::testing::AssertionResult ProjectPanel(const AppSetup& setup, const FrameReport& report, Outline& outline);

// Points inside the panel that only land on it when its trapezoid is right,
// in texture coordinates.
struct PanelSpot {
    float u, v;
};
inline constexpr PanelSpot kPanelSpots[] = {{0.3f, 0.8f},  {0.7f, 0.8f},  {0.5f, 0.66f}, {0.04f, 0.5f},
                                            {0.96f, 0.5f}, {0.06f, 0.15f}, {0.94f, 0.88f}};

// A picture that the consumer saved, pixel for pixel the mirror: opaque
// everywhere, the left eye's picture of exactly one frame the application
// drew (its frame code says which), and the panel drawn over it in
// perspective as that frame's left eye saw it.
::testing::AssertionResult ShowsOneFrameOfTheLeftEyeWithThePanel(const Picture& picture, const DemoApp& app);

}  // namespace kestrovix_demo_test
