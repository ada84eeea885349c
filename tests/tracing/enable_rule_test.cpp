// Which sessions make the provider write: verbose or level 0, whatever the
// keywords; and while none listens, an event's fields are not even computed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/trace.h"
#include "support/trace_decoder.h"

namespace kestrovix_test {
namespace {

// The arguments of one ControlProvider call. A case lists several to show what a later call does
// to the state left by an earlier one.
struct Control {
    ULONG code;
    UCHAR level;
    ULONGLONG matchAnyKeyword;
    ULONGLONG matchAllKeyword;
};

constexpr ULONG kDisable = EVENT_CONTROL_CODE_DISABLE_PROVIDER;
constexpr ULONG kEnable = EVENT_CONTROL_CODE_ENABLE_PROVIDER;
constexpr ULONG kCaptureState = EVENT_CONTROL_CODE_CAPTURE_STATE;
constexpr ULONGLONG kAllKeywords = ~0ull;

// The field written tells whether the provider should write once all controls have been applied in
// order.
struct EnableCase {
    const char* name;
    std::vector<Control> controls;
    bool written;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the struct's raw bytes.
void PrintTo(const EnableCase& enableCase, std::ostream* stream) { *stream << enableCase.name; }

class EnableRuleTest : public testing::TestWithParam<EnableCase> {};

// Not reset between cases, and neither is the provider's enabled state. The exact comparison with
// 0 or 1 therefore relies on each case starting in a fresh process.
int g_fieldEvaluations = 0;

// The side effect makes it visible whether the macro evaluated its field arguments.
const char* CountedText() {
    ++g_fieldEvaluations;
    return "probe";
}

TEST_P(EnableRuleTest, WritesAndComputesOnlyWhenTheRuleHolds) {
    const GUID provider = FindProviderId(kProviderName);
    for (const Control& control : GetParam().controls) {
        standin::tracing::ControlProvider(provider, control.code, control.level, control.matchAnyKeyword,
                                          control.matchAllKeyword);
    }
    // Empties the store after the controls, so that the take below holds nothing but the probe.
    standin::tracing::TakeWrittenEvents();
    const std::uint64_t writtenBefore = standin::tracing::WrittenEventCount();

    KESTROVIX_TRACE("EnableRuleProbe", layer_Kestrovix::trace::TraceString("Text", CountedText()));

    const int expected = GetParam().written ? 1 : 0;
    EXPECT_EQ(layer_Kestrovix::trace::IsEnabled(), GetParam().written);
    EXPECT_EQ(g_fieldEvaluations, expected);
    EXPECT_EQ(standin::tracing::WrittenEventCount() - writtenBefore, static_cast<std::uint64_t>(expected));
    const auto events = standin::tracing::TakeWrittenEvents();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(expected));
    if (!events.empty()) {
        EXPECT_EQ(DecodeEvent(events[0]).ToString(), "EnableRuleProbe(Text=\"probe\")");
    }
}

// Levels 4 and 5 mark the boundary, with 0 passing as well. Keywords 0x10 do not hold the probe
// back, since the layer's events carry keyword 0. The latest enable replaces the one before: 5
// then 4 is silent, 4 then 5 writes. Capture state neither enables a disabled provider nor lowers
// the level, so 5 followed by a capture at level 1 still writes, and the unlisted code 7 changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Sessions, EnableRuleTest,
    testing::Values(EnableCase{"NoSession", {}, false},
                    EnableCase{"Information", {{kEnable, 4, 0, 0}}, false},
                    EnableCase{"InformationWithAllKeywords", {{kEnable, 4, kAllKeywords, kAllKeywords}}, false},
                    EnableCase{"Verbose", {{kEnable, 5, 0, 0}}, true},
                    EnableCase{"VerboseWithUnmatchedKeywords", {{kEnable, 5, 0x10, 0x10}}, true},
                    EnableCase{"LevelZero", {{kEnable, 0, 0, 0}}, true},
                    EnableCase{"HighestLevelWithAllKeywords", {{kEnable, 255, kAllKeywords, kAllKeywords}}, true},
                    EnableCase{"VerboseThenDisabled", {{kEnable, 5, 0, 0}, {kDisable, 0, 0, 0}}, false},
                    EnableCase{"VerboseThenInformation", {{kEnable, 5, 0, 0}, {kEnable, 4, 0, 0}}, false},
                    EnableCase{"InformationThenVerbose", {{kEnable, 4, 0, 0}, {kEnable, 5, 0, 0}}, true},
                    EnableCase{"CaptureStateWhileDisabled", {{kCaptureState, 5, 0, 0}}, false},
                    EnableCase{"CaptureStateWhileVerbose", {{kEnable, 5, 0, 0}, {kCaptureState, 1, 0, 0}}, true},
                    EnableCase{"UnknownControlCode", {{kEnable, 5, 0, 0}, {7, 0, 0, 0}}, true}),
    [](const testing::TestParamInfo<EnableCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrovix_test
