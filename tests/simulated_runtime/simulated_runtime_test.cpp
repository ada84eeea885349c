// The simulated headset, loaded and negotiated with as the loader does, and
// driven by an application on the stand-in's Direct3D 11 and 12 devices.
// Every test runs in its own process, so the switches that the runtime reads
// once are set before it is loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "dxgi_adapters.h"
#include "openxr_headers.h"
#include "runtime_negotiation.h"
#include "standin/d3d11_control.h"
#include "standin/d3d12_control.h"
#include "standin/dxgi_control.h"
#include "support/blocked_waits.h"
#include "swapchain_setup.h"

namespace {

using Microsoft::WRL::ComPtr;

using NegotiateFunction = XrResult(XRAPI_PTR*)(const XrNegotiateLoaderInfo*, XrNegotiateRuntimeRequest*);

// A well-formed baseline that each refused case then spoils. It offers interface version 1 and
// nothing else, and the API range runs from 1.0.0 to the highest patch number that fits, so any
// 1.0.x runtime lies inside it.
XrNegotiateLoaderInfo ValidLoaderInfo() {
    return {XR_LOADER_INTERFACE_STRUCT_LOADER_INFO, XR_LOADER_INFO_STRUCT_VERSION, sizeof(XrNegotiateLoaderInfo), 1, 1,
            XR_MAKE_VERSION(1, 0, 0), XR_MAKE_VERSION(1, 0, 0xffffffff)};
}

// Value-initialised, so getInstanceProcAddr starts out null. The refusal test depends on this to
// see that a failed negotiation has handed out no entry point.
XrNegotiateRuntimeRequest ValidRuntimeRequest() {
    XrNegotiateRuntimeRequest request{};
    request.structType = XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST;
    request.structVersion = XR_RUNTIME_INFO_STRUCT_VERSION;
    request.structSize = sizeof(XrNegotiateRuntimeRequest);
    return request;
}

// Returns null both when the library does not load and when it lacks the entry point; callers
// print dlerror() to tell the two apart. The module handle is never closed, so the function
// pointers taken from the runtime stay valid until the process ends.
NegotiateFunction LoadRuntime() {
    // RTLD_NOW makes an unresolved symbol fail here, where the caller reports it, instead of in
    // the middle of a test. RTLD_LOCAL keeps the runtime's symbols from satisfying lookups by
    // libraries loaded later.
    void* module = dlopen(KESTROVIX_SIMULATED_RUNTIME, RTLD_NOW | RTLD_LOCAL);
    return module == nullptr ? nullptr
                             : reinterpret_cast<NegotiateFunction>(dlsym(module, "xrNegotiateLoaderRuntimeInterface"));
}

enum class Api { D3D11, D3D12 };

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter, which would otherwise appear as raw bytes or a number.
void PrintTo(Api api, std::ostream* stream) { *stream << (api == Api::D3D11 ? "D3D11" : "D3D12"); }

// Holds one application's view of the runtime and builds it up in stages: Negotiate fills
// _getInstanceProcAddr, CreateInstance fills _instance and _systemId, CreateDevices makes the
// Direct3D objects, and CreateSession fills _session. Each stage reads what the earlier ones
// stored, so the order matters. Helpers that return an XrResult leave the judgement to the test,
// which lets the same helper serve expected failures.
class SimulatedRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These are defaults. A test can still override them in its body, because the runtime is
        // not loaded until Negotiate runs.
        setenv("KESTROVIX_SIM_UNPACED", "1", 1);
        // The session is expected to begin stopping by itself after three ended frames, so a test
        // that needs a running session has to stay below that number.
        setenv("KESTROVIX_SIM_FRAMES", "3", 1);
    }

    void TearDown() override {
        // The handle is null when set-up failed before an instance existed, or when a test
        // destroyed the instance itself. The fixture's device pointers are released after this, so
        // the instance goes before the devices it was given.
        if (_instance != XR_NULL_HANDLE) {
            EXPECT_EQ(Call<PFN_xrDestroyInstance>("xrDestroyInstance")(_instance), XR_SUCCESS);
        }
    }

    // Loads the runtime and keeps the one pointer through which every other function is found.
    // Call depends on it, so this has to come first.
    void Negotiate() {
        const NegotiateFunction negotiate = LoadRuntime();
        ASSERT_NE(negotiate, nullptr) << dlerror();
        const XrNegotiateLoaderInfo loaderInfo = ValidLoaderInfo();
        XrNegotiateRuntimeRequest request = ValidRuntimeRequest();
        ASSERT_EQ(negotiate(&loaderInfo, &request), XR_SUCCESS);
        _getInstanceProcAddr = request.getInstanceProcAddr;
    }

    // Looks the function up afresh by name, using whatever _instance holds at that moment. The
    // cast is unchecked: the template argument must be the PFN type that belongs to the name, or
    // the call is made with the wrong signature.
    template <class Function>
    Function Call(const char* name) {
        PFN_xrVoidFunction function = nullptr;
        const XrResult result = _getInstanceProcAddr(_instance, name, &function);
        // EXPECT is used because GoogleTest's fatal assertions work only in functions returning
        // void. The name in the message shows which lookup failed.
        EXPECT_EQ(result, XR_SUCCESS) << name;
        return reinterpret_cast<Function>(function);
    }

    // Enables the graphics extension of `api` and no other. The test for unusable bindings relies
    // on that when it offers a Direct3D 12 binding to a Direct3D 11 instance.
    void CreateInstance(Api api) {
        Negotiate();
        const char* extension = api == Api::D3D11 ? XR_KHR_D3D11_ENABLE_EXTENSION_NAME : XR_KHR_D3D12_ENABLE_EXTENSION_NAME;
        XrInstanceCreateInfo createInfo{XR_TYPE_INSTANCE_CREATE_INFO};
        std::strcpy(createInfo.applicationInfo.applicationName, "kestrovix-simulated-runtime-test");
        createInfo.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
        createInfo.enabledExtensionCount = 1;
        createInfo.enabledExtensionNames = &extension;
        // _instance is still null during this lookup, which OpenXR permits for xrCreateInstance.
        // The same member then receives the new handle, so later lookups are made on the instance.
        ASSERT_EQ(Call<PFN_xrCreateInstance>("xrCreateInstance")(&createInfo, &_instance), XR_SUCCESS);
        XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO};
        systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        // The system id is kept because the requirements query, session creation and the view
        // configuration query all take it.
        ASSERT_EQ(Call<PFN_xrGetSystem>("xrGetSystem")(_instance, &systemInfo, &_systemId), XR_SUCCESS);
    }

    // The adapter the runtime names.
    LUID QueryRequirements(Api api) {
        // The query matters beyond its result: xrCreateSession refuses with
        // XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING until it has been made. That is why some
        // callers ignore the returned LUID.
        LUID adapter{};
        if (api == Api::D3D11) {
            XrGraphicsRequirementsD3D11KHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_D3D11_KHR};
            EXPECT_EQ(Call<PFN_xrGetD3D11GraphicsRequirementsKHR>("xrGetD3D11GraphicsRequirementsKHR")(
                          _instance, _systemId, &requirements),
                      XR_SUCCESS);
            adapter = requirements.adapterLuid;
        } else {
            XrGraphicsRequirementsD3D12KHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_D3D12_KHR};
            EXPECT_EQ(Call<PFN_xrGetD3D12GraphicsRequirementsKHR>("xrGetD3D12GraphicsRequirementsKHR")(
                          _instance, _systemId, &requirements),
                      XR_SUCCESS);
            adapter = requirements.adapterLuid;
        }
        return adapter;
    }

    // Both devices, on the adapter of that LUID.
    void CreateDevices(const LUID& adapterLuid = standin::kDefaultAdapterLuid) {
        // Both APIs get a device whatever the test's parameter, so CreateSession can be given
        // either binding. A second call replaces the first set, which the adapter test uses to
        // move from one adapter to the other.
        const ComPtr<IDXGIAdapter1> adapter = kestrovix_tools::AdapterByLuid(adapterLuid);
        ASSERT_NE(adapter, nullptr);
        // Direct3D 11 requires the driver type UNKNOWN whenever an explicit adapter is passed; a
        // hardware type together with an adapter is an invalid argument.
        ASSERT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    _d3d11Device.ReleaseAndGetAddressOf(), nullptr, nullptr),
                  S_OK);
        ASSERT_EQ(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0,
                                    IID_PPV_ARGS(_d3d12Device.ReleaseAndGetAddressOf())),
                  S_OK);
        const D3D12_COMMAND_QUEUE_DESC queueDesc{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
        ASSERT_EQ(_d3d12Device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(_d3d12Queue.ReleaseAndGetAddressOf())), S_OK);
    }

    // Returns the result unchecked, since several tests expect a refusal. A binding whose device
    // pointer has been reset is passed on as null, which is how the missing-device case is made.
    XrResult CreateSession(Api api) {
        XrGraphicsBindingD3D11KHR d3d11Binding{XR_TYPE_GRAPHICS_BINDING_D3D11_KHR};
        d3d11Binding.device = _d3d11Device.Get();
        XrGraphicsBindingD3D12KHR d3d12Binding{XR_TYPE_GRAPHICS_BINDING_D3D12_KHR};
        d3d12Binding.device = _d3d12Device.Get();
        d3d12Binding.queue = _d3d12Queue.Get();
        XrSessionCreateInfo createInfo{XR_TYPE_SESSION_CREATE_INFO};
        // Both bindings are filled in, but only the chosen one is chained. The cast gives the two
        // branches of the conditional a common type, as the structures are unrelated.
        createInfo.next = api == Api::D3D11 ? static_cast<const void*>(&d3d11Binding) : &d3d12Binding;
        createInfo.systemId = _systemId;
        return Call<PFN_xrCreateSession>("xrCreateSession")(_instance, &createInfo, &_session);
    }

    // An instance, devices and a session of `api`, begun, with a LOCAL space.
    void StartSession(Api api) {
        // The order is required: the instance supplies the system id, the requirements query has
        // to precede the session, and the devices must exist before a binding can point at them.
        CreateInstance(api);
        QueryRequirements(api);
        CreateDevices();
        ASSERT_EQ(CreateSession(api), XR_SUCCESS);
        // xrBeginSession is called only once READY has been seen. Polling here also empties the
        // queue, so the next PollStates in a test returns just the changes that follow the begin.
        ASSERT_EQ(PollStates(), (std::vector<XrSessionState>{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY}));
        XrSessionBeginInfo beginInfo{XR_TYPE_SESSION_BEGIN_INFO};
        beginInfo.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        ASSERT_EQ(Call<PFN_xrBeginSession>("xrBeginSession")(_session, &beginInfo), XR_SUCCESS);
        // EndFrameWithProjection submits its layer in this space.
        _localSpace = CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    }

    XrSpace CreateReferenceSpace(XrReferenceSpaceType type) {
        XrReferenceSpaceCreateInfo createInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        createInfo.referenceSpaceType = type;
        // The identity rotation. The rest of the structure is zero, and an all-zero quaternion is
        // not a valid orientation.
        createInfo.poseInReferenceSpace.orientation.w = 1.0f;
        XrSpace space = XR_NULL_HANDLE;
        EXPECT_EQ(Call<PFN_xrCreateReferenceSpace>("xrCreateReferenceSpace")(_session, &createInfo, &space), XR_SUCCESS);
        return space;
    }

    XrSwapchain CreateSwapchain(int64_t format, uint32_t width, uint32_t height) {
        const XrSwapchainCreateInfo createInfo = kestrovix_tools::ColourSwapchainInfo(width, height, format);
        XrSwapchain swapchain = XR_NULL_HANDLE;
        EXPECT_EQ(Call<PFN_xrCreateSwapchain>("xrCreateSwapchain")(_session, &createInfo, &swapchain), XR_SUCCESS);
        return swapchain;
    }

    // Takes one image through its whole cycle and stops at the first failing step, whose result is
    // returned. A test that needs a swapchain with a released image, which a projection layer
    // requires, calls this first.
    XrResult AcquireWaitRelease(XrSwapchain swapchain, uint32_t* index) {
        XrSwapchainImageAcquireInfo acquireInfo{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
        XrSwapchainImageWaitInfo waitInfo{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
        waitInfo.timeout = XR_INFINITE_DURATION;
        XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
        XrResult result = Call<PFN_xrAcquireSwapchainImage>("xrAcquireSwapchainImage")(swapchain, &acquireInfo, index);
        if (XR_SUCCEEDED(result)) result = Call<PFN_xrWaitSwapchainImage>("xrWaitSwapchainImage")(swapchain, &waitInfo);
        if (XR_SUCCEEDED(result)) {
            result = Call<PFN_xrReleaseSwapchainImage>("xrReleaseSwapchainImage")(swapchain, &releaseInfo);
        }
        return result;
    }

    // Returns the result of xrBeginFrame once the wait has succeeded. If an earlier frame was
    // begun and not ended, that is XR_FRAME_DISCARDED, which is a success code, so callers must
    // choose between comparing with XR_SUCCESS and testing XR_SUCCEEDED.
    XrResult WaitAndBeginFrame(XrFrameState& frameState) {
        frameState = {XR_TYPE_FRAME_STATE};
        XrResult result = Call<PFN_xrWaitFrame>("xrWaitFrame")(_session, nullptr, &frameState);
        if (XR_SUCCEEDED(result)) result = Call<PFN_xrBeginFrame>("xrBeginFrame")(_session, nullptr);
        return result;
    }

    // Ends the frame with one projection layer of `swapchain`, both eyes side by side.
    XrResult EndFrameWithProjection(XrTime displayTime, XrSwapchain swapchain, int32_t eyeWidth, int32_t eyeHeight,
                                    uint32_t viewCount = 2) {
        // There are always two views behind the pointer. viewCount changes only the number that is
        // declared, so a test can submit one view without another layout.
        XrCompositionLayerProjectionView views[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                     {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
        for (int32_t eye = 0; eye < 2; ++eye) {
            views[eye].pose.orientation.w = 1.0f;
            views[eye].subImage.swapchain = swapchain;
            // The eye index shifts the rectangle by one eye's width. With eyeWidth 1440 the left
            // eye covers x 0 to 1440 and the right eye 1440 to 2880, so the swapchain has to be at
            // least twice eyeWidth wide.
            views[eye].subImage.imageRect = {{eye * eyeWidth, 0}, {eyeWidth, eyeHeight}};
        }
        XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
        layer.space = _localSpace;
        layer.viewCount = viewCount;
        layer.views = views;
        // The runtime is given an array of pointers to base headers and recognises the real layer
        // by its type field, with which both structures start.
        const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
        XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
        endInfo.displayTime = displayTime;
        endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        endInfo.layerCount = 1;
        endInfo.layers = layers;
        return Call<PFN_xrEndFrame>("xrEndFrame")(_session, &endInfo);
    }

    // Empties the event queue and returns the session states in the order they arrived. Other
    // kinds of event are dropped. Because the events are consumed, two calls in a row do not
    // report the same change twice.
    std::vector<XrSessionState> PollStates() {
        std::vector<XrSessionState> states;
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        // An empty queue yields XR_EVENT_UNAVAILABLE, which is a success code too, so the loop
        // compares with XR_SUCCESS and not with XR_SUCCEEDED.
        while (Call<PFN_xrPollEvent>("xrPollEvent")(_instance, &event) == XR_SUCCESS) {
            if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
                states.push_back(reinterpret_cast<const XrEventDataSessionStateChanged&>(event).state);
            }
            // The runtime has overwritten the type with that of the event, and the buffer must
            // carry the generic type again before the next poll.
            event = {XR_TYPE_EVENT_DATA_BUFFER};
        }
        return states;
    }

    // Null until Negotiate has succeeded; Call uses it without a check.
    PFN_xrGetInstanceProcAddr _getInstanceProcAddr = nullptr;
    XrInstance _instance = XR_NULL_HANDLE;
    XrSystemId _systemId = XR_NULL_SYSTEM_ID;
    XrSession _session = XR_NULL_HANDLE;
    XrSpace _localSpace = XR_NULL_HANDLE;
    ComPtr<ID3D11Device> _d3d11Device;
    ComPtr<ID3D12Device> _d3d12Device;
    ComPtr<ID3D12CommandQueue> _d3d12Queue;
};

// One way to spoil a valid pair of structures. Each entry damages a single aspect, so a refusal
// can be traced to that aspect.
struct NegotiationCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*breakIt)(XrNegotiateLoaderInfo&, XrNegotiateRuntimeRequest&);
};

