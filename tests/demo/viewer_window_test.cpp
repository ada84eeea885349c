// The consumer's live viewer on an X server of the test's own: a screenshot
// of the screen shows the left eye with the panel, scaled to fit the screen,
// and the window's title names the source's size and the frame rate.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "demo_pair.h"
#include "pose_math.h"
#include "virtual_display.h"

namespace kestrovix_demo_test {
namespace {

using namespace std::chrono_literals;
using kestrovix_demo::Eye;
using kestrovix_demo::Rgba8;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// The consumer's window takes at most this share of the screen.
constexpr double kScreenShare = 0.8;

struct Rectangle {
    int left = 0, top = 0, width = 0, height = 0;
};

// Where the window's picture is: the screen is black around it.
Rectangle LitArea(const Picture& screen) {
    int left = screen.width, top = screen.height, right = -1, bottom = -1;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            const std::uint8_t* pixel = screen.At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            if (std::max({pixel[0], pixel[1], pixel[2]}) <= 8) continue;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? Rectangle{} : Rectangle{left, top, right - left + 1, bottom - top + 1};
}

int Sum(const Rgba8& colour) { return colour.r + colour.g + colour.b; }

// How far `pixel` is from the nearest blend of `dark` and `light`, the two
// cells of the eye's checkerboard in its row: scaling mixes neighbours.
double DistanceFromBlend(const std::uint8_t* pixel, const Rgba8& dark, const Rgba8& light) {
    const double d[3] = {static_cast<double>(light.r - dark.r), static_cast<double>(light.g - dark.g),
                         static_cast<double>(light.b - dark.b)};
    const double p[3] = {static_cast<double>(pixel[0] - dark.r), static_cast<double>(pixel[1] - dark.g),
                         static_cast<double>(pixel[2] - dark.b)};
    const double length = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = std::clamp((p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / length, 0.0, 1.0);
    double distance = 0;
    for (int channel = 0; channel < 3; ++channel) distance += std::pow(p[channel] - t * d[channel], 2);
    return std::sqrt(distance);
}

// SDL would fall back to a driver whose windows nobody sees: without a
// display the consumer says so and fails instead of running on unseen.
TEST(ViewerWindowTest, WithoutADisplaySaysSoAndFails) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    const auto consumer = StartConsumer(environment, {"--window", "--seconds", "60"});
    ASSERT_NE(consumer, nullptr);
    const ConsumerEnd end = WaitForConsumer(*consumer);
    ASSERT_TRUE(end.exitCode.has_value()) << end.output;
    EXPECT_EQ(*end.exitCode, 1) << end.output;
    EXPECT_NE(end.output.find("Cannot open a window: there is no display"), std::string::npos) << end.output;
}

TEST(ViewerWindowTest, ShowsTheLeftEyeWithThePanelScaledToFitAndNamesSizeAndRateInTheTitle) {
    VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.Start(kScreenWidth, kScreenHeight, error)) << error;
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    const auto consumer = StartConsumer(environment, {"--window", "--seconds", "60"}, {"DISPLAY=" + display.Name()});
    ASSERT_NE(consumer, nullptr);
    // Half the headset's size: taller than the screen allows the window.
    DemoApp app(environment, {"--api", "d3d11", "--frames", "100000", "--scale", "0.5"});
    ASSERT_TRUE(app.Started());

    // Long enough for the window to have taken the picture's size and for
    // its title to have counted frames for a second.
    const auto start = std::chrono::steady_clock::now();
    FrameReport report;
    while (app.NextFrame(report) && (report.frame < 30 || std::chrono::steady_clock::now() - start < 2500ms)) {
    }
    ASSERT_GE(report.frame, 30u) << app.Output();
    Picture screen;
    ASSERT_TRUE(display.Screenshot((environment.Root() / "screen.png").string(), screen, error)) << error;
    const std::vector<std::string> windows = display.WindowNames(error);
    ASSERT_TRUE(error.empty()) << error;

    app.Process().Signal(SIGTERM);
    app.ReadToEnd();
    EXPECT_EQ(app.Process().Wait(kExitLimit), 0) << app.Output();
    consumer->Signal(SIGTERM);
    const ConsumerEnd end = WaitForConsumer(*consumer);
    EXPECT_EQ(end.exitCode, 0) << end.output;

    const AppSetup& setup = app.Setup();
    const std::string source = std::to_string(setup.eyeWidth) + " x " + std::to_string(setup.eyeHeight) + " ";
    const auto title = std::find_if(windows.begin(), windows.end(), [&](const std::string& name) {
        return name.rfind("Kestrovix mirror - " + source, 0) == 0;
    });
    ASSERT_NE(title, windows.end()) << "no window titled with the source's size " << source << end.output;
    int fps = 0;
    EXPECT_EQ(std::sscanf(title->c_str() + title->rfind(" - ") + 3, "%d fps", &fps), 1) << *title;
    EXPECT_GT(fps, 0) << *title;

