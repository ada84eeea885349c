// The demo pair while other processes keep every core busy, as on a gaming
// machine that also streams: every picture the consumer saves is whole,
// pictures are saved at the rate asked for, and frames keep coming for the
// whole run. Run by hand with --gtest_repeat for many more runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_pair.h"

namespace kestrovix_demo_test {
namespace {

using namespace std::chrono_literals;
using kestrovix_test::ChildProcess;

// One burner per core, each bounded in time should the test hang; they end
// with the test.
class BusyCores {
public:
    BusyCores() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned core = 0; core < cores; ++core) {
            auto burner = std::make_unique<ChildProcess>();
            if (burner->Start(KESTROVIX_CPU_BURNER, {"300"}, {})) _burners.push_back(std::move(burner));
        }
    }
    ~BusyCores() {
        for (auto& burner : _burners) burner->Signal(SIGKILL);
        for (auto& burner : _burners) burner->Wait(kExitLimit);
    }
    std::size_t Count() const { return _burners.size(); }

private:
    std::vector<std::unique_ptr<ChildProcess>> _burners;
};

struct ConsumerCounts {
    std::uint64_t received = 0;
    std::uint64_t saved = 0;
    std::uint64_t torn = 0;
    std::uint64_t missed = 0;
};

bool ParseLastLine(const std::string& output, ConsumerCounts& counts) {
    const std::size_t start = output.rfind("Stopped after ");
    if (start == std::string::npos) return false;
    double seconds = 0.0;
    return std::sscanf(output.c_str() + start,
                       "Stopped after %lf s: %" SCNu64 " frames received, %" SCNu64 " saved; %" SCNu64
                       " torn reads discarded, %" SCNu64 " frames missed",
                       &seconds, &counts.received, &counts.saved, &counts.torn, &counts.missed) == 5;
}

// Each second's report while the consumer was receiving: the frames it
// received and those the layer published.
struct SecondReport {
    int received = 0;
    int published = 0;
};

std::vector<SecondReport> Seconds(const std::string& output) {
    std::vector<SecondReport> seconds;
    std::size_t position = 0;
    while ((position = output.find("Frames received: ", position)) != std::string::npos) {
        const std::size_t lineEnd = output.find('\n', position);
        const std::string line = output.substr(position, lineEnd - position);
        const std::size_t receiving = line.find("; receiving ");
        const std::size_t comma = line.find(", ", receiving == std::string::npos ? line.size() : receiving);
        SecondReport second;
        if (comma != std::string::npos &&
            std::sscanf(line.c_str() + comma, ", %d in the last second of %d published", &second.received,
                        &second.published) == 2) {
            seconds.push_back(second);
        }
        position = lineEnd;
    }
    return seconds;
}

class UnderLoadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnderLoadTest, EverySavedPictureIsWholeAndFramesComeForTheWholeRun) {
    constexpr int kRuns = 2;
    constexpr int kSaveEvery = 20;
    const BusyCores busy;
    ASSERT_GE(busy.Count(), 1u);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        DemoEnvironment environment;
        ASSERT_FALSE(environment.Root().empty());
        const std::string outputFolder = (environment.Root() / "mirror").string();
        const auto consumer = StartConsumer(
            environment, {"--save-every", std::to_string(kSaveEvery), "--seconds", "100", "--output", outputFolder});
        ASSERT_NE(consumer, nullptr);
        DemoApp app(environment, {"--api", GetParam(), "--frames", "360", "--scale", "0.5"});
        ASSERT_TRUE(app.Started());
        app.ReadToEnd();
        ASSERT_EQ(app.Process().Wait(kExitLimit), 0) << app.Output();
        consumer->Signal(SIGTERM);
        const ConsumerEnd end = WaitForConsumer(*consumer);
        ASSERT_EQ(end.exitCode, 0) << end.output;

        ConsumerCounts counts;
        ASSERT_TRUE(ParseLastLine(end.output, counts)) << end.output;
        EXPECT_NE(end.output.find("whole pictures by the frame sequence"), std::string::npos) << end.output;
        // Each due picture saved: the first received and every kSaveEvery-th after it.
        EXPECT_EQ(counts.saved, (counts.received + kSaveEvery - 1) / kSaveEvery) << end.output;
        EXPECT_EQ(end.saved.size(), counts.saved);
        EXPECT_GE(counts.saved, 3u) << end.output;
        // Every second in which the layer published pictures, the consumer
        // received some: it never stops while the application goes on,
        // however slow the busy machine makes the application.
        const std::vector<SecondReport> seconds = Seconds(end.output);
        ASSERT_GE(seconds.size(), 2u) << end.output;
        for (std::size_t second = 0; second < seconds.size(); ++second) {
            if (seconds[second].published >= 2) {
                EXPECT_GT(seconds[second].received, 0) << "second " << second + 1 << " of receiving\n" << end.output;
            }
        }
        for (const std::string& path : end.saved) {
            Picture picture;
            ASSERT_TRUE(LoadPng(path, picture)) << path;
            EXPECT_TRUE(ShowsOneFrameOfTheLeftEyeWithThePanel(picture, app)) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, UnderLoadTest, ::testing::Values("d3d11", "d3d12", "vulkan"),
                         [](const ::testing::TestParamInfo<const char*>& testCase) { return std::string(testCase.param); });

}  // namespace
}  // namespace kestrovix_demo_test
