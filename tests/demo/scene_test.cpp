// The demo's scene: the drawn picture is the one the tests compare the
// mirror against, and the frame code survives a round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scene.h"

namespace kestrovix_demo {
namespace {

// One drawing to check. Size, eye, channel order and frame vary together, so a mistake that shows
// only in one combination of them can surface.
struct RenderCase {
    Eye eye;
    ChannelOrder order;
    std::uint64_t frame;
    std::uint32_t width;
    std::uint32_t height;
};

class RenderEyeTest : public ::testing::TestWithParam<RenderCase> {};

// The fast drawing and the per-pixel description must never drift apart.
TEST_P(RenderEyeTest, DrawsWhatEyePixelDescribes) {
    const RenderCase& c = GetParam();
    // Twelve spare bytes end each row, so 180 pixels take 732 bytes instead of 720. Drawing that
    // stepped by width alone would put the second row in the wrong place and fail.
    const std::size_t rowPitch = c.width * 4 + 12;
    std::vector<std::uint8_t> pixels(rowPitch * c.height, 0xAB);
    RenderEye(c.eye, c.frame, pixels.data(), c.width, c.height, rowPitch, c.order);
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
            const Rgba8 expected = EyePixel(c.eye, c.frame, x, y, c.width, c.height);
            const std::uint8_t* pixel = &pixels[y * rowPitch + 4 * x];
            // The two orders swap only red and blue; green stays in byte 1 and alpha in byte 3.
            const std::uint8_t red = c.order == ChannelOrder::Rgba ? pixel[0] : pixel[2];
            const std::uint8_t blue = c.order == ChannelOrder::Rgba ? pixel[2] : pixel[0];
            ASSERT_TRUE(red == expected.r && pixel[1] == expected.g && blue == expected.b && pixel[3] == expected.a)
                << "at (" << x << ", " << y << ")";
        }
        // The row's padding stays untouched.
        ASSERT_EQ(pixels[y * rowPitch + c.width * 4], 0xAB) << "row " << y;
    }
}

// The four cases cover both eyes in both channel orders, once each, with even and odd sizes.
INSTANTIATE_TEST_SUITE_P(Cases, RenderEyeTest,
                         ::testing::Values(RenderCase{Eye::Left, ChannelOrder::Rgba, 0, 180, 198},
                                           RenderCase{Eye::Right, ChannelOrder::Bgra, 7, 180, 198},
                                           RenderCase{Eye::Left, ChannelOrder::Bgra, 12345, 361, 397},
                                           RenderCase{Eye::Right, ChannelOrder::Rgba, 99, 145, 130}));

TEST(FrameCodeTest, ReadsBackTheFrameNumberDrawnIntoEitherEye) {
    constexpr std::uint32_t width = 200;
    constexpr std::uint32_t height = 120;
    // The values are no bits, the lowest bit, a mixed pattern and 24 set bits, so lost, swapped or
    // stuck bits show up.
    for (const std::uint64_t frame : {0ull, 1ull, 0x5A5A5Aull, 0xFFFFFFull}) {
        for (const Eye eye : {Eye::Left, Eye::Right}) {
            // The reader asks for green at the points it chooses, so the code is checked without
            // drawing an image.
            const std::uint32_t code = ReadFrameCode(
                [&](std::uint32_t x, std::uint32_t y) { return EyePixel(eye, frame, x, y, width, height).g; });
            EXPECT_EQ(code, frame) << "frame " << frame;
        }
    }
}

TEST(SceneTest, EyesDifferInHueAndTheCheckerboardMoves) {
    constexpr std::uint32_t width = 360;
    constexpr std::uint32_t height = 396;
    // Both samples share the frame and the point, so a difference in colour can only come from the
    // eye.
    const Rgba8 left = EyePixel(Eye::Left, 10, 200, 100, width, height);
    const Rgba8 right = EyePixel(Eye::Right, 10, 200, 100, width, height);
    EXPECT_GT(left.b, left.r);
    EXPECT_GT(right.r, right.b);
    int changed = 0;
    // A single pixel may keep its colour from one frame to the next, so a whole row is compared
    // and one change is enough.
    for (std::uint32_t x = 0; x < width; ++x) {
        const Rgba8 now = EyePixel(Eye::Left, 10, x, 200, width, height);
        const Rgba8 next = EyePixel(Eye::Left, 11, x, 200, width, height);
        changed += now.r != next.r || now.g != next.g || now.b != next.b;
    }
    EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace kestrovix_demo
