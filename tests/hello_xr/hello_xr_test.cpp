// A real OpenXR application, Debian's hello_xr, runs through the layer
// against the simulated headset for a few hundred frames, with the mirror
// consumer alive. hello_xr renders with Vulkan, which the layer does not
// mirror: the test shows that the layer is transparent to it and that it
// intercepts and traces the application's calls without a failure.
//
// Every process runs in an environment that names only the test's own
// folders, so nothing installed on the machine takes part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kLayerName = "XR_APILAYER_NOVENDOR_Kestrovix";
constexpr int kFrames = 300;
constexpr std::chrono::seconds kApplicationTimeLimit{90};

std::string ReadFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The log's messages without their timestamp prefix ("<date> <time> <zone>: ").
std::vector<std::string> LogMessages(const std::string& log) {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(log)) {
        const size_t prefixEnd = line.find(": ");
        messages.push_back(prefixEnd == std::string::npos ? line : line.substr(prefixEnd + 2));
    }
    return messages;
}

bool HasMessageStartingWith(const std::vector<std::string>& messages, const std::string& start) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.rfind(start, 0) == 0; });
}

class ChildProcess {
public:
    // Starts `arguments` with only `environment`; standard output and error
    // go to `outputPath`. With `feedStandardInput`, standard input is a pipe
    // that stays open, without data, until the child ends.
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const fs::path& outputPath, bool feedStandardInput) {
        posix_spawn_file_actions_t fileActions;
        posix_spawn_file_actions_init(&fileActions);
        posix_spawn_file_actions_addopen(&fileActions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fileActions, 1, 2);
        int inputPipe[2] = {-1, -1};
        if (feedStandardInput && pipe(inputPipe) == 0) {
            posix_spawn_file_actions_adddup2(&fileActions, inputPipe[0], 0);
            posix_spawn_file_actions_addclose(&fileActions, inputPipe[0]);
            posix_spawn_file_actions_addclose(&fileActions, inputPipe[1]);
        } else {
            posix_spawn_file_actions_addopen(&fileActions, 0, "/dev/null", O_RDONLY, 0);
        }
        std::vector<std::string> argumentStrings = arguments;
        std::vector<char*> argv;
        for (std::string& argument : argumentStrings) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environmentStrings = environment;
        std::vector<char*> envp;
        for (std::string& variable : environmentStrings) envp.push_back(variable.data());
        envp.push_back(nullptr);
        _spawnError = posix_spawn(&_pid, argv[0], &fileActions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fileActions);
        if (inputPipe[0] != -1) close(inputPipe[0]);
        _inputWriteEnd = inputPipe[1];
    }

    ~ChildProcess() {
        if (Running()) {
            kill(_pid, SIGKILL);
            Wait(std::chrono::seconds(5));
        }
        CloseInput();
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int SpawnError() const { return _spawnError; }
    bool Running() const { return _spawnError == 0 && !_exitStatus.has_value(); }

    void Signal(int signalNumber) const {
        if (Running()) kill(_pid, signalNumber);
    }

    // The exit code, or nothing when the child did not exit normally within
    // the limit (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Running()) {
            int status = 0;
            const pid_t done = waitpid(_pid, &status, WNOHANG);
            if (done == _pid) {
                _exitStatus = status;
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline) {
                kill(_pid, SIGKILL);
                waitpid(_pid, &status, 0);
                _exitStatus = -1;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        CloseInput();
        if (!_exitStatus.has_value() || *_exitStatus == -1 || !WIFEXITED(*_exitStatus)) return std::nullopt;
        return WEXITSTATUS(*_exitStatus);
    }

private:
    void CloseInput() {
        if (_inputWriteEnd != -1) close(_inputWriteEnd);
        _inputWriteEnd = -1;
    }

    pid_t _pid = 0;
    int _spawnError = -1;
    int _inputWriteEnd = -1;
    std::optional<int> _exitStatus;
};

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
        std::string pattern = (fs::temp_directory_path() / "kestrovix-hello-xr-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        _root = pattern;
        for (const char* folder : {"home", "config", "config-dirs", "data", "data-dirs", "localappdata", "mirror"}) {
            fs::create_directories(_root / folder);
        }
        _environment = {
            "HOME=" + (_root / "home").string(),
            "XDG_CONFIG_HOME=" + (_root / "config").string(),
            "XDG_CONFIG_DIRS=" + (_root / "config-dirs").string(),
            "XDG_DATA_HOME=" + (_root / "data").string(),
            "XDG_DATA_DIRS=" + (_root / "data-dirs").string(),
            "LOCALAPPDATA=" + (_root / "localappdata").string(),
            // Keeps the shared block apart from those of tests running beside this one.
            "STANDIN_OBJECT_NAMESPACE=" + _root.filename().string(),
            "STANDIN_DEBUG_OUTPUT=stderr",
            std::string("XR_RUNTIME_JSON=") + KESTROVIX_RUNTIME_MANIFEST,
            std::string("XR_API_LAYER_PATH=") + KESTROVIX_EXPLICIT_MANIFEST_DIR,
            std::string("XR_ENABLE_API_LAYERS=") + kLayerName,
            std::string("VK_ICD_FILENAMES=") + KESTROVIX_LAVAPIPE_ICD,
            "KESTROVIX_SIM_FRAMES=" + std::to_string(kFrames),
            // The software renderer sets the pace.
            "KESTROVIX_SIM_UNPACED=1",
            "KESTROVIX_SIM_TRACE_FILE=" + TracePath().string(),
        };
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(_root, ignored);
    }

    fs::path Root() const { return _root; }
    fs::path LogPath() const { return _root / "localappdata" / (std::string(kLayerName) + ".log"); }
    fs::path TracePath() const { return _root / "trace.txt"; }
    const std::vector<std::string>& Environment() const { return _environment; }

