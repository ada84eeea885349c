/*
 * Creates instances through a loader driver against a fake runtime and checks what the layer does
 * once the runtime's instance exists: it checks the request, asks for the runtime's properties and
 * logs who is talking to whom. When a step fails, the instance must be destroyed again and the
 * identity lines must not appear. The fake has to be set up before CreateInstance, as that call
 * runs the whole sequence.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "layer_fixture.h"
#include "support/loader_driver.h"

namespace kestrovix_test {
namespace {

using InstanceHookTest = LayerTest;

TEST_F(InstanceHookTest, AnotherStructureTypeIsRefusedAndTheInstanceDestroyed) {
    LoaderDriver driver;
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    InstanceRequest request;
    request.type = XR_TYPE_SESSION_CREATE_INFO;

    // The destroy count of one shows that the instance had been made and was given back. No
    // properties call shows that the type is checked before the runtime is asked.
    EXPECT_EQ(driver.CreateInstance(request), XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(fake.CallCount("xrDestroyInstance"), 1u);
    EXPECT_EQ(fake.CallCount("xrGetInstanceProperties"), 0u);
    EXPECT_EQ(CountMessagesStartingWith("Application: "), 0u);
    EXPECT_TRUE(logFolder.Contains("xrCreateApiLayerInstance failed with XR_ERROR_VALIDATION_FAILURE"));
}

struct IdentityCase {
    const char* description;
    std::string applicationName;
    std::string runtimeName;
    XrVersion runtimeVersion;
    // The whole expected message, from which the search in the log starts.
    std::string applicationLine;
    std::string runtimeLine;
};

void PrintTo(const IdentityCase& value, std::ostream* stream) { *stream << value.description; }

class IdentityLinesTest : public InstanceHookTest, public testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityLinesTest, NameTheApplicationAndTheRuntime) {
    const IdentityCase& identity = GetParam();
    fake.runtimeName = identity.runtimeName;
    fake.runtimeVersion = identity.runtimeVersion;
    LoaderDriver driver;
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    InstanceRequest request;
    request.applicationName = identity.applicationName;
    ASSERT_EQ(driver.CreateInstance(request), XR_SUCCESS);

    const std::vector<std::string> lines = MessagesFrom(identity.applicationLine);
    // Guards the access to the second line, which must be the runtime's and follow the
    // application's directly.
    ASSERT_GE(lines.size(), 2u) << logFolder.Text();
    EXPECT_EQ(lines[1], identity.runtimeLine);
    EXPECT_EQ(fake.CallCount("xrDestroyInstance"), 0u);
}

// An empty name leaves the prefix with its trailing space. 65535 is the largest major part that
// fits the 16 bits OpenXR gives it, so a part cut short or printed as negative would show.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityLinesTest,
    testing::Values(IdentityCase{"EmptyApplicationName", "", "Fake Runtime", XR_MAKE_VERSION(0, 0, 0), "Application: ",
                                 "Using OpenXR runtime: Fake Runtime 0.0.0"},
                    IdentityCase{"Foo123", "hello_xr", "Foo", XR_MAKE_VERSION(1, 2, 3), "Application: hello_xr",
                                 "Using OpenXR runtime: Foo 1.2.3"},
                    IdentityCase{"LargeVersionParts", "app", "Big Runtime", XR_MAKE_VERSION(65535, 1023, 4095),
                                 "Application: app", "Using OpenXR runtime: Big Runtime 65535.1023.4095"}),
    [](const testing::TestParamInfo<IdentityCase>& identity) { return std::string(identity.param.description); });

TEST_F(InstanceHookTest, AFailedInstancePropertiesCallFailsCreationWithTheCheckMessage) {
    fake.SetResult("xrGetInstanceProperties", XR_ERROR_INSTANCE_LOST);
    LoaderDriver driver;
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);

    // The application gets a general runtime failure; the error the runtime really returned
    // appears in the log alone.
    EXPECT_EQ(driver.CreateInstance(), XR_ERROR_RUNTIME_FAILURE);

    const std::vector<std::string> lines = MessagesFrom("xrCreateInstance: XrResult failure [XR_ERROR_INSTANCE_LOST]");
    ASSERT_GE(lines.size(), 3u) << logFolder.Text();
    EXPECT_EQ(lines[1], "    Origin: xrGetInstanceProperties(GetXrInstance(), &instanceProperties)");
    // A search from position 0 that returns 0 means that the line starts with this text. The rest
    // is a source position that may change, so it is checked just for the word layer.
    EXPECT_EQ(lines[2].rfind("    Source: ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("layer"), std::string::npos) << lines[2];
    EXPECT_EQ(fake.CallCount("xrDestroyInstance"), 1u);
    EXPECT_EQ(CountMessagesStartingWith("Application: "), 0u);
    EXPECT_EQ(CountMessagesStartingWith("Using OpenXR runtime: "), 0u);
}

}  // namespace
}  // namespace kestrovix_test
