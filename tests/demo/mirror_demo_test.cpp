// The demo application runs through Debian's Khronos loader with the layer
// enabled, in front of the simulated runtime, while the mirror consumer runs
// beside it. After every frame the application reports which of its frames
// the mirror texture shows (each eye carries a code of its frame number), so
// the tests follow the layer frame by frame and never by the clock.
#include <gtest/gtest.h>

#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "pose_math.h"
#include "scene.h"
#include "support/child_process.h"
#include "support/isolated_environment.h"

namespace kestrovix_demo_test {
namespace {

using namespace std::chrono_literals;
using kestrovix_demo::Eye;
using kestrovix_test::ChildProcess;

constexpr char kLayerName[] = "XR_APILAYER_NOVENDOR_Kestrovix";
// Longer than a child takes to end once its output closed or it was asked to.
constexpr std::chrono::seconds kExitLimit{30};

// The layer, the consumer and the application of one test meet here, with
// the demo's manifests and the simulated runtime.
class DemoEnvironment : public kestrovix_test::IsolatedEnvironment {
public:
    DemoEnvironment() : IsolatedEnvironment("demo") {
        Add(std::string("XR_RUNTIME_JSON=") + KESTROVIX_RUNTIME_MANIFEST);
        Add(std::string("XR_API_LAYER_PATH=") + KESTROVIX_LAYER_MANIFEST_DIR);
    }
};

struct FrameReport {
    std::uint64_t frame = 0;
    std::uint32_t heartbeat = 0;
    std::uint64_t mirror = 0;
    std::int64_t shows = -1;  // the frame the mirror texture shows; -1 for none
    XrPosef eye = {};
    XrFovf fov = {};
};

bool ParseFrameReport(const std::string& line, FrameReport& report) {
    XrPosef& p = report.eye;
    XrFovf& f = report.fov;
    return std::sscanf(line.c_str(),
                       "frame=%" SCNu64 " heartbeat=%" SCNu32 " mirror=0x%" SCNx64 " shows=%" SCNd64
                       " eye=%f,%f,%f,%f,%f,%f,%f fov=%f,%f,%f,%f",
                       &report.frame, &report.heartbeat, &report.mirror, &report.shows, &p.position.x,
                       &p.position.y, &p.position.z, &p.orientation.x, &p.orientation.y, &p.orientation.z,
                       &p.orientation.w, &f.angleLeft, &f.angleRight, &f.angleUp, &f.angleDown) == 15;
}

bool IsMirrored(const FrameReport& report) { return report.shows == static_cast<std::int64_t>(report.frame); }

// What the demo application printed besides its frame reports.
struct AppSetup {
    std::uint32_t eyeWidth = 0;
    std::uint32_t eyeHeight = 0;
    XrPosef panelPose = {};
    XrExtent2Df panelSize = {};
};

void ParseSetupLine(const std::string& line, AppSetup& setup) {
    XrPosef& p = setup.panelPose;
    std::sscanf(line.c_str(), "Swapchains: %u x %u per eye", &setup.eyeWidth, &setup.eyeHeight);
    std::sscanf(line.c_str(), "Panel: pose=%f,%f,%f,%f,%f,%f,%f size=%f,%f", &p.position.x, &p.position.y,
                &p.position.z, &p.orientation.x, &p.orientation.y, &p.orientation.z, &p.orientation.w,
                &setup.panelSize.width, &setup.panelSize.height);
}

class DemoApp {
public:
    DemoApp(const DemoEnvironment& environment, const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"--enable-layer", kLayerName, "--scale", "0.25", "--report-frames"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        _started = _process.Start(KESTROVIX_DEMO_APP, all, environment.Variables());
    }

    bool Started() const { return _started; }

    // The next frame report; setup lines on the way are kept.
    bool NextFrame(FrameReport& report) {
        std::string line;
        while (_process.ReadLine(line, 30s)) {
            _output += line + "\n";
            if (ParseFrameReport(line, report)) {
                _frames[report.frame] = report;
                return true;
            }
            ParseSetupLine(line, _setup);
        }
        return false;
    }

