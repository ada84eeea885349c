/*
 * Checks the conversion between colours and raw pixel bytes, and the questions asked about
 * formats: size, family, typeless, sRGB and view compatibility. Expected values come from tables
 * of hand-worked bytes or from a second computation of the sRGB curve made here, so the library is
 * not measured against itself alone. Small helpers push one channel through a whole-pixel encode
 * and hand back its stored code, which lets a test compare integers instead of floats. Buffers are
 * sized by the format's pixel, because encode and decode take bare pointers and no length.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ios>
#include <string>
#include <vector>

#include "pixel_format.h"

namespace {

// Names each case of a table after its name field.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
    // The test framework accepts only letters, digits and underscores here, and wants the names
    // within one suite unique, so a new row needs a name that fits.
    return param.param.name;
}

using standin::Color;

// Values are meant to be 0 to 255; a larger one would silently keep just its low eight bits.
std::vector<std::byte> Bytes(std::initializer_list<unsigned> values) {
    std::vector<std::byte> bytes;
    for (unsigned value : values) {
        bytes.push_back(static_cast<std::byte>(value));
    }
    return bytes;
}

// One colour and its stored form, checked in both directions. The bytes are in memory order, so
// packed formats appear with their low byte first.
struct CodecCase {
    const char* name;
    DXGI_FORMAT format;
    Color color;  // exactly representable, so it reads back unchanged
    std::vector<std::byte> bytes;
};

class PixelCodec : public testing::TestWithParam<CodecCase> {};

TEST_P(PixelCodec, WritesTheChannelLayoutAndReadsItBack) {
    const CodecCase& test = GetParam();
    // This must hold before the encode: the buffer below takes its length from the table, and a
    // format with larger pixels would be written past its end.
    ASSERT_EQ(standin::BytesPerPixel(test.format), test.bytes.size());
    // The filler makes a byte that the encode leaves untouched show up as a mismatch.
    std::vector<std::byte> pixel(test.bytes.size(), std::byte{0x5a});
    standin::EncodePixel(test.format, test.color, pixel.data());
    EXPECT_EQ(pixel, test.bytes);
    // Decoding starts from the table's bytes and not from the pixel just written, so matching
    // mistakes in encode and decode can't cancel out.
    const Color decoded = standin::DecodePixel(test.format, test.bytes.data());
    EXPECT_FLOAT_EQ(decoded.r, test.color.r);
    EXPECT_FLOAT_EQ(decoded.g, test.color.g);
    EXPECT_FLOAT_EQ(decoded.b, test.color.b);
    EXPECT_FLOAT_EQ(decoded.a, test.color.a);
}

constexpr float Code8(unsigned code) { return static_cast<float>(code) / 255.0f; }

// Packed rows are worked out as little-endian words. R10G10B10A2 has codes 1023, 0, 512 and 1 at
// bits 0, 10, 20 and 30, giving 0x600003ff. The XR_BIAS row stores value * 510 + 384, so 0, 1 and
// -0.5 become 384, 894 and 129; with alpha 3 the word is 0xc81df980. B5G6R5 has red 31 at bit 11
// and green 21 at bit 5, giving 0xfaa0. Channels that a format lacks read back as 0, and a missing
// alpha as 1.
INSTANTIATE_TEST_SUITE_P(
    EachFormat, PixelCodec,
    testing::Values(
        CodecCase{"R8G8B8A8_UNORM", DXGI_FORMAT_R8G8B8A8_UNORM, {Code8(0x33), Code8(0x66), Code8(0x99), Code8(0xcc)},
                  Bytes({0x33, 0x66, 0x99, 0xcc})},
        CodecCase{"B8G8R8A8_UNORM", DXGI_FORMAT_B8G8R8A8_UNORM, {Code8(0x33), Code8(0x66), Code8(0x99), Code8(0xcc)},
                  Bytes({0x99, 0x66, 0x33, 0xcc})},
        CodecCase{"B8G8R8X8_UNORM", DXGI_FORMAT_B8G8R8X8_UNORM, {Code8(0x33), Code8(0x66), Code8(0x99), 1.0f},
                  Bytes({0x99, 0x66, 0x33, 0xff})},
        CodecCase{"R10G10B10A2_UNORM", DXGI_FORMAT_R10G10B10A2_UNORM, {1.0f, 0.0f, 512.0f / 1023.0f, 1.0f / 3.0f},
                  Bytes({0xff, 0x03, 0x00, 0x60})},
        CodecCase{"R10G10B10_XR_BIAS_A2_UNORM", DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, {0.0f, 1.0f, -0.5f, 1.0f},
                  Bytes({0x80, 0xf9, 0x1d, 0xc8})},
        CodecCase{"R16G16B16A16_UNORM", DXGI_FORMAT_R16G16B16A16_UNORM,
                  {1.0f, 0.0f, 32768.0f / 65535.0f, 4660.0f / 65535.0f},
                  Bytes({0xff, 0xff, 0x00, 0x00, 0x00, 0x80, 0x34, 0x12})},
        CodecCase{"R16G16B16A16_FLOAT", DXGI_FORMAT_R16G16B16A16_FLOAT, {1.0f, -2.0f, 0.5f, 65504.0f},
                  Bytes({0x00, 0x3c, 0x00, 0xc0, 0x00, 0x38, 0xff, 0x7b})},
        CodecCase{"R32G32B32A32_FLOAT", DXGI_FORMAT_R32G32B32A32_FLOAT, {1.5f, -2.25f, 4.0f, 0.125f},
                  Bytes({0, 0, 0xc0, 0x3f, 0, 0, 0x10, 0xc0, 0, 0, 0x80, 0x40, 0, 0, 0, 0x3e})},
        CodecCase{"R32_FLOAT", DXGI_FORMAT_R32_FLOAT, {0.75f, 0.0f, 0.0f, 1.0f}, Bytes({0, 0, 0x40, 0x3f})},
        CodecCase{"D32_FLOAT", DXGI_FORMAT_D32_FLOAT, {0.75f, 0.0f, 0.0f, 1.0f}, Bytes({0, 0, 0x40, 0x3f})},
        CodecCase{"R8_UNORM", DXGI_FORMAT_R8_UNORM, {Code8(0x33), 0.0f, 0.0f, 1.0f}, Bytes({0x33})},
        CodecCase{"B5G6R5_UNORM", DXGI_FORMAT_B5G6R5_UNORM, {1.0f, 21.0f / 63.0f, 0.0f, 1.0f}, Bytes({0xa0, 0xfa})},
        CodecCase{"B5G5R5A1_UNORM", DXGI_FORMAT_B5G5R5A1_UNORM, {0.0f, 1.0f, 10.0f / 31.0f, 1.0f},
                  Bytes({0xea, 0x83})},
        CodecCase{"B4G4R4A4_UNORM", DXGI_FORMAT_B4G4R4A4_UNORM, {1.0f, 0.0f, 5.0f / 15.0f, 10.0f / 15.0f},
                  Bytes({0x05, 0xaf})}),
    CaseName<CodecCase>);

// The fourth byte is 0 here, so a decode that took it for alpha would return 0 instead of 1.
TEST(PixelValues, XChannelReadsAsOpaqueWhateverItHolds) {
    const auto bytes = Bytes({0x10, 0x20, 0x30, 0x00});
    EXPECT_FLOAT_EQ(standin::DecodePixel(DXGI_FORMAT_B8G8R8X8_UNORM, bytes.data()).a, 1.0f);
    EXPECT_FLOAT_EQ(standin::DecodePixel(DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, bytes.data()).a, 1.0f);
}

TEST(PixelValues, UnormWritesClampAndTreatNanAsZero) {
    std::array<std::byte, 4> pixel{};
    // The last channel pins the rounding as well: 0.5 * 255 is 127.5, which goes up to 128.
    standin::EncodePixel(DXGI_FORMAT_R8G8B8A8_UNORM, {-0.5f, 1.5f, NAN, 0.5f}, pixel.data());
    EXPECT_EQ(pixel, (std::array<std::byte, 4>{std::byte{0}, std::byte{255}, std::byte{0}, std::byte{128}}));
}

// Sends the value through the red channel, which is byte 0 in this format, and returns the code
// stored there.
std::uint32_t SrgbCode(float linear) {
    std::array<std::byte, 4> pixel{};
    standin::EncodePixel(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {linear, 0.0f, 0.0f, 0.0f}, pixel.data());
    return std::to_integer<std::uint32_t>(pixel[0]);
}

// The sRGB curve, then round to nearest, as the encode is defined.
std::uint32_t SrgbCodeByCurve(float linear) {
    // Below the threshold the curve is a straight line, which also keeps negative input away from
    // pow.
    const float encoded = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    // Written as a negated comparison so that NaN lands here too; converting NaN or a negative
    // number to an unsigned integer would be undefined.
    if (!(encoded > 0.0f)) return 0;
    if (encoded >= 1.0f) return 255;
    return static_cast<std::uint32_t>(encoded * 255.0f + 0.5f);
}

// Copying the bytes reinterprets them without breaking the aliasing rules, as a pointer cast
// would.
float FromBits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The encode goes by table: it must agree with the curve at every code
// boundary and anywhere between.
TEST(PixelValues, SrgbEncodeAgreesWithTheCurve) {
    // The bit pattern of 1.0f. Non-negative floats sort in the same order as their bit patterns,
    // so the range 0 to 1 can be searched and stepped through as integers.
    const std::uint32_t oneBits = 0x3f800000u;
    for (std::uint32_t code = 1; code < 256; ++code) {
        // Binary search for the first float whose code reaches the wanted one. The curve at below
        // stays under the code and at atOrAbove has reached it; this holds at the start because 0
        // gives code 0 and 1.0 gives 255. About 30 halvings leave the two as neighbouring floats.
        std::uint32_t below = 0;
        std::uint32_t atOrAbove = oneBits;
        while (atOrAbove - below > 1) {
            const std::uint32_t middle = below + (atOrAbove - below) / 2;
            (SrgbCodeByCurve(FromBits(middle)) >= code ? atOrAbove : below) = middle;
        }
        // Covers the two floats before the boundary, the boundary and the two after it, where a
        // table is likeliest to be one code off. The subtraction can't wrap: the lowest boundary,
        // for code 1, lies near 0.00015, far above bit pattern 2.
        for (std::uint32_t bits = atOrAbove - 2; bits <= atOrAbove + 2 && bits <= oneBits; ++bits) {
            ASSERT_EQ(SrgbCode(FromBits(bits)), SrgbCodeByCurve(FromBits(bits))) << std::hexfloat << FromBits(bits);
        }
    }
    // Takes about 4.2 million samples across the range. The odd stride varies the low mantissa
    // bits instead of landing on round values each time.
    for (std::uint32_t bits = 0; bits <= oneBits; bits += 251) {
        ASSERT_EQ(SrgbCode(FromBits(bits)), SrgbCodeByCurve(FromBits(bits))) << std::hexfloat << FromBits(bits);
    }
    // Values at or beyond the ends of the range: both must give 0 for negatives, negative zero and
    // NaN, and 255 from 1.0 upwards.
    for (const float outside : {-0.0f, -1e-30f, -1.0f, 1.0f, 1.5f, INFINITY, -INFINITY, NAN}) {
        EXPECT_EQ(SrgbCode(outside), SrgbCodeByCurve(outside)) << outside;
    }
}

// The encode writes four halves, hence eight bytes, although just the first is read back, low byte
// first.
std::uint16_t HalfBits(float value) {
    std::array<std::byte, 8> pixel{};
    standin::EncodePixel(DXGI_FORMAT_R16G16B16A16_FLOAT, {value, 0.0f, 0.0f, 0.0f}, pixel.data());
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(pixel[0]) | (std::to_integer<unsigned>(pixel[1]) << 8));
}

// Between 1 and 2 neighbouring halves lie 2^-10 apart, so 1 + 2^-11 is exactly midway between
// 0x3c00 and 0x3c01 and goes to the even one. At the top, 65520 is midway between 65504, the
// largest finite half, and 65536, so it becomes infinity while 65519 still rounds down.
TEST(PixelValues, HalfFloatsRoundToNearestEven) {
    struct HalfCase {
        float value;
        std::uint16_t bits;
    };
    const HalfCase cases[] = {
        {-0.0f, 0x8000},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},      // tie, stays even
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},  // tie, up to even
        {1.0f + 3 * std::ldexp(1.0f, -12), 0x3c01},  // above the tie
        {std::ldexp(1.0f, -14), 0x0400},             // smallest normal
        {std::ldexp(1.0f, -24), 0x0001},             // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},             // tie, down to even
        {3 * std::ldexp(1.0f, -25), 0x0002},         // tie, up to even
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},
        {-1e9f, 0xfc00},
        {INFINITY, 0x7c00},
    };
    for (const HalfCase& test : cases) {
        EXPECT_EQ(HalfBits(test.value), test.bits) << test.value;
    }
    // A NaN has no single bit pattern, so the test asks for all exponent bits set and some
    // fraction bit set, and leaves sign and payload free.
    const std::uint16_t nan = HalfBits(NAN);
    EXPECT_EQ(nan & 0x7c00, 0x7c00);
    EXPECT_NE(nan & 0x03ff, 0);
}

// The halves are 0x0001, 0x03ff, 0x7c00 and 0xfc00: the smallest and largest subnormals and both
// infinities. Each is exact as a float, so plain equality is right.
TEST(PixelValues, HalfFloatSubnormalsAndInfinityReadBack) {
    const auto subnormal = Bytes({0x01, 0x00, 0xff, 0x03, 0x00, 0x7c, 0x00, 0xfc});
    const Color color = standin::DecodePixel(DXGI_FORMAT_R16G16B16A16_FLOAT, subnormal.data());
    EXPECT_EQ(color.r, std::ldexp(1.0f, -24));
    EXPECT_EQ(color.g, 1023 * std::ldexp(1.0f, -24));
    EXPECT_EQ(color.b, INFINITY);
    EXPECT_EQ(color.a, -INFINITY);
}

TEST(Srgb, KnownValuesEncodeAndDecode) {
    struct SrgbCase {
        float linear;
        unsigned code;
    };
    // The value 0.0031308 sits where the straight part meets the power part: times 12.92 and 255
    // it is 10.3, so code 10.
    const SrgbCase encodes[] = {{0.0f, 0},   {0.001f, 3},      {0.0031308f, 10}, {0.05f, 63},
                                {0.5f, 188}, {0.2158605f, 128}, {0.8f, 231},      {1.0f, 255}};
    for (const SrgbCase& test : encodes) {
        std::array<std::byte, 4> pixel{};
        standin::EncodePixel(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {test.linear, test.linear, test.linear, 0.5f},
                             pixel.data());
        EXPECT_EQ(std::to_integer<unsigned>(pixel[0]), test.code) << test.linear;
        // Alpha is never sRGB encoded.
        EXPECT_EQ(std::to_integer<unsigned>(pixel[3]), 128u);
    }
    const SrgbCase decodes[] = {{0.0f, 0},         {0.000303527f, 1}, {0.00303527f, 10},
                                {0.2158605f, 128}, {0.5028865f, 188}, {1.0f, 255}};
    for (const SrgbCase& test : decodes) {
        const auto code = static_cast<std::byte>(test.code);
        // All four bytes are equal, so the blue-first order of the format below doesn't matter,
        // and alpha shows the same code read without the curve.
        const std::array<std::byte, 4> pixel{code, code, code, code};
        const Color color = standin::DecodePixel(DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, pixel.data());
        EXPECT_NEAR(color.r, test.linear, 1e-6) << test.code;
        EXPECT_FLOAT_EQ(color.a, Code8(test.code));
    }
}

TEST(Srgb, EveryCodeSurvivesDecodeAndEncode) {
    // Starts below 0 so that code 0, which decodes to 0, passes the strictly increasing check. Two
    // codes decoding to one value would fail it.
    float previous = -1.0f;
    for (unsigned code = 0; code < 256; ++code) {
        const auto byte = static_cast<std::byte>(code);
        const std::array<std::byte, 4> source{byte, byte, byte, byte};
        const Color linear = standin::DecodePixel(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, source.data());
        EXPECT_GT(linear.r, previous) << code;
        previous = linear.r;
        std::array<std::byte, 4> written{};
        standin::EncodePixel(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, linear, written.data());
        EXPECT_EQ(written, source) << code;
    }
}

// For a format without a codec, encode must leave the pixel alone and decode must give four zeros.
// The buffer holds eight bytes, the largest size in the table.
TEST(PixelFormat, StorageOnlyFormatsHaveASizeButNoCodec) {
    struct StorageCase {
        DXGI_FORMAT format;
        UINT bytesPerPixel;
    };
    const StorageCase cases[] = {
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, 4}, {DXGI_FORMAT_D24_UNORM_S8_UINT, 4}, {DXGI_FORMAT_R32_TYPELESS, 4},
        {DXGI_FORMAT_R16G16B16A16_TYPELESS, 8}, {DXGI_FORMAT_BC1_UNORM, 0}, {DXGI_FORMAT_UNKNOWN, 0},
    };
    for (const StorageCase& test : cases) {
        EXPECT_EQ(standin::BytesPerPixel(test.format), test.bytesPerPixel) << test.format;
        EXPECT_FALSE(standin::HasPixelCodec(test.format)) << test.format;
        std::array<std::byte, 8> pixel;
        pixel.fill(std::byte{0x5a});
        standin::EncodePixel(test.format, {1.0f, 1.0f, 1.0f, 1.0f}, pixel.data());
        EXPECT_EQ(pixel[0], std::byte{0x5a}) << test.format;
        const Color color = standin::DecodePixel(test.format, pixel.data());
        EXPECT_EQ(color.r + color.g + color.b + color.a, 0.0f) << test.format;
    }
}

// A format without a typeless relative reports DXGI_FORMAT_UNKNOWN as its family, so an unknown
// family doesn't mean that the format itself is unsupported.
TEST(PixelFormat, FamiliesTypelessAndSrgb) {
    struct FamilyCase {
        DXGI_FORMAT format;
        DXGI_FORMAT family;
        bool typeless;
        bool srgb;
    };
    const FamilyCase cases[] = {
        {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_TYPELESS, false, true},
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_TYPELESS, true, false},
        {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_TYPELESS, false, false},
        {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, DXGI_FORMAT_B8G8R8X8_TYPELESS, false, true},
        {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_TYPELESS, false, false},
        {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_TYPELESS, false, false},
        {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_TYPELESS, false, false},
        // Named typeless, but a typed view format of the depth family.
        {DXGI_FORMAT_R24_UNORM_X8_TYPELESS, DXGI_FORMAT_R24G8_TYPELESS, false, false},
        {DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC1_TYPELESS, false, true},
        {DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, DXGI_FORMAT_UNKNOWN, false, false},
        {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_UNKNOWN, false, false},
        {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, false, false},
    };
    for (const FamilyCase& test : cases) {
        EXPECT_EQ(standin::TypelessFamily(test.format), test.family) << test.format;
        EXPECT_EQ(standin::IsTypeless(test.format), test.typeless) << test.format;
        EXPECT_EQ(standin::IsSrgb(test.format), test.srgb) << test.format;
    }
}

// The rule has two sides. A typeless resource needs a view that names a typed format of its
// family; a typed one takes its own format, or UNKNOWN, which stands for that same format. An
// UNKNOWN resource matches nothing, not even an UNKNOWN view.
TEST(PixelFormat, ViewFormatCompatibility) {
    struct ViewCase {
        DXGI_FORMAT resource;
        DXGI_FORMAT view;
        bool compatible;
    };
    const ViewCase cases[] = {
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true},
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM, true},
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_UNKNOWN, false},
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_TYPELESS, false},
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM, false},
        {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, true},
        {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN, true},
        // A fully typed resource is not reinterpreted, not even as sRGB.
        {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, false},
        {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, true},
        {DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM, false},
        {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UNORM, true},
        {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, false},
        {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, true},
        {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, true},
        {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT, false},
        {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, true},
        {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_UNKNOWN, true},
        {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, false},
        {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R8G8B8A8_UNORM, false},
    };
    for (const ViewCase& test : cases) {
        EXPECT_EQ(standin::IsViewFormatCompatible(test.resource, test.view), test.compatible)
            << "resource " << test.resource << ", view " << test.view;
    }
}

}  // namespace