private:
    fs::path _root;
    std::vector<std::string> _environment;
};

TEST_P(HelloXrTest, RunsThroughTheLayerUntilTheRuntimeEndsTheSession) {
    const fs::path consumerOutput = Root() / "consumer-output.txt";
    ChildProcess consumer({KESTROVIX_CONSUMER, "--heartbeat-hz", "200", "--output", (Root() / "mirror").string()},
                          Environment(), consumerOutput, false);
    ASSERT_EQ(consumer.SpawnError(), 0);

    const fs::path applicationOutput = Root() / "hello_xr-output.txt";
    ChildProcess application({KESTROVIX_HELLO_XR, "-g", GetParam().plugin, "-v"}, Environment(), applicationOutput,
                             true);
    ASSERT_EQ(application.SpawnError(), 0);
    const std::optional<int> applicationExit = application.Wait(kApplicationTimeLimit);
    const std::string output = ReadFile(applicationOutput);
    ASSERT_EQ(applicationExit, std::optional<int>(0)) << output;

    EXPECT_TRUE(consumer.Running()) << ReadFile(consumerOutput);
    consumer.Signal(SIGTERM);
    EXPECT_EQ(consumer.Wait(std::chrono::seconds(10)), std::optional<int>(0)) << ReadFile(consumerOutput);

    // The session ended because the runtime asked for it, not for want of input.
    EXPECT_NE(output.find("XR_SESSION_STATE_STOPPING->XR_SESSION_STATE_IDLE"), std::string::npos) << output;
    EXPECT_NE(output.find("XR_SESSION_STATE_IDLE->XR_SESSION_STATE_EXITING"), std::string::npos) << output;

    const std::string log = ReadFile(LogPath());
    const std::vector<std::string> messages = LogMessages(log);
    for (const std::string& expected :
         {std::string(kLayerName) + " layer ((v0.2.0-beta)) is active", std::string("Using layer: ") + kLayerName,
          std::string("Application: HelloXR"), std::string("Using OpenXR runtime: Kestrovix Simulated Headset 0.2.0"),
          std::string("xrCreateSession"), std::string("Creating swapchain with dimensions=1440x1584")}) {
        EXPECT_TRUE(HasMessageStartingWith(messages, expected)) << "missing \"" << expected << "\" in the log:\n" << log;
    }
    for (const char* failure : {"failed with", "CHECK_DX failed"}) {
        EXPECT_EQ(log.find(failure), std::string::npos) << "\"" << failure << "\" in the log:\n" << log;
    }

    // Every frame went through the layer, which traced it.
    const std::vector<std::string> events = Lines(ReadFile(TracePath()));
    EXPECT_EQ(std::count(events.begin(), events.end(), "xrEndFrame"), kFrames);
    for (const char* expected : {"xrCreateSession", "xrCreateSwapchain", "xrEnumerateSwapchainImages",
                                 "xrAcquireSwapchainImage", "xrReleaseSwapchainImage", "xrEndFrame_Result"}) {
        EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << "no " << expected << " event";
    }
}

INSTANTIATE_TEST_SUITE_P(GraphicsPlugins, HelloXrTest, ::testing::ValuesIn(kGraphicsCases),
                         [](const ::testing::TestParamInfo<GraphicsCase>& testCase) { return testCase.param.name; });

}  // namespace
