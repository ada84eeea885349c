// A real OpenXR application, Debian's hello_xr, runs through the layer
// against the simulated headset for a few hundred frames, with the mirror
// consumer alive. hello_xr renders with Vulkan, under the Khronos validation
// layer: the test shows that the layer mirrors its scene, that neither the
// application's commands nor the layer's copies break a rule of Vulkan, and
// that the layer intercepts and traces the application's calls without a
// failure.
//
// Every process runs in an environment that names only the test's own
// folders, so nothing installed on the machine takes part.
#include <gtest/gtest.h>

#include <signal.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/isolated_environment.h"
#include "support/log_file.h"
#include "support/text_file.h"

namespace {

namespace fs = std::filesystem;
using kestrovix_test::ChildProcess;
using kestrovix_test::HasMessageStartingWith;
using kestrovix_test::IsolatedEnvironment;
using kestrovix_test::LogMessages;
using kestrovix_test::ReadTextFile;
using kestrovix_test::SplitLines;

constexpr const char* kLayerName = "XR_APILAYER_NOVENDOR_Kestrovix";
// Enough for a few saved pictures: a ThreadSanitizer build on two cores
// draws hello_xr's full-size Vulkan frames at about one a second.
constexpr int kFrames = 30;
// Far above what a run takes; the test itself may take 180 s.
constexpr std::chrono::seconds kApplicationTimeLimit{150};
// A consumer asked to stop first finishes the picture it is saving, which
// takes seconds in a sanitized build.
constexpr std::chrono::seconds kConsumerExitLimit{60};
// hello_xr's eye image, as the runtime recommends it.
constexpr int kEyeWidth = 1440;
constexpr int kEyeHeight = 1584;

using Rgba = std::array<int, 4>;
// hello_xr clears to DarkSlateGray, in an sRGB swapchain, and draws cubes
// whose faces are pure red, green and blue.
constexpr Rgba kClearColour = {119, 151, 151, 255};
constexpr Rgba kCubeColours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};

bool IsNear(const stbi_uc* pixel, const Rgba& colour) {
    for (int channel = 0; channel < 4; ++channel) {
        if (std::abs(pixel[channel] - colour[static_cast<std::size_t>(channel)]) > 2) return false;
    }
    return true;
}

// What a saved mirror picture shows of hello_xr's left eye: its full size,
// mostly the clear colour, and cube faces of each colour.
std::string DescribeScene(const fs::path& path) {
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* const pixels = stbi_load(path.string().c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr) return "unreadable";
    std::size_t clear = 0;
    std::array<std::size_t, std::size(kCubeColours)> cube{};
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* pixel = pixels + i * 4;
        clear += IsNear(pixel, kClearColour) ? 1 : 0;
        for (std::size_t colour = 0; colour < cube.size(); ++colour) {
            cube[colour] += IsNear(pixel, kCubeColours[colour]) ? 1 : 0;
        }
    }
    stbi_image_free(pixels);
    std::string description = std::to_string(width) + "x" + std::to_string(height);
    description += clear * 10 >= count * 8 ? ", mostly clear" : ", not mostly clear";
    const bool allCubeColours =
        std::all_of(cube.begin(), cube.end(), [](std::size_t pixelCount) { return pixelCount >= 100; });
    description += allCubeColours ? ", cubes of every colour" : ", cubes missing";
    return description;
}

struct GraphicsCase {
    const char* name;
    const char* plugin;  // hello_xr's -g value
};

const GraphicsCase kGraphicsCases[] = {
    {"VulkanEnable", "Vulkan"},
    {"VulkanEnable2", "Vulkan2"},
};

void PrintTo(const GraphicsCase& graphicsCase, std::ostream* stream) { *stream << graphicsCase.name; }

