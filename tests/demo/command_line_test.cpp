// Misuse of the two demo programs, as a user meets it: every bad argument
// and every missing piece (no layer, a folder that takes no files, no
// desktop, no runtime) ends the program at once with a message that names
// what is wrong, and with a non-zero exit code. --help is the one way to
// ask for the usage and get exit code 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "demo_pair.h"
#include "mirror_block.h"
#include "platform.h"

namespace kestrovix_demo_test {
namespace {

using namespace std::chrono_literals;

// One run of a program and what it must produce. The name becomes the test's suffix, so it is
// limited to letters, digits and underscores.
struct MisuseCase {
    const char* name;
    const char* program;
    // "{root}" stands for the test environment's folder.
    std::vector<std::string> arguments;
    // Replace the environment's variables of the same name.
    std::vector<std::string> variables;
    // In the table, 2 means the command line was rejected, 1 that the arguments were fine but the
    // work could not be done, and 0 covers help and a consumer that ran its time without a layer.
    int exitCode;
    // Matched as substrings of the whole output, in no particular order.
    std::vector<std::string> said;  // each must be in the output
};

const MisuseCase kCases[] = {
    {"ConsumerHelp", KESTROVIX_MIRROR_CONSUMER, {"--once", "--help"}, {}, 0,
     {"usage: kestrovix_mirror_consumer", "Without --save-every or --once nothing is saved"}},
    {"ConsumerUnknownOption", KESTROVIX_MIRROR_CONSUMER, {"--bogus"}, {}, 2,
     {"unknown option --bogus", "usage: kestrovix_mirror_consumer", "nothing is saved"}},
    {"ConsumerRateOutOfRange", KESTROVIX_MIRROR_CONSUMER, {"--heartbeat-hz", "0"}, {}, 2,
     {"--heartbeat-hz takes a rate from 1 to 1000, not 0"}},
    {"ConsumerFolderUnderAFile", KESTROVIX_MIRROR_CONSUMER, {"--once", "--output", "{root}/home/file/mirror"}, {}, 1,
     {"Cannot save pictures in the folder \"{root}/home/file/mirror\": cannot create it: Not a directory"}},
    {"ConsumerOnceWithoutLayer", KESTROVIX_MIRROR_CONSUMER, {"--once", "--seconds", "1", "--output", "{root}/mirror"}, {},
     1, {"--once saved nothing: no layer published a mirror texture within 1.", "the layer active"}},
    {"ConsumerWithoutLayer", KESTROVIX_MIRROR_CONSUMER, {"--seconds", "1.2"}, {}, 0,
     {"Saving nothing (--save-every N or --once saves PNG files)",
      "Frames received: 0; no layer has published a mirror texture yet"}},
    {"ConsumerWindowWithoutDisplay", KESTROVIX_MIRROR_CONSUMER, {"--window", "--seconds", "1"},
     {"SDL_VIDEODRIVER=x11"}, 1, {"Cannot open a window: "}},
    {"AppHelp", KESTROVIX_DEMO_APP, {"--help"}, {}, 0, {"usage: kestrovix_demo_app", "--scale F"}},
    {"AppFrameCountOverflows", KESTROVIX_DEMO_APP, {"--frames", "18446744073709551616"}, {}, 2,
     {"--frames takes a whole number from 1 to 18446744073709551615, not 18446744073709551616",
      "usage: kestrovix_demo_app"}},
    {"AppNegativeFrameCount", KESTROVIX_DEMO_APP, {"--frames", "-1"}, {}, 2, {"--frames takes a whole number"}},
    {"AppUnknownApi", KESTROVIX_DEMO_APP, {"--api", "opengl"}, {}, 2, {"--api takes d3d11, d3d12 or vulkan, not opengl"}},
    {"AppScaleOutOfRange", KESTROVIX_DEMO_APP, {"--scale", "1.5"}, {}, 2, {"--scale takes a number from 0.1 to 1, not 1.5"}},
    {"AppUnknownLayout", KESTROVIX_DEMO_APP, {"--layout", "stacked"}, {}, 2,
     {"--layout takes per-eye, array or double-wide, not stacked"}},
    {"AppThreeSamples", KESTROVIX_DEMO_APP, {"--samples", "3"}, {}, 2, {"--samples takes 1, 2 or 4, not 3"}},
    {"AppMipsBeyondThePanelsChain", KESTROVIX_DEMO_APP, {"--mips", "10"}, {}, 2,
     {"--mips takes a whole number from 1 to 9, not 10"}},
    {"AppVulkanSamples", KESTROVIX_DEMO_APP, {"--samples", "4", "--api", "vulkan"}, {}, 2,
     {"--samples above 1 is for d3d11 and d3d12, not vulkan", "usage: kestrovix_demo_app"}},
    {"AppVulkanMips", KESTROVIX_DEMO_APP, {"--api", "vulkan", "--mips", "2"}, {}, 2,
     {"--mips above 1 is for d3d11 and d3d12, not vulkan"}},
    {"AppMissingValue", KESTROVIX_DEMO_APP, {"--enable-layer"}, {}, 2, {"--enable-layer needs a value"}},
    {"AppWithoutRuntime", KESTROVIX_DEMO_APP, {"--frames", "5"}, {"XR_RUNTIME_JSON={root}/no-runtime.json"}, 1,
     {"xrCreateInstance failed: XR_ERROR_RUNTIME_UNAVAILABLE"}},
};

std::string WithRoot(std::string text, const std::string& root) {
    // The search resumes behind the inserted text, so a root that itself contained "{root}" could
    // not loop forever. With root "/t", "{root}/a:{root}/b" is replaced at 0, searched again from
    // 2, found at 5 and ends as "/t/a:/t/b".
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at + root.size())) {
        text.replace(at, 6, root);
    }
    return text;
}

