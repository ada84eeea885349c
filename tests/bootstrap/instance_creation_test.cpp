/*
 * Drives the layer's xrCreateApiLayerInstance between a simulated loader and a fake next layer.
 * LoaderDriver negotiates first, which yields the entry point, then builds the chain and calls it;
 * FakeNextLayer records what arrives and can be told to fail a call or a lookup. The tests follow
 * creation in order: validation of the layer info, the copy handed on, the lookup of the layer's
 * own functions, and the undo when a lookup fails. Results are judged from the return code, the
 * fake's records and the log together.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/fake_next_layer.h"
#include "support/loader_driver.h"
#include "support/log_file.h"

namespace kestrovix_test {
namespace {

constexpr char kValidationLine[] = "xrCreateApiLayerInstance validation failed";

// Members are built in order and destroyed in reverse, so the log folder is there before the
// driver starts and outlives it.
class InstanceCreationTest : public testing::Test {
protected:
    // The tests call through driver.request, which holds no usable entry point until negotiation
    // has succeeded. ASSERT stops a test whose negotiation failed.
    void SetUp() override { ASSERT_EQ(driver.Negotiate(), XR_SUCCESS); }

    FakeNextLayer& fake = FakeNextLayer::Get();
    TemporaryLogFolder logFolder;
    LoaderDriver driver;
};

struct BrokenLayerInfo {
    // Also becomes the suffix of the generated test name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* description;
    // A plain function pointer, so the lambdas given for it cannot capture; they get both structs
    // by reference and change them in place.
    void (*breakIt)(XrApiLayerCreateInfo& info, XrApiLayerNextInfo& own);
};

// Names the case in test listings instead of its bytes.
void PrintTo(const BrokenLayerInfo& testCase, std::ostream* stream) { *stream << testCase.description; }

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test, and TestWithParam would bring in a second copy of that base.
class BrokenLayerInfoTest : public InstanceCreationTest, public testing::WithParamInterface<BrokenLayerInfo> {};

// Builds a layer info by hand that would be accepted, lets the case spoil it and calls the entry
// point directly. The driver's CreateInstance is bypassed because it puts together a chain of its
// own.
TEST_P(BrokenLayerInfoTest, IsRefusedBeforeAnythingIsForwarded) {
    XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
    XrApiLayerNextInfo own{};
    own.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
    own.structVersion = 1;
    own.structSize = sizeof(own);
    std::strcpy(own.layerName, kLayerName);
    own.nextGetInstanceProcAddr = fake.GetInstanceProcAddr();
    own.nextCreateApiLayerInstance = fake.CreateApiLayerInstance();
    XrApiLayerCreateInfo layerInfo{};
    layerInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
    layerInfo.structVersion = 1;
    layerInfo.structSize = sizeof(layerInfo);
    layerInfo.nextInfo = &own;
    // Runs last, so that no later assignment repairs the fault.
    GetParam().breakIt(layerInfo, own);

    XrInstance instance = XR_NULL_HANDLE;
    EXPECT_EQ(driver.request.createApiLayerInstance(&info, &layerInfo, &instance), XR_ERROR_INITIALIZATION_FAILED);
    // Validation has to finish before the next layer is touched; otherwise a refused call could
    // leave an instance behind below.
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_TRUE(logFolder.Contains(kValidationLine));
    // A refusal leaves the validation line alone. The general failure line belongs to calls that
    // got past validation, as the tests further down show.
    EXPECT_FALSE(logFolder.Contains("xrCreateApiLayerInstance failed with XR_ERROR_INITIALIZATION_FAILED"));
    EXPECT_FALSE(logFolder.Contains("Using layer: XR_APILAYER_NOVENDOR_Kestrovix"));
}

// One fault per case, so a refusal can be traced to one check. On a 64-bit build the create info
// takes 4 + 4 + 8 + 8 + 512 + 8 = 544 bytes and the next info 4 + 4 + 8 + 256 + 24 = 296, so 543
// and 295 are one byte short. The suffixed name catches a comparison that looks only at the
// beginning of layerName.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenLayerInfoTest,
    testing::Values(BrokenLayerInfo{"size_543", [](XrApiLayerCreateInfo& layerInfo, XrApiLayerNextInfo&) { layerInfo.structSize = 543; }},
                    BrokenLayerInfo{"create_info_type",
                                    [](XrApiLayerCreateInfo& layerInfo, XrApiLayerNextInfo&) {
                                        // The tag of the other struct, which is a valid enumerator
                                        // but wrong here; next_info_type makes the reverse swap.
                                        layerInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
                                    }},
                    BrokenLayerInfo{"create_info_version", [](XrApiLayerCreateInfo& layerInfo, XrApiLayerNextInfo&) { layerInfo.structVersion = 2; }},
                    BrokenLayerInfo{"no_next_info", [](XrApiLayerCreateInfo& layerInfo, XrApiLayerNextInfo&) { layerInfo.nextInfo = nullptr; }},
                    BrokenLayerInfo{"next_info_size", [](XrApiLayerCreateInfo&, XrApiLayerNextInfo& own) { own.structSize = 295; }},
                    BrokenLayerInfo{"next_info_type",
                                    [](XrApiLayerCreateInfo&, XrApiLayerNextInfo& own) {
                                        own.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
                                    }},
                    BrokenLayerInfo{"another_layer_first",
                                    [](XrApiLayerCreateInfo&, XrApiLayerNextInfo& own) { std::strcpy(own.layerName, "XR_APILAYER_OTHER"); }},
                    BrokenLayerInfo{"own_name_with_suffix",
                                    [](XrApiLayerCreateInfo&, XrApiLayerNextInfo& own) { std::strcat(own.layerName, "2"); }},
                    BrokenLayerInfo{"no_next_lookup", [](XrApiLayerCreateInfo&, XrApiLayerNextInfo& own) { own.nextGetInstanceProcAddr = nullptr; }},
                    BrokenLayerInfo{"no_next_create",
                                    [](XrApiLayerCreateInfo&, XrApiLayerNextInfo& own) { own.nextCreateApiLayerInstance = nullptr; }}),
    [](const testing::TestParamInfo<BrokenLayerInfo>& fault) { return std::string(fault.param.description); });

// Kept apart from the table because breakIt receives references and cannot express a null layer
// info.
TEST_F(InstanceCreationTest, RefusesANullLayerInfo) {
    XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
    XrInstance instance = XR_NULL_HANDLE;
    EXPECT_EQ(driver.request.createApiLayerInstance(&info, nullptr, &instance), XR_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(logFolder.Contains(kValidationLine));
}

TEST_F(InstanceCreationTest, WalksTheChainAndHandsOnCopiesMovedOnByOne) {
    InstanceRequest request;
    request.extensions = {"XR_KHR_D3D11_enable", "XR_EXT_debug_utils"};
    request.apiLayers = {"XR_APILAYER_NOVENDOR_Kestrovix"};

    ASSERT_EQ(driver.CreateInstance(request, {"XR_APILAYER_SECOND", "XR_APILAYER_THIRD"}), XR_SUCCESS);
    EXPECT_EQ(driver.instance, fake.instance);

    const std::vector<std::string> messages = logFolder.Messages();
    const std::vector<std::string> expected = {
        "Using layer: XR_APILAYER_NOVENDOR_Kestrovix", "Using layer: XR_APILAYER_SECOND",
        "Using layer: XR_APILAYER_THIRD", "Requested extension: XR_KHR_D3D11_enable",
        "Requested extension: XR_EXT_debug_utils"};
    // Each search resumes at the previous match, which enforces the order while allowing other
    // lines in between. This works because the expected lines all differ.
    auto position = messages.begin();
    for (const std::string& line : expected) {
        position = std::find(position, messages.end(), line);
        ASSERT_NE(position, messages.end()) << "missing or out of order: " << line;
    }

    const ReceivedInstanceCreation& received = fake.ReceivedCreation();
    EXPECT_NE(received.info, &driver.createInfo) << "the next layer gets a copy";
    // Compares addresses: the array of names must be a new one too, although the names in it,
    // checked next, stay the same.
    EXPECT_NE(received.extensionNamesPointer, request.extensions.data());
    EXPECT_EQ(received.extensionNames, (std::vector<std::string>{"XR_KHR_D3D11_enable", "XR_EXT_debug_utils"}));
    EXPECT_EQ(received.apiLayerNames, (std::vector<std::string>{"XR_APILAYER_NOVENDOR_Kestrovix"}));
    EXPECT_EQ(received.applicationName, "Kestrovix test");
    EXPECT_NE(received.apiLayerInfo, &driver.apiLayerInfo);
    EXPECT_EQ(received.nextLayerNames, (std::vector<std::string>{"XR_APILAYER_SECOND", "XR_APILAYER_THIRD"}))
        << "the chain moves on past our own entry";
}

// Another listing of this layer further down is this module again: the chain
// goes on without it, here next to ours and behind another layer.
TEST_F(InstanceCreationTest, LeavesRepeatedListingsOutOfTheChainItHandsOn) {
    // The driver puts this layer at position 0, so the repeats sit at 1 and 3 and the other two
    // layers at 2 and 4.
    ASSERT_EQ(driver.CreateInstance({}, {"XR_APILAYER_NOVENDOR_Kestrovix", "XR_APILAYER_SECOND",
                                         "XR_APILAYER_NOVENDOR_Kestrovix", "XR_APILAYER_THIRD"}),
              XR_SUCCESS);
    EXPECT_EQ(fake.ReceivedCreation().nextLayerNames,
              (std::vector<std::string>{"XR_APILAYER_SECOND", "XR_APILAYER_THIRD"}));

    const std::vector<std::string> messages = logFolder.Messages();
    // Positions count from our own entry in the chain as received, before any removal: the second
    // repeat is reported at 3, not at 2. Both reports precede the listing of the layers in use.
    const std::vector<std::string> expected = {
        "Skipping the repeated listing of XR_APILAYER_NOVENDOR_Kestrovix at position 1 of the API layer chain",
        "Skipping the repeated listing of XR_APILAYER_NOVENDOR_Kestrovix at position 3 of the API layer chain",
        "Using layer: XR_APILAYER_NOVENDOR_Kestrovix", "Using layer: XR_APILAYER_SECOND",
        "Using layer: XR_APILAYER_THIRD"};
    auto position = messages.begin();
    for (const std::string& line : expected) {
        position = std::find(position, messages.end(), line);
        ASSERT_NE(position, messages.end()) << "missing or out of order: " << line;
    }
    // The ordered search would accept a second such line, so the count rules it out.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Using layer: XR_APILAYER_NOVENDOR_Kestrovix"), 1);
}

TEST_F(InstanceCreationTest, LastInChainHandsOnANullNextInfoAndNoExtensions) {
    ASSERT_EQ(driver.CreateInstance(), XR_SUCCESS);
    const ReceivedInstanceCreation& received = fake.ReceivedCreation();
    EXPECT_TRUE(received.nextLayerNames.empty());
    EXPECT_TRUE(received.extensionNames.empty());
    for (const std::string& message : logFolder.Messages()) {
        // Searching backwards from index 0 can match only at the beginning of the message, which
        // makes this a prefix test.
        EXPECT_EQ(message.rfind("Requested extension:", 0), std::string::npos) << message;
    }
}

TEST_F(InstanceCreationTest, ResolvesTheLayersOwnFunctionsWithTheNewInstance) {
    ASSERT_EQ(driver.CreateInstance(), XR_SUCCESS);
    const std::vector<std::string> lookups = fake.LookedUpNames();
    // Compared whole, so an additional lookup at creation or a different order fails here. The
    // order also matters to the failed resolution test below.
    EXPECT_EQ(lookups, (std::vector<std::string>{"xrGetInstanceProperties", "xrGetSystem", "xrGetSystemProperties",
                                                 "xrEnumerateViewConfigurationViews"}));
}

TEST_F(InstanceCreationTest, ANextLayerFailureIsReturnedAndLeavesTheLayerObjectAlone) {
    fake.SetResult("xrCreateApiLayerInstance", XR_ERROR_RUNTIME_UNAVAILABLE);
    EXPECT_EQ(driver.CreateInstance(), XR_ERROR_RUNTIME_UNAVAILABLE);
    // No lookups shows that the layer object was never initialised. Without an instance there is
    // nothing to destroy either, as the last check confirms.
    EXPECT_TRUE(fake.LookedUpNames().empty());
    EXPECT_TRUE(logFolder.Contains("xrCreateApiLayerInstance failed with XR_ERROR_RUNTIME_UNAVAILABLE"));
    EXPECT_EQ(fake.CallCount("xrDestroyInstance"), 0u);
}

// Results fall into three groups: XR_SUCCESS initialises the layer object, a negative code is
// logged as a failure, and a positive one such as this is just returned.
TEST_F(InstanceCreationTest, ANonNegativeResultOtherThanSuccessPassesUnloggedAndUntouched) {
    fake.SetResult("xrCreateApiLayerInstance", XR_SESSION_LOSS_PENDING);
    EXPECT_EQ(driver.CreateInstance(), XR_SESSION_LOSS_PENDING);
    EXPECT_TRUE(fake.LookedUpNames().empty()) << "the layer object is initialised only after XR_SUCCESS";
    for (const std::string& message : logFolder.Messages()) {
        EXPECT_EQ(message.find("failed with"), std::string::npos) << message;
    }
}

// The next layer has already created its instance when the lookup fails. The caller gets an error
// and no instance to destroy, so the layer must destroy it itself.
TEST_F(InstanceCreationTest, AFailedResolutionDestroysTheInstanceAndStopsLookingUp) {
    fake.FailLookup("xrGetSystemProperties");
    EXPECT_EQ(driver.CreateInstance(), XR_ERROR_RUNTIME_FAILURE);
    EXPECT_TRUE(logFolder.Contains("xrCreateInstance: Failed to resolve xrGetSystemProperties"));
    EXPECT_TRUE(logFolder.Contains("xrCreateApiLayerInstance failed with XR_ERROR_RUNTIME_FAILURE"));
    const std::vector<std::string> lookups = fake.LookedUpNames();
    // This name comes right after the failing one in the lookup order, so its absence proves that
    // resolution stopped at the first failure.
    EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "xrEnumerateViewConfigurationViews"), 0);
    // An ASSERT because back() below needs at least one recorded call. That last call must be the
    // destroy, made on the handle the fake gave out.
    ASSERT_EQ(fake.CallCount("xrDestroyInstance"), 1u);
    EXPECT_EQ(fake.Calls().back().handle, reinterpret_cast<std::uintptr_t>(fake.instance));
}

// The undo finds xrDestroyInstance through the next layer as well. When that lookup fails too, the
// destroy is skipped and the caller still sees the first error.
TEST_F(InstanceCreationTest, AFailedUndoLookupStillReturnsTheFailure) {
    fake.FailLookup("xrGetSystem");
    fake.FailLookup("xrDestroyInstance");
    EXPECT_EQ(driver.CreateInstance(), XR_ERROR_RUNTIME_FAILURE);
    EXPECT_EQ(fake.CallCount("xrDestroyInstance"), 0u);
}

}  // namespace
}  // namespace kestrovix_test
