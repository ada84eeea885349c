/*
 * Plays the consumer's side of the shared block against a mirror surface. The tests write
 * heartbeats through ConsumerBlock, and CheckConsumerAlive judges from them whether the consumer
 * is still there: an unchanged value passes eleven checks and fails the twelfth. In the other
 * direction, publishing an eye puts a texture handle into the block, and destroying the surface
 * clears it. The last test moves the consumer into a forked process, with single characters sent
 * both ways to keep the order of steps.
 */
#include <cstring>

#include "mirror_fixture.h"
#include "support/forked_child.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::MirrorBlock;
using layer_Kestrovix::MirrorSurface;

using SharedBlockTest = MirrorTest;

// Thirty checks run well past the eleven-check limit, and the heartbeat is never written, so a
// block that merely exists must not count as a consumer.
TEST_F(SharedBlockTest, WithoutAConsumerEveryCheckFindsItAbsent) {
    MirrorSurface surface;
    ConsumerBlock block;
    for (int frame = 0; frame < 30; ++frame) {
        EXPECT_FALSE(surface.CheckConsumerAlive()) << "frame " << frame;
        EXPECT_FALSE(surface._consumerAlive);
    }
    EXPECT_EQ(block.MirrorTextureHandle(), 0u);
}

TEST_F(SharedBlockTest, OneWriteKeepsTheConsumerAliveForElevenChecks) {
    MirrorSurface surface;
    ConsumerBlock block;
    block.SetHeartbeat(7);
    // Check 1 sees 7 as a new value, checks 2 to 11 see it unchanged and still pass, and the next
    // one is the twelfth.
    for (int check = 1; check <= 11; ++check) EXPECT_TRUE(surface.CheckConsumerAlive()) << "check " << check;
    EXPECT_FALSE(surface.CheckConsumerAlive());
    EXPECT_FALSE(surface._consumerAlive);
    // A new value brings it back at once.
    block.SetHeartbeat(8);
    EXPECT_TRUE(surface.CheckConsumerAlive());
}

struct HeartbeatPace {
    int period;  // the heartbeat changes before every period-th check
    // With period 12 the twelfth checks fall on frames 11, 23, 35 and 47, which gives 4. With
    // period 11 a new value arrives just before the limit is reached, which gives 0.
    int absentChecksIn48;
};

// GoogleTest finds this overload by argument lookup and uses it to name the parameter in failure
// messages.
void PrintTo(const HeartbeatPace& value, std::ostream* os) { *os << "every " << value.period; }

class HeartbeatPaceTest : public MirrorTest, public ::testing::WithParamInterface<HeartbeatPace> {};

TEST_P(HeartbeatPaceTest, DecidesHowOftenTheConsumerCountsAbsent) {
    const HeartbeatPace pace = GetParam();
    MirrorSurface surface;
    ConsumerBlock block;
    int absentChecks = 0;
    for (int frame = 0; frame < 48; ++frame) {
        // The change comes before the check of the same frame, and frame 0 always makes one, so
        // the remainder frame % period counts the checks since the last change.
        if (frame % pace.period == 0) block.SetHeartbeat(block.Heartbeat() + 1);
        const bool alive = surface.CheckConsumerAlive();
        if (!alive) {
            ++absentChecks;
            // Only the twelfth check after a change may find it absent.
            EXPECT_EQ(frame % pace.period, 11) << "frame " << frame;
        }
    }
    EXPECT_EQ(absentChecks, pace.absentChecksIn48);
}

INSTANTIATE_TEST_SUITE_P(Periods, HeartbeatPaceTest,
                         ::testing::Values(HeartbeatPace{1, 0}, HeartbeatPace{11, 0}, HeartbeatPace{12, 4}),
                         [](const ::testing::TestParamInfo<HeartbeatPace>& testCase) {
                             // Test name suffixes must be unique and alphanumeric, hence "Every12"
                             // without a space; two entries with the same period would clash.
                             return "Every" + std::to_string(testCase.param.period);
                         });