// Googletest finds this through the namespace of MisuseCase and prints the name in failures
// instead of the object's bytes.
void PrintTo(const MisuseCase& misuseCase, std::ostream* stream) { *stream << misuseCase.name; }

// The environment's variables, with `replacements` ("NAME=value") in place
// of those of the same names.
std::vector<std::string> Replaced(std::vector<std::string> variables, const std::vector<std::string>& replacements) {
    for (const std::string& replacement : replacements) {
        // The prefix keeps the '=', so replacing HOME leaves a variable such as HOMEPATH alone.
        // Each replacement must contain '=': without one, npos + 1 wraps to 0 and the empty prefix
        // would match every variable.
        const std::string prefix = replacement.substr(0, replacement.find('=') + 1);
        variables.erase(std::remove_if(variables.begin(), variables.end(),
                                       [&](const std::string& variable) { return variable.rfind(prefix, 0) == 0; }),
                        variables.end());
        // Added even when nothing was erased, so a replacement can also introduce a new variable.
        variables.push_back(replacement);
    }
    return variables;
}

class MisuseTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(MisuseTest, EndsAtOnceSayingWhatIsWrong) {
    const MisuseCase& c = GetParam();
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    const std::string root = environment.Root().string();
    // An empty plain file where ConsumerFolderUnderAFile wants a parent folder; creating a folder
    // below it fails with "Not a directory".
    std::FILE* file = std::fopen((root + "/home/file").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(WithRoot(argument, root));
    std::vector<std::string> replacements;
    for (const std::string& variable : c.variables) replacements.push_back(WithRoot(variable, root));
    const std::vector<std::string> variables = Replaced(environment.Variables(), replacements);
    kestrovix_test::ChildProcess program;
    ASSERT_TRUE(program.Start(c.program, arguments, variables)) << program.StartError();
    std::string output;
    // Everything the program printed is gathered before the exit code is checked, so a wrong code
    // is reported together with the output that explains it.
    for (const std::string& line : program.ReadRemainingLines(10s)) output += line + "\n";
    EXPECT_EQ(program.Wait(10s), c.exitCode) << output;
    for (const std::string& expected : c.said) {
        // The expected text gets the same substitution as the arguments, because the program's
        // message quotes the real path.
        EXPECT_NE(output.find(WithRoot(expected, root)), std::string::npos)
            << "missing \"" << WithRoot(expected, root) << "\" in:\n" << output;
    }
}

// Another program holds the block's name with fewer bytes than the block has,
// so that nobody can map it: only an application asked to report what the
// mirror shows needs it.
TEST(BlockNameHeldTest, TheAppNeedsTheBlockOnlyWhenAskedToReportTheMirror) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    ASSERT_EQ(setenv("STANDIN_OBJECT_NAMESPACE", environment.Root().filename().c_str(), 1), 0);
    HANDLE smallBlock = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8,
                                           layer_Kestrovix::MirrorBlockName);
    ASSERT_NE(smallBlock, nullptr);

    for (const bool reportFrames : {false, true}) {
        std::vector<std::string> arguments = {"--frames", "5"};
        if (reportFrames) arguments.push_back("--report-frames");
        kestrovix_test::ChildProcess program;
        ASSERT_TRUE(program.Start(KESTROVIX_DEMO_APP, arguments, environment.Variables())) << program.StartError();
        std::string output;
        for (const std::string& line : program.ReadRemainingLines(60s)) output += line + "\n";
        if (reportFrames) {
            EXPECT_EQ(program.Wait(30s), 1) << output;
            EXPECT_NE(output.find("Cannot look at the mirror: "), std::string::npos) << output;
        } else {
            EXPECT_EQ(program.Wait(30s), 0) << output;
            EXPECT_NE(output.find("Session ended after 5 frames"), std::string::npos) << output;
        }
    }
    CloseHandle(smallBlock);
}

INSTANTIATE_TEST_SUITE_P(Programs, MisuseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MisuseCase>& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace kestrovix_demo_test
