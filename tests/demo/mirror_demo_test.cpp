// The demo application runs through Debian's Khronos loader with the layer
// enabled, in front of the simulated runtime, while the mirror consumer runs
// beside it. After every frame the application reports which of its frames
// the mirror texture shows (each eye carries a code of its frame number), so
// the tests follow the layer frame by frame and never by the clock.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "demo_pair.h"

namespace kestrovix_demo_test {
namespace {

using namespace std::chrono_literals;

class MirrorPictureTest : public ::testing::TestWithParam<const char*> {};

// The one picture that a consumer started with --once saves while the
// application runs with `arguments`; the application is asked to end once
// the consumer has. Fails fatally unless both ended well and the picture
// loads.
void SaveOnePicture(const DemoEnvironment& environment, const std::vector<std::string>& arguments,
                    std::optional<DemoApp>& app, Picture& picture, ConsumerEnd& end) {
    const std::string outputFolder = (environment.Root() / "mirror").string();
    const auto consumer = StartConsumer(environment, {"--once", "--seconds", "50", "--output", outputFolder});
    ASSERT_NE(consumer, nullptr);
    // Until the consumer has ended; the pipe holds the reports meanwhile.
    app.emplace(environment, arguments);
    ASSERT_TRUE(app->Started());
    end = WaitForConsumer(*consumer);
    app->Process().Signal(SIGTERM);
    app->ReadToEnd();
    ASSERT_EQ(app->Process().Wait(kExitLimit), 0) << app->Output();
    ASSERT_EQ(end.exitCode, 0) << end.output;
    ASSERT_EQ(end.saved.size(), 1u) << end.output;
    ASSERT_TRUE(LoadPng(end.saved[0], picture)) << end.saved[0];
}

TEST_P(MirrorPictureTest, SavedPicturesShowTheLeftEyeWithThePanelInPerspective) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    const std::string outputFolder = (environment.Root() / "mirror").string();
    const auto consumer = StartConsumer(environment, {"--save-every", "10", "--seconds", "50", "--output", outputFolder});
    ASSERT_NE(consumer, nullptr);
    // Long enough to see pictures after the consumer's settling time.
    DemoApp app(environment, {"--api", GetParam(), "--frames", "150"});
    ASSERT_TRUE(app.Started());
    app.ReadToEnd();
    ASSERT_EQ(app.Process().Wait(kExitLimit), 0) << app.Output();
    // Under the validation layer, nothing the application or the layer
    // asked of Vulkan broke its rules.
    EXPECT_EQ(app.Output().find("Validation Error"), std::string::npos) << app.Output();
    consumer->Signal(SIGTERM);
    const ConsumerEnd end = WaitForConsumer(*consumer);
    ASSERT_EQ(end.exitCode, 0) << end.output;
    ASSERT_FALSE(end.saved.empty()) << end.output;
    for (const std::string& path : end.saved) {
        Picture picture;
        ASSERT_TRUE(LoadPng(path, picture)) << path;
        EXPECT_TRUE(ShowsOneFrameOfTheLeftEyeWithThePanel(picture, app)) << path;
    }
}

// The first picture of a run is the one that used to come torn or without
// the eye: the layer starts copying one frame after it sees the consumer,
// and nothing orders the consumer's read after the layer's copy. Each run is
// a new pair; run by hand with --gtest_repeat for more.
TEST_P(MirrorPictureTest, OnceSavesACompletePictureInEveryRun) {
    constexpr int kRuns = 3;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        DemoEnvironment environment;
        ASSERT_FALSE(environment.Root().empty());
        std::optional<DemoApp> app;
        Picture picture;
        ConsumerEnd end;
        ASSERT_NO_FATAL_FAILURE(SaveOnePicture(environment, {"--api", GetParam(), "--frames", "200"}, app, picture, end));
        EXPECT_TRUE(ShowsOneFrameOfTheLeftEyeWithThePanel(picture, *app)) << end.saved[0];
    }
}

// At half the headset's size and its full rate the mirror holds each picture
// only between the layer's writes, a few milliseconds: a consumer that reads
// a picture too often before it saves it never saves one.
TEST_P(MirrorPictureTest, PicturesAreSavedAtTheHeadsetsRate) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    const std::string outputFolder = (environment.Root() / "mirror").string();
    const auto consumer = StartConsumer(environment, {"--save-every", "30", "--seconds", "50", "--output", outputFolder});
    ASSERT_NE(consumer, nullptr);
    DemoApp app(environment, {"--api", GetParam(), "--frames", "270", "--scale", "0.5"});
    ASSERT_TRUE(app.Started());
    app.ReadToEnd();
    ASSERT_EQ(app.Process().Wait(kExitLimit), 0) << app.Output();
    consumer->Signal(SIGTERM);
    const ConsumerEnd end = WaitForConsumer(*consumer);
    ASSERT_EQ(end.exitCode, 0) << end.output;
    ASSERT_GE(end.saved.size(), 2u) << end.output;
    for (const std::string& path : end.saved) {
        Picture picture;
        ASSERT_TRUE(LoadPng(path, picture)) << path;
        EXPECT_TRUE(ShowsOneFrameOfTheLeftEyeWithThePanel(picture, app)) << path;
    }
}

