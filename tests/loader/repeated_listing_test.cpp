// The layer listed more than once in the chain, as after two installations or
// an installation plus a developer's own registration: Debian's loader then
// puts it into the chain once per listing. The demo application runs through
// such chains with a consumer beside it and must behave as with one listing.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/isolated_environment.h"
#include "support/log_file.h"
#include "support/text_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrovix_test::ChildProcess;
using kestrovix_test::IsolatedEnvironment;

constexpr char kLayerName[] = "XR_APILAYER_NOVENDOR_Kestrovix";
constexpr char kPassthroughName[] = "XR_APILAYER_TEST_passthrough";
// Only the start of the message: it is compared at position 0, and whatever follows may vary.
constexpr char kSkipMessageStart[] = "Skipping the repeated listing of XR_APILAYER_NOVENDOR_Kestrovix";
constexpr std::uint64_t kFrames = 60;

// Implicit-layer folders in the order Debian's loader reads them.
enum class Folder { ConfigDirs, DataHome, DataDirs };

struct Listing {
    Folder folder;
    const char* manifest;
};

// The implicit listings are copied into their folders before the run. alsoEnabledByName adds the
// explicit manifest folder and a request by name on top of them.
struct ChainCase {
    const char* name;
    const char* api;
    std::vector<Listing> implicitListings;
    bool alsoEnabledByName;
};

// The test recognises the passthrough layer by comparing these pointers, not the text, so listings
// must use the two constants and not the macros.
const char* const kLayerManifest = KESTROVIX_IMPLICIT_MANIFEST;
const char* const kPassthroughManifest = KESTROVIX_PASSTHROUGH_MANIFEST;

// The baseline. The test takes its listings but replaces the API with that of the case under test,
// so that both runs log the same graphics path.
const ChainCase kSingleListing{"SingleListing", "d3d11", {{Folder::DataHome, kLayerManifest}}, false};

const ChainCase kRepeatedListings[] = {
    {"TwoImplicitFolders", "d3d11", {{Folder::DataHome, kLayerManifest}, {Folder::DataDirs, kLayerManifest}}, false},
    {"TwoImplicitFoldersAndEnabledByName",
     "d3d12",
     {{Folder::DataHome, kLayerManifest}, {Folder::DataDirs, kLayerManifest}},
     true},
    {"AnotherLayerBetween",
     "d3d11",
     {{Folder::ConfigDirs, kLayerManifest}, {Folder::DataDirs, kPassthroughManifest}, {Folder::DataHome, kLayerManifest}},
     false},
};

void PrintTo(const ChainCase& chainCase, std::ostream* stream) { *stream << chainCase.name; }

// exitCode stays empty when the environment, the consumer or the app could not be started, and
// then fails the comparison with 0.
struct DemoRun {
    std::optional<int> exitCode;
    std::string output;
    // The frame the mirror texture showed after each frame; -1 for none.
    std::map<std::uint64_t, std::int64_t> shownByFrame;
    // The layers the loader loaded, outermost first.
    std::vector<std::string> loadedLayers;
    std::vector<std::string> logMessages;
};

fs::path ImplicitFolder(const IsolatedEnvironment& environment, Folder folder) {
    const fs::path suffix = fs::path("openxr") / "1" / "api_layers" / "implicit.d";
    switch (folder) {
    case Folder::ConfigDirs: return environment.Root() / "config-dirs" / suffix;
    case Folder::DataHome: return environment.DataHome() / suffix;
    case Folder::DataDirs: return environment.Root() / "data-dirs" / suffix;
    }
    return {};
}

void Install(const IsolatedEnvironment& environment, const Listing& listing) {
    const fs::path folder = ImplicitFolder(environment, listing.folder);
    fs::create_directories(folder);
    // The copy keeps its file name, and copy_file throws when the target exists. The same manifest
    // can therefore be listed twice only through two different folders.
    fs::copy_file(listing.manifest, folder / fs::path(listing.manifest).filename());
}

void ParseLine(const std::string& line, DemoRun& run) {
    std::uint64_t frame = 0;
    std::int64_t shows = -1;
    // The starred fields are read but not counted, so 2 means that both the frame and the shown
    // frame were found. For example, "frame=7 heartbeat=12 mirror=0x1f shows=6" stores 6 under 7.
    if (std::sscanf(line.c_str(), "frame=%" SCNu64 " heartbeat=%*u mirror=0x%*x shows=%" SCNd64, &frame, &shows) == 2) {
        run.shownByFrame[frame] = shows;
        return;
    }
    static const std::regex loaded("succeeded loading layer (\\S+)");
    std::smatch match;
    if (std::regex_search(line, match, loaded)) run.loadedLayers.push_back(match[1]);
}

