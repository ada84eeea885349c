// The mirror comes back by itself: after another program scribbled over the
// block's handle field, and after the mirror could not be built at first.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "diagnostics/failure_policy.h"
#include "frame_fixture.h"
#include "mirror/mirror_block.h"

namespace kestrovix_test {
namespace {

using RecoveryTest = FrameTest;

// The test writes both fields of the block as another program would. The layer has to repair the
// handle and must not write the reserved value back or clear it.
TEST_F(RecoveryTest, AHandleFieldOverwrittenWhileAConsumerWatchesIsWrittenAgainAndReservedStaysUntouched) {
    StartApplication(GraphicsApi::D3D11);
    WakeConsumer();
    RenderProjectionAndQuad();
    const std::uint64_t published = consumer.MirrorTextureHandle();
    ASSERT_NE(published, 0u);
    consumer.WriteReserved(0x5eedf00d);

    // Zero looks like a block without a mirror, 0xdeadbeef like a foreign value, and published + 4
    // like a plausible handle. Checking only for zero would miss the last two; the field has to be
    // compared with the handle published.
    for (const std::uint64_t scribble : {std::uint64_t{0}, std::uint64_t{0xdeadbeef}, published + 4}) {
        consumer.OverwriteHandleField(scribble);
        RenderProjectionAndQuad();
        // A single frame after the overwrite has to be enough to restore the field.
        EXPECT_EQ(consumer.MirrorTextureHandle(), published) << "after 0x" << std::hex << scribble;
    }
    // The same handle is back, and the texture behind it still holds the picture.
    EXPECT_EQ(PixelAt(MirrorPixels(), 50, 50), kGreen) << "a consumer that opens the handle now sees the picture";
    EXPECT_EQ(consumer.Reserved(), 0x5eedf00du);
    // The three overwrites share one line as well.
    EXPECT_EQ(CountMessagesContaining("instead of the published handle"), 1u) << "one line, not one per frame";
}

// The counterpart of the test above: the same overwrite has to survive once the consumer no longer
// counts as alive.
TEST_F(RecoveryTest, AHandleFieldOverwrittenWhileNobodyWatchesIsLeftAlone) {
    StartApplication(GraphicsApi::D3D11);
    WakeConsumer();
    RenderProjectionAndQuad();
    // No beat in these frames, so the consumer's heartbeat goes stale. The count must stay above
    // the number of frames the layer waits before it gives the consumer up.
    for (int frame = 0; frame < 12; ++frame) {
        ASSERT_EQ(application->EndFrame({}), XR_SUCCESS);
    }
    consumer.OverwriteHandleField(0x1234);
    ASSERT_EQ(application->EndFrame({}), XR_SUCCESS);
    EXPECT_EQ(consumer.MirrorTextureHandle(), 0x1234u) << "the block is another program's while nobody watches";
}

// What keeps the mirror from being built while it lasts.
struct BuildFailure {
    // Used as the test's name, so only letters, digits and underscores.
    const char* name;
    // Starts the cause; called from the hook that creates the instance.
    std::function<void()> begin;
    // Lifts the cause. TearDown may call it too, if the test stopped early with the block still
    // held.
    std::function<void()> end;
    // The attempts made so far, where the stand-in can tell.
    std::function<UINT()> attempts;
};

void PrintTo(const BuildFailure& failure, std::ostream* stream) { *stream << failure.name; }

// Far more than 200 frames can use up, so the failure lasts until it is reset. The number used is
// this minus what is pending: 99997 left means 3 calls failed.
constexpr UINT kManyFailures = 100000;

// Another program that holds the block's name with a smaller size.
HANDLE smallBlock = nullptr;

// The rows without a counter pass nullptr, which leaves `attempts` empty, and the test then skips
// the check of the pace. For the compiler, 99992 failures left means 8 used, which is 2 attempts.
const BuildFailure kBuildFailures[] = {
    {"DeviceCreation", [] { standin::d3d11::FailNext(standin::d3d11::CallSite::CreateDevice, E_FAIL, kManyFailures); },
     [] { standin::d3d11::ResetFailures(); },
     [] { return kManyFailures - standin::d3d11::PendingFailures(standin::d3d11::CallSite::CreateDevice); }},
    // Four compilations per attempt, one per shader.
    {"ShaderCompiler", [] { standin::d3d11::FailNext(standin::d3d11::CallSite::Compile, E_OUTOFMEMORY, kManyFailures); },
     [] { standin::d3d11::ResetFailures(); },
     [] { return (kManyFailures - standin::d3d11::PendingFailures(standin::d3d11::CallSite::Compile)) / 4; }},
    {"BlockNameHeldWith4Bytes",
     [] {
         // The name exists as long as a handle to it is open, so the handle is kept in smallBlock
         // until `end` closes it.
         smallBlock = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                                         layer_Kestrovix::MirrorBlockName);
     },
     [] { CloseHandle(std::exchange(smallBlock, nullptr)); }, nullptr},
    {"BlockNameHeldWith15Bytes",
     [] {
         // One byte short of the 16-byte block, the largest size that is still too small.
         smallBlock = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 15,
                                         layer_Kestrovix::MirrorBlockName);
     },
     [] { CloseHandle(std::exchange(smallBlock, nullptr)); }, nullptr},
};

