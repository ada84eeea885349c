// Debian's Khronos OpenXR loader loads the built layer through its manifests,
// with the simulated headset runtime behind it. The application runs as a child process
// whose environment names only temporary folders, so nothing from the machine
// (installed layers, runtimes, an old log) takes part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kLayerName = "XR_APILAYER_NOVENDOR_Kestrovix";

enum class Manifest { Explicit, Implicit };

struct LoaderCase {
  const char* name;
  Manifest manifest;
  bool enableByName;
  bool setDisableVariable;
  bool expectListed;
  bool expectActive;
};

const LoaderCase kLoaderCases[] = {
    {"ExplicitEnabledByName", Manifest::Explicit, true, false, true, true},
    {"ExplicitNotEnabled", Manifest::Explicit, false, false, true, false},
    {"Implicit", Manifest::Implicit, false, false, true, true},
    {"ImplicitDisabledByEnvironment", Manifest::Implicit, false, true, false, false},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoaderCase& loaderCase, std::ostream* stream) {
  *stream << loaderCase.name;
}

struct AppRun {
  int exitCode = -1;
  std::string output;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The log's lines without their timestamp prefix ("<date> <time> <zone>: ").
std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> messages;
  size_t lineStart = 0;
  while (lineStart < log.size()) {
    size_t lineEnd = log.find('\n', lineStart);
    if (lineEnd == std::string::npos) {
      lineEnd = log.size();
    }
    const std::string line = log.substr(lineStart, lineEnd - lineStart);
    const size_t prefixEnd = line.find(": ");
    messages.push_back(prefixEnd == std::string::npos ? line : line.substr(prefixEnd + 2));
    lineStart = lineEnd + 1;
  }
  return messages;
}

bool Contains(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

class LoaderTest : public ::testing::TestWithParam<LoaderCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrovix-loader-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    _root = pattern;
    for (const char* folder : {"home", "config", "config-dirs", "data", "data-dirs", "localappdata"}) {
      fs::create_directories(_root / folder);
    }
    _environment = {
        "HOME=" + (_root / "home").string(),
        "XDG_CONFIG_HOME=" + (_root / "config").string(),
        "XDG_CONFIG_DIRS=" + (_root / "config-dirs").string(),
        "XDG_DATA_HOME=" + (_root / "data").string(),
        "XDG_DATA_DIRS=" + (_root / "data-dirs").string(),
        "LOCALAPPDATA=" + (_root / "localappdata").string(),
        std::string("XR_RUNTIME_JSON=") + KESTROVIX_RUNTIME_MANIFEST,
        // Keeps the layer's shared block apart from those of tests running beside this one.
        "STANDIN_OBJECT_NAMESPACE=" + _root.filename().string(),
        // Puts the layer's debugger output into the app's output, shown on failure.
        "STANDIN_DEBUG_OUTPUT=stderr",
    };
    if (const char* loaderDebug = std::getenv("XR_LOADER_DEBUG")) {
      _environment.push_back(std::string("XR_LOADER_DEBUG=") + loaderDebug);
    }
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(_root, ignored);
  }

  void InstallImplicitManifest() {
    const fs::path implicitFolder = _root / "data" / "openxr" / "1" / "api_layers" / "implicit.d";
    fs::create_directories(implicitFolder);
    fs::copy_file(KESTROVIX_IMPLICIT_MANIFEST, implicitFolder / fs::path(KESTROVIX_IMPLICIT_MANIFEST).filename());
  }

  void AddEnvironment(const std::string& variable) { _environment.push_back(variable); }

  AppRun RunApp(const std::vector<std::string>& arguments) {
    const fs::path outputPath = _root / "app-output.txt";
    posix_spawn_file_actions_t fileActions;
    posix_spawn_file_actions_init(&fileActions);
    posix_spawn_file_actions_addopen(&fileActions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fileActions, 1, 2);

    std::vector<std::string> argumentStrings{KESTROVIX_LOADER_APP};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentStrings) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : _environment) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    AppRun run;
    pid_t child = 0;
    const int spawnError = posix_spawn(&child, KESTROVIX_LOADER_APP, &fileActions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fileActions);
    if (spawnError != 0) {
      run.output = "posix_spawn failed with " + std::to_string(spawnError);
      return run;
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      run.exitCode = WEXITSTATUS(status);
    }
    run.output = ReadFile(outputPath);
    return run;
  }

  fs::path LogPath() const { return _root / "localappdata" / (std::string(kLayerName) + ".log"); }

 private:
  fs::path _root;
  std::vector<std::string> _environment;
};

TEST_P(LoaderTest, LoadsTheLayerOnlyWhenItsManifestSaysSo) {
  const LoaderCase& loaderCase = GetParam();
  const std::string applicationName = std::string("kestrovix-loader-") + loaderCase.name;
  std::vector<std::string> arguments{"--application-name", applicationName};
  if (loaderCase.manifest == Manifest::Explicit) {
    AddEnvironment(std::string("XR_API_LAYER_PATH=") + KESTROVIX_EXPLICIT_MANIFEST_DIR);
  } else {
    InstallImplicitManifest();
  }
  if (loaderCase.enableByName) {
    arguments.insert(arguments.end(), {"--enable-layer", kLayerName});
  }
  if (loaderCase.setDisableVariable) {
    AddEnvironment(std::string("DISABLE_") + kLayerName + "=1");
  }

  const AppRun run = RunApp(arguments);

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find(std::string("Available API layer: ") + kLayerName) != std::string::npos,
            loaderCase.expectListed)
      << run.output;
  if (!loaderCase.expectActive) {
    EXPECT_FALSE(fs::exists(LogPath())) << ReadFile(LogPath());
    return;
  }
  ASSERT_TRUE(fs::exists(LogPath())) << run.output;
  const std::string log = ReadFile(LogPath());
  const std::vector<std::string> messages = LogMessages(log);
  for (const std::string& expected : {std::string(kLayerName) + " layer ((v0.2.0-beta)) is active",
                                      std::string("Using layer: ") + kLayerName, "Application: " + applicationName,
                                      std::string("Using OpenXR runtime: Kestrovix Simulated Headset 0.2.0")}) {
    EXPECT_TRUE(Contains(messages, expected)) << "missing \"" << expected << "\" in the log:\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Manifests, LoaderTest, ::testing::ValuesIn(kLoaderCases),
                         [](const ::testing::TestParamInfo<LoaderCase>& testCase) { return testCase.param.name; });

}  // namespace
