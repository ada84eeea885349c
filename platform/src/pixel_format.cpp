/*
 * Converts pixels between the packed byte layouts of DXGI formats and a linear float Color, and
 * answers questions about a format's size, family and views. A format is first reduced to a
 * PixelLayout, which leaves out whether it is sRGB; CodecOf joins that layout with IsSrgb to pick
 * one instantiation of the codec templates, handed out as a table of four function pointers.
 * DecodePixel and EncodePixel go through the same table, so single pixels and rows give the same
 * results. Decodes of 8-bit channels and sRGB encodes read constant tables filled during static
 * initialisation, so code that runs in another file's static initialisation cannot count on them.
 */
#include "pixel_format.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace standin {

namespace {

// How a format's bytes are laid out, for the formats that can be read and written.
enum class PixelLayout {
    // CodecOf answers this layout with a codec that reads zeros and writes nothing.
    None,
    Rgba8,
    Bgra8,
    Bgrx8,
    Rgb10A2,
    XrBiasRgb10A2,
    Rgba16Unorm,
    Rgba16Float,
    Rgba32Float,
    R32Float,
    R8Unorm,
    B5G6R5,
    B5G5R5A1,
    B4G4R4A4,
};

// An sRGB format shares the layout of its UNORM twin, so a caller that needs the transfer curve
// must also ask IsSrgb. A format not listed here gets None, which is what makes HasPixelCodec
// false for it.
PixelLayout LayoutOf(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        return PixelLayout::Rgba8;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        return PixelLayout::Bgra8;
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
        return PixelLayout::Bgrx8;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
        return PixelLayout::Rgb10A2;
    case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
        return PixelLayout::XrBiasRgb10A2;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        return PixelLayout::Rgba16Unorm;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        return PixelLayout::Rgba16Float;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return PixelLayout::Rgba32Float;
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_D32_FLOAT:
        return PixelLayout::R32Float;
    case DXGI_FORMAT_R8_UNORM:
        return PixelLayout::R8Unorm;
    case DXGI_FORMAT_B5G6R5_UNORM:
        return PixelLayout::B5G6R5;
    case DXGI_FORMAT_B5G5R5A1_UNORM:
        return PixelLayout::B5G5R5A1;
    case DXGI_FORMAT_B4G4R4A4_UNORM:
        return PixelLayout::B4G4R4A4;
    default:
        return PixelLayout::None;
    }
}

