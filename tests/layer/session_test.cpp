#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "layer_fixture.h"

namespace kestrovix_test {
namespace {

using SessionTest = LayerTest;

// Resources the enumeration of a colour swapchain made: the copy texture on
// the application's device and its opening on the mirror device.
struct CreatedResources {
    UINT64 d3d11;
    UINT64 d3d12;
};

// The counters are read after the swapchain is made, so only what the enumeration itself creates
// is in the differences.
CreatedResources ResourcesMadeByEnumeration(TestApplication& application) {
    const XrSwapchain swapchain = application.CreateSwapchain(32, 16);
    const UINT64 d3d11Before = standin::d3d11::GetCounters().resourcesCreated;
    const UINT64 d3d12Before = standin::d3d12::GetCounters().resourcesCreated;
    EXPECT_EQ(application.EnumerateImages(swapchain), XR_SUCCESS);
    return {standin::d3d11::GetCounters().resourcesCreated - d3d11Before,
            standin::d3d12::GetCounters().resourcesCreated - d3d12Before};
}

// A mirrored value of {0, 0} means that the layer found no binding it could use and leaves the
// swapchain alone.
struct ChainCase {
    const char* description;
    GraphicsApi api;
    // The extra structure is hung on the Direct3D 11 binding, so the flag has an effect only with
    // that API.
    bool anotherStructureAfter;
    std::vector<std::string> entryLines;
    CreatedResources mirrored;
};

void PrintTo(const ChainCase& value, std::ostream* stream) { *stream << value.description; }

class SessionChainTest : public SessionTest, public testing::WithParamInterface<ChainCase> {};

// Calls the entry point directly instead of CreateSession, because the test needs its own chain.
TEST_P(SessionChainTest, TheLastStructureOfTheChainDecidesTheBinding) {
    const ChainCase& chain = GetParam();
    TestApplication application(chain.api);
    XrBaseInStructure another{static_cast<XrStructureType>(1000033000)};  // the overlay session info
    XrSessionCreateInfo createInfo{XR_TYPE_SESSION_CREATE_INFO};
    createInfo.next = application.graphics.Binding();
    if (chain.anotherStructureAfter) {
        // The create info already points to this binding, so the chain becomes binding, then the
        // other structure, which ends it with a null next.
        application.graphics.d3d11Binding.next = &another;
    }
    createInfo.systemId = 7;
    ASSERT_EQ(application.entries.xrCreateSession(application.driver.instance, &createInfo, &application.session),
              XR_SUCCESS);

    std::vector<std::string> entryLines;
    // Keeps just the lines that name the chain's structure types; their order shows the order in
    // which the layer walked it.
    for (const std::string& message : MessagesFrom("xrCreateSession")) {
        if (message.rfind("Entry: ", 0) == 0) {
            entryLines.push_back(message);
        }
    }
    EXPECT_EQ(entryLines, chain.entryLines);
    const std::optional<FakeSession> received = fake.FindSession(application.session);
    ASSERT_TRUE(received.has_value()) << "the session reached the runtime";
    // The runtime must get the application's device even where the layer itself ends up without a
    // binding, as in the D3D11ThenAnother case.
    EXPECT_EQ(received->d3d11Device, application.graphics.d3d11Device.Get());
    EXPECT_EQ(received->d3d12Queue, application.graphics.d3d12Queue.Get());

    const CreatedResources made = ResourcesMadeByEnumeration(application);
    EXPECT_EQ(made.d3d11, chain.mirrored.d3d11);
    EXPECT_EQ(made.d3d12, chain.mirrored.d3d12);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

// A Direct3D 11 application has the copy texture and its opening both counted on Direct3D 11, {2,
// 0}. With Direct3D 12 the copy is made there and only opened on the mirror's Direct3D 11 device,
// {1, 1}.
INSTANTIATE_TEST_SUITE_P(
    Chains, SessionChainTest,
    testing::Values(ChainCase{"D3D11Alone", GraphicsApi::D3D11, false, {"Entry: 1000027000"}, {2, 0}},
                    ChainCase{"D3D12Alone", GraphicsApi::D3D12, false, {"Entry: 1000028000"}, {1, 1}},
                    ChainCase{"D3D11ThenAnother",
                              GraphicsApi::D3D11,
                              true,
                              {"Entry: 1000027000", "Entry: 1000033000"},
                              {0, 0}},
                    ChainCase{"NoChain", GraphicsApi::None, false, {}, {0, 0}}),
    [](const testing::TestParamInfo<ChainCase>& chain) { return std::string(chain.param.description); });

TEST_F(SessionTest, AnotherStructureTypeIsRefusedAfterTheFirstLine) {
    TestApplication application(GraphicsApi::D3D11);
    XrSessionCreateInfo createInfo{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    // The chain holds a usable binding, yet no "Entry" line is expected: the type is checked
    // before the chain is walked.
    createInfo.next = application.graphics.Binding();
    XrSession session = XR_NULL_HANDLE;

    EXPECT_EQ(application.entries.xrCreateSession(application.driver.instance, &createInfo, &session),
              XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(fake.CallCount("xrCreateSession"), 0u);
    // MessagesFrom returns everything up to the end of the log, so this also proves that nothing
    // else was logged in between or after.
    EXPECT_EQ(MessagesFrom("xrCreateSession"),
              (std::vector<std::string>{"xrCreateSession", "xrCreateSession failed with XR_ERROR_VALIDATION_FAILURE"}));
}

TEST_F(SessionTest, NoCreateInfoIsRefusedWithoutReachingTheRuntime) {
    TestApplication application(GraphicsApi::D3D11);
    XrSession session = XR_NULL_HANDLE;
    EXPECT_EQ(application.entries.xrCreateSession(application.driver.instance, nullptr, &session),
              XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(fake.CallCount("xrCreateSession"), 0u);
}

TEST_F(SessionTest, ARuntimeFailureIsReturnedAndTheSessionStaysUnknown) {
    TestApplication application(GraphicsApi::D3D11);
    fake.SetResult("xrCreateSession", XR_ERROR_LIMIT_REACHED);
    EXPECT_EQ(application.CreateSession(), XR_ERROR_LIMIT_REACHED);
    // The system and view queries come after the runtime's success, so a refused session must not
    // trigger them.
    EXPECT_EQ(fake.CallCount("xrGetSystem"), 0u);

    // The handle a runtime would have given, now used for a swapchain.
    const XrSwapchain swapchain = application.CreateSwapchain(32, 16);
    // The runtime still makes the swapchain: the layer passes on calls for a session it does not
    // know, without its own log line.
    EXPECT_NE(swapchain, XR_NULL_HANDLE);
    EXPECT_EQ(CountMessagesStartingWith("Creating swapchain"), 0u);
}

struct CheckCase {
    const char* description;
    const char* failingStep;  // "system", "count" or "views"
    std::string failureLine;
    std::string originLine;
};

void PrintTo(const CheckCase& value, std::ostream* stream) { *stream << value.description; }

class SessionCheckTest : public SessionTest, public testing::WithParamInterface<CheckCase> {};

// The queries run after the runtime has made the session, so the call can fail while the handle is
// already valid and registered.
TEST_P(SessionCheckTest, FailsTheCallButTheSessionIsKnown) {
    const CheckCase& check = GetParam();
    const std::string step = check.failingStep;
    if (step == "system") {
        fake.SetResult("xrGetSystem", XR_ERROR_FORM_FACTOR_UNAVAILABLE);
    } else {
        // The layer calls this twice, first with capacity 0 for the count, then with room for the
        // views. For "count" failCount is true and the call with capacity 0 fails; for "views" it
        // is false, so that call succeeds with 2 and the next one, with capacity 2, fails.
        fake.hooks.xrEnumerateViewConfigurationViews = [failCount = step == "count"](
                                                           XrInstance, XrSystemId, XrViewConfigurationType,
                                                           uint32_t capacity, uint32_t* count, XrViewConfigurationView*) {
            *count = 2;
            return (capacity == 0) == failCount ? XR_ERROR_SIZE_INSUFFICIENT : XR_SUCCESS;
        };
    }
    TestApplication application(GraphicsApi::D3D11);

    EXPECT_EQ(application.CreateSession(), XR_ERROR_RUNTIME_FAILURE);
    const std::vector<std::string> lines = MessagesFrom(check.failureLine);
    // Asserted, not just expected, because the lines up to index 3 are read next.
    ASSERT_GE(lines.size(), 4u) << logFolder.Text();
    EXPECT_EQ(lines[1], check.originLine);
    // Only the start is compared, as the rest depends on where the check stands in the layer's
    // source.
    EXPECT_EQ(lines[2].rfind("    Source: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "xrCreateSession failed with XR_ERROR_RUNTIME_FAILURE");

    ASSERT_NE(application.session, XR_NULL_HANDLE) << "the runtime made the session";
    application.CreateSwapchain(32, 16);
    // The counterpart to the runtime failure above: here the line must appear, which shows that
    // the session was registered despite the error.
    EXPECT_EQ(CountMessagesStartingWith("Creating swapchain with dimensions=32x16"), 1u);
}

// The origin lines repeat the failing call with its variable names and spacing, so renaming an
// argument there changes the text expected here.
INSTANTIATE_TEST_SUITE_P(
    Steps, SessionCheckTest,
    testing::Values(
        CheckCase{"GetSystem", "system", "xrCreateSession: XrResult failure [XR_ERROR_FORM_FACTOR_UNAVAILABLE]",
                  "    Origin: xrGetSystem(instance, &systemInfo, &xr_system)"},
        CheckCase{"ViewCount", "count", "xrCreateSession: XrResult failure [XR_ERROR_SIZE_INSUFFICIENT]",
                  "    Origin: xrEnumerateViewConfigurationViews( instance, xr_system, "
                  "XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &viewCount, nullptr)"},
        CheckCase{"Views", "views", "xrCreateSession: XrResult failure [XR_ERROR_SIZE_INSUFFICIENT]",
                  "    Origin: xrEnumerateViewConfigurationViews(instance, xr_system, "
                  "XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, viewCount, &viewCount, _xrViewsList.data())"}),
    [](const testing::TestParamInfo<CheckCase>& check) { return std::string(check.param.description); });

// A quad drawn before any projection layer is composed at the first view's
// recommended size, so the mirror's size shows the views the layer asked for.
TEST_F(SessionTest, TheRuntimesRecommendedViewSizeBecomesTheMirrorsSize) {
    // All eight numbers differ, so a mirror of 40x30 can come only from the first pair of the
    // first view. Set before the session is created, because that is when the layer asks.
    fake.viewConfiguration = {StereoView(40, 30, 80, 60), StereoView(44, 34, 88, 68)};
    fake.locatedViews = LocatedStereoViews(IdentityPose(), SymmetricFov(45.0f));
    TestApplication application(GraphicsApi::D3D11);
    ASSERT_EQ(application.CreateSession(), XR_SUCCESS);
    const XrSpace local = application.CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const XrSwapchain quadSwapchain = application.CreateSwapchain(16, 16);
    ASSERT_EQ(application.EnumerateImages(quadSwapchain), XR_SUCCESS);
    MirrorConsumer consumer;
    WakeConsumer(application, consumer);

    // The empty frame used up the first heartbeat's check; this one is for the check in the
    // xrEndFrame below.
    consumer.Beat();
    // Gives the layer the view poses and fields of view it needs to place the quad, as no
    // projection layer supplies them.
    ASSERT_EQ(application.LocateViews(local), XR_SUCCESS);
    application.RenderImage(quadSwapchain, Solid({0, 255, 0, 255}));
    const XrCompositionLayerQuad quad =
        QuadLayer(local, quadSwapchain, 16, 16, PoseAt(0.0f, 0.0f, -1.0f), 1.0f, 1.0f);
    ASSERT_EQ(application.EndFrame({AsHeader(quad)}), XR_SUCCESS);

    const D3D11_TEXTURE2D_DESC mirror = DescriptionOf(consumer.OpenMirrorTexture().Get());
    // The quad's image is 16x16, so the mirror cannot have taken its size from there.
    EXPECT_EQ(mirror.Width, 40u);
    EXPECT_EQ(mirror.Height, 30u);
    // One system query and two view queries, count and contents, are made in total; the frames add
    // none.
    EXPECT_EQ(fake.CallCount("xrGetSystem"), 1u);
    EXPECT_EQ(fake.CallCount("xrEnumerateViewConfigurationViews"), 2u);
}

}  // namespace
}  // namespace kestrovix_test
