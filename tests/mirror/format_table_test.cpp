/*
 * Checks FormatInfo from two sides: a listed format must yield its exact six-field description,
 * and any other value from 0 to 132 must be refused with the caller's description left as it was.
 * One array drives both tests: the first walks it as input, the second uses it through
 * IsTableFormat as the set of values to skip. A format added to the lookup therefore needs a row
 * here too, or the second test fails on it.
 */
#include <gtest/gtest.h>

#include "mirror/format_table.h"

namespace layer_Kestrovix {
namespace {

struct FormatRow {
    DXGI_FORMAT format;
    FormatDescription expected;
};

// The fields run sRGB, linear, typeless, bits per pixel, bits per channel, channel count.
// DXGI_FORMAT_UNKNOWN in the first place states that the family has no sRGB member.
constexpr FormatDescription Rgba16 = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R16G16B16A16_UNORM,
                                      DXGI_FORMAT_R16G16B16A16_TYPELESS, 64, 16, 4};
constexpr FormatDescription Rgb10A2 = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R10G10B10A2_UNORM,
                                       DXGI_FORMAT_R10G10B10A2_TYPELESS, 32, 10, 4};
constexpr FormatDescription Rgba8 = {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM,
                                     DXGI_FORMAT_R8G8B8A8_TYPELESS, 32, 8, 4};
constexpr FormatDescription Bc1 = {DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_TYPELESS,
                                   64, 16, 4};
constexpr FormatDescription Bgra8 = {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM,
                                     DXGI_FORMAT_B8G8R8A8_TYPELESS, 32, 8, 4};
// The unused X byte counts towards the pixel size but not as a channel: 4 x 8 = 32 bits per pixel,
// yet 3 channels.
constexpr FormatDescription Bgrx8 = {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, DXGI_FORMAT_B8G8R8X8_UNORM,
                                     DXGI_FORMAT_B8G8R8X8_TYPELESS, 32, 8, 3};

const FormatRow TableRows[] = {
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, Rgba16},
    {DXGI_FORMAT_R16G16B16A16_UNORM, Rgba16},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, Rgb10A2},
    {DXGI_FORMAT_R10G10B10A2_UNORM, Rgb10A2},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, Rgba8},
    {DXGI_FORMAT_R8G8B8A8_UNORM, Rgba8},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, Rgba8},
    {DXGI_FORMAT_BC1_TYPELESS, Bc1},
    {DXGI_FORMAT_BC1_UNORM, Bc1},
    {DXGI_FORMAT_BC1_UNORM_SRGB, Bc1},
    {DXGI_FORMAT_B5G6R5_UNORM, {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_UNKNOWN, 16, 5, 3}},
    {DXGI_FORMAT_B5G5R5A1_UNORM, {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_UNKNOWN, 16, 5, 4}},
    {DXGI_FORMAT_B8G8R8A8_UNORM, Bgra8},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, Bgra8},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, Bgra8},
    {DXGI_FORMAT_B8G8R8X8_UNORM, Bgrx8},
    {DXGI_FORMAT_B8G8R8X8_TYPELESS, Bgrx8},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, Bgrx8},
    {DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM,
     {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, DXGI_FORMAT_UNKNOWN, 32, 10, 4}},
    {DXGI_FORMAT_B4G4R4A4_UNORM, {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_UNKNOWN, 16, 4, 4}},
};

bool IsTableFormat(DXGI_FORMAT format) {
    for (const FormatRow& row : TableRows) {
        if (row.format == format) return true;
    }
    return false;
}

// Compares field by field with EXPECT, so one run reports each field that differs and gives its
// name.
void ExpectDescription(const FormatDescription& actual, const FormatDescription& expected) {
    EXPECT_EQ(actual.srgbFormat, expected.srgbFormat);
    EXPECT_EQ(actual.linearFormat, expected.linearFormat);
    EXPECT_EQ(actual.typelessFormat, expected.typelessFormat);
    EXPECT_EQ(actual.bitsPerPixel, expected.bitsPerPixel);
    EXPECT_EQ(actual.bitsPerChannel, expected.bitsPerChannel);
    EXPECT_EQ(actual.channelCount, expected.channelCount);
}

TEST(FormatTable, EveryRowFillsAllSixFields) {
    for (const FormatRow& row : TableRows) {
        SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(row.format));
        // A pattern no row holds, so that a field left unwritten shows.
        FormatDescription description = {DXGI_FORMAT_FORCE_UINT, DXGI_FORMAT_FORCE_UINT, DXGI_FORMAT_FORCE_UINT,
                                          777, 777, 777};
        // ASSERT ends the test on a refusal, because the comparison below would then just report
        // the fill pattern six times.
        ASSERT_TRUE(FormatInfo(row.format, description));
        ExpectDescription(description, row.expected);
    }
}

TEST(FormatTable, FormatsOutsideTheTableLeaveTheDescriptionUntouched) {
    // The numbers 1, 2 and 3 match no row. Even a write of the RGBA8 row, whose three formats
    // equal the ones here, would show in them.
    const FormatDescription untouched = {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM,
                                         DXGI_FORMAT_R8G8B8A8_TYPELESS, 1, 2, 3};
    // Every other format value of DXGI's range, R16G16B16A16_FLOAT (10) among them.
    for (UINT value = 0; value <= 132; ++value) {
        const auto format = static_cast<DXGI_FORMAT>(value);
        // Listed formats are covered by the test above and would succeed here, so they are passed
        // over.
        if (IsTableFormat(format)) continue;
        SCOPED_TRACE(::testing::Message() << "format " << value);
        FormatDescription description = untouched;
        EXPECT_FALSE(FormatInfo(format, description));
        ExpectDescription(description, untouched);
    }
}

}  // namespace
}  // namespace layer_Kestrovix
