// Debian's Khronos OpenXR loader loads the built layer through its manifests,
// with the simulated headset runtime behind it. The application runs as a child process
// whose environment names only temporary folders, so nothing from the machine
// (installed layers, runtimes, an old log) takes part.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/isolated_environment.h"
#include "support/log_file.h"
#include "support/text_file.h"

namespace {

namespace fs = std::filesystem;
using kestrovix_test::ChildProcess;
using kestrovix_test::HasMessage;
using kestrovix_test::IsolatedEnvironment;
using kestrovix_test::LogMessages;
using kestrovix_test::ReadTextFile;

constexpr const char* kLayerName = "XR_APILAYER_NOVENDOR_Kestrovix";

enum class Manifest { Explicit, Implicit };

// The three settings after the name choose how the layer is offered to the loader, and the last
// two say what must follow. Listed means the loader reports the layer to the application; active
// means the layer joined the instance and wrote its log.
struct LoaderCase {
  const char* name;
  Manifest manifest;
  bool enableByName;
  bool setDisableVariable;
  bool expectListed;
  bool expectActive;
};

// An explicit layer is listed once its manifest is found but joins the chain only when asked for
// by name, so listed and active differ in the second row. An implicit layer joins unasked, and its
// disable variable takes it out of the listing as well.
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

// An empty exitCode compares unequal to 0, so a run that never started fails the test's first
// assertion, which then prints output.
struct AppRun {
  std::optional<int> exitCode;
  std::string output;
};

class LoaderTest : public ::testing::TestWithParam<LoaderCase> {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. With an empty root, the paths built
    // from it would be relative to the working directory.
    ASSERT_FALSE(_environment.Root().empty());
    _environment.Add(std::string("XR_RUNTIME_JSON=") + KESTROVIX_RUNTIME_MANIFEST);
    // Puts the layer's debugger output into the app's output, shown on failure.
    _environment.Add("STANDIN_DEBUG_OUTPUT=stderr");
    if (const char* loaderDebug = std::getenv("XR_LOADER_DEBUG")) {
      _environment.Add(std::string("XR_LOADER_DEBUG=") + loaderDebug);
    }
  }

  void InstallImplicitManifest() {
    const fs::path implicitFolder = _environment.DataHome() / "openxr" / "1" / "api_layers" / "implicit.d";
    fs::create_directories(implicitFolder);
    fs::copy_file(KESTROVIX_IMPLICIT_MANIFEST, implicitFolder / fs::path(KESTROVIX_IMPLICIT_MANIFEST).filename());
  }

  void AddEnvironment(const std::string& variable) { _environment.Add(variable); }

  AppRun RunApp(const std::vector<std::string>& arguments) {
    const fs::path outputPath = _environment.Root() / "app-output.txt";
    ChildProcess app;
    AppRun run;
    if (!app.Start(KESTROVIX_LOADER_APP, arguments, _environment.Variables(), {outputPath})) {
      run.output = "posix_spawn failed with " + std::to_string(app.StartError());
      return run;
    }
    // The wait comes before the read, so that the whole output of a finished app is in the file.
    run.exitCode = app.Wait(std::chrono::seconds(60));
    run.output = ReadTextFile(outputPath);
    return run;
  }

  fs::path LogPath() const { return _environment.LogPath(); }

 private:
  // GoogleTest builds a new fixture for each case, so the manifests, variables and log of one case
  // cannot reach the next.
  IsolatedEnvironment _environment{"loader"};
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
    // Gives DISABLE_XR_APILAYER_NOVENDOR_Kestrovix=1. The name has to equal the disable variable
    // in the implicit manifest, or the loader would still activate the layer.
    AddEnvironment(std::string("DISABLE_") + kLayerName + "=1");
  }

  const AppRun run = RunApp(arguments);

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find(std::string("Available API layer: ") + kLayerName) != std::string::npos,
            loaderCase.expectListed)
      << run.output;
  if (!loaderCase.expectActive) {
    EXPECT_FALSE(fs::exists(LogPath())) << ReadTextFile(LogPath());
    return;
  }
  ASSERT_TRUE(fs::exists(LogPath())) << run.output;
  const std::string log = ReadTextFile(LogPath());
  const std::vector<std::string> messages = LogMessages(log);
  // The elements of a braced list in a range-for must share one type, so each is built as a
  // std::string. The doubled parentheses belong to the message, and the version macro must be a
  // string literal to join its neighbours.
  for (const std::string& expected : {std::string(kLayerName) + " layer ((v" KESTROVIX_VERSION_TEXT ")) is active",
                                      std::string("Using layer: ") + kLayerName, "Application: " + applicationName,
                                      std::string("Using OpenXR runtime: Kestrovix Simulated Headset 0.2.0")}) {
    EXPECT_TRUE(HasMessage(messages, expected)) << "missing \"" << expected << "\" in the log:\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Manifests, LoaderTest, ::testing::ValuesIn(kLoaderCases),
                         [](const ::testing::TestParamInfo<LoaderCase>& testCase) { return testCase.param.name; });

}  // namespace