// The most attempts the failure policy allows in `elapsed` after the first
// one: the pauses double from the first.
UINT MostAttemptsWithin(std::chrono::steady_clock::duration elapsed) {
    // With a first pause P, attempts fall at 0, P, 3P and 7P. For an elapsed time of 3.5P the loop
    // counts those at P and 3P and stops at 7P, so the result is 3.
    UINT attempts = 1;
    std::chrono::steady_clock::duration next = layer_Kestrovix::RetrySchedule::kFirstPause;
    for (auto pause = next; next <= elapsed; pause *= 2, next += pause) {
        ++attempts;
    }
    return attempts;
}

// Builds on LayerTest and creates its application in the test body, because the hook must be set
// before the instance exists.
class MirrorBuildTest : public LayerTest, public testing::WithParamInterface<BuildFailure> {
protected:
    // An ASSERT that ends the test early skips its call of `end`, and a block still held would
    // break the tests that follow in this process. Injected failures need no such care: SetUp
    // resets them.
    void TearDown() override {
        if (smallBlock != nullptr) GetParam().end();
        LayerTest::TearDown();
    }
};

TEST_P(MirrorBuildTest, AMirrorThatCouldNotBeBuiltComesBackOnceTheCauseIsGone) {
    const BuildFailure& failure = GetParam();
    fake.viewConfiguration = {StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize),
                              StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize)};
    fake.locatedViews = LocatedStereoViews(IdentityPose(), SymmetricFov(45.0f));
    // After the application's own device, right before the layer builds its mirror.
    fake.hooks.xrCreateApiLayerInstance = [&](const XrInstanceCreateInfo*, const XrApiLayerCreateInfo*,
                                              XrInstance* instance) {
        // This hook replaces the fake's own creation, so besides starting the failure it has to
        // hand back the instance and report success.
        failure.begin();
        *instance = fake.instance;
        return XR_SUCCESS;
    };
    TestApplication application(GraphicsApi::D3D11);
    ASSERT_EQ(application.CreateSession(), XR_SUCCESS);
    const XrSpace local = application.CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const XrSwapchain swapchain = application.CreateSwapchain(2 * kEyeSize, kEyeSize);
    // Enumerated on purpose while there is no mirror: the layer has to remember these images and
    // mirror them later, as the application will not enumerate them again.
    ASSERT_EQ(application.EnumerateImages(swapchain), XR_SUCCESS);
    ASSERT_EQ(CountMessagesContaining("Mirror unavailable"), 1u);

    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 200; ++frame) {
        ASSERT_EQ(application.EndFrame({}), XR_SUCCESS);
    }
    // Asked before `end`, since ResetFailures clears the pending count the number of attempts is
    // worked out from.
    if (failure.attempts) {
        EXPECT_LE(failure.attempts(), MostAttemptsWithin(std::chrono::steady_clock::now() - start))
            << "no more than one attempt per pause, not one per frame";
    }
    failure.end();

    MirrorConsumer consumer;
    // The pauses have been doubling, so the next attempt may be some way off. The bound turns a
    // mirror that never returns into a failed check below instead of an endless loop.
    const auto bound = std::chrono::steady_clock::now() + 30 * layer_Kestrovix::RetrySchedule::kFirstPause;
    Rgba8 seen{};
    while (!(seen == kRed) && std::chrono::steady_clock::now() < bound) {
        consumer.Beat();
        ASSERT_EQ(application.BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application.LocateViews(local), XR_SUCCESS);
        application.RenderImage(swapchain, StereoPattern);
        const StereoProjection projection(local, swapchain, kEyeSize, kEyeSize, fake.locatedViews);
        ASSERT_EQ(application.EndFrame({projection.Header()}), XR_SUCCESS);
        // Yields nothing until a mirror is published, so the loop goes on submitting frames until
        // then.
        if (const auto mirror = consumer.OpenMirrorTexture()) {
            seen = PixelAt(standin::d3d11::ReadPixels(mirror.Get()), 10, 10);
        }
    }
    EXPECT_EQ(seen, kRed) << "the left eye, from a swapchain enumerated while the mirror was absent";
    // Still the one line from the start: the failed retries in between must not add their own.
    EXPECT_EQ(CountMessagesContaining("Mirror unavailable"), 1u);
    EXPECT_EQ(CountMessagesContaining("Building the mirror succeeded after"), 1u);
    ASSERT_EQ(application.entries.xrDestroyInstance(application.driver.instance), XR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Causes, MirrorBuildTest, testing::ValuesIn(kBuildFailures),
                         [](const testing::TestParamInfo<BuildFailure>& failure) { return failure.param.name; });

}  // namespace
}  // namespace kestrovix_test
