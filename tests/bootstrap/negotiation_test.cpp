/*
 * Plays the loader's part against the layer's negotiation entry point and checks the result code,
 * the request and the log. The plain tests go through LoaderDriver, which holds the request
 * between calls. The table-driven suite builds both structures itself, lets one row alter them and
 * calls xrNegotiateLoaderApiLayerInterface directly. Both fixtures own a TemporaryLogFolder that
 * exists before the test body runs, so the layer's messages can be searched afterwards. The
 * closing tests count log lines to tell a repeated negotiation from one that follows an instance
 * creation.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "support/fake_next_layer.h"
#include "support/loader_driver.h"
#include "support/log_file.h"

namespace kestrovix_test {
namespace {

// The version string carries its own parentheses, and the line adds a pair.
constexpr char kActiveLine[] = "XR_APILAYER_NOVENDOR_Kestrovix layer ((v" KESTROVIX_VERSION_TEXT ")) is active";
// Looked for in both directions: an accepted offer must not log it, and a refused one must.
constexpr char kValidationLine[] = "xrNegotiateLoaderApiLayerInterface validation failed";

class NegotiationTest : public testing::Test {
protected:
    TemporaryLogFolder logFolder;
};

TEST_F(NegotiationTest, AcceptsTheLoadersOfferAndHandsBackItsEntries) {
    LoaderDriver driver;
    // Fatal on failure, because the fields checked below are meaningful only after a successful
    // negotiation.
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    EXPECT_EQ(driver.request.layerInterfaceVersion, 1u);
    // XR_MAKE_VERSION packs major into the top 16 bits, minor into the next 16 and patch into the
    // low 32, so this is 1.0.24 (0x18 is 24).
    EXPECT_EQ(driver.request.layerApiVersion, 0x0001000000000018u);
    EXPECT_NE(driver.request.getInstanceProcAddr, nullptr);
    EXPECT_NE(driver.request.createApiLayerInstance, nullptr);
    EXPECT_TRUE(logFolder.Contains(kActiveLine));
}

TEST_F(NegotiationTest, NullLayerNamePasses) {
    LoaderDriver driver;
    EXPECT_EQ(driver.Negotiate(nullptr), XR_SUCCESS);
}

TEST_F(NegotiationTest, RefusesAnotherLayerNameAndLeavesTheRequestAlone) {
    LoaderDriver driver;
    const XrNegotiateApiLayerRequest before = driver.request;
    // Differs from the name in kActiveLine only in letter case, so a comparison that ignores case
    // would fail this test.
    EXPECT_EQ(driver.Negotiate("xr_apilayer_novendor_kestrovix"), XR_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(std::memcmp(&before, &driver.request, sizeof(before)), 0);
    EXPECT_TRUE(logFolder.Contains("Invalid apiLayerName \"xr_apilayer_novendor_kestrovix\""));
    EXPECT_FALSE(logFolder.Contains(kActiveLine));
}

using Info = XrNegotiateLoaderInfo;
using Request = XrNegotiateApiLayerRequest;

// One way to alter a good offer. The description also becomes part of the test's name, so it must
// be unique and hold only letters, digits and underscores. The lambdas in the table capture
// nothing, which is what lets them convert to this plain function pointer.
struct LoaderOffer {
    const char* description;
    void (*change)(XrNegotiateLoaderInfo& info, XrNegotiateApiLayerRequest& request);
    bool accepted;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const LoaderOffer& testCase, std::ostream* stream) { *stream << testCase.description; }

class LoaderOfferTest : public testing::TestWithParam<LoaderOffer> {
protected:
    TemporaryLogFolder logFolder;
};

TEST_P(LoaderOfferTest, IsAcceptedOnlyWhenEveryCheckPasses) {
    XrNegotiateLoaderInfo info = LoaderInfo();
    XrNegotiateApiLayerRequest request = EmptyLayerRequest();
    GetParam().change(info, request);
    // Copied after the row's change; a copy taken earlier would make the row's own edit look like
    // a write by the layer.
    const XrNegotiateApiLayerRequest before = request;

    const XrResult result = xrNegotiateLoaderApiLayerInterface(&info, kLayerName, &request);

    if (GetParam().accepted) {
        EXPECT_EQ(result, XR_SUCCESS);
        EXPECT_FALSE(logFolder.Contains(kValidationLine));
    } else {
        EXPECT_EQ(result, XR_ERROR_INITIALIZATION_FAILED);
        EXPECT_EQ(std::memcmp(&before, &request, sizeof(before)), 0) << "a refusal writes nothing";
        EXPECT_TRUE(logFolder.Contains(kValidationLine));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, LoaderOfferTest,
    testing::Values(
        LoaderOffer{"interface_0_to_1", [](Info& offer, Request&) { offer.minInterfaceVersion = 0; }, true},
        LoaderOffer{"interface_1_to_1", [](Info&, Request&) {}, true},
        LoaderOffer{"interface_1_to_2", [](Info& offer, Request&) { offer.maxInterfaceVersion = 2; }, false},
        LoaderOffer{"interface_2_to_2",
                    [](Info& offer, Request&) {
                        offer.minInterfaceVersion = 2;
                        offer.maxInterfaceVersion = 2;
                    },
                    false},
        LoaderOffer{"api_1_0_0_to_1_0_24",
                    [](Info& offer, Request&) { offer.maxApiVersion = XR_MAKE_VERSION(1, 0, 24); }, true},
        LoaderOffer{"api_1_0_24_to_1_1_0",
                    [](Info& offer, Request&) {
                        offer.minApiVersion = XR_MAKE_VERSION(1, 0, 24);
                        offer.maxApiVersion = XR_MAKE_VERSION(1, 1, 0);
                    },
                    true},
        LoaderOffer{"api_1_0_0_to_1_0_23",
                    [](Info& offer, Request&) { offer.maxApiVersion = XR_MAKE_VERSION(1, 0, 23); }, false},
        LoaderOffer{"api_1_0_25_to_1_1_0",
                    [](Info& offer, Request&) {
                        // Starts one patch above 1.0.24 with the maximum well beyond it, so only
                        // the lower bound can cause the refusal.
                        offer.minApiVersion = XR_MAKE_VERSION(1, 0, 25);
                        offer.maxApiVersion = XR_MAKE_VERSION(1, 1, 0);
                    },
                    false},
        LoaderOffer{"loader_info_size_39", [](Info& offer, Request&) { offer.structSize = 39; }, false},
        LoaderOffer{"loader_info_size_41", [](Info& offer, Request&) { offer.structSize = 41; }, false},
        LoaderOffer{"loader_info_type",
                    [](Info& offer, Request&) { offer.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST; },
                    false},
        LoaderOffer{"loader_info_version", [](Info& offer, Request&) { offer.structVersion = 2; }, false},
        LoaderOffer{"request_size_47", [](Info&, Request& request) { request.structSize = 47; }, false},
        LoaderOffer{"request_type",
                    [](Info&, Request& request) { request.structType = XR_LOADER_INTERFACE_STRUCT_LOADER_INFO; },
                    false},
        LoaderOffer{"request_version", [](Info&, Request& request) { request.structVersion = 0; }, false}),
    [](const testing::TestParamInfo<LoaderOffer>& offer) { return std::string(offer.param.description); });

// Passes one null at a time beside a valid partner, so neither pointer's check can hide the
// absence of the other.
TEST_F(NegotiationTest, RefusesNullStructures) {
    XrNegotiateLoaderInfo info = LoaderInfo();
    XrNegotiateApiLayerRequest request = EmptyLayerRequest();
    EXPECT_EQ(xrNegotiateLoaderApiLayerInterface(nullptr, kLayerName, &request), XR_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(xrNegotiateLoaderApiLayerInterface(&info, kLayerName, nullptr), XR_ERROR_INITIALIZATION_FAILED);
}

// Counts whole messages equal to the line, since Contains can tell that a line is there but not
// how often.
int ActiveLines(const TemporaryLogFolder& logFolder) {
    int activeLines = 0;
    for (const std::string& message : logFolder.Messages()) {
        activeLines += message == kActiveLine ? 1 : 0;
    }
    return activeLines;
}

TEST_F(NegotiationTest, NegotiatingForASecondInstanceKeepsTheFileOpenAndLogsAgain) {
    LoaderDriver driver;
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    ASSERT_EQ(driver.CreateInstance(), XR_SUCCESS);
    // The instance created in between is what makes this second negotiation log again; without it
    // the count stays at 1, as the next test shows.
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    EXPECT_EQ(ActiveLines(logFolder), 2) << "a second opening would have truncated the first line";
}

// The loader negotiates once per listing before it creates the instance.
TEST_F(NegotiationTest, ARepeatedListingsNegotiationLogsNothingMore) {
    LoaderDriver driver;
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    EXPECT_EQ(ActiveLines(logFolder), 1);
}

}  // namespace
}  // namespace kestrovix_test
