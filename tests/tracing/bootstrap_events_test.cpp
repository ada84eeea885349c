// The events that negotiation and instance creation write, seen through the
// layer's real entry points with the fake next layer behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fake_next_layer.h"
#include "support/loader_driver.h"
#include "support/log_file.h"
#include "support/trace_decoder.h"

namespace kestrovix_test {
namespace {

using Texts = std::vector<std::string>;

// Events 8 to 11 of the layer object may come in between; these tests are
// about the creation entry's own events.
Texts CreationEntryEvents(TraceSession& session) {
    Texts texts;
    for (const auto& event : session.TakeEvents()) {
        // A match at position 0 is a prefix test, so "xrCreateApiLayerInstance_Result" passes too.
        // Events that do not match are dropped, and the order of the rest is kept.
        if (event.name.rfind("xrCreateApiLayerInstance", 0) == 0) texts.push_back(event.ToString());
    }
    return texts;
}

class BootstrapEventsTest : public testing::Test {
protected:
    // Declared before the driver, so the folder exists while the driver is constructed and is
    // destroyed after it.
    TemporaryLogFolder logFolder;
    LoaderDriver driver;
};

TEST_F(BootstrapEventsTest, NegotiationWritesItsStartThenItsCompletion) {
    // The session has to be open before the call, as the provider writes nothing while none
    // listens.
    TraceSession session;
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);

    EXPECT_EQ(session.TakeEventTexts(),
              (Texts{"xrNegotiateLoaderApiLayerInterface()", "xrNegotiateLoaderApiLayerInterface_Complete()"}));
}

TEST_F(BootstrapEventsTest, RefusedNegotiationWritesOnlyItsStart) {
    TraceSession session;
    // This is the layer's name in lower case, so the refusal also shows that the comparison
    // respects case.
    ASSERT_EQ(driver.Negotiate("xr_apilayer_novendor_kestrovix"), XR_ERROR_INITIALIZATION_FAILED);

    EXPECT_EQ(session.TakeEventTexts(), Texts{"xrNegotiateLoaderApiLayerInterface()"});
}

TEST_F(BootstrapEventsTest, ValidationFailureWritesTheStartAndNoResult) {
    // Negotiation supplies the createApiLayerInstance pointer called below. It runs before the
    // session opens, which keeps its two events out of the expected list.
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    FakeNextLayer& fake = FakeNextLayer::Get();
    // The chain is built by hand instead of through driver.CreateInstance, so that a single field
    // can be wrong while the rest is filled in.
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
    // One byte short of the real size: the field that makes validation fail.
    layerInfo.structSize = sizeof(layerInfo) - 1;
    layerInfo.nextInfo = &own;
    XrInstanceCreateInfo info{};
    info.type = XR_TYPE_INSTANCE_CREATE_INFO;
    XrInstance instance = XR_NULL_HANDLE;

    TraceSession session;
    ASSERT_EQ(driver.request.createApiLayerInstance(&info, &layerInfo, &instance), XR_ERROR_INITIALIZATION_FAILED);

    // Compared without the CreationEntryEvents filter, so an event from anywhere else in the layer
    // would fail the test as well.
    EXPECT_EQ(session.TakeEventTexts(), Texts{"xrCreateApiLayerInstance()"});
}

TEST_F(BootstrapEventsTest, CreationWritesEachLayerEachExtensionAndTheResult) {
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    InstanceRequest request;
    request.extensions = {"XR_KHR_D3D11_enable", "XR_EXT_debug_utils"};

    TraceSession session;
    ASSERT_EQ(driver.CreateInstance(request, {"XR_APILAYER_LATER_layer"}), XR_SUCCESS);

    // The order is part of the check: the bare start event, one event for each layer in the chain
    // with the layer's own entry first, one for each extension in request order, then the result.
    EXPECT_EQ(CreationEntryEvents(session),
              (Texts{"xrCreateApiLayerInstance()",
                     "xrCreateApiLayerInstance(LayerName=\"XR_APILAYER_NOVENDOR_Kestrovix\")",
                     "xrCreateApiLayerInstance(LayerName=\"XR_APILAYER_LATER_layer\")",
                     "xrCreateApiLayerInstance(ExtensionName=\"XR_KHR_D3D11_enable\")",
                     "xrCreateApiLayerInstance(ExtensionName=\"XR_EXT_debug_utils\")",
                     "xrCreateApiLayerInstance_Result(Result=\"XR_SUCCESS\")"}));
}

TEST_F(BootstrapEventsTest, NextLayerFailureIsTheResultEvent) {
    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    // The fake accepts the call and returns this error, so creation fails only after validation
    // has passed. That is why a result event is expected here but not after a validation failure.
    FakeNextLayer::Get().SetResult("xrCreateApiLayerInstance", XR_ERROR_RUNTIME_UNAVAILABLE);

    TraceSession session;
    ASSERT_EQ(driver.CreateInstance(), XR_ERROR_RUNTIME_UNAVAILABLE);

    EXPECT_EQ(CreationEntryEvents(session),
              (Texts{"xrCreateApiLayerInstance()",
                     "xrCreateApiLayerInstance(LayerName=\"XR_APILAYER_NOVENDOR_Kestrovix\")",
                     "xrCreateApiLayerInstance_Result(Result=\"XR_ERROR_RUNTIME_UNAVAILABLE\")"}));
}

TEST_F(BootstrapEventsTest, WithoutASessionNothingIsWrittenAndCreationSucceeds) {
    // Comparing the count before and after needs no session, and opening one would enable the
    // provider and defeat the test.
    const std::uint64_t writtenBefore = standin::tracing::WrittenEventCount();

    ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
    InstanceRequest request;
    request.extensions = {"XR_KHR_D3D11_enable"};
    EXPECT_EQ(driver.CreateInstance(request), XR_SUCCESS);

    EXPECT_EQ(standin::tracing::WrittenEventCount(), writtenBefore);
}

}  // namespace
}  // namespace kestrovix_test