const NegotiationCase kRefusedNegotiations[] = {
    {"LoaderInfoType", [](XrNegotiateLoaderInfo& info, XrNegotiateRuntimeRequest&) {
         // A genuine loader structure type, but not the one that belongs here, so the runtime has
         // to compare for the exact value.
         info.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST;
     }},
    {"LoaderInfoSize", [](XrNegotiateLoaderInfo& info, XrNegotiateRuntimeRequest&) { info.structSize -= 1; }},
    {"InterfaceRangeAboveOne", [](XrNegotiateLoaderInfo& info, XrNegotiateRuntimeRequest&) {
         // Both ends move, giving the range 2 to 2. Raising only the maximum would leave version 1
         // inside the range and the negotiation would be acceptable.
         info.minInterfaceVersion = 2;
         info.maxInterfaceVersion = 2;
     }},
    {"ApiRangeBelowOurs", [](XrNegotiateLoaderInfo& info, XrNegotiateRuntimeRequest&) {
         // The upper limit drops to 0.9.0, below any 1.0 runtime.
         info.maxApiVersion = XR_MAKE_VERSION(0, 9, 0);
     }},
    {"RequestType", [](XrNegotiateLoaderInfo&, XrNegotiateRuntimeRequest& request) {
         request.structType = XR_LOADER_INTERFACE_STRUCT_LOADER_INFO;
     }},
    {"RequestSize", [](XrNegotiateLoaderInfo&, XrNegotiateRuntimeRequest& request) { request.structSize += 8; }},
};