// Undoes the sRGB curve for one channel: a straight line near zero, a power curve above it. For
// example, 0.5 decodes to about 0.214.
float SrgbToLinear(float encoded) {
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

// The inverse of SrgbToLinear. The cut 0.0031308 is 0.04045 / 12.92, so both directions change
// from line to curve at the same point. Nothing is clamped here; ToUnorm does that afterwards.
float LinearToSrgb(float linear) {
    return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// Clamps to [0, 1] (NaN to 0) and rounds to the nearest of maxCode + 1 steps.
std::uint32_t ToUnorm(float value, std::uint32_t maxCode) {
    // The negated comparison is deliberate: comparisons with NaN are false, so NaN lands here too
    // and never reaches the cast below, where converting it to an integer would be undefined.
    if (!(value > 0.0f)) {
        return 0;
    }
    // Takes infinity and large values out before the cast, which could not represent them.
    if (value >= 1.0f) {
        return maxCode;
    }
    // Adding one half before the truncating cast rounds to nearest: 0.5 with maxCode 255 gives
    // 127.5 + 0.5 = 128.
    return static_cast<std::uint32_t>(value * static_cast<float>(maxCode) + 0.5f);
}

float FromUnorm(std::uint32_t code, std::uint32_t maxCode) {
    return static_cast<float>(code) / static_cast<float>(maxCode);
}

// The reference that SrgbEncodeTable is built from. Zero, negative and NaN inputs skip the curve
// and become 0 in ToUnorm.
std::uint32_t EncodeSrgb8ByFormula(float linear) { return ToUnorm(linear > 0.0f ? LinearToSrgb(linear) : linear, 255); }

// Copies the bytes because reading a float through an integer pointer would break the aliasing
// rules. For non-negative floats the resulting integers sort in the same order as the values,
// which the encode table relies on.
std::uint32_t FloatBits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float FromBits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// 8-bit codes as values: every sample and blended pixel of a draw reads
// them, so tables keep the division and pow off the draw. Made when the
// library loads, so that a lookup needs no check of whether they exist.
struct Unorm8Tables {
    Unorm8Tables() {
        for (std::uint32_t code = 0; code < 256; ++code) {
            linear[code] = FromUnorm(code, 255);
            srgb[code] = SrgbToLinear(FromUnorm(code, 255));
        }
    }

    std::array<float, 256> linear{};
    // The same codes with the sRGB curve undone: entry 188 holds about 0.503, where the linear
    // table holds about 0.737.
    std::array<float, 256> srgb{};
};

const Unorm8Tables kDecodeTables;

// sRGB encoding by table, to the same code as the formula: thresholds[c] is
// the smallest value that encodes to c or more (the curve rises
// monotonically), and a coarse table indexed by the top bits of the value
// gives the code at the start of each bucket, so that an encode compares
// against the next threshold or two.
class SrgbEncodeTable {
public:
    // Works in two passes, and the order matters: the bucket codes are found by comparing against
    // thresholds that must already be complete.
    SrgbEncodeTable() {
        _thresholds[0] = 0.0f;
        for (std::uint32_t code = 1; code < 256; ++code) {
            // Binary search over the bit patterns of [0, 1], which order as the values do.
            std::uint32_t below = 0;
            // The search keeps two facts true: the value at below encodes to less than code, and
            // the value at atOrAbove encodes to code or more. They hold at the start because 0.0
            // encodes to 0 and 1.0 encodes to 255, and code runs from 1 to 255.
            std::uint32_t atOrAbove = FloatBits(1.0f);
            // Ends when the two patterns are neighbours, so that atOrAbove is the very first float
            // to reach the code. The pattern of 1.0 is below 2^30, so this takes at most about 30
            // steps per code.
            while (atOrAbove - below > 1) {
                const std::uint32_t middle = below + (atOrAbove - below) / 2;
                (EncodeSrgb8ByFormula(FromBits(middle)) >= code ? atOrAbove : below) = middle;
            }
            _thresholds[code] = FromBits(atOrAbove);
        }
        // A sentinel past the last code: code 255 has no next threshold, and infinity stops both
        // the loop below and the comparison in Encode from going past 255.
        _thresholds[256] = INFINITY;
        // Carried from bucket to bucket rather than reset, since bucket starts only rise and so do
        // their codes.
        std::uint32_t code = 0;
        for (std::size_t bucket = 0; bucket < kBucketCount; ++bucket) {
            // Bucket numbers are the upper bits of the offset from 2^-13. Each doubling of the
            // value covers 256 buckets, so bucket 0 starts at 2^-13 and bucket 256 at 2^-12.
            const float start = FromBits(kFirstBucketBits + static_cast<std::uint32_t>(bucket << kBucketShift));
            while (start >= _thresholds[code + 1]) ++code;
            _bucketCodes[bucket] = static_cast<std::uint8_t>(code);
        }
    }

    // Gives the code EncodeSrgb8ByFormula would give, with one table lookup and one comparison.
    // For 0.5 the offset is 0x06000000, which shifts down to bucket 3072; that bucket starts at
    // code 188, and 0.5 is below the threshold of 189, so the result is 188.
    std::uint32_t Encode(float linear) const {
        // Outside the buckets lie the values from 1 up, which encode to 255,
        // and the others (below 2^-13, negative, NaN), which encode to 0.
        const std::uint32_t offset = FloatBits(linear) - kFirstBucketBits;
        // One unsigned comparison catches both ends: for values below 2^-13 the subtraction wraps
        // round to a large number, and negative values, NaN and values from 1 up also land at or
        // beyond kBucketedBits. The comparison with 1 is false for NaN, which therefore gives 0.
        if (offset >= kBucketedBits) return linear >= 1.0f ? 255 : 0;
        const std::uint32_t code = _bucketCodes[offset >> kBucketShift];
        // A single step is enough only because no bucket spans more than one code. Wider buckets,
        // from a larger kBucketShift, would need that checked again.
        return code + (linear >= _thresholds[code + 1] ? 1 : 0);
    }

private:
    // Values below 2^-13 encode to 0; buckets of 2^15 neighbouring floats
    // from there to 1 (8 bits of mantissa), where a bucket spans at most one
    // code step.
    static constexpr std::uint32_t kFirstBucketBits = 0x39000000u;  // 2^-13
    // 0x3f800000 is the bit pattern of 1.0f, so this is the number of floats from 2^-13 up to, but
    // not including, 1.
    static constexpr std::uint32_t kBucketedBits = 0x3f800000u - kFirstBucketBits;
    static constexpr unsigned kBucketShift = 15;
    // 13 doublings of 256 buckets each, 3328 in all.
    static constexpr std::size_t kBucketCount = kBucketedBits >> kBucketShift;

    // One entry more than there are codes, to hold the infinity after code 255.
    std::array<float, 257> _thresholds{};
    std::array<std::uint8_t, kBucketCount> _bucketCodes{};
};

const SrgbEncodeTable kSrgbEncodeTable;

std::uint32_t ToUnorm8(float value, bool srgb) { return srgb ? kSrgbEncodeTable.Encode(value) : ToUnorm(value, 255); }

// The code indexes a 256-entry table without a check, so it must come from a single byte. Alpha is
// passed with srgb false, as the curve applies to colour channels only.
float FromUnorm8(std::uint32_t code, bool srgb) { return srgb ? kDecodeTables.srgb[code] : kDecodeTables.linear[code]; }

// Extended-range channel: code 384 is 0.0 and code 894 is 1.0.
constexpr float kXrBiasScale = 510.0f;
// Subtracting this before dividing by the scale is what leaves room for negative values below code
// 384.
constexpr float kXrBiasOffset = 384.0f;

std::uint32_t ToXrBias(float value) {
    if (std::isnan(value)) {
        // NaN needs its own case: fmax returns its other argument for NaN, so the clamp below
        // would turn it into code 0, which stands for about -0.753 rather than 0.
        return static_cast<std::uint32_t>(kXrBiasOffset);
    }
    const float code = std::round(value * kXrBiasScale + kXrBiasOffset);
    // Clamped while still a float, so that infinities and large values convert safely and the
    // result fits 10 bits without spilling into a neighbouring channel. For example, 0.5 becomes
    // 255 + 384 = 639.
    return static_cast<std::uint32_t>(std::fmin(std::fmax(code, 0.0f), 1023.0f));
}

// The 10-bit codes span about -0.753 (code 0) to 1.253 (code 1023).
float FromXrBias(std::uint32_t code) { return (static_cast<float>(code) - kXrBiasOffset) / kXrBiasScale; }

// Rounds to the nearest half, ties to even, by working on the magnitude's bits and putting the
// sign back at the end. The branches run from special values through overflow and subnormals to
// normal numbers, and each relies on the ones before it having returned.
std::uint16_t FloatToHalf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) {
        // Infinity keeps an empty mantissa. A NaN gets a fixed mantissa bit instead of its shifted
        // payload, which could shift down to zero and turn it into infinity.
        const std::uint16_t quietNan = magnitude > 0x7f800000u ? 0x0200u : 0u;
        return static_cast<std::uint16_t>(sign | 0x7c00u | quietNan);
    }
    // 65520 and above round to infinity.
    if (magnitude >= 0x477ff000u) {
        // 65520 lies halfway between 65504, the largest finite half, and 65536, so the tie already
        // goes up.
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    }
    // Below the smallest normal half (2^-14): subnormal steps of 2^-24. The
    // scaling is exact and nearbyint rounds half to even.
    if (magnitude < 0x38800000u) {
        // 16777216 is 2^24, so the product counts subnormal steps. If it rounds up to 1024, that
        // is 0x0400, the pattern of the smallest normal half, so no extra case is needed. The
        // rounding of ties depends on the default floating-point rounding mode being in force.
        const float steps = std::nearbyint(std::fabs(value) * 16777216.0f);
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(steps));
    }
    // Subtracting 0x38000000 lowers the exponent by 112, the difference between the biases 127 and
    // 15, and the shift drops 13 mantissa bits. For 1.0, 0x3f800000 becomes 0x07800000 and then
    // 0x3c00.
    std::uint32_t half = (magnitude - 0x38000000u) >> 13;
    const std::uint32_t dropped = magnitude & 0x1fffu;
    // The dropped bits are compared with half a step, 0x1000; an exact tie rounds up only when the
    // kept value is odd.
    if (dropped > 0x1000u || (dropped == 0x1000u && (half & 1u) != 0)) {
        // A carry out of the mantissa moves into the exponent, which is the correct next value. It
        // cannot reach infinity, because 65520 and above were handled earlier.
        ++half;
    }
    return static_cast<std::uint16_t>(sign | half);
}

