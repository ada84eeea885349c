// An 8-bit RGBA pixel as tests write and read it, and the comparison that
// allows for the rounding of blending and filtering.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace kestrovix_test {

struct Rgba8 {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba8& other) const {
        return r == other.r && g == other.g && b == other.b && a == other.a;
    }
};

inline void PrintTo(const Rgba8& colour, std::ostream* stream) {
    *stream << "(" << int{colour.r} << ", " << int{colour.g} << ", " << int{colour.b} << ", " << int{colour.a} << ")";
}

// Within one step of each channel: blending and filtering round.
inline testing::AssertionResult IsNear(const Rgba8& actual, const Rgba8& expected) {
    const auto near = [](std::uint8_t a, std::uint8_t b) { return std::abs(int{a} - int{b}) <= 1; };
    if (near(actual.r, expected.r) && near(actual.g, expected.g) && near(actual.b, expected.b) &&
        near(actual.a, expected.a)) {
        return testing::AssertionSuccess();
    }
    std::ostringstream text;
    PrintTo(actual, &text);
    text << " instead of ";
    PrintTo(expected, &text);
    return testing::AssertionFailure() << text.str();
}

}  // namespace kestrovix_test