// The valid pair comes last, on the same loaded runtime, which also shows that the refusals left
// nothing behind to spoil a later negotiation.
TEST(SimulatedRuntimeNegotiation, RefusesEachBrokenStructureAndAcceptsTheLoaders) {
    const NegotiateFunction negotiate = LoadRuntime();
    ASSERT_NE(negotiate, nullptr) << dlerror();
    for (const NegotiationCase& refused : kRefusedNegotiations) {
        XrNegotiateLoaderInfo info = ValidLoaderInfo();
        XrNegotiateRuntimeRequest request = ValidRuntimeRequest();
        refused.breakIt(info, request);
        // The case name is streamed because the loop goes on after a failed expectation and the
        // values alone would not identify the entry.
        EXPECT_EQ(negotiate(&info, &request), XR_ERROR_INITIALIZATION_FAILED) << refused.name;
        EXPECT_EQ(request.getInstanceProcAddr, nullptr) << refused.name;
    }
    const XrNegotiateLoaderInfo info = ValidLoaderInfo();
    XrNegotiateRuntimeRequest request = ValidRuntimeRequest();
    ASSERT_EQ(negotiate(&info, &request), XR_SUCCESS);
    EXPECT_EQ(request.runtimeInterfaceVersion, 1u);
    EXPECT_NE(request.getInstanceProcAddr, nullptr);
}

// Adds the graphics API as a parameter, so that each TEST_P below runs once for Direct3D 11 and
// once for Direct3D 12 with the same expectations.
class SimulatedSessionTest : public SimulatedRuntimeTest, public ::testing::WithParamInterface<Api> {};