// Exact for finite values, since a float can hold each half.
float HalfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1fu;
    const std::uint32_t mantissa = half & 0x3ffu;
    // Zero and subnormals have no implied leading one, so the value is the mantissa times 2^-24.
    // Negating a zero magnitude keeps negative zero.
    if (exponent == 0) {
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign != 0 ? -magnitude : magnitude;
    }
    std::uint32_t bits = 0;
    // Infinity and NaN keep the all-ones exponent, and a NaN's payload moves up with the mantissa.
    if (exponent == 0x1fu) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        // Raises the exponent by the same 112 that FloatToHalf takes off: 0x3c00 has exponent 15,
        // which becomes 127, giving 1.0.
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Copies the bytes so that the pixel need not be aligned. The value is in the host's byte order,
// and the shifts used for packed layouts count from its low bit.
std::uint32_t Load32(const std::byte* pixel) {
    std::uint32_t value = 0;
    std::memcpy(&value, pixel, sizeof(value));
    return value;
}

void Store32(std::byte* pixel, std::uint32_t value) { std::memcpy(pixel, &value, sizeof(value)); }

std::uint16_t Load16(const std::byte* pixel) {
    std::uint16_t value = 0;
    std::memcpy(&value, pixel, sizeof(value));
    return value;
}

// Keeps only the low 16 bits, so callers must have packed their fields within that range.
void Store16(std::byte* pixel, std::uint32_t value) {
    const auto narrow = static_cast<std::uint16_t>(value);
    std::memcpy(pixel, &narrow, sizeof(narrow));
}

