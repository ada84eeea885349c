#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "diagnostics/check.h"
#include "platform_api.h"
#include "standin/kernel_control.h"
#include "support/log_file.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::FormatString;

// The checks report the source text of their argument, so these give the expected messages a call
// to quote.
XrResult Returning(XrResult result) { return result; }
HRESULT ReturningHresult(HRESULT result) { return result; }

TEST(CheckXrTest, SuccessCodesPassSilently) {
    EXPECT_NO_THROW(CHECK_XR(Returning(XR_SESSION_LOSS_PENDING)));
    EXPECT_NO_THROW(CHECK_XR(Returning(XR_SUCCESS)));
}

TEST(CheckXrTest, AFailureThrowsALogicErrorNamingResultCallAndPlace) {
    // Must stay exactly two lines above the CHECK_XR call, whose own line number ends the expected
    // text.
    const int line = __LINE__ + 2;
    try {
        CHECK_XR(Returning(XR_ERROR_FORM_FACTOR_UNAVAILABLE));
        FAIL() << "CHECK_XR did not throw";
    } catch (const std::logic_error& error) {
        const std::string expected = std::string("XrResult failure [XR_ERROR_FORM_FACTOR_UNAVAILABLE]\n") +
                                     "    Origin: Returning(XR_ERROR_FORM_FACTOR_UNAVAILABLE)\n" +
                                     "    Source: " + __FILE__ + ":" + std::to_string(line);
        EXPECT_EQ(error.what(), expected);
    }
}

TEST(CheckXrTest, TheFailureStepLeavesOutTextsItIsNotGiven) {
    try {
        layer_Kestrovix::ThrowXrResult(XR_ERROR_HANDLE_INVALID);
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "XrResult failure [XR_ERROR_HANDLE_INVALID]");
    }
    try {
        // No result is defined for -5, which brings out the fallback name. A null origin drops
        // only its own line.
        layer_Kestrovix::ThrowXrResult(static_cast<XrResult>(-5), nullptr, "here:1");
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "XrResult failure [Unknown XrResult]\n    Source: here:1");
    }
}

TEST(CheckDxTest, AFailureWritesTwoLinesAndExecutionGoesOn) {
    TemporaryLogFolder logFolder;
    // Has to follow the folder's construction, because Messages() reads what was logged there.
    layer_Kestrovix::OpenLogFile();
    bool continued = false;
    CHECK_DX(ReturningHresult(E_OUTOFMEMORY));
    continued = true;
    EXPECT_TRUE(continued);
    EXPECT_EQ(logFolder.Messages(),
              (std::vector<std::string>{"DX Call failed with: 0x8007000e",
                                        "CHECK_DX failed on: ReturningHresult(E_OUTOFMEMORY) DirectX error - see log "
                                        "for details"}));
}

TEST(CheckDxTest, SuccessAndFalseWriteNothing) {
    standin::kernel::ClearDebugOutput();
    CHECK_DX(ReturningHresult(S_OK));
    // S_FALSE is 1, and only negative HRESULTs are failures.
    CHECK_DX(ReturningHresult(S_FALSE));
    EXPECT_EQ(standin::kernel::DebugOutput(), "");
}

TEST(FormatStringTest, ReturnsTheWholeExpansionWhateverItsLength) {
    const std::string long_text(10000, 'k');
    // 10000 letters, the bar and two digits make 10003 characters, so index 9998 starts at the
    // last two letters.
    const std::string formatted = FormatString("%s|%d", long_text.c_str(), 42);
    EXPECT_EQ(formatted.size(), 10003u);
    EXPECT_EQ(formatted.substr(9998), "kk|42");
    EXPECT_EQ(FormatString("%s", ""), "");
}

}  // namespace
}  // namespace kestrovix_test