// The temporary environment lives only as long as this call, so everything the test needs, the log
// included, is copied into the result before returning.
DemoRun RunDemo(const ChainCase& chainCase) {
    IsolatedEnvironment environment("listing");
    DemoRun run;
    if (environment.Root().empty()) return run;
    environment.Add(std::string("XR_RUNTIME_JSON=") + KESTROVIX_RUNTIME_MANIFEST);
    // The loader reports each loaded layer only at this level; without it loadedLayers would stay
    // empty.
    environment.Add("XR_LOADER_DEBUG=info");
    for (const Listing& listing : chainCase.implicitListings) Install(environment, listing);
    std::vector<std::string> arguments = {"--api", chainCase.api, "--scale", "0.25", "--report-frames", "--frames",
                                          std::to_string(kFrames)};
    if (chainCase.alsoEnabledByName) {
        // A request by name succeeds only if the loader can find an explicit manifest for it, so
        // the folder and the argument go together.
        environment.Add(std::string("XR_API_LAYER_PATH=") + KESTROVIX_EXPLICIT_MANIFEST_DIR);
        arguments.insert(arguments.end(), {"--enable-layer", kLayerName});
    }

    // Starts before the app and is stopped after it, so that a consumer is present for all the
    // frames. Both processes get the same variables.
    ChildProcess consumer;
    if (!consumer.Start(KESTROVIX_MIRROR_CONSUMER, {"--heartbeat-hz", "90"}, environment.Variables())) return run;
    ChildProcess app;
    if (!app.Start(KESTROVIX_DEMO_APP, arguments, environment.Variables())) return run;
    std::string line;
    while (app.ReadLine(line, 30s)) {
        run.output += line + "\n";
        ParseLine(line, run);
    }
    run.exitCode = app.Wait(30s);
    consumer.Signal(SIGTERM);
    consumer.Wait(30s);

    // Handles and addresses differ from run to run.
    static const std::regex hexNumber("\\b(0x)+[0-9a-fA-F]+");
    // The pattern accepts a repeated prefix, so "0x1f" and "0x0x1f" both become "0x?" and messages
    // of two runs can be compared as text.
    for (const std::string& message :
         kestrovix_test::LogMessages(kestrovix_test::ReadTextFile(environment.LogPath()))) {
        run.logMessages.push_back(std::regex_replace(message, hexNumber, "0x?"));
    }
    return run;
}

// Works on its own copy. Sorting drops the order of the messages from the comparison, but a
// message logged twice still differs from one logged once.
std::vector<std::string> WithoutSkipLines(std::vector<std::string> messages) {
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [](const std::string& message) { return message.rfind(kSkipMessageStart, 0) == 0; }),
                   messages.end());
    std::sort(messages.begin(), messages.end());
    return messages;
}

std::size_t CountOf(const std::vector<std::string>& values, const std::string& value) {
    return static_cast<std::size_t>(std::count(values.begin(), values.end(), value));
}

// The last frames come long after the consumer's first beat: each of them
// is in the mirror by its own end, or by the next frame's where the copy
// runs on the application's Direct3D 12 queue.
void ExpectLastFramesMirrored(const DemoRun& run) {
    // Guards the lookups below, since at() throws for a missing frame. A fatal failure in this
    // helper ends only the helper, and the calling test goes on.
    ASSERT_EQ(run.shownByFrame.size(), kFrames) << run.output;
    // Checks frames 50 to 59. Frame 55 may show 55 or 54, but neither 53 nor 56.
    for (std::uint64_t frame = kFrames - 10; frame < kFrames; ++frame) {
        const std::int64_t shown = run.shownByFrame.at(frame);
        EXPECT_TRUE(shown == static_cast<std::int64_t>(frame) || shown + 1 == static_cast<std::int64_t>(frame))
            << "frame " << frame << " showed " << shown << " in\n" << run.output;
    }
}

class RepeatedListingTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(RepeatedListingTest, BehavesAsTheLayerListedOnce) {
    const ChainCase& chainCase = GetParam();
    // Each case runs its own baseline.
    const DemoRun single = RunDemo(ChainCase{kSingleListing.name, chainCase.api, kSingleListing.implicitListings, false});
    ASSERT_EQ(single.exitCode, 0) << single.output;
    const DemoRun repeated = RunDemo(chainCase);
    ASSERT_EQ(repeated.exitCode, 0) << repeated.output;

    // The chain really holds the layer more than once, in the intended places.
    const std::vector<std::string>& loaded = repeated.loadedLayers;
    const std::size_t listings = CountOf(loaded, kLayerName);
    ASSERT_GE(listings, 2u) << repeated.output;
    const bool withPassthrough =
        std::any_of(chainCase.implicitListings.begin(), chainCase.implicitListings.end(),
                    [](const Listing& listing) { return listing.manifest == kPassthroughManifest; });
    ASSERT_EQ(CountOf(loaded, kPassthroughName), withPassthrough ? 1u : 0u) << repeated.output;
    if (withPassthrough) {
        const auto passthrough = std::find(loaded.begin(), loaded.end(), kPassthroughName);
        // The first search ends at the passthrough layer and returns that position when nothing is
        // found; the second starts there and returns the end. Together they demand a listing on
        // each side of it.
        ASSERT_NE(std::find(loaded.begin(), passthrough, kLayerName), passthrough) << repeated.output;
        ASSERT_NE(std::find(passthrough, loaded.end(), kLayerName), loaded.end()) << repeated.output;
    }

    ExpectLastFramesMirrored(single);
    ExpectLastFramesMirrored(repeated);

    std::size_t skipLines = 0;
    // Each comparison adds 0 or 1; rfind limited to position 0 tests for a prefix.
    for (const std::string& message : repeated.logMessages) skipLines += message.rfind(kSkipMessageStart, 0) == 0;
    // One listing does the work and the others each report once: three listings give two skip
    // lines.
    EXPECT_EQ(skipLines, listings - 1);
    std::vector<std::string> expected = WithoutSkipLines(single.logMessages);
    if (withPassthrough) {
        // The passthrough layer is absent from the baseline run, so its line is added by hand. The
        // list is sorted again because the other side of the comparison is sorted too.
        expected.push_back(std::string("Using layer: ") + kPassthroughName);
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(WithoutSkipLines(repeated.logMessages), expected);
}

INSTANTIATE_TEST_SUITE_P(Chains, RepeatedListingTest, ::testing::ValuesIn(kRepeatedListings),
                         [](const ::testing::TestParamInfo<ChainCase>& testCase) { return testCase.param.name; });

}  // namespace