TEST_P(SimulatedSessionTest, RunsTheRequestedFramesThenStopsAndExits) {
    // Counted before any device exists, so at the end the totals must return to exactly these
    // values.
    const std::size_t d3d11ObjectsBefore = standin::d3d11::LiveObjectCount();
    const std::size_t d3d12ObjectsBefore = standin::d3d12::LiveObjectCount();
    // A fatal assertion returns only from the helper it stands in. The wrapper is what ends the
    // test when the set-up has failed.
    ASSERT_NO_FATAL_FAILURE(StartSession(GetParam()));
    // Wide enough for two eyes of 1440 side by side, matching the rectangles submitted below.
    const XrSwapchain swapchain = CreateSwapchain(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 2 * 1440, 1584);

    // Collects whatever was queued after StartSession polled, so that no transition between the
    // begin and the first frame is lost from the sequence.
    std::vector<XrSessionState> states = PollStates();
    std::vector<XrBool32> shouldRender;
    for (int frame = 0; frame < 3; ++frame) {
        XrFrameState frameState;
        ASSERT_EQ(WaitAndBeginFrame(frameState), XR_SUCCESS);
        shouldRender.push_back(frameState.shouldRender);
        uint32_t index = 0;
        ASSERT_EQ(AcquireWaitRelease(swapchain, &index), XR_SUCCESS);
        // The images come round in order: the three frames get 0, 1 and 2.
        EXPECT_EQ(index, static_cast<uint32_t>(frame % 3));
        ASSERT_EQ(EndFrameWithProjection(frameState.predictedDisplayTime, swapchain, 1440, 1584), XR_SUCCESS);
        const std::vector<XrSessionState> polled = PollStates();
        states.insert(states.end(), polled.begin(), polled.end());
    }
    // The first frame is waited for before the session has become visible, so the application is
    // told not to render it. It must still be begun and ended, since that is what moves the
    // session on.
    EXPECT_EQ(shouldRender, (std::vector<XrBool32>{XR_FALSE, XR_TRUE, XR_TRUE}));
    // The session climbs to FOCUSED and, once the configured three frames are over, steps down to
    // STOPPING without a request from the application. The states are gathered over the whole
    // loop, so the test fixes their order and not the frame in which each arrives.
    EXPECT_EQ(states, (std::vector<XrSessionState>{XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE,
                                                   XR_SESSION_STATE_FOCUSED, XR_SESSION_STATE_VISIBLE,
                                                   XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_STOPPING}));
    // Accepted because STOPPING has been reached; the exit request test shows the refusal before
    // that.
    ASSERT_EQ(Call<PFN_xrEndSession>("xrEndSession")(_session), XR_SUCCESS);
    EXPECT_EQ(PollStates(), (std::vector<XrSessionState>{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));

    // Destroyed here and not in TearDown, because the object counts can be compared only after the
    // runtime has let go. The session and swapchain are not destroyed separately: they go with
    // their instance.
    ASSERT_EQ(Call<PFN_xrDestroyInstance>("xrDestroyInstance")(_instance), XR_SUCCESS);
    // Keeps TearDown from destroying the instance a second time.
    _instance = XR_NULL_HANDLE;
    // The test's own references have to go as well, or they would be counted as objects left
    // alive.
    _d3d11Device.Reset();
    _d3d12Queue.Reset();
    _d3d12Device.Reset();
    // The runtime let go of the devices and of every image it made on them.
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), d3d11ObjectsBefore);
    EXPECT_EQ(standin::d3d12::LiveObjectCount(), d3d12ObjectsBefore);
}

// A typed sRGB format is requested and its typeless relative is expected, which leaves the
// application free to create either an sRGB or a linear view of the same image.
TEST_P(SimulatedSessionTest, MakesTypelessImagesOnTheApplicationsDevice) {
    ASSERT_NO_FATAL_FAILURE(StartSession(GetParam()));
    const XrSwapchain swapchain = CreateSwapchain(DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 640, 480);
    const auto enumerate = Call<PFN_xrEnumerateSwapchainImages>("xrEnumerateSwapchainImages");
    uint32_t count = 0;
    // The usual OpenXR two-call pattern: a capacity of zero asks only for the count, which then
    // sizes the array.
    ASSERT_EQ(enumerate(swapchain, 0, &count, nullptr), XR_SUCCESS);
    ASSERT_EQ(count, 3u);
    if (GetParam() == Api::D3D11) {
        // Each element must carry its structure type before the call, since the runtime checks it,
        // as the `wrong` array further down shows.
        std::vector<XrSwapchainImageD3D11KHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR});
        ASSERT_EQ(enumerate(swapchain, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                  XR_SUCCESS);
        for (const XrSwapchainImageD3D11KHR& image : images) {
            ASSERT_NE(image.texture, nullptr);
            D3D11_TEXTURE2D_DESC desc{};
            image.texture->GetDesc(&desc);
            EXPECT_EQ(desc.Width, 640u);
            EXPECT_EQ(desc.Height, 480u);
            EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_TYPELESS);
            EXPECT_NE(desc.BindFlags & D3D11_BIND_RENDER_TARGET, 0u);
            ComPtr<ID3D11Device> owner;
            // GetDevice returns a counted reference; the ComPtr releases it at the end of each
            // pass.
            image.texture->GetDevice(&owner);
            EXPECT_EQ(owner.Get(), _d3d11Device.Get());
        }
        // An array of another binding's structures is refused.
        std::vector<XrSwapchainImageD3D12KHR> wrong(count, {XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR});
        // Count and swapchain are the same as in the call that succeeded, so the structure type
        // alone causes the refusal.
        EXPECT_EQ(enumerate(swapchain, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(wrong.data())),
                  XR_ERROR_VALIDATION_FAILURE);
    } else {
        std::vector<XrSwapchainImageD3D12KHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR});
        ASSERT_EQ(enumerate(swapchain, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                  XR_SUCCESS);
        for (const XrSwapchainImageD3D12KHR& image : images) {
            ASSERT_NE(image.texture, nullptr);
            const D3D12_RESOURCE_DESC desc = image.texture->GetDesc();
            EXPECT_EQ(desc.Width, 640u);
            EXPECT_EQ(desc.Height, 480u);
            EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_TYPELESS);
            // Without this flag the application could not create a render target view on the
            // image.
            EXPECT_NE(desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_FLAG_NONE);
        }
    }
}