// The mask is built by shifting 1u, so bits must be less than 32. For example, 0xf800 with shift
// 11 and 5 bits gives 31.
std::uint32_t Field(std::uint32_t packed, unsigned shift, unsigned bits) { return (packed >> shift) & ((1u << bits) - 1u); }

float UnormField(std::uint32_t packed, unsigned shift, unsigned bits) {
    return FromUnorm(Field(packed, shift, bits), (1u << bits) - 1u);
}

// ToUnorm limits the code to the width of the field, so packed channels can be joined with |
// without disturbing each other.
std::uint32_t PackUnorm(float value, unsigned shift, unsigned bits) { return ToUnorm(value, (1u << bits) - 1u) << shift; }


// The distance between pixels in the row functions; it must agree with BytesPerPixel for formats
// that have the layout.
constexpr std::size_t LayoutBytes(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::R8Unorm:
        return 1;
    case PixelLayout::B5G6R5:
    case PixelLayout::B5G5R5A1:
    case PixelLayout::B4G4R4A4:
        return 2;
    case PixelLayout::Rgba16Unorm:
    case PixelLayout::Rgba16Float:
        return 8;
    case PixelLayout::Rgba32Float:
        return 16;
    case PixelLayout::None:
        return 0;
    // Covers the four-byte layouts, so a new layout of another size needs a case of its own above.
    default:
        return 4;
    }
}

