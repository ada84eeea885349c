/*
 * Checks ResultToString from three sides: exact names for chosen codes, a sweep over the core
 * errors that allows only known gaps, and values that must come back as "Unknown XrResult".
 */
#include <gtest/gtest.h>

#include "diagnostics/log.h"
#include "openxr_compat.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::ResultToString;

TEST(ResultNamesTest, NamesEveryListedCodeAsTheHeadersSpellIt) {
    // Extension codes are given as casts from their numbers, so these rows compile whether or not
    // the headers in use declare the enumerators.
    const std::pair<XrResult, const char*> rows[] = {
        {XR_SUCCESS, "XR_SUCCESS"},
        {XR_FRAME_DISCARDED, "XR_FRAME_DISCARDED"},
        {XR_ERROR_VALIDATION_FAILURE, "XR_ERROR_VALIDATION_FAILURE"},
        {XR_ERROR_RUNTIME_UNAVAILABLE, "XR_ERROR_RUNTIME_UNAVAILABLE"},
        {static_cast<XrResult>(-1000003001), "XR_ERROR_ANDROID_THREAD_SETTINGS_FAILURE_KHR"},
        {static_cast<XrResult>(-1000142002), "XR_ERROR_SPATIAL_ANCHOR_NAME_INVALID_MSFT"},
        {static_cast<XrResult>(-1000113000), "XR_ERROR_SPACE_COMPONENT_NOT_SUPPORTED_FB"},
        {static_cast<XrResult>(-1000113003), "XR_ERROR_SPACE_COMPONENT_STATUS_ALREADY_SET_FB"},
        {static_cast<XrResult>(-1000118050), "XR_ERROR_UNKNOWN_PASSTHROUGH_FB"},
        {static_cast<XrResult>(-1000119000), "XR_ERROR_RENDER_MODEL_KEY_INVALID_FB"},
        {static_cast<XrResult>(1000119020), "XR_RENDER_MODEL_UNAVAILABLE_FB"},
        {static_cast<XrResult>(-1000124001), "XR_ERROR_MARKER_ID_INVALID_VARJO"},
        {static_cast<XrResult>(0x7FFFFFFF), "XR_RESULT_MAX_ENUM"},
    };
    for (const auto& [result, name] : rows) {
        EXPECT_STREQ(ResultToString(result), name) << static_cast<int>(result);
    }
}

TEST(ResultNamesTest, EveryCoreErrorFromMinus1ToMinus51IsNamedExceptTheGaps) {
    for (int value = -1; value >= -51; --value) {
        // The comparison below must equal this flag, so it fails both ways: when -6 has no name,
        // and when -5 has gained one.
        const bool gap = value == -5 || value == -15 || value == -43;
        EXPECT_EQ(std::string(ResultToString(static_cast<XrResult>(value))) == "Unknown XrResult", gap) << value;
    }
}

TEST(ResultNamesTest, ValuesWithoutARowStayUnknown) {
    // Several values sit right beside named ones: -52 follows the end of the sweep above, and
    // 1000119021 is one past XR_RENDER_MODEL_UNAVAILABLE_FB.
    for (int value : {-52, 10, -1000097006, -1000710000, 1000119021, -1000039000, 2}) {
        EXPECT_STREQ(ResultToString(static_cast<XrResult>(value)), "Unknown XrResult") << value;
    }
}

}  // namespace
}  // namespace kestrovix_test