double SrgbToLinear(std::uint8_t code) {
    const double value = code / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

std::uint8_t LinearToSrgb(double value) {
    const double encoded = value <= 0.0031308 ? value * 12.92 : 1.055 * std::pow(value, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255.0));
}

// With --overlay the application submits a second projection layer with
// source alpha, a band of premultiplied half-transparent white, which the
// mirror blends over the left eye in linear light as the headset does.
TEST_P(MirrorPictureTest, TheOverlayIsBlendedOverTheLeftEye) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    std::optional<DemoApp> app;
    Picture picture;
    ConsumerEnd end;
    ASSERT_NO_FATAL_FAILURE(SaveOnePicture(
        environment, {"--api", GetParam(), "--overlay", "--frames", "200", "--scale", "0.5"}, app, picture, end));

    const auto width = static_cast<std::uint32_t>(picture.width);
    const auto height = static_cast<std::uint32_t>(picture.height);
    const std::uint32_t frame =
        kestrovix_demo::ReadFrameCode([&](std::uint32_t x, std::uint32_t y) { return picture.At(x, y)[1]; });
    const kestrovix_demo::Rgba8 band = kestrovix_demo::OverlayPixel(height / 2, height);
    const double coverage = band.a / 255.0;
    // The left and right edges, clear of the panel in the middle.
    for (const std::uint32_t x : {4u, width - 5}) {
        const kestrovix_demo::Rgba8 eye = kestrovix_demo::EyePixel(kestrovix_demo::Eye::Left, frame, x, height / 2,
                                                                   width, height);
        const auto over = [&](std::uint8_t overlayCode, std::uint8_t eyeCode) {
            return LinearToSrgb(SrgbToLinear(overlayCode) + (1.0 - coverage) * SrgbToLinear(eyeCode));
        };
        const kestrovix_demo::Rgba8 blended{over(band.r, eye.r), over(band.g, eye.g), over(band.b, eye.b), 255};
        EXPECT_TRUE(IsNear(picture.At(x, height / 2), blended, 2))
            << "band at (" << x << ", " << height / 2 << ") is " << Describe(picture.At(x, height / 2));
        const kestrovix_demo::Rgba8 clear = kestrovix_demo::EyePixel(kestrovix_demo::Eye::Left, frame, x, height / 4,
                                                                     width, height);
        EXPECT_TRUE(IsNear(picture.At(x, height / 4), clear, 1))
            << "eye at (" << x << ", " << height / 4 << ") is " << Describe(picture.At(x, height / 4));
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, MirrorPictureTest, ::testing::Values("d3d11", "d3d12", "vulkan"),
                         [](const ::testing::TestParamInfo<const char*>& testCase) { return std::string(testCase.param); });

// On laptops the headset often hangs on the GPU that is not the default
// adapter: the application makes its device on the adapter the runtime
// names, the layer its mirror device on the application's, and the consumer
// opens the texture on the adapter the frames block names.
class SecondAdapterTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SecondAdapterTest, TheConsumerSavesTheLeftEyeWithThePanelFromTheSecondAdapter) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    environment.Add("KESTROVIX_SIM_ADAPTER=1");
    std::optional<DemoApp> app;
    Picture picture;
    ConsumerEnd end;
    ASSERT_NO_FATAL_FAILURE(SaveOnePicture(environment, {"--api", GetParam(), "--frames", "200"}, app, picture, end));
    EXPECT_NE(end.output.find("adapter 00000001:00004b59"), std::string::npos)
        << "the frames block names the second adapter\n" << end.output;
    EXPECT_TRUE(ShowsOneFrameOfTheLeftEyeWithThePanel(picture, *app)) << end.saved[0];
    // The application's own look at the mirror opens it on that adapter too.
    const auto& frames = app->Frames();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const auto& entry) { return entry.second.shows >= 0; }))
        << app->Output();
}