class HelloXrTest : public ::testing::TestWithParam<GraphicsCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(_environment.Root().empty());
        fs::create_directories(MirrorFolder());
        _environment.Add("STANDIN_DEBUG_OUTPUT=stderr");
        _environment.Add(std::string("XR_RUNTIME_JSON=") + KESTROVIX_RUNTIME_MANIFEST);
        _environment.Add(std::string("XR_API_LAYER_PATH=") + KESTROVIX_EXPLICIT_MANIFEST_DIR);
        _environment.Add(std::string("XR_ENABLE_API_LAYERS=") + kLayerName);
        _environment.Add(std::string("VK_ICD_FILENAMES=") + KESTROVIX_LAVAPIPE_ICD);
        // hello_xr enables the validation layer wherever the loader finds it.
        _environment.Add(std::string("VK_LAYER_PATH=") + KESTROVIX_VULKAN_LAYER_PATH);
        _environment.Add("KESTROVIX_SIM_FRAMES=" + std::to_string(kFrames));
        // The software renderer sets the pace.
        _environment.Add("KESTROVIX_SIM_UNPACED=1");
        _environment.Add("KESTROVIX_SIM_TRACE_FILE=" + TracePath().string());
    }

    // hello_xr is built without the sanitizers that the layer and the runtime
    // it loads are built with, so their runtime has to come first. Its own
    // Vulkan objects are still allocated at exit (in Mesa's lavapipe, with or
    // without the layer): the leak check stays with our own programs.
    std::vector<std::string> ApplicationEnvironment() const {
        std::vector<std::string> variables = Environment();
        if (std::string_view(KESTROVIX_SANITIZER_RUNTIME).empty()) return variables;
        std::string preloaded = KESTROVIX_SANITIZER_RUNTIME;
        if (!std::string_view(KESTROVIX_SANITIZER_KEPT_LIBRARIES).empty()) {
            preloaded += std::string(" ") + KESTROVIX_SANITIZER_KEPT_LIBRARIES;
        }
        variables.push_back("LD_PRELOAD=" + preloaded);
        const std::string_view addressOptions = "ASAN_OPTIONS=";
        auto inherited = std::find_if(variables.begin(), variables.end(), [&](const std::string& variable) {
            return variable.compare(0, addressOptions.size(), addressOptions) == 0;
        });
        if (inherited == variables.end()) {
            variables.push_back(std::string(addressOptions) + "detect_leaks=0");
        } else {
            *inherited += ":detect_leaks=0";
        }
        return variables;
    }

    fs::path Root() const { return _environment.Root(); }
    fs::path LogPath() const { return _environment.LogPath(); }
    fs::path TracePath() const { return Root() / "trace.txt"; }
    fs::path MirrorFolder() const { return Root() / "mirror"; }
    const std::vector<std::string>& Environment() const { return _environment.Variables(); }

private:
    IsolatedEnvironment _environment{"hello-xr"};
};