    // Scaled down to fit the screen, in the source's proportions.
    const double scale = std::min({1.0, kScreenShare * kScreenWidth / setup.eyeWidth,
                                   kScreenShare * kScreenHeight / setup.eyeHeight});
    ASSERT_LT(scale, 1.0);
    const Rectangle shown = LitArea(screen);
    EXPECT_NEAR(shown.width, setup.eyeWidth * scale, 2.0) << end.output;
    EXPECT_NEAR(shown.height, setup.eyeHeight * scale, 2.0) << end.output;
    ASSERT_GT(shown.width, 100);
    const double toSource = static_cast<double>(setup.eyeWidth) / shown.width;

    // The frame on the screen, by its code: its cells are large enough to
    // read at their centres, scaled down as they are.
    const std::uint32_t shownFrame = kestrovix_demo::ReadFrameCode([&](std::uint32_t x, std::uint32_t y) {
        const auto screenX = static_cast<std::uint32_t>(shown.left + (x + 0.5) / toSource);
        const auto screenY = static_cast<std::uint32_t>(shown.top + (y + 0.5) / toSource);
        return screen.At(screenX, screenY)[1];
    });
    const auto found = app.Frames().find(shownFrame);
    ASSERT_NE(found, app.Frames().end()) << "the screen shows frame " << shownFrame << ", which the app never drew";
    const FrameReport& onScreen = found->second;

    // The left eye: the two cells of its checkerboard, or blends of them,
    // wherever the panel, the eye's name and the frame code are not.
    Outline panel = {};
    ASSERT_TRUE(ProjectPanel(setup, onScreen, panel));
    int compared = 0;
    for (int y = shown.top; y < shown.top + shown.height; y += 4) {
        for (int x = shown.left; x < shown.left + shown.width; x += 4) {
            const double sourceX = (x - shown.left + 0.5) * toSource;
            const double sourceY = (y - shown.top + 0.5) * toSource;
            const auto fx = static_cast<float>(sourceX), fy = static_cast<float>(sourceY);
            if (panel.Contains(fx, fy, 4.0f)) continue;
            // The cells at this point over every phase of the checkerboard,
            // and its neighbours that scaling mixes in.
            Rgba8 dark = {255, 255, 255, 255}, light = {0, 0, 0, 255};
            bool nearText = false;
            for (std::uint64_t phase = 0; phase < 64; ++phase) {
                for (const double dx : {-toSource, 0.0, toSource}) {
                    for (const double dy : {-toSource, 0.0, toSource}) {
                        const auto px = static_cast<std::uint32_t>(std::clamp(sourceX + dx, 0.0, setup.eyeWidth - 1.0));
                        const auto py = static_cast<std::uint32_t>(std::clamp(sourceY + dy, 0.0, setup.eyeHeight - 1.0));
                        const Rgba8 cell = kestrovix_demo::EyePixel(Eye::Left, phase, px, py, setup.eyeWidth,
                                                                    setup.eyeHeight);
                        nearText = nearText || Sum(cell) == 0 || Sum(cell) == 3 * 255;
                        if (Sum(cell) < Sum(dark)) dark = cell;
                        if (Sum(cell) > Sum(light)) light = cell;
                    }
                }
            }
            if (nearText) continue;
            const std::uint8_t* pixel = screen.At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            ASSERT_LT(DistanceFromBlend(pixel, dark, light), 12.0)
                << "screen pixel (" << x << ", " << y << ") is " << Describe(pixel) << ", not the left eye's";
            ++compared;
        }
    }
    EXPECT_GT(compared, 5000);

    // The panel, inside its yellow bar and its dark body, away from the
    // edges that scaling blurs.
    const PanelSpot spots[] = {{0.2f, 0.8f}, {0.5f, 0.8f}, {0.8f, 0.8f}, {0.12f, 0.5f}, {0.88f, 0.5f}, {0.5f, 0.375f}};
    for (const PanelSpot& spot : spots) {
        float x = 0, y = 0;
        ASSERT_TRUE(kestrovix_demo::ProjectToImage(onScreen.eye, onScreen.fov, PanelPoint(setup, spot.u, spot.v),
                                                   setup.eyeWidth, setup.eyeHeight, x, y));
        const auto screenX = static_cast<std::uint32_t>(shown.left + x / toSource);
        const auto screenY = static_cast<std::uint32_t>(shown.top + y / toSource);
        ASSERT_TRUE(screenX < static_cast<std::uint32_t>(screen.width) &&
                    screenY < static_cast<std::uint32_t>(screen.height));
        const Rgba8 expected = kestrovix_demo::PanelPixel(static_cast<std::uint32_t>(spot.u * kestrovix_demo::kPanelWidth),
                                                          static_cast<std::uint32_t>(spot.v * kestrovix_demo::kPanelHeight));
        const std::uint8_t* pixel = screen.At(screenX, screenY);
        EXPECT_TRUE(IsNear(pixel, expected, 40)) << "panel point (" << spot.u << ", " << spot.v << ") at screen pixel ("
                                                 << screenX << ", " << screenY << ") is " << Describe(pixel);
    }
}

}  // namespace
}  // namespace kestrovix_demo_test