INSTANTIATE_TEST_SUITE_P(Apis, SecondAdapterTest, ::testing::Values("d3d11", "d3d12"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// The frame shapes engines submit, each mirrored as the left eye with the
// panel over it: both eyes in the slices of one array swapchain, side by
// side in one double-wide image, multisampled eyes the layer resolves, and a
// panel with a mip chain whose level 0 is its picture.
struct ShapeCase {
    const char* name;
    const char* api;
    std::vector<std::string> arguments;
};

void PrintTo(const ShapeCase& shapeCase, std::ostream* stream) { *stream << shapeCase.name; }

class MirrorShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MirrorShapeTest, ShowsTheLeftEyeWithThePanel) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    std::vector<std::string> arguments = {"--api", GetParam().api, "--frames", "200"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    std::optional<DemoApp> app;
    Picture picture;
    ConsumerEnd end;
    ASSERT_NO_FATAL_FAILURE(SaveOnePicture(environment, arguments, app, picture, end));
    EXPECT_EQ(app->Output().find("Validation Error"), std::string::npos) << app->Output();
    EXPECT_TRUE(ShowsOneFrameOfTheLeftEyeWithThePanel(picture, *app)) << end.saved[0];
}

const ShapeCase kShapeCases[] = {
    {"D3D11Array", "d3d11", {"--layout", "array"}},
    {"D3D12Array", "d3d12", {"--layout", "array"}},
    {"VulkanArray", "vulkan", {"--layout", "array"}},
    {"D3D11DoubleWide", "d3d11", {"--layout", "double-wide"}},
    {"D3D12DoubleWide", "d3d12", {"--layout", "double-wide"}},
    {"VulkanDoubleWide", "vulkan", {"--layout", "double-wide"}},
    {"D3D11FourSamples", "d3d11", {"--samples", "4"}},
    {"D3D12TwoSamples", "d3d12", {"--samples", "2"}},
    {"D3D11PanelMips", "d3d11", {"--mips", "4"}},
    {"D3D12PanelMips", "d3d12", {"--mips", "9"}},
    {"D3D11ArrayOfFourSamplesWithPanelMips", "d3d11", {"--layout", "array", "--samples", "4", "--mips", "9"}},
    {"D3D12ArrayOfFourSamplesWithPanelMips", "d3d12", {"--layout", "array", "--samples", "4", "--mips", "4"}},
    {"D3D12DoubleWideOfTwoSamples", "d3d12", {"--layout", "double-wide", "--samples", "2"}},
};

INSTANTIATE_TEST_SUITE_P(Shapes, MirrorShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& testCase) { return testCase.param.name; });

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

// The last frame at or before `frame` whose heartbeat, as the application
// read it before the frame's end, differs from the one of the frame before.
// The layer reads the heartbeat after the application does and before its
// next read, so it saw that change at that frame or at the one before.
std::uint64_t LastHeartbeatChange(const std::map<std::uint64_t, FrameReport>& byFrame, std::uint64_t frame) {
    while (frame > 0 && byFrame.at(frame).heartbeat == byFrame.at(frame - 1).heartbeat) --frame;
    return frame;
}

// A consumer changes the heartbeat when its process gets the processor, not
// once a frame: on a loaded machine it misses frames, and its last change may
// come frames before it is stopped. What each frame must show follows from
// the heartbeats the application saw instead. The layer mirrors a frame when
// it saw a change within ten frames before both that frame's release and its
// end: surely so up to nine frames after the last change the application saw
// before it. It mirrors none from eleven frames after the last change the
// application saw by the next frame.
void ExpectMirroringFollowsTheHeartbeat(const std::map<std::uint64_t, FrameReport>& byFrame, std::uint64_t first,
                                        std::uint64_t last) {
    for (std::uint64_t frame = first; frame <= last; ++frame) {
        if (frame <= LastHeartbeatChange(byFrame, frame - 1) + 9) {
            EXPECT_TRUE(IsMirrored(byFrame.at(frame))) << "frame " << frame << ", nine frames or fewer after the "
                                                       << "heartbeat changed at " << LastHeartbeatChange(byFrame, frame - 1);
        }
        if (frame >= LastHeartbeatChange(byFrame, frame + 1) + 11) {
            EXPECT_FALSE(IsMirrored(byFrame.at(frame))) << "frame " << frame << ", eleven frames or more after the "
                                                        << "heartbeat changed at " << LastHeartbeatChange(byFrame, frame + 1);
        }
    }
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
        // Twenty frames in a row on the last value the consumer wrote.
        ASSERT_TRUE(ReadUntilRun(app, 20,
                                 [](const auto& seen) {
                                     return seen.size() >= 2 && seen.back().heartbeat == seen[seen.size() - 2].heartbeat;
                                 },
                                 frames));
        const std::uint32_t lastBeat = frames.back().heartbeat;
        // The first frame on that value, which may come before the frames
        // read by the time the consumer was stopped.
        std::size_t firstStale = frames.size() - 1;
        while (firstStale > 0 && frames[firstStale - 1].heartbeat == lastBeat) --firstStale;
        const std::uint64_t stale = frames[firstStale].frame;

        consumer = StartConsumer(environment, {});
        ASSERT_NE(consumer, nullptr);
        ASSERT_TRUE(ReadUntilRun(app, 1, [&](const auto& seen) { return seen.back().heartbeat != lastBeat; }, frames));
        const std::uint64_t resumed = frames.back().frame;
        ASSERT_TRUE(ReadUntilRun(app, 13, [](const auto&) { return true; }, frames));

        // Mirroring resumes by the frame after `resumed`. Until then the
        // mirror keeps its last picture, of the tenth frame after the layer
        // saw the last value, at `stale` or at the frame before.
        const auto& byFrame = app.Frames();
        ExpectMirroringFollowsTheHeartbeat(byFrame, stale, resumed + 12);
        for (std::uint64_t frame = stale + 11; frame < resumed; ++frame) {
            const FrameReport& report = byFrame.at(frame);
            EXPECT_FALSE(IsMirrored(report)) << "frame " << frame << " after the heartbeat stopped at " << stale;
            EXPECT_GE(report.shows, static_cast<std::int64_t>(stale + 9)) << "frame " << frame;
            EXPECT_LE(report.shows, static_cast<std::int64_t>(stale + 10)) << "frame " << frame;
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
