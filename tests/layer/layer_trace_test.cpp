/*
 * Checks the trace events the layer writes as exact, ordered lists of text. A trace session is
 * open before the application exists; each test then drives OpenXR entry points against the fake
 * runtime, takes the decoded events and turns them into one line each for comparison. Taking
 * events also removes them, so a take before the call under test drops what the setup wrote, and a
 * take inside a runtime hook splits the events before that point from those after it. The checks
 * of single calls share a table in which one function makes the call and another builds the
 * expected lines.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "layer_fixture.h"
#include "support/trace_decoder.h"

namespace kestrovix_test {
namespace {

// "name(Field:type=value, ...)", with the input type spelled out, so that a
// field written with the wrong type fails as surely as a wrong value.
std::string Describe(const DecodedEvent& event) {
    // An event without fields comes out as "name()", which is how a hook's entry event reads in
    // the expected lists below.
    std::string text = event.name + "(";
    for (std::size_t i = 0; i < event.fields.size(); ++i) {
        const DecodedField& field = event.fields[i];
        // Stays empty for strings, whose text is held in field.text; 64 characters are ample for a
        // 64-bit number in decimal or hex.
        char value[64] = {};
        // A type the switch does not handle keeps the "?" and an empty value, so it shows up as a
        // mismatch instead of passing unnoticed.
        const char* type = "?";
        switch (field.type) {
            case InputType::AnsiString:
                type = "str";
                break;
            case InputType::Int32:
                type = "i32";
                // The cast keeps the low 32 bits and reads them as signed: 0xFFFFFFFE prints as
                // -2.
                std::snprintf(value, sizeof(value), "%" PRId32, static_cast<std::int32_t>(field.value));
                break;
            case InputType::UInt32:
                type = "u32";
                // Printed at the full 64 bits, without a cast, so stray upper bits in a 32-bit
                // field would show in the text.
                std::snprintf(value, sizeof(value), "%" PRIu64, field.value);
                break;
            case InputType::Int64:
                type = "i64";
                std::snprintf(value, sizeof(value), "%" PRId64, static_cast<std::int64_t>(field.value));
                break;
            case InputType::UInt64:
                type = "u64";
                std::snprintf(value, sizeof(value), "%" PRIu64, field.value);
                break;
            case InputType::HexInt64:
                type = "hex";
                std::snprintf(value, sizeof(value), "0x%" PRIx64, field.value);
                break;
        }
        text += (i == 0 ? "" : ", ") + field.name + ":" + type + "=" +
                (field.type == InputType::AnsiString ? field.text : std::string(value));
    }
    return text + ")";
}

// Keeps the order of the events, so comparing the result with an expected list also checks their
// sequence and number.
std::vector<std::string> Describe(const std::vector<DecodedEvent>& events) {
    std::vector<std::string> texts;
    for (const DecodedEvent& event : events) {
        texts.push_back(Describe(event));
    }
    return texts;
}

// Must give the same form as the HexInt64 case above, lower case and without padding, since its
// result is pasted into expected events. A null handle gives "0x0".
std::string Hex(const void* handle) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(handle));
    return text;
}

// The session is a member so that it is set up before the test body makes its application;
// otherwise the events of xrCreateInstance would be missed.
class LayerTraceTest : public LayerTest {
protected:
    TraceSession session;
};

// The runtime is asked for its properties while the application is being constructed, so the hook
// can look at the trace halfway through instance creation.
TEST_F(LayerTraceTest, InstanceEventsComeBeforeTheBaseStepAndTheRuntimeNameAfter) {
    std::vector<std::string> beforeProperties;
    fake.hooks.xrGetInstanceProperties = [&](XrInstance, XrInstanceProperties* properties) {
        // Whatever is taken here was written before the runtime's properties were known. It is
        // gone from the session afterwards, which leaves the later events for the second take
        // below.
        for (const std::string& event : Describe(session.TakeEvents())) {
            // The opening bracket belongs to the prefix: it keeps out longer names such as
            // "xrCreateInstance_Result(".
            if (event.rfind("xrCreateInstance(", 0) == 0) {
                beforeProperties.push_back(event);
            }
        }
        // Comes back in the trace as the "1.2.3" behind the runtime's name.
        properties->runtimeVersion = XR_MAKE_VERSION(1, 2, 3);
        std::snprintf(properties->runtimeName, sizeof(properties->runtimeName), "Foo");
        return XR_SUCCESS;
    };
    // The two versions, 7 and 3, and the two names differ, so application and engine fields that
    // were swapped would be noticed.
    InstanceRequest request;
    request.applicationName = "trace app";
    request.applicationVersion = 7;
    request.engineName = "engine";
    request.engineVersion = 3;
    request.apiVersion = XR_MAKE_VERSION(1, 0, 24);
    request.extensions = {"XR_KHR_D3D11_enable", "XR_EXT_debug_utils"};
    TestApplication application(GraphicsApi::None, request);

    // One event carries the fixed fields, then each requested extension has an event of its own,
    // in the order of the request.
    EXPECT_EQ(beforeProperties,
              (std::vector<std::string>{
                  "xrCreateInstance(ApiVersion:str=1.0.24, ApplicationName:str=trace app, ApplicationVersion:u32=7, "
                  "EngineName:str=engine, EngineVersion:u32=3, CreateFlags:u64=0)",
                  "xrCreateInstance(ExtensionName:str=XR_KHR_D3D11_enable)",
                  "xrCreateInstance(ExtensionName:str=XR_EXT_debug_utils)",
              }));
    // Only the runtime name may be left by now; an extension or version event written late would
    // appear here and fail the comparison.
    std::vector<std::string> after;
    for (const std::string& event : Describe(session.TakeEvents())) {
        if (event.rfind("xrCreateInstance(", 0) == 0) {
            after.push_back(event);
        }
    }
    EXPECT_EQ(after, (std::vector<std::string>{"xrCreateInstance(RuntimeName:str=Foo 1.2.3)"}));
}

// Both kinds of names go into one list, because two separate lists could not show that the layers
// precede the extensions.
TEST_F(LayerTraceTest, ApiLayerNamesComeInOrderBeforeTheExtensions) {
    InstanceRequest request;
    request.apiLayers = {"XR_APILAYER_first", "XR_APILAYER_second"};
    request.extensions = {"XR_KHR_D3D12_enable"};
    TestApplication application(GraphicsApi::None, request);

    std::vector<std::string> named;
    for (const std::string& event : Describe(session.TakeEvents())) {
        // Leaves out the event with the versions and names, and the one with the runtime name,
        // which the test above covers.
        if (event.rfind("xrCreateInstance(ApiLayerName", 0) == 0 || event.rfind("xrCreateInstance(Extension", 0) == 0) {
            named.push_back(event);
        }
    }
    EXPECT_EQ(named, (std::vector<std::string>{"xrCreateInstance(ApiLayerName:str=XR_APILAYER_first)",
                                               "xrCreateInstance(ApiLayerName:str=XR_APILAYER_second)",
                                               "xrCreateInstance(ExtensionName:str=XR_KHR_D3D12_enable)"}));
}

// What one call of the application writes, with a tracked swapchain of a
// known session in place.
struct HookEventsCase {
    // Also serves as the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* description;
    // May overwrite the swapchain it is given; the value it leaves is handed to events as `after`.
    std::function<void(TestApplication&, FakeNextLayer&, XrSwapchain&)> call;
    // Given the swapchain in place before and the one the call left.
    std::function<std::vector<std::string>(XrSwapchain before, XrSwapchain after)> events;
};

// Found by GoogleTest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const HookEventsCase& value, std::ostream* stream) { *stream << value.description; }

class HookEventsTest : public LayerTraceTest, public testing::WithParamInterface<HookEventsCase> {};

TEST_P(HookEventsTest, AreWrittenAtTheirPlaceWithTheirFields) {
    TestApplication application(GraphicsApi::D3D11);
    ASSERT_EQ(application.CreateSession(), XR_SUCCESS);
    const XrSwapchain swapchain = application.CreateSwapchain(32, 16);
    ASSERT_EQ(application.EnumerateImages(swapchain), XR_SUCCESS);
    // Drops the events of the setup, so that the comparison sees only those of the case's own
    // call.
    session.TakeEvents();

    // A copy, so a case that leaves it alone gets the same handle as before and after, and one
    // that replaces it still has the original for its expected text.
    XrSwapchain touched = swapchain;
    GetParam().call(application, fake, touched);
    EXPECT_EQ(Describe(session.TakeEvents()), GetParam().events(swapchain, touched));
}

// Width, height, array size, mip count and sample count are all different (64, 32, 2, 3, 4), so
// two fields written in each other's place cannot go unnoticed.
XrSwapchainCreateInfo DistinctSwapchainInfo() {
    XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    createInfo.arraySize = 2;
    createInfo.mipCount = 3;
    createInfo.sampleCount = 4;
    return createInfo;
}

// Shared by the created and the refused case: this event holds only the request, so the runtime's
// answer does not change it. The session is the one the setup created.
const std::string kCreateSwapchainStart =
    "xrCreateSwapchain(Session:hex=0x2001, ArraySize:u32=2, Width:u32=64, Height:u32=32, CreateFlags:u64=0, "
    "Format:i64=29, FaceCount:u32=1, MipCount:u32=3, SampleCount:u32=4, UsageFlags:u64=33)";

// The cases follow one pattern: an empty entry event, the inputs, the outputs where there are any,
// and the result last. An exception puts an error event right before the result.
const HookEventsCase kHookEvents[] = {
    {"SessionCreated",
     [](TestApplication& application, FakeNextLayer&, XrSwapchain&) {
         XrSessionCreateInfo createInfo{XR_TYPE_SESSION_CREATE_INFO};
         createInfo.next = application.graphics.Binding();
         // Does not fit in 32 bits. The field is an Int32, so only the low half, 0xFFFFFFFE,
         // reaches the trace and reads as -2 in the expected event.
         createInfo.systemId = 0x1FFFFFFFE;
         XrSession created = XR_NULL_HANDLE;
         EXPECT_EQ(application.entries.xrCreateSession(application.driver.instance, &createInfo, &created), XR_SUCCESS);
         // The function for the expected events receives only swapchains, so the new session's
         // handle is pinned here and spelled out there.
         EXPECT_EQ(Hex(created), "0x2003");
     },
     [](XrSwapchain, XrSwapchain) {
         return std::vector<std::string>{
             "xrCreateSession()",
             "xrCreateSession(Instance:hex=0x1000, SystemId:i32=-2, CreateFlags:u64=0)",
             "xrCreateSession(Session:hex=0x2003)",
             "xrCreateSession_Result(Result:str=XR_SUCCESS)",
         };
     }},
    {"SessionRefusedByTheRuntime",
     [](TestApplication& application, FakeNextLayer& fake, XrSwapchain&) {
         fake.SetResult("xrCreateSession", XR_ERROR_LIMIT_REACHED);
         EXPECT_EQ(application.CreateSession(), XR_ERROR_LIMIT_REACHED);
     },
     [](XrSwapchain, XrSwapchain) {
         // No event with a session handle, since none was made; the result follows the inputs
         // directly.
         return std::vector<std::string>{
             "xrCreateSession()",
             "xrCreateSession(Instance:hex=0x1000, SystemId:i32=7, CreateFlags:u64=0)",
             "xrCreateSession_Result(Result:str=XR_ERROR_LIMIT_REACHED)",
         };
     }},
    {"SwapchainCreated",
     [](TestApplication& application, FakeNextLayer&, XrSwapchain& swapchain) {
         swapchain = application.CreateSwapchain(DistinctSwapchainInfo());
     },
     [](XrSwapchain, XrSwapchain after) {
         return std::vector<std::string>{
             "xrCreateSwapchain()",
             kCreateSwapchainStart,
             "xrCreateSwapchain(Swapchain:hex=" + Hex(after) + ")",
             "xrCreateSwapchain_Result(Result:str=XR_SUCCESS)",
         };
     }},
    {"SwapchainRefusedByTheRuntime",
     [](TestApplication& application, FakeNextLayer& fake, XrSwapchain& swapchain) {
         fake.SetResult("xrCreateSwapchain", XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED);
         const XrSwapchainCreateInfo createInfo = DistinctSwapchainInfo();
         // Cleared so that the handle in the trace is known: the refused call leaves it null.
         // Unlike a refused session, a refused swapchain still has its handle event, with 0x0.
         swapchain = XR_NULL_HANDLE;
         EXPECT_EQ(application.entries.xrCreateSwapchain(application.session, &createInfo, &swapchain),
                   XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED);
     },
     [](XrSwapchain, XrSwapchain) {
         return std::vector<std::string>{
             "xrCreateSwapchain()",
             kCreateSwapchainStart,
             "xrCreateSwapchain(Swapchain:hex=0x0)",
             "xrCreateSwapchain_Result(Result:str=XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED)",
         };
     }},
    {"SwapchainDestroyed",
     [](TestApplication& application, FakeNextLayer&, XrSwapchain& swapchain) {
         EXPECT_EQ(application.entries.xrDestroySwapchain(swapchain), XR_SUCCESS);
     },
     [](XrSwapchain before, XrSwapchain) {
         // Needs the handle from before the call, as destroying hands nothing back.
         return std::vector<std::string>{
             "xrDestroySwapchain()",
             "xrDestroySwapchain(Swapchain:hex=" + Hex(before) + ")",
             "xrDestroySwapchain_Result(Result:str=XR_SUCCESS)",
         };
     }},
    {"ImageCountQuery",
     [](TestApplication& application, FakeNextLayer&, XrSwapchain& swapchain) {
         uint32_t count = 0;
         // With a capacity of 0 the call only asks for the number of images, and the trace then
         // has an extra event with that number, 3.
         EXPECT_EQ(application.entries.xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr), XR_SUCCESS);
     },
     [](XrSwapchain before, XrSwapchain) {
         return std::vector<std::string>{
             "xrEnumerateSwapchainImages()",
             "xrEnumerateSwapchainImages(Swapchain:hex=" + Hex(before) + ", ImageCapacityInput:u32=0)",
             "xrEnumerateSwapchainImages(ImageCountOutput:u32=3)",
             "xrEnumerateSwapchainImages_Result(Result:str=XR_SUCCESS)",
         };
     }},
    {"ImageArrayOfATrackedSwapchain",
     [](TestApplication& application, FakeNextLayer&, XrSwapchain& swapchain) {
         // One element more than the three images, so the capacity in the trace cannot be confused
         // with the count. For this call on a tracked swapchain no ImageCountOutput event is
         // expected.
         std::vector<XrSwapchainImageD3D11KHR> images(4, XrSwapchainImageD3D11KHR{XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR});
         uint32_t count = 0;
         EXPECT_EQ(application.entries.xrEnumerateSwapchainImages(
                       swapchain, 4, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                   XR_SUCCESS);
     },
     [](XrSwapchain before, XrSwapchain) {
         return std::vector<std::string>{
             "xrEnumerateSwapchainImages()",
             "xrEnumerateSwapchainImages(Swapchain:hex=" + Hex(before) + ", ImageCapacityInput:u32=4)",
             "xrEnumerateSwapchainImages_Result(Result:str=XR_SUCCESS)",
         };
     }},
    {"ErrorOfAnEndFrame",
     [](TestApplication& application, FakeNextLayer& fake, XrSwapchain&) {
         // Thrown from inside the runtime's function. The layer has to turn it into a result code,
         // since an exception must not cross the OpenXR C interface into the application.
         fake.Throw("xrEndFrame", [] { throw std::runtime_error("device lost"); });
         EXPECT_EQ(application.EndFrame({}), XR_ERROR_RUNTIME_FAILURE);
     },
     [](XrSwapchain, XrSwapchain) {
         return std::vector<std::string>{
             "xrEndFrame()",
             "xrEndFrame_Error(Error:str=device lost)",
             "xrEndFrame_Result(Result:str=XR_ERROR_RUNTIME_FAILURE)",
         };
     }},
    {"ErrorOfAnAcquire",
     [](TestApplication& application, FakeNextLayer& fake, XrSwapchain& swapchain) {
         // This type, std::runtime_error and std::logic_error have only std::exception as a common
         // base, so the three error cases together need a handler for that base. The expected text
         // is what() as libstdc++ and libc++ word it; the standard leaves the wording to the
         // library.
         fake.Throw("xrAcquireSwapchainImage", [] { throw std::bad_alloc(); });
         uint32_t index = 0;
         EXPECT_EQ(application.entries.xrAcquireSwapchainImage(swapchain, nullptr, &index), XR_ERROR_RUNTIME_FAILURE);
     },
     [](XrSwapchain, XrSwapchain) {
         return std::vector<std::string>{
             "xrAcquireSwapchainImage()",
             "xrAcquireSwapchainImage_Error(Error:str=std::bad_alloc)",
             "xrAcquireSwapchainImage_Result(Result:str=XR_ERROR_RUNTIME_FAILURE)",
         };
     }},
    {"ErrorOfALocate",
     [](TestApplication& application, FakeNextLayer& fake, XrSwapchain&) {
         fake.Throw("xrLocateViews", [] { throw std::logic_error("tracking lost"); });
         XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
         XrViewState viewState{XR_TYPE_VIEW_STATE};
         uint32_t count = 0;
         // Capacity 0 with no view array is a valid count query, so the failure comes from the
         // thrown exception and not from the arguments.
         EXPECT_EQ(application.entries.xrLocateViews(application.session, &locateInfo, &viewState, 0, &count, nullptr),
                   XR_ERROR_RUNTIME_FAILURE);
     },
     [](XrSwapchain, XrSwapchain) {
         return std::vector<std::string>{
             "xrLocateViews()",
             "xrLocateViews_Error(Error:str=tracking lost)",
             "xrLocateViews_Result(Result:str=XR_ERROR_RUNTIME_FAILURE)",
         };
     }},
};

INSTANTIATE_TEST_SUITE_P(Calls, HookEventsTest, testing::ValuesIn(kHookEvents),
                         [](const testing::TestParamInfo<HookEventsCase>& value) {
                             return std::string(value.param.description);
                         });

}  // namespace
}  // namespace kestrovix_test