// One layout's codec, with the sRGB choice made at compile time, so that a
// row of pixels is read or written without a format dispatch per pixel.
template <PixelLayout Layout, bool Srgb>
Color DecodeAs(const std::byte* pixel) {
    // Only the branches with 8-bit channels use this, hence the attribute for the other
    // instantiations.
    [[maybe_unused]] const auto byteAt = [pixel](std::size_t index) {
        return std::to_integer<std::uint32_t>(pixel[index]);
    };
    if constexpr (Layout == PixelLayout::Rgba8) {
        return {FromUnorm8(byteAt(0), Srgb), FromUnorm8(byteAt(1), Srgb), FromUnorm8(byteAt(2), Srgb),
                FromUnorm8(byteAt(3), false)};
    } else if constexpr (Layout == PixelLayout::Bgra8) {
        return {FromUnorm8(byteAt(2), Srgb), FromUnorm8(byteAt(1), Srgb), FromUnorm8(byteAt(0), Srgb),
                FromUnorm8(byteAt(3), false)};
    } else if constexpr (Layout == PixelLayout::Bgrx8) {
        // The fourth byte is ignored whatever it holds, and alpha reads as opaque.
        return {FromUnorm8(byteAt(2), Srgb), FromUnorm8(byteAt(1), Srgb), FromUnorm8(byteAt(0), Srgb), 1.0f};
    } else if constexpr (Layout == PixelLayout::Rgb10A2) {
        const std::uint32_t packed = Load32(pixel);
        return {UnormField(packed, 0, 10), UnormField(packed, 10, 10), UnormField(packed, 20, 10),
                UnormField(packed, 30, 2)};
    } else if constexpr (Layout == PixelLayout::XrBiasRgb10A2) {
        const std::uint32_t packed = Load32(pixel);
        // Only the colour channels have the extended range; alpha is an ordinary 2-bit value with
        // the levels 0, 1/3, 2/3 and 1.
        return {FromXrBias(Field(packed, 0, 10)), FromXrBias(Field(packed, 10, 10)), FromXrBias(Field(packed, 20, 10)),
                UnormField(packed, 30, 2)};
    } else if constexpr (Layout == PixelLayout::Rgba16Unorm) {
        return {FromUnorm(Load16(pixel), 0xffff), FromUnorm(Load16(pixel + 2), 0xffff),
                FromUnorm(Load16(pixel + 4), 0xffff), FromUnorm(Load16(pixel + 6), 0xffff)};
    } else if constexpr (Layout == PixelLayout::Rgba16Float) {
        return {HalfToFloat(Load16(pixel)), HalfToFloat(Load16(pixel + 2)), HalfToFloat(Load16(pixel + 4)),
                HalfToFloat(Load16(pixel + 6))};
    } else if constexpr (Layout == PixelLayout::Rgba32Float) {
        Color color{};
        // Relies on Color being four consecutive floats in r, g, b, a order, which is also the
        // order in memory.
        std::memcpy(&color, pixel, sizeof(color));
        return color;
    } else if constexpr (Layout == PixelLayout::R32Float) {
        float red = 0.0f;
        std::memcpy(&red, pixel, sizeof(red));
        return {red, 0.0f, 0.0f, 1.0f};
    } else if constexpr (Layout == PixelLayout::R8Unorm) {
        return {FromUnorm8(byteAt(0), false), 0.0f, 0.0f, 1.0f};
    } else if constexpr (Layout == PixelLayout::B5G6R5) {
        const std::uint32_t packed = Load16(pixel);
        // Green has 6 bits and so divides by 63, while red and blue divide by 31.
        return {UnormField(packed, 11, 5), UnormField(packed, 5, 6), UnormField(packed, 0, 5), 1.0f};
    } else if constexpr (Layout == PixelLayout::B5G5R5A1) {
        const std::uint32_t packed = Load16(pixel);
        return {UnormField(packed, 10, 5), UnormField(packed, 5, 5), UnormField(packed, 0, 5),
                UnormField(packed, 15, 1)};
    } else if constexpr (Layout == PixelLayout::B4G4R4A4) {
        const std::uint32_t packed = Load16(pixel);
        return {UnormField(packed, 8, 4), UnormField(packed, 4, 4), UnormField(packed, 0, 4),
                UnormField(packed, 12, 4)};
    } else {
        return {0.0f, 0.0f, 0.0f, 0.0f};
    }
}