TEST_P(HelloXrTest, RunsThroughTheLayerUntilTheRuntimeEndsTheSession) {
    const fs::path consumerOutput = Root() / "consumer-output.txt";
    ChildProcess consumer;
    ASSERT_TRUE(consumer.Start(KESTROVIX_CONSUMER,
                               {"--heartbeat-hz", "200", "--save-every", "10", "--output", MirrorFolder().string()},
                               Environment(), {consumerOutput}))
        << consumer.StartError();

    const fs::path applicationOutput = Root() / "hello_xr-output.txt";
    ChildProcess application;
    // hello_xr ends at the first input, so its input stays open and empty.
    ASSERT_TRUE(application.Start(KESTROVIX_HELLO_XR, {"-g", GetParam().plugin, "-v"}, ApplicationEnvironment(),
                                  {applicationOutput, true}))
        << application.StartError();
    const std::optional<int> applicationExit = application.Wait(kApplicationTimeLimit);
    const std::string output = ReadTextFile(applicationOutput);
    ASSERT_EQ(applicationExit, std::optional<int>(0)) << output;

    EXPECT_TRUE(consumer.Running()) << ReadTextFile(consumerOutput);
    consumer.Signal(SIGTERM);
    // Only an ended consumer has written its pictures whole.
    ASSERT_EQ(consumer.Wait(kConsumerExitLimit), std::optional<int>(0)) << ReadTextFile(consumerOutput);

    // The session ended because the runtime asked for it, not for want of input.
    EXPECT_NE(output.find("XR_SESSION_STATE_STOPPING->XR_SESSION_STATE_IDLE"), std::string::npos) << output;
    EXPECT_NE(output.find("XR_SESSION_STATE_IDLE->XR_SESSION_STATE_EXITING"), std::string::npos) << output;

    // The validation layer watched every Vulkan command, the layer's among them.
    EXPECT_NE(output.find("Inserted device layer \"VK_LAYER_KHRONOS_validation\""), std::string::npos) << output;
    for (const char* fault : {"Validation Error", "VUID-"}) {
        EXPECT_EQ(output.find(fault), std::string::npos) << "\"" << fault << "\" in hello_xr's output:\n" << output;
    }

    std::vector<fs::path> pictures;
    for (const fs::directory_entry& entry : fs::directory_iterator(MirrorFolder())) pictures.push_back(entry.path());
    ASSERT_FALSE(pictures.empty()) << ReadTextFile(consumerOutput);
    for (const fs::path& picture : pictures) {
        EXPECT_EQ(DescribeScene(picture), std::to_string(kEyeWidth) + "x" + std::to_string(kEyeHeight) +
                                              ", mostly clear, cubes of every colour")
            << picture;
    }

    const std::string log = ReadTextFile(LogPath());
    const std::vector<std::string> messages = LogMessages(log);
    for (const std::string& expected :
         {std::string(kLayerName) + " layer ((v" KESTROVIX_VERSION_TEXT ")) is active", std::string("Using layer: ") + kLayerName,
          std::string("Application: HelloXR"), std::string("Using OpenXR runtime: Kestrovix Simulated Headset 0.2.0"),
          std::string("xrCreateSession"), std::string("Creating swapchain with dimensions=1440x1584")}) {
        EXPECT_TRUE(HasMessageStartingWith(messages, expected)) << "missing \"" << expected << "\" in the log:\n" << log;
    }
    for (const char* failure : {"failed with", "CHECK_DX failed"}) {
        EXPECT_EQ(log.find(failure), std::string::npos) << "\"" << failure << "\" in the log:\n" << log;
    }

    // Every frame went through the layer, which traced it.
    const std::vector<std::string> events = SplitLines(ReadTextFile(TracePath()));
    EXPECT_EQ(std::count(events.begin(), events.end(), "xrEndFrame"), kFrames);
    for (const char* expected : {"xrCreateSession", "xrCreateSwapchain", "xrEnumerateSwapchainImages",
                                 "xrAcquireSwapchainImage", "xrReleaseSwapchainImage", "xrEndFrame_Result"}) {
        EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << "no " << expected << " event";
    }
}

