// The quad shader source is real HLSL: a real front end (glslang) accepts
// both entry points. The stand-in's compiler only selects built-in programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "mirror/quad_shader.h"

namespace kestrovix_test {
namespace {

// exitStatus holds what pclose returns, a wait status and not a plain exit code, so only a
// comparison with 0 is meaningful.
struct CompileOutcome {
    int exitStatus;
    std::string output;
};

// Writes the text to a temporary file, runs the validator on it for one entry point and stage, and
// collects the exit status with everything printed.
CompileOutcome CompileWithGlslang(const char* entryPoint, const char* stage,
                                  std::string_view text = {layer_Kestrovix::QuadShaderSource,
                                                           layer_Kestrovix::QuadShaderSourceLength}) {
    // The process id keeps test processes running side by side apart; calls within one process
    // reuse the path one after another.
    const std::string sourcePath = "/tmp/kestrovix_quad_" + std::to_string(getpid()) + ".hlsl";
    {
        // The inner scope closes the stream, so the whole text is on disk before the validator
        // opens it.
        std::ofstream source(sourcePath, std::ios::binary);
        source.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // popen reads only standard output, so 2>&1 is needed to catch messages sent to standard
    // error.
    const std::string command = std::string(KESTROVIX_GLSLANG_VALIDATOR) + " -D -V -e " + entryPoint + " -S " +
                                stage + " -o /dev/null " + sourcePath + " 2>&1";
    // If popen fails, -1 stays in place and Accepted refuses the outcome.
    CompileOutcome outcome{-1, {}};
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) outcome.output += buffer;
        outcome.exitStatus = pclose(pipe);
    }
    std::remove(sourcePath.c_str());
    return outcome;
}

// The output is searched as well as the status, so a reported error or a shell that can't find the
// validator counts as refusal.
bool Accepted(const CompileOutcome& outcome) {
    return outcome.exitStatus == 0 && outcome.output.find("ERROR") == std::string::npos &&
           outcome.output.find("not found") == std::string::npos;
}

TEST(QuadShaderSource, IsTheExactTextBothStagesCompileFrom) {
    const std::string source(layer_Kestrovix::QuadShaderSource, layer_Kestrovix::QuadShaderSourceLength);
    EXPECT_EQ(source.front(), '\n');
    // A length that also counted the terminating null would make the last character '\0' here.
    EXPECT_EQ(source.back(), '}');
    EXPECT_NE(source.find("\tfloat4x4 world;\n"), std::string::npos);

    const CompileOutcome vertex = CompileWithGlslang("vs_quad", "vert");
    EXPECT_TRUE(Accepted(vertex)) << vertex.output;
    const CompileOutcome pixel = CompileWithGlslang("ps_quad", "frag");
    EXPECT_TRUE(Accepted(pixel)) << pixel.output;
    // The check can fail: an entry point the source lacks is refused.
    EXPECT_FALSE(Accepted(CompileWithGlslang("vs_missing", "vert")));
}

TEST(OpaqueShaderSource, ItsPixelStageCompiles) {
    const std::string_view source(layer_Kestrovix::OpaqueShaderSource, layer_Kestrovix::OpaqueShaderSourceLength);
    const CompileOutcome pixel = CompileWithGlslang("ps_opaque", "frag", source);
    EXPECT_TRUE(Accepted(pixel)) << pixel.output;
    // ps_quad compiles from the default text, so a refusal here shows that the text passed in was
    // the one compiled.
    EXPECT_FALSE(Accepted(CompileWithGlslang("ps_quad", "frag", source)));
}

}  // namespace
}  // namespace kestrovix_test