// Mirrors DecodeAs layout by layout, so shifts and byte orders must be changed in both. Normalized
// channels clamp, and NaN becomes 0; the None layout matches no branch and leaves the pixel
// untouched.
template <PixelLayout Layout, bool Srgb>
void EncodeAs(const Color& color, std::byte* pixel) {
    [[maybe_unused]] const auto storeBytes = [pixel](std::uint32_t b0, std::uint32_t b1, std::uint32_t b2,
                                                     std::uint32_t b3) {
        pixel[0] = static_cast<std::byte>(b0);
        pixel[1] = static_cast<std::byte>(b1);
        pixel[2] = static_cast<std::byte>(b2);
        pixel[3] = static_cast<std::byte>(b3);
    };
    if constexpr (Layout == PixelLayout::Rgba8) {
        storeBytes(ToUnorm8(color.r, Srgb), ToUnorm8(color.g, Srgb), ToUnorm8(color.b, Srgb), ToUnorm(color.a, 255));
    } else if constexpr (Layout == PixelLayout::Bgra8) {
        storeBytes(ToUnorm8(color.b, Srgb), ToUnorm8(color.g, Srgb), ToUnorm8(color.r, Srgb), ToUnorm(color.a, 255));
    } else if constexpr (Layout == PixelLayout::Bgrx8) {
        // Fills the unused byte with 255 and drops the colour's alpha.
        storeBytes(ToUnorm8(color.b, Srgb), ToUnorm8(color.g, Srgb), ToUnorm8(color.r, Srgb), 255);
    } else if constexpr (Layout == PixelLayout::Rgb10A2) {
        Store32(pixel, PackUnorm(color.r, 0, 10) | PackUnorm(color.g, 10, 10) | PackUnorm(color.b, 20, 10) |
                           PackUnorm(color.a, 30, 2));
    } else if constexpr (Layout == PixelLayout::XrBiasRgb10A2) {
        Store32(pixel, ToXrBias(color.r) | (ToXrBias(color.g) << 10) | (ToXrBias(color.b) << 20) |
                           PackUnorm(color.a, 30, 2));
    } else if constexpr (Layout == PixelLayout::Rgba16Unorm) {
        Store16(pixel, ToUnorm(color.r, 0xffff));
        Store16(pixel + 2, ToUnorm(color.g, 0xffff));
        Store16(pixel + 4, ToUnorm(color.b, 0xffff));
        Store16(pixel + 6, ToUnorm(color.a, 0xffff));
    } else if constexpr (Layout == PixelLayout::Rgba16Float) {
        Store16(pixel, FloatToHalf(color.r));
        Store16(pixel + 2, FloatToHalf(color.g));
        Store16(pixel + 4, FloatToHalf(color.b));
        Store16(pixel + 6, FloatToHalf(color.a));
    } else if constexpr (Layout == PixelLayout::Rgba32Float) {
        // Stored bit for bit, with no clamping, so NaN and infinity survive.
        std::memcpy(pixel, &color, sizeof(color));
    } else if constexpr (Layout == PixelLayout::R32Float) {
        // Only red is stored; the other channels are lost and read back as 0, 0 and 1.
        std::memcpy(pixel, &color.r, sizeof(color.r));
    } else if constexpr (Layout == PixelLayout::R8Unorm) {
        pixel[0] = static_cast<std::byte>(ToUnorm(color.r, 255));
    } else if constexpr (Layout == PixelLayout::B5G6R5) {
        Store16(pixel, PackUnorm(color.r, 11, 5) | PackUnorm(color.g, 5, 6) | PackUnorm(color.b, 0, 5));
    } else if constexpr (Layout == PixelLayout::B5G5R5A1) {
        Store16(pixel, PackUnorm(color.r, 10, 5) | PackUnorm(color.g, 5, 5) | PackUnorm(color.b, 0, 5) |
                           PackUnorm(color.a, 15, 1));
    } else if constexpr (Layout == PixelLayout::B4G4R4A4) {
        Store16(pixel, PackUnorm(color.r, 8, 4) | PackUnorm(color.g, 4, 4) | PackUnorm(color.b, 0, 4) |
                           PackUnorm(color.a, 12, 4));
    }
}

// The layout's size is the step, so the pixels must be packed without gaps; padding between rows
// is for the caller to skip. A count of 0 touches nothing.
template <PixelLayout Layout, bool Srgb>
void DecodeRowAs(const std::byte* pixels, std::size_t count, Color* colors) {
    for (std::size_t i = 0; i < count; ++i) colors[i] = DecodeAs<Layout, Srgb>(pixels + i * LayoutBytes(Layout));
}

template <PixelLayout Layout, bool Srgb>
void EncodeRowAs(const Color* colors, std::size_t count, std::byte* pixels) {
    for (std::size_t i = 0; i < count; ++i) EncodeAs<Layout, Srgb>(colors[i], pixels + i * LayoutBytes(Layout));
}