// The mirror's picture of one application frame is the runtime's own left
// eye of that frame, to within one step per channel. hello_xr draws no
// quads, so the whole eye is compared. The runtime keeps the application
// waiting after that frame until the test has both pictures.
TEST_P(HelloXrTest, TheMirrorsPictureOfAFrameIsTheRuntimesLeftEye) {
    // Far past the consumer's settling time after the mirror appears; the
    // session ends a few frames later.
    constexpr int kComparedFrame = 15;
    const std::string comparedFrame = std::to_string(kComparedFrame);
    const fs::path leftEye = Root() / "left-eye.png";
    const fs::path consumerOutput = Root() / "consumer-output.txt";
    ChildProcess consumer;
    ASSERT_TRUE(consumer.Start(KESTROVIX_CONSUMER,
                               {"--heartbeat-hz", "200", "--frame", comparedFrame, "--output", MirrorFolder().string()},
                               Environment(), {consumerOutput}))
        << consumer.StartError();

    std::vector<std::string> applicationEnvironment = ApplicationEnvironment();
    const std::string framesVariable = "KESTROVIX_SIM_FRAMES=";
    for (std::string& variable : applicationEnvironment) {
        if (variable.rfind(framesVariable, 0) == 0) variable = framesVariable + std::to_string(kComparedFrame + 10);
    }
    applicationEnvironment.push_back("KESTROVIX_SIM_LEFT_EYE_FILE=" + leftEye.string());
    applicationEnvironment.push_back("KESTROVIX_SIM_LEFT_EYE_FRAME=" + comparedFrame);
    const fs::path applicationOutput = Root() / "hello_xr-output.txt";
    ChildProcess application;
    ASSERT_TRUE(application.Start(KESTROVIX_HELLO_XR, {"-g", GetParam().plugin, "-v"}, applicationEnvironment,
                                  {applicationOutput, true}))
        << application.StartError();

    ASSERT_EQ(consumer.Wait(kApplicationTimeLimit), std::optional<int>(0))
        << ReadTextFile(consumerOutput) << ReadTextFile(applicationOutput);
    std::string mirrorPicture;
    for (const std::string& line : SplitLines(ReadTextFile(consumerOutput))) {
        if (line.rfind("Saved ", 0) == 0) mirrorPicture = line.substr(6);
    }
    ASSERT_FALSE(mirrorPicture.empty()) << ReadTextFile(consumerOutput);
    // The runtime wrote its file before the layer published the frame.
    ASSERT_TRUE(fs::exists(leftEye)) << ReadTextFile(applicationOutput);
    const std::string eyeScene = DescribeScene(leftEye);
    int eyeWidth = 0, eyeHeight = 0, mirrorWidth = 0, mirrorHeight = 0, channels = 0;
    stbi_uc* const eye = stbi_load(leftEye.string().c_str(), &eyeWidth, &eyeHeight, &channels, 4);
    stbi_uc* const mirror = stbi_load(mirrorPicture.c_str(), &mirrorWidth, &mirrorHeight, &channels, 4);
    // The application goes on.
    fs::remove(leftEye);
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(eyeScene, std::to_string(kEyeWidth) + "x" + std::to_string(kEyeHeight) +
                            ", mostly clear, cubes of every colour");
    ASSERT_EQ(mirrorWidth, eyeWidth);
    ASSERT_EQ(mirrorHeight, eyeHeight);
    const std::size_t bytes = static_cast<std::size_t>(eyeWidth) * static_cast<std::size_t>(eyeHeight) * 4;
    std::size_t differing = 0;
    std::size_t firstDifference = bytes;
    for (std::size_t i = 0; i < bytes; ++i) {
        if (std::abs(eye[i] - mirror[i]) > 1) {
            ++differing;
            firstDifference = std::min(firstDifference, i);
        }
    }
    EXPECT_EQ(differing, 0u) << "first at pixel " << firstDifference / 4 << ", channel " << firstDifference % 4
                             << ": eye " << (firstDifference < bytes ? int(eye[firstDifference]) : -1) << ", mirror "
                             << (firstDifference < bytes ? int(mirror[firstDifference]) : -1);
    stbi_image_free(eye);
    stbi_image_free(mirror);

    const std::optional<int> applicationExit = application.Wait(kApplicationTimeLimit);
    const std::string output = ReadTextFile(applicationOutput);
    ASSERT_EQ(applicationExit, std::optional<int>(0)) << output;
    for (const char* fault : {"Validation Error", "VUID-", "Kestrovix Simulated Headset:"}) {
        EXPECT_EQ(output.find(fault), std::string::npos) << "\"" << fault << "\" in hello_xr's output:\n" << output;
    }
}

INSTANTIATE_TEST_SUITE_P(GraphicsPlugins, HelloXrTest, ::testing::ValuesIn(kGraphicsCases),
                         [](const ::testing::TestParamInfo<GraphicsCase>& testCase) { return testCase.param.name; });

}  // namespace