// Checks that the requested shape reaches the textures themselves and not just the result code,
// and that unsupported sample counts are refused when the swapchain is created.
TEST_P(SimulatedSessionTest, MakesArraysMipChainsAndUpToFourSamplesInTheBindingsStates) {
    ASSERT_NO_FATAL_FAILURE(StartSession(GetParam()));
    XrViewConfigurationView views[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
    uint32_t viewCount = 0;
    ASSERT_EQ(Call<PFN_xrEnumerateViewConfigurationViews>("xrEnumerateViewConfigurationViews")(
                  _instance, _systemId, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &viewCount, views),
              XR_SUCCESS);
    EXPECT_EQ(views[0].recommendedSwapchainSampleCount, 1u);
    EXPECT_EQ(views[0].maxSwapchainSampleCount, 4u);

    // Three samples are below the advertised maximum of 4 and still refused, so the limit is not a
    // plain comparison; 8 lies above it. No entry combines several mips with several samples,
    // because Direct3D does not allow a multisampled texture to have a mip chain.
    const struct {
        uint32_t arraySize;
        uint32_t mipCount;
        uint32_t sampleCount;
        XrResult expected;
    } shapes[] = {
        {2, 1, 1, XR_SUCCESS}, {1, 4, 1, XR_SUCCESS}, {2, 1, 4, XR_SUCCESS},
        {1, 1, 2, XR_SUCCESS}, {1, 1, 3, XR_ERROR_FEATURE_UNSUPPORTED}, {1, 1, 8, XR_ERROR_FEATURE_UNSUPPORTED},
    };
    const auto enumerate = Call<PFN_xrEnumerateSwapchainImages>("xrEnumerateSwapchainImages");
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.arraySize << " slices, " << shape.mipCount << " mips, "
                                        << shape.sampleCount << " samples");
        XrSwapchainCreateInfo createInfo = kestrovix_tools::ColourSwapchainInfo(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM);
        createInfo.arraySize = shape.arraySize;
        createInfo.mipCount = shape.mipCount;
        createInfo.sampleCount = shape.sampleCount;
        XrSwapchain swapchain = XR_NULL_HANDLE;
        ASSERT_EQ(Call<PFN_xrCreateSwapchain>("xrCreateSwapchain")(_session, &createInfo, &swapchain), shape.expected);
        // A refused creation yields no swapchain, so there is nothing to enumerate or destroy.
        if (XR_FAILED(shape.expected)) continue;
        uint32_t count = 0;
        ASSERT_EQ(enumerate(swapchain, 0, &count, nullptr), XR_SUCCESS);
        if (GetParam() == Api::D3D11) {
            std::vector<XrSwapchainImageD3D11KHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR});
            ASSERT_EQ(enumerate(swapchain, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                      XR_SUCCESS);
            // Only the first image is inspected in either branch, as one creation request
            // describes them all.
            D3D11_TEXTURE2D_DESC desc{};
            images[0].texture->GetDesc(&desc);
            EXPECT_EQ(desc.ArraySize, shape.arraySize);
            EXPECT_EQ(desc.MipLevels, shape.mipCount);
            EXPECT_EQ(desc.SampleDesc.Count, shape.sampleCount);
        } else {
            std::vector<XrSwapchainImageD3D12KHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR});
            ASSERT_EQ(enumerate(swapchain, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                      XR_SUCCESS);
            const D3D12_RESOURCE_DESC desc = images[0].texture->GetDesc();
            EXPECT_EQ(desc.DepthOrArraySize, shape.arraySize);
            EXPECT_EQ(desc.MipLevels, shape.mipCount);
            EXPECT_EQ(desc.SampleDesc.Count, shape.sampleCount);
            // Direct3D numbers one subresource for each mip of each slice: the shape with 2 slices
            // and 1 mip gives 0 and 1, the one with 1 slice and 4 mips gives 0 to 3. Direct3D 11
            // has no explicit resource states, so its branch has no counterpart.
            for (UINT subresource = 0; subresource < shape.arraySize * shape.mipCount; ++subresource) {
                EXPECT_EQ(standin::d3d12::ResourceState(images[0].texture, subresource),
                          D3D12_RESOURCE_STATE_RENDER_TARGET);
            }
        }
        EXPECT_EQ(Call<PFN_xrDestroySwapchain>("xrDestroySwapchain")(swapchain), XR_SUCCESS);
    }
}

// GoogleTest expands the suite when it is initialised, so the TEST_P that follows this line is run
// for both APIs too. The lambda gives the tests readable suffixes in place of an index.
INSTANTIATE_TEST_SUITE_P(Bindings, SimulatedSessionTest, ::testing::Values(Api::D3D11, Api::D3D12),
                         [](const ::testing::TestParamInfo<Api>& testCase) {
                             return std::string(testCase.param == Api::D3D11 ? "D3D11" : "D3D12");
                         });

// KESTROVIX_SIM_ADAPTER=1 puts the headset on the second adapter, as on a
// laptop whose headset hangs on the discrete GPU.
TEST_P(SimulatedSessionTest, NamesTheHeadsetsAdapterAndRefusesADeviceOfAnother) {
    // Has to precede CreateInstance, which loads the runtime.
    setenv("KESTROVIX_SIM_ADAPTER", "1", 1);
    ASSERT_NO_FATAL_FAILURE(CreateInstance(GetParam()));
    EXPECT_TRUE(standin::IsSameLuid(QueryRequirements(GetParam()), standin::kSecondAdapterLuid));
    ASSERT_NO_FATAL_FAILURE(CreateDevices(standin::kDefaultAdapterLuid));
    // The requirements have been queried by now, so the adapter is the only thing left to object
    // to.
    EXPECT_EQ(CreateSession(GetParam()), XR_ERROR_GRAPHICS_DEVICE_INVALID);
    // Replaces the devices with ones on the named adapter. The success that follows also shows
    // that a refused session does not block a second attempt on the same instance.
    ASSERT_NO_FATAL_FAILURE(CreateDevices(standin::kSecondAdapterLuid));
    EXPECT_EQ(CreateSession(GetParam()), XR_SUCCESS);
}

TEST_F(SimulatedRuntimeTest, RefusesASessionWithoutAUsableBinding) {
    ASSERT_NO_FATAL_FAILURE(CreateInstance(Api::D3D11));
    ASSERT_NO_FATAL_FAILURE(CreateDevices());
    // The device itself is usable here; what is missing is the requirements query, made on the
    // next line.
    EXPECT_EQ(CreateSession(Api::D3D11), XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING);
    ASSERT_NO_FATAL_FAILURE(QueryRequirements(Api::D3D11));
    // Direct3D 12 was not enabled on this instance.
    EXPECT_EQ(CreateSession(Api::D3D12), XR_ERROR_GRAPHICS_DEVICE_INVALID);
    // With the query made and the right API chosen, a null device in the binding is the remaining
    // reason to refuse.
    _d3d11Device.Reset();
    EXPECT_EQ(CreateSession(Api::D3D11), XR_ERROR_GRAPHICS_DEVICE_INVALID);
}