// One constant table per instantiation with static lifetime, so references to it stay valid and
// can be kept.
template <PixelLayout Layout, bool Srgb>
constexpr PixelCodec kCodec{&DecodeAs<Layout, Srgb>, &EncodeAs<Layout, Srgb>, &DecodeRowAs<Layout, Srgb>,
                            &EncodeRowAs<Layout, Srgb>};

// Turns the run-time sRGB choice into one of two compiled codecs. CodecOf uses it only for the
// 8-bit colour layouts, the ones whose codecs look at Srgb.
template <PixelLayout Layout>
const PixelCodec& CodecWithSrgb(bool srgb) {
    return srgb ? kCodec<Layout, true> : kCodec<Layout, false>;
}

}  // namespace

// The range checks lean on the numbering of DXGI_FORMAT, where formats of one size sit next to
// each other. The ranges do not overlap, so their order does not affect the result.
UINT BytesPerPixel(DXGI_FORMAT format) {
    if (format >= DXGI_FORMAT_R32G32B32A32_TYPELESS && format <= DXGI_FORMAT_R32G32B32A32_SINT) {
        return 16;
    }
    if (format >= DXGI_FORMAT_R32G32B32_TYPELESS && format <= DXGI_FORMAT_R32G32B32_SINT) {
        return 12;
    }
    // Besides the 16-bit four-channel formats, this run takes in the R32G32 and R32G8X24 families.
    if (format >= DXGI_FORMAT_R16G16B16A16_TYPELESS && format <= DXGI_FORMAT_X32_TYPELESS_G8X24_UINT) {
        return 8;
    }
    if (format >= DXGI_FORMAT_R10G10B10A2_TYPELESS && format <= DXGI_FORMAT_X24_TYPELESS_G8_UINT) {
        return 4;
    }
    if (format >= DXGI_FORMAT_R8G8_TYPELESS && format <= DXGI_FORMAT_R16_SINT) {
        return 2;
    }
    if (format >= DXGI_FORMAT_R8_TYPELESS && format <= DXGI_FORMAT_A8_UNORM) {
        return 1;
    }
    // These formats are numbered apart from the runs above and have to be named one by one.
    switch (format) {
    case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
        return 4;
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM:
        return 2;
    default:
        return 0;
    }
}

// Searches the runs first and then the two families that are not contiguous. Formats such as
// R11G11B10_FLOAT and A8_UNORM are in neither and give DXGI_FORMAT_UNKNOWN.
DXGI_FORMAT TypelessFamily(DXGI_FORMAT format) {
    // Each family is a run of consecutive values that starts with its typeless member.
    struct FamilyRange {
        DXGI_FORMAT first, last;
    };
    static constexpr FamilyRange families[] = {
        {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_SINT},
        {DXGI_FORMAT_R32G32B32_TYPELESS, DXGI_FORMAT_R32G32B32_SINT},
        {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_SINT},
        {DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_R32G32_SINT},
        {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_X32_TYPELESS_G8X24_UINT},
        {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UINT},
        {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_SINT},
        {DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_R16G16_SINT},
        {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_SINT},
        {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_X24_TYPELESS_G8_UINT},
        {DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_R8G8_SINT},
        {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_SINT},
        {DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_R8_SINT},
        {DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM_SRGB},
        {DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC2_UNORM_SRGB},
        {DXGI_FORMAT_BC3_TYPELESS, DXGI_FORMAT_BC3_UNORM_SRGB},
        {DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_BC4_SNORM},
        {DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_BC5_SNORM},
        {DXGI_FORMAT_BC6H_TYPELESS, DXGI_FORMAT_BC6H_SF16},
        {DXGI_FORMAT_BC7_TYPELESS, DXGI_FORMAT_BC7_UNORM_SRGB},
    };
    for (const FamilyRange& family : families) {
        if (format >= family.first && format <= family.last) {
            // The first member serves as both the lower bound and the answer, so a run added to
            // the table must begin with its typeless format.
            return family.first;
        }
    }
    // The BGRA families are split across the value range.
    switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        return DXGI_FORMAT_B8G8R8A8_TYPELESS;
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
        return DXGI_FORMAT_B8G8R8X8_TYPELESS;
    default:
        return DXGI_FORMAT_UNKNOWN;
    }
}

