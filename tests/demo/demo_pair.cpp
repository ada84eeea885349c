/*
 * Runs the demo application and the mirror consumer as child processes in one isolated environment
 * and judges the pictures the consumer saves. Reading the application's output fills in its setup
 * and a table of frame reports, while the consumer's output yields the paths of its PNG files. A
 * picture is checked by reading the frame number drawn into it, looking up the report of that
 * frame and computing from it what each sampled pixel should be. The application's output must
 * therefore have been read as far as that frame before the picture is judged.
 */
#include "demo_pair.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#define STB_IMAGE_IMPLEMENTATION
#include <string_view>

#include <stb/stb_image.h>

#include "pose_math.h"

namespace kestrovix_demo_test {

namespace {

using namespace std::chrono_literals;
using kestrovix_demo::Eye;
using kestrovix_test::ChildProcess;

constexpr char kLayerName[] = "XR_APILAYER_NOVENDOR_Kestrovix";

// Succeeds only if all 15 values are converted: four counters, seven numbers of the pose and four
// angles. A line that breaks off earlier may already have changed some fields, so `report` means
// nothing after a false return.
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

// Both patterns are tried on each line. One whose opening words do not match stops before its
// first conversion and leaves `setup` as it was, so unrelated output is harmless.
void ParseSetupLine(const std::string& line, AppSetup& setup) {
    XrPosef& p = setup.panelPose;
    std::sscanf(line.c_str(), "Swapchains: %u x %u per eye", &setup.eyeWidth, &setup.eyeHeight);
    std::sscanf(line.c_str(), "Panel: pose=%f,%f,%f,%f,%f,%f,%f size=%f,%f", &p.position.x, &p.position.y,
                &p.position.z, &p.orientation.x, &p.orientation.y, &p.orientation.z, &p.orientation.w,
                &setup.panelSize.width, &setup.panelSize.height);
}

// Which frame's left eye each row of the picture shows outside the panel,
// as ranges of rows ("rows 0-120: frame 7; rows 121-395: frame 6"): tells a
// picture read while it was written from one composed wrongly.
std::string RowsByFrame(const Picture& picture, const AppSetup& setup, std::uint32_t shown, const Outline& panel) {
    std::string summary;
    // -2 means that no range has been opened yet, and -1 that a row matches none of the frames
    // tried. Values from 0 up are frame numbers.
    std::int64_t rangeFrame = -2;
    std::uint32_t rangeStart = 0;
    const auto close = [&](std::uint32_t end) {
        if (rangeFrame == -2) return;
        summary += "rows " + std::to_string(rangeStart) + "-" + std::to_string(end) + ": " +
                   (rangeFrame < 0 ? std::string("none of frames ") + std::to_string(shown - 3) + " to " +
                                         std::to_string(shown + 3)
                                   : "frame " + std::to_string(rangeFrame)) +
                   "; ";
    };
    for (std::uint32_t y = 0; y < setup.eyeHeight; ++y) {
        std::int64_t rowFrame = -1;
        // Tries the frames from three before to three after the one shown, and the first that fits
        // the whole row wins. The inner loop ends at the first pixel that differs.
        for (std::uint32_t frame = shown - 3; frame <= shown + 3 && rowFrame < 0; ++frame) {
            bool matches = true;
            for (std::uint32_t x = 0; x < setup.eyeWidth && matches; ++x) {
                if (panel.Contains(static_cast<float>(x), static_cast<float>(y), 3.0f)) continue;
                matches = IsNear(picture.At(x, y),
                                 kestrovix_demo::EyePixel(Eye::Left, frame, x, y, setup.eyeWidth, setup.eyeHeight), 1);
            }
            if (matches) rowFrame = frame;
        }
        if (rowFrame != rangeFrame) {
            // At row 0, y - 1 wraps around, but `rangeFrame` is still -2 then and `close` returns
            // before using it. No row yields -2, so the first row always opens a range.
            close(y - 1);
            rangeFrame = rowFrame;
            rangeStart = y;
        }
    }
    // The loop closes a range when the next one begins, so the last one has to be closed here.
    close(setup.eyeHeight - 1);
    return summary;
}

// A Vulkan run's leak check needs whole stacks: the driver and the validation
// layer that the Vulkan loader opens in vkCreateInstance are unloaded before
// the check, and only the slow unwinder walks through their frames up to the
// call that the suppressions name. Under ThreadSanitizer the driver is kept
// loaded instead.
std::vector<std::string> ApplicationVariables(const DemoEnvironment& environment,
                                              const std::vector<std::string>& arguments) {
    std::vector<std::string> variables = environment.Variables();
    const auto api = std::find(arguments.begin(), arguments.end(), "--api");
    // The test for a missing value comes before the dereference, so a command line that ends in
    // --api is passed on without reading past its end.
    if (api == arguments.end() || std::next(api) == arguments.end() || *std::next(api) != "vulkan") return variables;
    if (!std::string_view(KESTROVIX_SANITIZER_KEPT_LIBRARIES).empty()) {
        variables.push_back(std::string("LD_PRELOAD=") + KESTROVIX_SANITIZER_KEPT_LIBRARIES);
    }
    const std::string addressOptions = "ASAN_OPTIONS=";
    for (std::string& variable : variables) {
        // Adds to the options already set, separated by a colon, so the others stay in force. If
        // the environment has no such variable, nothing is added.
        if (variable.compare(0, addressOptions.size(), addressOptions) == 0) variable += ":fast_unwind_on_malloc=0";
    }
    return variables;
}

}  // namespace

DemoEnvironment::DemoEnvironment() : IsolatedEnvironment("demo") {
    // The OpenXR loader takes its runtime from the first variable and looks for explicit API
    // layers in the folder named by the second, so a runtime or layer installed on the machine is
    // not picked up in their place.
    Add(std::string("XR_RUNTIME_JSON=") + KESTROVIX_RUNTIME_MANIFEST);
    Add(std::string("XR_API_LAYER_PATH=") + KESTROVIX_LAYER_MANIFEST_DIR);
    // A Vulkan session runs on Mesa's software driver under the Khronos
    // validation layer, which writes what it finds to the output.
    Add(std::string("VK_ICD_FILENAMES=") + KESTROVIX_LAVAPIPE_ICD);
    Add(std::string("VK_LAYER_PATH=") + KESTROVIX_VULKAN_LAYER_PATH);
    Add("VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation");
}

DemoApp::DemoApp(const DemoEnvironment& environment, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--enable-layer", kLayerName, "--scale", "0.25", "--report-frames"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    _started = _process.Start(KESTROVIX_DEMO_APP, all, ApplicationVariables(environment, arguments));
}

// The time limit applies to each line, not to the whole wait. Lines that are no frame report are
// tried as setup lines, so Setup() is filled in as a side effect of asking for frames. All lines
// are kept in the output, and each report is stored under its frame number for later lookup.
bool DemoApp::NextFrame(FrameReport& report) {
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

// Goes through NextFrame so that the remaining reports are recorded as well. It stops at the first
// false return, which follows the end of the output or a line that did not come in time.
void DemoApp::ReadToEnd() {
    FrameReport ignored;
    while (NextFrame(ignored)) {
    }
}

std::unique_ptr<ChildProcess> StartConsumer(const DemoEnvironment& environment,
                                            const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& extraVariables) {
    auto consumer = std::make_unique<ChildProcess>();
    std::vector<std::string> all = {"--heartbeat-hz", "90"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = environment.Variables();
    variables.insert(variables.end(), extraVariables.begin(), extraVariables.end());
    // A consumer that could not be started is returned as null, so callers must check the pointer
    // before they use it.
    if (!consumer->Start(KESTROVIX_MIRROR_CONSUMER, all, variables)) return nullptr;
    return consumer;
}

ConsumerEnd WaitForConsumer(ChildProcess& consumer) {
    ConsumerEnd end;
    // The output is read before the exit is awaited: a child blocked on a full pipe could not end.
    for (const std::string& line : consumer.ReadRemainingLines(30s)) {
        end.output += line + "\n";
        // Searching backwards from position 0 can match only at the start of the line. The six
        // characters of "Saved " are then cut off, which leaves the path.
        if (line.rfind("Saved ", 0) == 0) end.saved.push_back(line.substr(6));
    }
    end.exitCode = consumer.Wait(kExitLimit);
    return end;
}

bool LoadPng(const std::string& path, Picture& picture) {
    int channels = 0;
    // The last argument asks for four channels whatever the file holds, so the buffer always has
    // width * height * 4 bytes. `channels` receives the file's own count and is not used.
    stbi_uc* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
    if (pixels == nullptr) return false;
    picture.rgba.assign(pixels, pixels + static_cast<std::size_t>(picture.width) * picture.height * 4);
    stbi_image_free(pixels);
    return true;
}

// Alpha is not compared; the picture check tests opacity separately.
bool IsNear(const std::uint8_t* pixel, const kestrovix_demo::Rgba8& colour, int tolerance) {
    return std::abs(pixel[0] - colour.r) <= tolerance && std::abs(pixel[1] - colour.g) <= tolerance &&
           std::abs(pixel[2] - colour.b) <= tolerance;
}

std::string Describe(const std::uint8_t* pixel) {
    return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " + std::to_string(pixel[2]) + ")";
}

XrVector3f PanelPoint(const AppSetup& setup, float u, float v) {
    // The panel's origin is its centre, u runs to the right and v downwards, while local y points
    // up, hence the reversed difference. On a panel 2 wide and 1 high, (0, 0) gives (-1, 0.5), the
    // upper left corner.
    const XrVector3f local = {(u - 0.5f) * setup.panelSize.width, (0.5f - v) * setup.panelSize.height, 0.0f};
    return kestrovix_demo::Transform(setup.panelPose, local);
}

::testing::AssertionResult ProjectPanel(const AppSetup& setup, const FrameReport& report, Outline& outline) {
    // Starts inside out, with left and top at the far edges and right and bottom at 0, so that the
    // first corner can set all four. A corner at x = 100 in a picture 400 wide makes both left and
    // right 100, and the other corners widen the box from there.
    outline = {static_cast<float>(setup.eyeWidth), static_cast<float>(setup.eyeHeight), 0.0f, 0.0f};
    for (const float u : {0.0f, 1.0f}) {
        for (const float v : {0.0f, 1.0f}) {
            float x = 0, y = 0;
            if (!kestrovix_demo::ProjectToImage(report.eye, report.fov, PanelPoint(setup, u, v), setup.eyeWidth,
                                                setup.eyeHeight, x, y)) {
                return ::testing::AssertionFailure() << "a corner of the panel is behind the left eye";
            }
            outline = {std::min(outline.left, x), std::min(outline.top, y), std::max(outline.right, x),
                       std::max(outline.bottom, y)};
        }
    }
    if (outline.right - outline.left <= 20.0f || outline.bottom - outline.top <= 20.0f) {
        return ::testing::AssertionFailure() << "the panel is too small in the picture to judge";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsOneFrameOfTheLeftEyeWithThePanel(const Picture& picture, const DemoApp& app) {
    const AppSetup& setup = app.Setup();
    // Comes first because the checks below index the picture by the eye's size, which would go out
    // of bounds in a smaller picture.
    if (static_cast<std::uint32_t>(picture.width) != setup.eyeWidth ||
        static_cast<std::uint32_t>(picture.height) != setup.eyeHeight) {
        return ::testing::AssertionFailure() << "the picture is " << picture.width << " x " << picture.height
                                             << ", the eye " << setup.eyeWidth << " x " << setup.eyeHeight;
    }
    std::size_t transparent = 0;
    for (std::size_t index = 3; index < picture.rgba.size(); index += 4) transparent += picture.rgba[index] != 255;
    if (transparent != 0) {
        return ::testing::AssertionFailure() << transparent << " of " << picture.rgba.size() / 4
                                             << " pixels are not opaque";
    }
    // The frame number is read from the green channel of the picture itself, so the check does not
    // depend on when the consumer took it.
    const std::uint32_t shown =
        kestrovix_demo::ReadFrameCode([&](std::uint32_t x, std::uint32_t y) { return picture.At(x, y)[1]; });
    const auto report = app.Frames().find(shown);
    if (report == app.Frames().end()) {
        return ::testing::AssertionFailure() << "the picture shows frame " << shown << ", which the app never drew";
    }
    Outline panel = {};
    // Uses the pose reported for the frame in the picture, not the latest one, because the head
    // moves and the panel lies elsewhere in each frame.
    if (const auto projected = ProjectPanel(setup, report->second, panel); !projected) return projected;

    // Outside the panel: the left eye's own picture of that one frame; a
    // picture read while the layer wrote the next one would mix two.
    int compared = 0;
    for (std::uint32_t y = 0; y < setup.eyeHeight; y += 3) {
        for (std::uint32_t x = 0; x < setup.eyeWidth; x += 3) {
            if (panel.Contains(static_cast<float>(x), static_cast<float>(y), 3.0f)) continue;
            const std::uint8_t* pixel = picture.At(x, y);
            if (!IsNear(pixel, kestrovix_demo::EyePixel(Eye::Left, shown, x, y, setup.eyeWidth, setup.eyeHeight), 1)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << Describe(pixel)
                                                     << ", not the left eye's picture of frame " << shown << " ("
                                                     << RowsByFrame(picture, setup, shown, panel) << ")";
            }
            ++compared;
        }
    }
    // Without a minimum, a panel that covered nearly the whole picture would let the check pass
    // with hardly anything compared.
    if (compared < 1000) return ::testing::AssertionFailure() << "only " << compared << " pixels outside the panel";

    // Inside: the panel, drawn in perspective. As the head turns, the
    // panel's edge may leave the picture.
    int spotsInside = 0;
    for (const PanelSpot& spot : kPanelSpots) {
        float x = 0, y = 0;
        // The result can be ignored: ProjectPanel has found all four corners in front of the eye,
        // and so is each point between them.
        kestrovix_demo::ProjectToImage(report->second.eye, report->second.fov, PanelPoint(setup, spot.u, spot.v),
                                       setup.eyeWidth, setup.eyeHeight, x, y);
        // Written as a negated conjunction so that a coordinate that is not a number is skipped
        // too, before the conversion to an unsigned index.
        if (!(x >= 0 && y >= 0 && x < static_cast<float>(picture.width) && y < static_cast<float>(picture.height))) {
            continue;
        }
        ++spotsInside;
        const auto expected = kestrovix_demo::PanelPixel(static_cast<std::uint32_t>(spot.u * kestrovix_demo::kPanelWidth),
                                                         static_cast<std::uint32_t>(spot.v * kestrovix_demo::kPanelHeight));
        const std::uint8_t* pixel = picture.At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        // The panel is resampled in perspective, so its colours blend with their neighbours and
        // need far more tolerance than the 1 allowed outside it.
        if (!IsNear(pixel, expected, 40)) {
            return ::testing::AssertionFailure() << "panel point (" << spot.u << ", " << spot.v << ") at pixel (" << x
                                                 << ", " << y << ") is " << Describe(pixel);
        }
    }
    if (spotsInside < 5) return ::testing::AssertionFailure() << "the panel has left the picture";
    return ::testing::AssertionSuccess() << "frame " << shown;
}

}  // namespace kestrovix_demo_test