    void ReadToEnd() {
        FrameReport ignored;
        while (NextFrame(ignored)) {
        }
    }

    ChildProcess& Process() { return _process; }
    const AppSetup& Setup() const { return _setup; }
    const std::map<std::uint64_t, FrameReport>& Frames() const { return _frames; }
    const std::string& Output() const { return _output; }

private:
    ChildProcess _process;
    bool _started = false;
    AppSetup _setup;
    std::map<std::uint64_t, FrameReport> _frames;
    std::string _output;
};

std::unique_ptr<ChildProcess> StartConsumer(const DemoEnvironment& environment,
                                            const std::vector<std::string>& arguments) {
    auto consumer = std::make_unique<ChildProcess>();
    std::vector<std::string> all = {"--heartbeat-hz", "90"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!consumer->Start(KESTROVIX_MIRROR_CONSUMER, all, environment.Variables())) return nullptr;
    return consumer;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
        return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4];
    }
};

bool LoadPng(const std::string& path, Picture& picture) {
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
    if (pixels == nullptr) return false;
    picture.rgba.assign(pixels, pixels + static_cast<std::size_t>(picture.width) * picture.height * 4);
    stbi_image_free(pixels);
    return true;
}

bool IsNear(const std::uint8_t* pixel, const kestrovix_demo::Rgba8& colour, int tolerance) {
    return std::abs(pixel[0] - colour.r) <= tolerance && std::abs(pixel[1] - colour.g) <= tolerance &&
           std::abs(pixel[2] - colour.b) <= tolerance;
}

std::string Describe(const std::uint8_t* pixel) {
    return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " + std::to_string(pixel[2]) + ")";
}

// A point of the panel, given in texture coordinates (0, 0 at its top left).
XrVector3f PanelPoint(const AppSetup& setup, float u, float v) {
    const XrVector3f local = {(u - 0.5f) * setup.panelSize.width, (0.5f - v) * setup.panelSize.height, 0.0f};
    return kestrovix_demo::Transform(setup.panelPose, local);
}

class MirrorPictureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MirrorPictureTest, SavedPictureShowsTheLeftEyeWithThePanelInPerspective) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    const std::string outputFolder = (environment.Root() / "mirror").string();
    const auto consumer = StartConsumer(environment, {"--save-every", "10", "--seconds", "50", "--output", outputFolder});
    ASSERT_NE(consumer, nullptr);
    DemoApp app(environment, {"--api", GetParam(), "--frames", "60"});
    ASSERT_TRUE(app.Started());
    app.ReadToEnd();
    ASSERT_EQ(app.Process().Wait(kExitLimit), 0) << app.Output();
    consumer->Signal(SIGTERM);

    // The latest picture saved: by then every frame's eye image was copied.
    std::string savedPath;
    std::string consumerOutput;
    for (const std::string& line : consumer->ReadRemainingLines(30s)) {
        consumerOutput += line + "\n";
        if (line.rfind("Saved ", 0) == 0) savedPath = line.substr(6);
    }
    ASSERT_EQ(consumer->Wait(kExitLimit), 0) << consumerOutput;
    ASSERT_FALSE(savedPath.empty()) << consumerOutput;
    Picture picture;
    ASSERT_TRUE(LoadPng(savedPath, picture)) << savedPath;
    const AppSetup& setup = app.Setup();
    ASSERT_EQ(static_cast<std::uint32_t>(picture.width), setup.eyeWidth);
    ASSERT_EQ(static_cast<std::uint32_t>(picture.height), setup.eyeHeight);

    const std::uint32_t shown =
        kestrovix_demo::ReadFrameCode([&](std::uint32_t x, std::uint32_t y) { return picture.At(x, y)[1]; });
    const auto report = app.Frames().find(shown);
    ASSERT_NE(report, app.Frames().end()) << "the picture shows frame " << shown << ", which the app never drew";

    // The panel's outline as the left eye saw it in that frame.
    float left = static_cast<float>(picture.width), right = 0, top = static_cast<float>(picture.height), bottom = 0;
    for (const float u : {0.0f, 1.0f}) {
        for (const float v : {0.0f, 1.0f}) {
            float x = 0, y = 0;
            ASSERT_TRUE(kestrovix_demo::ProjectToImage(report->second.eye, report->second.fov,
                                                       PanelPoint(setup, u, v), setup.eyeWidth, setup.eyeHeight, x, y));
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    ASSERT_GT(right - left, 20.0f);
    ASSERT_GT(bottom - top, 20.0f);

    // Outside the panel: the left eye's own picture of that frame. The
    // consumer reads without synchronisation, so rows of a neighbouring frame
    // may be part of it.
    int compared = 0;
    for (std::uint32_t y = 0; y < setup.eyeHeight; y += 7) {
        for (std::uint32_t x = 0; x < setup.eyeWidth; x += 7) {
            const float px = static_cast<float>(x), py = static_cast<float>(y);
            if (px + 3 >= left && px <= right + 3 && py + 3 >= top && py <= bottom + 3) continue;
            const std::uint8_t* pixel = picture.At(x, y);
            bool matches = false;
            for (const std::uint32_t frame : {shown - 1, shown, shown + 1}) {
                matches = matches || IsNear(pixel, kestrovix_demo::EyePixel(Eye::Left, frame, x, y, setup.eyeWidth,
                                                                             setup.eyeHeight), 1);
            }
            ASSERT_TRUE(matches) << "pixel (" << x << ", " << y << ") is " << Describe(pixel)
                                 << ", not the left eye's picture of frame " << shown;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);

    // Inside: the panel, drawn in perspective. Points near its left and right
    // edges only land on it when the trapezoid is right.
    const struct {
        float u, v;
    } panelPoints[] = {{0.3f, 0.8f}, {0.7f, 0.8f}, {0.5f, 0.66f}, {0.04f, 0.5f}, {0.96f, 0.5f}, {0.06f, 0.15f},
                       {0.94f, 0.88f}};
    for (const auto& point : panelPoints) {
        float x = 0, y = 0;
        ASSERT_TRUE(kestrovix_demo::ProjectToImage(report->second.eye, report->second.fov,
                                                   PanelPoint(setup, point.u, point.v), setup.eyeWidth,
                                                   setup.eyeHeight, x, y));
        const auto expected = kestrovix_demo::PanelPixel(static_cast<std::uint32_t>(point.u * kestrovix_demo::kPanelWidth),
                                                         static_cast<std::uint32_t>(point.v * kestrovix_demo::kPanelHeight));
        ASSERT_TRUE(x >= 0 && y >= 0 && x < static_cast<float>(picture.width) && y < static_cast<float>(picture.height))
            << "panel point (" << point.u << ", " << point.v << ") lands outside the picture";
        const std::uint8_t* pixel = picture.At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        EXPECT_TRUE(IsNear(pixel, expected, 40))
            << "panel point (" << point.u << ", " << point.v << ") at pixel (" << x << ", " << y << ") is "
            << Describe(pixel);
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, MirrorPictureTest, ::testing::Values("d3d11", "d3d12"),
                         [](const ::testing::TestParamInfo<const char*>& testCase) { return std::string(testCase.param); });

// Reads frames until `count` in a row satisfy `condition`; the frames read
// are appended to `frames`.
template <class Condition>
bool ReadUntilRun(DemoApp& app, std::size_t count, Condition condition, std::vector<FrameReport>& frames) {
    std::size_t run = 0;
    FrameReport report;
    while (run < count && app.NextFrame(report)) {
        frames.push_back(report);
        run = condition(frames) ? run + 1 : 0;
    }
    return run == count;
}

TEST(ConsumerComingAndGoingTest, MirroringStopsElevenFramesAfterTheHeartbeatAndResumesAtItsFirstChange) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    DemoApp app(environment, {"--api", "d3d11", "--frames", "100000"});
    ASSERT_TRUE(app.Started());
    auto consumer = StartConsumer(environment, {});
    ASSERT_NE(consumer, nullptr);

    std::vector<FrameReport> frames;
    ASSERT_TRUE(ReadUntilRun(app, 15, [](const auto& seen) { return IsMirrored(seen.back()); }, frames))
        << app.Output();

    // A consumer that ends, one that is killed, one that ends again.
    for (const int stopSignal : {SIGTERM, SIGKILL, SIGTERM}) {
        SCOPED_TRACE("consumer stopped with signal " + std::to_string(stopSignal));
        consumer->Signal(stopSignal);
        consumer->Wait(kExitLimit);
        const std::size_t stopIndex = frames.size();
        // Twenty frames in a row on the last value the consumer wrote.
        ASSERT_TRUE(ReadUntilRun(app, 20,
                                 [](const auto& seen) {
                                     return seen.size() >= 2 && seen.back().heartbeat == seen[seen.size() - 2].heartbeat;
                                 },
                                 frames));
        const std::uint32_t lastBeat = frames.back().heartbeat;
        std::size_t firstStale = frames.size() - 1;
        while (firstStale > stopIndex && frames[firstStale - 1].heartbeat == lastBeat) --firstStale;
        const std::uint64_t stale = frames[firstStale].frame;

        consumer = StartConsumer(environment, {});
        ASSERT_NE(consumer, nullptr);
        ASSERT_TRUE(ReadUntilRun(app, 1, [&](const auto& seen) { return seen.back().heartbeat != lastBeat; }, frames));
        const std::uint64_t resumed = frames.back().frame;
        ASSERT_TRUE(ReadUntilRun(app, 12, [](const auto&) { return true; }, frames));

        // The layer may see a new value one frame before the app does, so it
        // keeps mirroring for the 10 frames after `stale` or after the frame
        // before it; a picture shows its own frame only when that frame's
        // image was copied at release too.
        const auto& byFrame = app.Frames();
        for (std::uint64_t frame = stale; frame <= stale + 8; ++frame) {
            EXPECT_TRUE(IsMirrored(byFrame.at(frame))) << "frame " << frame << " after the heartbeat stopped at " << stale;
        }
        for (std::uint64_t frame = stale + 11; frame < resumed; ++frame) {
            const FrameReport& report = byFrame.at(frame);
            EXPECT_FALSE(IsMirrored(report)) << "frame " << frame << " after the heartbeat stopped at " << stale;
            EXPECT_GE(report.shows, static_cast<std::int64_t>(stale + 9)) << "frame " << frame;
            EXPECT_LE(report.shows, static_cast<std::int64_t>(stale + 10)) << "frame " << frame;
        }
        for (std::uint64_t frame = resumed + 1; frame <= resumed + 12; ++frame) {
            EXPECT_TRUE(IsMirrored(byFrame.at(frame))) << "frame " << frame << " after the heartbeat resumed at "
                                                       << resumed;
        }

        // The new consumer found the handle that the layer publishes.
        std::string line;
        bool opened = false;
        char expected[64];
        std::snprintf(expected, sizeof(expected), "Mirror texture handle 0x%" PRIx64 ": opened", frames.back().mirror);
        while (!opened && consumer->ReadLine(line, 10s)) opened = line.rfind(expected, 0) == 0;
        EXPECT_TRUE(opened) << "no \"" << expected << "\" from the restarted consumer";
    }

    consumer->Signal(SIGTERM);
    EXPECT_EQ(consumer->Wait(kExitLimit), 0);
    app.Process().Signal(SIGTERM);
    app.ReadToEnd();
    EXPECT_EQ(app.Process().Wait(kExitLimit), 0) << app.Output();
}

}  // namespace
}  // namespace kestrovix_demo_test
