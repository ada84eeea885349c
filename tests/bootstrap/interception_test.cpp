#include <gtest/gtest.h>

#include <ostream>

#include <new>
#include <stdexcept>

#include "support/fake_next_layer.h"
#include "support/loader_driver.h"
#include "support/log_file.h"

namespace kestrovix_test {
namespace {

class InterceptionTest : public testing::Test {
protected:
    // Negotiation must come first, since creation goes through the entry point it returns. Every
    // test then starts with a live instance, which lookups through the driver rely on.
    void SetUp() override {
        ASSERT_EQ(driver.Negotiate(), XR_SUCCESS);
        ASSERT_EQ(driver.CreateInstance(), XR_SUCCESS);
    }

    // Asks the fake directly, past the layer, for the pointer that a lookup without interception
    // would give. A failed lookup leaves the null it starts from.
    PFN_xrVoidFunction NextLayersOwn(const char* name) const {
        PFN_xrVoidFunction function = nullptr;
        fake.GetInstanceProcAddr()(driver.instance, name, &function);
        return function;
    }

    FakeNextLayer& fake = FakeNextLayer::Get();
    TemporaryLogFolder logFolder;
    LoaderDriver driver;
};

// One call through a handed-out function, with arguments of the right shape.
struct InterceptedFunction {
    // Serves as lookup key, as key for the fake's results and counts, and as suffix of the test
    // name.
    const char* name;
    // Turns functions with different signatures into one shape, so that a single test body can
    // call any of them.
    XrResult (*call)(PFN_xrVoidFunction function);
};

// Names the case in test listings instead of its bytes.
void PrintTo(const InterceptedFunction& testCase, std::ostream* stream) { *stream << testCase.name; }

// Function is named by the caller and the argument types are deduced. It must be the real type of
// the function behind the pointer, since calling through any other type is undefined.
template <class Function, class... Arguments>
XrResult CallAs(PFN_xrVoidFunction function, Arguments... arguments) {
    return reinterpret_cast<Function>(function)(arguments...);
}

// Handles made from plain numbers; the code here only passes them along and never dereferences
// them.
const XrSession kSession = reinterpret_cast<XrSession>(std::uintptr_t{0x51});
const XrSwapchain kSwapchain = reinterpret_cast<XrSwapchain>(std::uintptr_t{0x52});

const InterceptedFunction kIntercepted[] = {
    {"xrDestroyInstance",
     [](PFN_xrVoidFunction f) {
         // A lambda without captures cannot reach the fixture's driver.instance, so the handle is
         // a literal.
         return CallAs<PFN_xrDestroyInstance>(f, reinterpret_cast<XrInstance>(std::uintptr_t{0x1000}));
     }},
    {"xrCreateSession",
     [](PFN_xrVoidFunction f) {
         XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
         XrSession session = XR_NULL_HANDLE;
         return CallAs<PFN_xrCreateSession>(f, reinterpret_cast<XrInstance>(std::uintptr_t{0x1000}), &info, &session);
     }},
    {"xrDestroySession", [](PFN_xrVoidFunction f) { return CallAs<PFN_xrDestroySession>(f, kSession); }},
    {"xrCreateReferenceSpace",
     [](PFN_xrVoidFunction f) {
         XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
         XrSpace space = XR_NULL_HANDLE;
         return CallAs<PFN_xrCreateReferenceSpace>(f, kSession, &info, &space);
     }},
    {"xrCreateSwapchain",
     [](PFN_xrVoidFunction f) {
         XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
         XrSwapchain swapchain = XR_NULL_HANDLE;
         return CallAs<PFN_xrCreateSwapchain>(f, kSession, &info, &swapchain);
     }},
    {"xrDestroySwapchain", [](PFN_xrVoidFunction f) { return CallAs<PFN_xrDestroySwapchain>(f, kSwapchain); }},
    {"xrEnumerateSwapchainImages",
     [](PFN_xrVoidFunction f) {
         uint32_t count = 0;
         return CallAs<PFN_xrEnumerateSwapchainImages>(f, kSwapchain, 0u, &count,
                                                       static_cast<XrSwapchainImageBaseHeader*>(nullptr));
     }},
    {"xrAcquireSwapchainImage",
     [](PFN_xrVoidFunction f) {
         uint32_t index = 0;
         return CallAs<PFN_xrAcquireSwapchainImage>(f, kSwapchain,
                                                    static_cast<const XrSwapchainImageAcquireInfo*>(nullptr), &index);
     }},
    {"xrReleaseSwapchainImage",
     [](PFN_xrVoidFunction f) {
         return CallAs<PFN_xrReleaseSwapchainImage>(f, kSwapchain,
                                                    static_cast<const XrSwapchainImageReleaseInfo*>(nullptr));
     }},
    {"xrBeginFrame",
     [](PFN_xrVoidFunction f) {
         return CallAs<PFN_xrBeginFrame>(f, kSession, static_cast<const XrFrameBeginInfo*>(nullptr));
     }},
    {"xrEndFrame",
     [](PFN_xrVoidFunction f) {
         XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};
         return CallAs<PFN_xrEndFrame>(f, kSession, &info);
     }},
    {"xrLocateViews",
     [](PFN_xrVoidFunction f) {
         XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
         XrViewState state{XR_TYPE_VIEW_STATE};
         uint32_t count = 0;
         return CallAs<PFN_xrLocateViews>(f, kSession, &info, &state, 0u, &count, static_cast<XrView*>(nullptr));
     }},
};

// Combines the live instance of InterceptionTest with one table entry per test.
class InterceptedFunctionTest : public InterceptionTest, public testing::WithParamInterface<InterceptedFunction> {};

TEST_P(InterceptedFunctionTest, HandsOutItsEntryThatReachesTheNextLayersFunction) {
    const InterceptedFunction& intercepted = GetParam();
    // Starts as a failure, so the check passes only if the lookup really wrote XR_SUCCESS.
    XrResult lookupResult = XR_ERROR_RUNTIME_FAILURE;
    const auto function = driver.Lookup<PFN_xrVoidFunction>(intercepted.name, &lookupResult);
    ASSERT_EQ(lookupResult, XR_SUCCESS);
    ASSERT_NE(function, nullptr);
    EXPECT_NE(function, NextLayersOwn(intercepted.name)) << "the layer's entry is handed out";

    // A positive code that differs from XR_SUCCESS: a layer that returned its own success instead
    // of the result from below would be noticed.
    fake.SetResult(intercepted.name, XR_FRAME_DISCARDED);
    EXPECT_EQ(intercepted.call(function), XR_FRAME_DISCARDED) << "the next layer's result comes back unchanged";
    // Exactly one call: the entry neither swallows the call nor forwards it twice.
    EXPECT_EQ(fake.CallCount(intercepted.name), 1u);
    for (const std::string& message : logFolder.Messages()) {
        EXPECT_EQ(message.find("failed with"), std::string::npos) << message;
    }
}

TEST_P(InterceptedFunctionTest, AnExceptionBelowBecomesARuntimeFailureWithTwoLines) {
    const InterceptedFunction& intercepted = GetParam();
    const auto function = driver.Lookup<PFN_xrVoidFunction>(intercepted.name);
    // The fake throws from inside the forwarded call, so the exception travels up through the
    // layer's entry, which has to stop it before it crosses the C interface.
    fake.Throw(intercepted.name, [] { throw std::runtime_error("device lost in test"); });

    EXPECT_EQ(intercepted.call(function), XR_ERROR_RUNTIME_FAILURE);
    const std::string name = intercepted.name;
    EXPECT_TRUE(logFolder.Contains(name + ": device lost in test"));
    // Two lines with separate jobs: the first keeps the exception's message, the second names the
    // result the application receives.
    EXPECT_TRUE(logFolder.Contains(name + " failed with XR_ERROR_RUNTIME_FAILURE"));
}

// std::bad_alloc derives from std::exception but not from std::runtime_error, so a handler for the
// latter alone would miss it. The logged text is whatever the standard library's what() returns.
TEST_P(InterceptedFunctionTest, AnAllocationFailureIsCaughtToo) {
    const InterceptedFunction& intercepted = GetParam();
    const auto function = driver.Lookup<PFN_xrVoidFunction>(intercepted.name);
    fake.Throw(intercepted.name, [] { throw std::bad_alloc(); });

    EXPECT_EQ(intercepted.call(function), XR_ERROR_RUNTIME_FAILURE);
    EXPECT_TRUE(logFolder.Contains(std::string(intercepted.name) + ": std::bad_alloc"));
}

TEST_P(InterceptedFunctionTest, AFailedLookupIsPassedThroughWithoutAnEntry) {
    const InterceptedFunction& intercepted = GetParam();
    fake.FailLookup(intercepted.name, XR_ERROR_HANDLE_INVALID);
    // Starts as success, the opposite of the first test, so that the error must have come from the
    // lookup.
    XrResult lookupResult = XR_SUCCESS;
    const auto function = driver.Lookup<PFN_xrVoidFunction>(intercepted.name, &lookupResult);
    EXPECT_EQ(lookupResult, XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(function, nullptr) << "what the next layer wrote stays";
    for (const std::string& message : logFolder.Messages()) {
        EXPECT_EQ(message.find("xrGetInstanceProcAddr"), std::string::npos) << "a failed lookup is not logged";
    }
}

INSTANTIATE_TEST_SUITE_P(Every, InterceptedFunctionTest, testing::ValuesIn(kIntercepted),
                         [](const testing::TestParamInfo<InterceptedFunction>& function) {
                             return std::string(function.param.name);
                         });

// Names are compared whole and with case: wrong capitals, one letter more and one letter less all
// miss. The last three are real functions that the layer leaves to the next one, xrGetSystem among
// them although the layer resolves it for itself.
TEST_F(InterceptionTest, NearMissNamesGetTheNextLayersFunction) {
    for (const char* name : {"xrcreatesession", "xrCreateSessionX", "xrCreateSessio", "XrEndFrame", "xrEndFram",
                             "xrGetSystem", "xrGetInstanceProcAddr", "xrPollEvent"}) {
        EXPECT_EQ(driver.Lookup<PFN_xrVoidFunction>(name), NextLayersOwn(name)) << name;
    }
}

TEST_F(InterceptionTest, AnUnknownNameReturnsTheNextLayersFailure) {
    XrResult result = XR_SUCCESS;
    EXPECT_EQ(driver.Lookup<PFN_xrVoidFunction>("xrNoSuchFunction", &result), nullptr);
    EXPECT_EQ(result, XR_ERROR_FUNCTION_UNSUPPORTED);
}

TEST_F(InterceptionTest, AnExceptionWithoutMessageIsReportedAsUnknown) {
    const auto endFrame = driver.Lookup<PFN_xrEndFrame>("xrEndFrame");
    fake.Throw("xrEndFrame", [] { throw std::runtime_error(""); });
    XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};
    EXPECT_EQ(endFrame(kSession, &info), XR_ERROR_RUNTIME_FAILURE);
    EXPECT_TRUE(logFolder.Contains("xrEndFrame: Unknown exception"));
}

// An int has no what() to log and matches no handler for std::exception, so only a catch-all can
// stop it.
TEST_F(InterceptionTest, ANonStandardExceptionNeverReachesTheCaller) {
    const auto beginFrame = driver.Lookup<PFN_xrBeginFrame>("xrBeginFrame");
    fake.Throw("xrBeginFrame", [] { throw 42; });
    EXPECT_EQ(beginFrame(kSession, nullptr), XR_ERROR_RUNTIME_FAILURE);
    EXPECT_TRUE(logFolder.Contains("xrBeginFrame: Unknown exception"));
}

// A layer object made after the instance is gone has resolved nothing, so a
// call through a still-held entry no longer reaches the next layer.
TEST_F(InterceptionTest, ASuccessfulDestroyEndsTheLayerObjectAndAFailedOneKeepsIt) {
    // Both entries are fetched while the instance lives, as an application would hold them, and
    // are used again after it is gone.
    const auto destroyInstance = driver.Lookup<PFN_xrDestroyInstance>("xrDestroyInstance");
    const auto endFrame = driver.Lookup<PFN_xrEndFrame>("xrEndFrame");
    XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};

    fake.SetResult("xrDestroyInstance", XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(destroyInstance(driver.instance), XR_ERROR_HANDLE_INVALID);
    EXPECT_TRUE(logFolder.Contains("xrDestroyInstance failed with XR_ERROR_HANDLE_INVALID"));
    // The failed destroy left the instance alive, so forwarding must still work.
    EXPECT_EQ(endFrame(kSession, &info), XR_SUCCESS);
    EXPECT_EQ(fake.CallCount("xrEndFrame"), 1u);

    // A positive code ends the layer object here just as XR_SUCCESS would, whereas creation
    // initialises it only on XR_SUCCESS itself.
    fake.SetResult("xrDestroyInstance", XR_SESSION_LOSS_PENDING);
    EXPECT_EQ(destroyInstance(driver.instance), XR_SESSION_LOSS_PENDING);
    EXPECT_EQ(endFrame(kSession, &info), XR_ERROR_FUNCTION_UNSUPPORTED);
    // Still 1, from the call before the destroy: the error above came from the layer and not from
    // below.
    EXPECT_EQ(fake.CallCount("xrEndFrame"), 1u);
}

}  // namespace
}  // namespace kestrovix_test