TEST_F(SharedBlockTest, ASecondSurfaceInTheProcessGoesOnFromTheFirstOnesCounters) {
    ConsumerBlock block;
    block.SetHeartbeat(3);
    {
        // The inner scope destroys the first surface before the second is built, so the count has
        // to outlive the object that made it.
        MirrorSurface first;
        for (int check = 1; check <= 6; ++check) EXPECT_TRUE(first.CheckConsumerAlive());
    }
    // Six checks have seen 3; five more unchanged ones remain before the limit.
    MirrorSurface second;
    for (int check = 1; check <= 5; ++check) EXPECT_TRUE(second.CheckConsumerAlive()) << "check " << check;
    EXPECT_FALSE(second.CheckConsumerAlive());
}

TEST_F(SharedBlockTest, TeardownClearsTheHandleAndLeavesTheHeartbeat) {
    // Declared outside the inner scope so that the block can still be read after the surface is
    // gone.
    ConsumerBlock block;
    {
        MirrorSurface surface;
        block.SetHeartbeat(42);
        ASSERT_TRUE(surface.CheckConsumerAlive());
        ApplicationDevice application;
        PublishOpaqueEye(surface, application, 16, 16);
        // Without a nonzero handle at this point, the zero expected after teardown would prove
        // nothing.
        ASSERT_NE(block.MirrorTextureHandle(), 0u);
    }
    EXPECT_EQ(block.MirrorTextureHandle(), 0u);
    EXPECT_EQ(block.Heartbeat(), 42u);
}

// The consumer may make the block first, and larger; the layer opens it and
// touches only its first 16 bytes.
TEST_F(SharedBlockTest, UsesABlockThatAnotherProcessCreatedFirst) {
    constexpr std::size_t ConsumerBlockSize = 4096;
    constexpr unsigned char Filler = 0xAB;
    // The lambda's return value becomes the child's exit status, which the parent compares with 0
    // at the end.
    ForkedChild child([&](ForkedChild& parent) {
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(ConsumerBlockSize), layer_Kestrovix::MirrorBlockName);
        auto* bytes = static_cast<unsigned char*>(
            mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, ConsumerBlockSize) : nullptr);
        if (bytes == nullptr) return 2;
        // The filler starts right after MirrorBlock, so a write by the layer beyond its own part
        // changes a byte that the loop below compares.
        std::memset(bytes + sizeof(MirrorBlock), Filler, ConsumerBlockSize - sizeof(MirrorBlock));
        reinterpret_cast<MirrorBlock*>(bytes)->heartbeat = 5;
        // 'r' tells the parent that the block is ready; waiting for 'd' delays the checks until
        // the eye has been published.
        if (!parent.Send('r') || parent.Receive() != 'd') return 3;
        const MirrorBlock* block = reinterpret_cast<const MirrorBlock*>(bytes);
        bool tailUntouched = true;
        for (std::size_t i = sizeof(MirrorBlock); i < ConsumerBlockSize; ++i) tailUntouched &= bytes[i] == Filler;
        return block->mirrorTextureHandle != 0 && tailUntouched ? 0 : 1;
    });

    // The surface must not be built before this arrives, or it could create the block itself and
    // the test would miss its case.
    ASSERT_EQ(child.Receive(), 'r');
    MirrorSurface surface;
    ASSERT_NE(surface._sharedBlock, nullptr);
    // Reading the child's 5 shows that the surface opened the existing block and left its contents
    // alone.
    EXPECT_EQ(surface._sharedBlock->heartbeat, 5u);
    EXPECT_TRUE(surface.CheckConsumerAlive());
    ApplicationDevice application;
    PublishOpaqueEye(surface, application, 8, 8);
    // The child checks the block while the layer still holds it.
    ASSERT_TRUE(child.Send('d'));
    EXPECT_EQ(child.ExitStatus(), 0) << "1: handle missing or tail written, 2: no block, 3: pipe";
}

}  // namespace
}  // namespace kestrovix_test