// Walks one session through calls made out of turn. Each refusal must leave the state unchanged,
// because the valid calls after it continue from the same frame and the same swapchain.
TEST_F(SimulatedRuntimeTest, KeepsTheFrameAndImageCallOrder) {
    ASSERT_NO_FATAL_FAILURE(StartSession(Api::D3D11));
    const XrSwapchain swapchain = CreateSwapchain(DXGI_FORMAT_R8G8B8A8_UNORM, 64, 64);
    // No xrWaitFrame has gone before, so there is no frame to begin.
    EXPECT_EQ(Call<PFN_xrBeginFrame>("xrBeginFrame")(_session, nullptr), XR_ERROR_CALL_ORDER_INVALID);
    XrFrameState frameState;
    ASSERT_EQ(WaitAndBeginFrame(frameState), XR_SUCCESS);
    // The first frame was begun but never ended; beginning another discards it. frameState now
    // describes the second frame, whose display time is used from here on.
    EXPECT_EQ(WaitAndBeginFrame(frameState), XR_FRAME_DISCARDED);

    XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    // Nothing has been acquired yet, so there is no image to release.
    EXPECT_EQ(Call<PFN_xrReleaseSwapchainImage>("xrReleaseSwapchainImage")(swapchain, &releaseInfo),
              XR_ERROR_CALL_ORDER_INVALID);
    // A swapchain never released is not yet a layer's content.
    EXPECT_EQ(EndFrameWithProjection(frameState.predictedDisplayTime, swapchain, 32, 64), XR_ERROR_LAYER_INVALID);
    XrSwapchainImageAcquireInfo acquireInfo{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    uint32_t index = 0;
    // With three images, an application may hold all of them at once. None is released in this
    // loop, so the fourth acquire below finds no image left.
    for (uint32_t expected = 0; expected < 3; ++expected) {
        ASSERT_EQ(Call<PFN_xrAcquireSwapchainImage>("xrAcquireSwapchainImage")(swapchain, &acquireInfo, &index),
                  XR_SUCCESS);
        EXPECT_EQ(index, expected);
    }
    EXPECT_EQ(Call<PFN_xrAcquireSwapchainImage>("xrAcquireSwapchainImage")(swapchain, &acquireInfo, &index),
              XR_ERROR_CALL_ORDER_INVALID);
    XrSwapchainImageWaitInfo waitInfo{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    // The timeout stays zero, so the image has to be ready at once. The second wait is refused
    // although two more images are acquired, since the one already waited for must be released
    // first.
    ASSERT_EQ(Call<PFN_xrWaitSwapchainImage>("xrWaitSwapchainImage")(swapchain, &waitInfo), XR_SUCCESS);
    EXPECT_EQ(Call<PFN_xrWaitSwapchainImage>("xrWaitSwapchainImage")(swapchain, &waitInfo), XR_ERROR_CALL_ORDER_INVALID);
    ASSERT_EQ(Call<PFN_xrReleaseSwapchainImage>("xrReleaseSwapchainImage")(swapchain, &releaseInfo), XR_SUCCESS);

    // The frame refused above is still open and can be ended now. One released image is enough for
    // a layer, even while the other two are held.
    ASSERT_EQ(EndFrameWithProjection(frameState.predictedDisplayTime, swapchain, 32, 64), XR_SUCCESS);
    XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
    endInfo.displayTime = frameState.predictedDisplayTime;
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    // Carries no layers, so nothing but the order can be wrong: the frame has already been ended.
    EXPECT_EQ(Call<PFN_xrEndFrame>("xrEndFrame")(_session, &endInfo), XR_ERROR_CALL_ORDER_INVALID);
}

TEST_F(SimulatedRuntimeTest, ValidatesTheSubmittedLayers) {
    ASSERT_NO_FATAL_FAILURE(StartSession(Api::D3D12));
    const XrSwapchain swapchain = CreateSwapchain(DXGI_FORMAT_R8G8B8A8_UNORM, 64, 64);
    uint32_t index = 0;
    // One image must have been released beforehand, or the layers would be refused for that reason
    // instead of the one under test.
    ASSERT_EQ(AcquireWaitRelease(swapchain, &index), XR_SUCCESS);
    struct LayerCase {
        const char* name;
        XrSwapchain swapchain;
        int32_t eyeWidth;
        uint32_t viewCount;
        XrResult expected;
    };
    // The image is 64 wide. With eyeWidth 33 the left rectangle fits, but the right one runs from
    // 33 to 66 and overshoots; with 32 it ends exactly at 64. The valid case comes last and shows
    // that four refusals have not harmed the session.
    const LayerCase cases[] = {
        {"RectBeyondTheImage", swapchain, 33, 2, XR_ERROR_SWAPCHAIN_RECT_INVALID},
        {"EmptyRect", swapchain, 0, 2, XR_ERROR_SWAPCHAIN_RECT_INVALID},
        {"UnknownSwapchain", reinterpret_cast<XrSwapchain>(uintptr_t{0x7777}), 32, 2, XR_ERROR_HANDLE_INVALID},
        {"OneView", swapchain, 32, 1, XR_ERROR_VALIDATION_FAILURE},
        {"Valid", swapchain, 32, 2, XR_SUCCESS},
    };
    for (const LayerCase& layerCase : cases) {
        // A refused frame stays begun, so the next one discards it.
        XrFrameState frameState;
        // Any success code will do, as XR_FRAME_DISCARDED is expected after a refused frame.
        ASSERT_TRUE(XR_SUCCEEDED(WaitAndBeginFrame(frameState)));
        EXPECT_EQ(EndFrameWithProjection(frameState.predictedDisplayTime, layerCase.swapchain, layerCase.eyeWidth, 64,
                                         layerCase.viewCount),
                  layerCase.expected)
            << layerCase.name;
    }
}

TEST_F(SimulatedRuntimeTest, KeepsDirect3D12ImagesUntilTheApplicationsQueueHasFinishedWithThem) {
    ASSERT_NO_FATAL_FAILURE(StartSession(Api::D3D12));
    const XrSwapchain swapchain = CreateSwapchain(DXGI_FORMAT_R8G8B8A8_UNORM, 64, 64);
    // Looked up on the test's own thread, so the worker does nothing but make the destroying call.
    const auto destroySwapchain = Call<PFN_xrDestroySwapchain>("xrDestroySwapchain");
    // Declared outside the block on purpose. The destructor of a future from std::async waits for
    // its task, so inside the block it would wait while the queue is still held and never return.
    std::future<XrResult> destroyed;
    {
        // The application's last work on the images is still queued.
        const standin::d3d12::ScopedQueueHold hold(_d3d12Queue.Get());
        // std::launch::async forces a separate thread. A deferred task would not start until
        // get(), and there would be nothing to see blocked.
        destroyed = std::async(std::launch::async, [&] { return destroySwapchain(swapchain); });
        EXPECT_TRUE(kestrovix_test::WaitUntilBlocked()) << "the destruction did not wait for the queue";
        // A wait of zero merely asks for the state: the call must not have returned while the
        // queue is held.
        EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    // The hold ended with the block, so the queue can finish and the destruction completes.
    EXPECT_EQ(destroyed.get(), XR_SUCCESS);
}

TEST_F(SimulatedRuntimeTest, LocatesTheEyesAroundTheSwayingHead) {
    ASSERT_NO_FATAL_FAILURE(StartSession(Api::D3D11));
    const XrSpace viewSpace = CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const XrSpace stageSpace = CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE);
    // Locates both eyes in a given space and checks what must hold for any space. The views are
    // reset on each call because the runtime expects their type to be set.
    const auto locateViews = [&](XrSpace space, XrTime time, XrView (&views)[2]) {
        XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
        locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        locateInfo.displayTime = time;
        locateInfo.space = space;
        XrViewState viewState{XR_TYPE_VIEW_STATE};
        uint32_t count = 0;
        views[0] = {XR_TYPE_VIEW};
        views[1] = {XR_TYPE_VIEW};
        EXPECT_EQ(Call<PFN_xrLocateViews>("xrLocateViews")(_session, &locateInfo, &viewState, 2, &count, views),
                  XR_SUCCESS);
        EXPECT_EQ(count, 2u);
        EXPECT_NE(viewState.viewStateFlags & XR_VIEW_STATE_POSITION_VALID_BIT, 0u);
    };
    // A fixed time, shared by the queries that are compared. The head moves, so poses from
    // different times would not agree.
    const XrTime time = 2'000'000'000;
    XrView inView[2];
    locateViews(viewSpace, time, inView);
    // In VIEW space the head's motion cancels out, leaving each eye half of the 0.064 m separation
    // to its side.
    EXPECT_FLOAT_EQ(inView[0].pose.position.x, -0.032f);
    EXPECT_FLOAT_EQ(inView[1].pose.position.x, 0.032f);
    // The two fields of view mirror each other: the outer angle on the left equals the outer angle
    // on the right with its sign changed.
    EXPECT_FLOAT_EQ(inView[0].fov.angleLeft, -inView[1].fov.angleRight);

    XrView inLocal[2];
    XrView inStage[2];
    locateViews(_localSpace, time, inLocal);
    locateViews(stageSpace, time, inStage);
    // A turned head swings the eyes around in the horizontal plane, so the x difference alone
    // would fall short of the separation. The distance over x and z stays 0.064 whatever the turn.
    const float dx = inLocal[1].pose.position.x - inLocal[0].pose.position.x;
    const float dz = inLocal[1].pose.position.z - inLocal[0].pose.position.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 0.064f, 1e-5f);
    // The origin of STAGE lies 1.6 m below that of LOCAL, so the same eye has a y larger by 1.6
    // there.
    EXPECT_NEAR(inStage[0].pose.position.y - inLocal[0].pose.position.y, 1.6f, 1e-5f);

    // The head that the views hang from is the VIEW space located in LOCAL.
    XrSpaceLocation head{XR_TYPE_SPACE_LOCATION};
    ASSERT_EQ(Call<PFN_xrLocateSpace>("xrLocateSpace")(viewSpace, _localSpace, time, &head), XR_SUCCESS);
    // The eyes sit symmetrically about the head, so their midpoint must be its position.
    EXPECT_NEAR(head.pose.position.x, (inLocal[0].pose.position.x + inLocal[1].pose.position.x) / 2, 1e-5f);
    XrView later[2];
    // One second later, as XrTime counts nanoseconds. The y component of the quaternion carries
    // the turn about the vertical axis, so a change in it means that the head has turned.
    locateViews(_localSpace, time + 1'000'000'000, later);
    EXPECT_NE(later[0].pose.orientation.y, inLocal[0].pose.orientation.y) << "the head does not move";
}

TEST_F(SimulatedRuntimeTest, InternsWellFormedPathsOnly) {
    ASSERT_NO_FATAL_FAILURE(CreateInstance(Api::D3D11));
    const auto stringToPath = Call<PFN_xrStringToPath>("xrStringToPath");
    XrPath left = XR_NULL_PATH;
    XrPath again = XR_NULL_PATH;
    ASSERT_EQ(stringToPath(_instance, "/user/hand/left", &left), XR_SUCCESS);
    // Asking for the same string again must give the same path, since applications compare paths
    // by value.
    ASSERT_EQ(stringToPath(_instance, "/user/hand/left", &again), XR_SUCCESS);
    EXPECT_EQ(left, again);
    char text[XR_MAX_PATH_LENGTH];
    uint32_t length = 0;
    ASSERT_EQ(Call<PFN_xrPathToString>("xrPathToString")(_instance, left, sizeof(text), &length, text), XR_SUCCESS);
    EXPECT_STREQ(text, "/user/hand/left");
    // A value that was not handed out to this test; it must be refused and not mapped to some
    // string.
    EXPECT_EQ(Call<PFN_xrPathToString>("xrPathToString")(_instance, left + 100, sizeof(text), &length, text),
              XR_ERROR_PATH_INVALID);
    // In order: no leading slash, a trailing slash, an empty component, an upper-case letter, a
    // component of dots alone, and a space.
    for (const char* malformed : {"user/hand", "/user/hand/", "/user//hand", "/User/hand", "/user/..", "/user/ha nd"}) {
        XrPath path = XR_NULL_PATH;
        EXPECT_EQ(stringToPath(_instance, malformed, &path), XR_ERROR_PATH_FORMAT_INVALID) << malformed;
    }
}

TEST_F(SimulatedRuntimeTest, ActionsAreInactiveAndFixedOnceAttached) {
    ASSERT_NO_FATAL_FAILURE(StartSession(Api::D3D11));
    XrActionSetCreateInfo setInfo{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::strcpy(setInfo.actionSetName, "gameplay");
    std::strcpy(setInfo.localizedActionSetName, "Gameplay");
    XrActionSet actionSet = XR_NULL_HANDLE;
    ASSERT_EQ(Call<PFN_xrCreateActionSet>("xrCreateActionSet")(_instance, &setInfo, &actionSet), XR_SUCCESS);
    XrActionCreateInfo actionInfo{XR_TYPE_ACTION_CREATE_INFO};
    actionInfo.actionType = XR_ACTION_TYPE_BOOLEAN_INPUT;
    std::strcpy(actionInfo.actionName, "quit");
    std::strcpy(actionInfo.localizedActionName, "Quit");
    XrAction action = XR_NULL_HANDLE;
    ASSERT_EQ(Call<PFN_xrCreateAction>("xrCreateAction")(actionSet, &actionInfo, &action), XR_SUCCESS);

    XrActionStateGetInfo getInfo{XR_TYPE_ACTION_STATE_GET_INFO};
    getInfo.action = action;
    XrActionStateBoolean booleanState{XR_TYPE_ACTION_STATE_BOOLEAN};
    // The action exists, but its set is not attached to the session yet, so it has no state to
    // read.
    EXPECT_EQ(Call<PFN_xrGetActionStateBoolean>("xrGetActionStateBoolean")(_session, &getInfo, &booleanState),
              XR_ERROR_ACTIONSET_NOT_ATTACHED);
    XrSessionActionSetsAttachInfo attachInfo{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
    attachInfo.countActionSets = 1;
    attachInfo.actionSets = &actionSet;
    ASSERT_EQ(Call<PFN_xrAttachSessionActionSets>("xrAttachSessionActionSets")(_session, &attachInfo), XR_SUCCESS);
    // Attaching is allowed once per session, even with the very same set.
    EXPECT_EQ(Call<PFN_xrAttachSessionActionSets>("xrAttachSessionActionSets")(_session, &attachInfo),
              XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
    // The structure is reused under new names, so the refusal cannot come from a duplicate name.
    std::strcpy(actionInfo.actionName, "grab");
    std::strcpy(actionInfo.localizedActionName, "Grab");
    XrAction late = XR_NULL_HANDLE;
    EXPECT_EQ(Call<PFN_xrCreateAction>("xrCreateAction")(actionSet, &actionInfo, &late),
              XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);

    // Not focused until the first frame has been shown.
    XrActiveActionSet active{actionSet, XR_NULL_PATH};
    XrActionsSyncInfo syncInfo{XR_TYPE_ACTIONS_SYNC_INFO};
    syncInfo.countActiveActionSets = 1;
    syncInfo.activeActionSets = &active;
    // XR_SESSION_NOT_FOCUSED is a success code, so an application testing only for failure would
    // not notice that the input was not updated.
    EXPECT_EQ(Call<PFN_xrSyncActions>("xrSyncActions")(_session, &syncInfo), XR_SESSION_NOT_FOCUSED);
    // Set to the opposite of what is expected, so the check below proves that the runtime wrote
    // the field.
    booleanState.isActive = XR_TRUE;
    EXPECT_EQ(Call<PFN_xrGetActionStateBoolean>("xrGetActionStateBoolean")(_session, &getInfo, &booleanState),
              XR_SUCCESS);
    EXPECT_EQ(booleanState.isActive, XR_FALSE);
    XrActionStateFloat floatState{XR_TYPE_ACTION_STATE_FLOAT};
    // The action was created as boolean; reading it as a float is refused even though it is
    // attached.
    EXPECT_EQ(Call<PFN_xrGetActionStateFloat>("xrGetActionStateFloat")(_session, &getInfo, &floatState),
              XR_ERROR_ACTION_TYPE_MISMATCH);
}

TEST_F(SimulatedRuntimeTest, AnExitRequestStopsTheSession) {
    ASSERT_NO_FATAL_FAILURE(StartSession(Api::D3D11));
    XrFrameState frameState;
    ASSERT_EQ(WaitAndBeginFrame(frameState), XR_SUCCESS);
    XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
    endInfo.displayTime = frameState.predictedDisplayTime;
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    // The frame has no layers, and ending it is still enough to take the session up to FOCUSED.
    ASSERT_EQ(Call<PFN_xrEndFrame>("xrEndFrame")(_session, &endInfo), XR_SUCCESS);
    // The session is running but has not reached STOPPING, so it cannot be ended yet.
    EXPECT_EQ(Call<PFN_xrEndSession>("xrEndSession")(_session), XR_ERROR_SESSION_NOT_STOPPING);
    ASSERT_EQ(PollStates(), (std::vector<XrSessionState>{XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE,
                                                         XR_SESSION_STATE_FOCUSED}));
    // The states for leaving follow the request directly, with no further frame, and pass through
    // the same steps down as when the frame count runs out.
    ASSERT_EQ(Call<PFN_xrRequestExitSession>("xrRequestExitSession")(_session), XR_SUCCESS);
    EXPECT_EQ(PollStates(), (std::vector<XrSessionState>{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_SYNCHRONIZED,
                                                         XR_SESSION_STATE_STOPPING}));
    ASSERT_EQ(Call<PFN_xrEndSession>("xrEndSession")(_session), XR_SUCCESS);
    EXPECT_EQ(PollStates(), (std::vector<XrSessionState>{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
    // After the end there is no running session to wait for frames on, although the handle still
    // exists until the instance is destroyed.
    EXPECT_EQ(Call<PFN_xrWaitFrame>("xrWaitFrame")(_session, nullptr, &frameState), XR_ERROR_SESSION_NOT_RUNNING);
}

TEST_F(SimulatedRuntimeTest, PacesFramesAtTheConfiguredRefreshRate) {
    // Undoes the default from SetUp. It takes effect because StartSession, which loads the
    // runtime, comes afterwards.
    setenv("KESTROVIX_SIM_UNPACED", "0", 1);
    setenv("KESTROVIX_SIM_REFRESH_RATE", "120", 1);
    ASSERT_NO_FATAL_FAILURE(StartSession(Api::D3D11));
    XrFrameState first;
    XrFrameState second;
    ASSERT_EQ(WaitAndBeginFrame(first), XR_SUCCESS);
    // The first frame is left open on purpose, since only the predicted times matter here; hence
    // the expected discard.
    ASSERT_EQ(WaitAndBeginFrame(second), XR_FRAME_DISCARDED);
    // One second is 1,000,000,000 ns; divided by 120 that is 8,333,333.33, and the fraction is
    // dropped.
    EXPECT_EQ(first.predictedDisplayPeriod, 8'333'333);
    // Compares predicted times with each other and not with a clock, so a slow machine that wakes
    // late is not measured directly.
    EXPECT_EQ(second.predictedDisplayTime - first.predictedDisplayTime, first.predictedDisplayPeriod);
}

}  // namespace