// A typeless format is the one that is its own family. DXGI_FORMAT_UNKNOWN has to be ruled out
// first, because TypelessFamily returns it unchanged and it would pass the comparison.
bool IsTypeless(DXGI_FORMAT format) { return format != DXGI_FORMAT_UNKNOWN && TypelessFamily(format) == format; }

// Includes block-compressed formats, so true does not imply that the format has a pixel codec.
bool IsSrgb(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
    case DXGI_FORMAT_BC7_UNORM_SRGB:
        return true;
    default:
        return false;
    }
}

bool IsViewFormatCompatible(DXGI_FORMAT resourceFormat, DXGI_FORMAT viewFormat) {
    if (resourceFormat == DXGI_FORMAT_UNKNOWN) {
        return false;
    }
    if (viewFormat == DXGI_FORMAT_UNKNOWN || viewFormat == resourceFormat) {
        // Both an unspecified view format and an identical one come down to using the resource's
        // own format, which works only when that format is typed.
        return !IsTypeless(resourceFormat);
    }
    // A fully typed resource cannot be reinterpreted, not even as its sRGB twin.
    return IsTypeless(resourceFormat) && !IsTypeless(viewFormat) && TypelessFamily(viewFormat) == resourceFormat;
}

// Callers can use this to tell a real codec from the empty one, since CodecOf returns a usable
// reference either way.
bool HasPixelCodec(DXGI_FORMAT viewFormat) { return LayoutOf(viewFormat) != PixelLayout::None; }

bool HoldsUnclampedValues(DXGI_FORMAT viewFormat) {
    switch (LayoutOf(viewFormat)) {
    // Not unlimited: this layout still clamps to about -0.753 to 1.253 when encoded, but that is
    // wider than [0, 1].
    case PixelLayout::XrBiasRgb10A2:
    case PixelLayout::Rgba16Float:
    case PixelLayout::Rgba32Float:
    case PixelLayout::R32Float:
        return true;
    default:
        return false;
    }
}

// Never fails: a format without a layout gets the None codec, so the function pointers can be
// called without a null check.
const PixelCodec& CodecOf(DXGI_FORMAT viewFormat) {
    const bool srgb = IsSrgb(viewFormat);
    switch (LayoutOf(viewFormat)) {
    case PixelLayout::Rgba8:
        return CodecWithSrgb<PixelLayout::Rgba8>(srgb);
    case PixelLayout::Bgra8:
        return CodecWithSrgb<PixelLayout::Bgra8>(srgb);
    case PixelLayout::Bgrx8:
        return CodecWithSrgb<PixelLayout::Bgrx8>(srgb);
    case PixelLayout::Rgb10A2:
        return kCodec<PixelLayout::Rgb10A2, false>;
    case PixelLayout::XrBiasRgb10A2:
        return kCodec<PixelLayout::XrBiasRgb10A2, false>;
    case PixelLayout::Rgba16Unorm:
        return kCodec<PixelLayout::Rgba16Unorm, false>;
    case PixelLayout::Rgba16Float:
        return kCodec<PixelLayout::Rgba16Float, false>;
    case PixelLayout::Rgba32Float:
        return kCodec<PixelLayout::Rgba32Float, false>;
    case PixelLayout::R32Float:
        return kCodec<PixelLayout::R32Float, false>;
    case PixelLayout::R8Unorm:
        return kCodec<PixelLayout::R8Unorm, false>;
    case PixelLayout::B5G6R5:
        return kCodec<PixelLayout::B5G6R5, false>;
    case PixelLayout::B5G5R5A1:
        return kCodec<PixelLayout::B5G5R5A1, false>;
    case PixelLayout::B4G4R4A4:
        return kCodec<PixelLayout::B4G4R4A4, false>;
    // Listed instead of a default label, so that a compiler can warn when a new layout has no case
    // here.
    case PixelLayout::None:
        break;
    }
    return kCodec<PixelLayout::None, false>;
}

// Repeats the format lookup on each call, so loops over many pixels do better to hold the result
// of CodecOf.
Color DecodePixel(DXGI_FORMAT viewFormat, const std::byte* pixel) { return CodecOf(viewFormat).decode(pixel); }

void EncodePixel(DXGI_FORMAT viewFormat, const Color& color, std::byte* pixel) {
    CodecOf(viewFormat).encode(color, pixel);
}

}  // namespace standin
