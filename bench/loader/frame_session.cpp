/*
 * Brings an OpenXR session up to the point where frames can be submitted, then runs such frames on
 * request. The constructor goes through instance, session, swapchains and session start in that
 * order, since each step uses handles the one before it made, and then fills in the layer
 * descriptions that stay the same from frame to frame. RunFrame() adds only the poses and fields
 * of view before it submits them. Errors are not thrown: a step that fails leaves a text in
 * _failure and returns false, so Failure() has to be empty before RunFrame() is called.
 */
#include "frame_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "swapchain_setup.h"

namespace kestrovix_bench {

namespace {

// The longest the session may take to become ready.
constexpr auto kReadyTimeout = std::chrono::seconds(5);

// Both are 8-bit sRGB formats, which is what the failure text in CreateSession() promises; an
// entry of another kind would make that text wrong.
constexpr DXGI_FORMAT kPreferredFormats[] = {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB};

// The orientation comes first, as x, y, z, w. The w of 1 makes it a valid unit quaternion with no
// rotation; all zeros would not be one.
constexpr XrPosef kIdentityPose = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};

// Falls back to the bare number when there is no instance to ask, as when xrCreateInstance itself
// is what failed.
std::string ResultText(XrInstance instance, XrResult result) {
    char name[XR_MAX_RESULT_STRING_SIZE] = {};
    if (instance == XR_NULL_HANDLE || XR_FAILED(xrResultToString(instance, result, name))) {
        return std::to_string(result);
    }
    return name;
}

}  // namespace

// The || chain stops at the first step that fails. The object still counts as constructed then, so
// the destructor runs and releases whatever had been made.
FrameSession::FrameSession(const std::vector<const char*>& enabledLayers) {
    if (!CreateInstance(enabledLayers) || !CreateSession() ||
        !CreateSwapchain(2 * kEyeWidth, kEyeHeight, _projectionSwapchain) ||
        !CreateSwapchain(kQuadWidth, kQuadHeight, _quadSwapchain) || !StartSession()) {
        return;
    }
    // Both eyes share one image 2880 pixels wide: eye 0 takes x from 0 to 1439, eye 1 starts at x
    // = 1440, and each is 1440 by 1584.
    for (std::uint32_t eye = 0; eye < 2; ++eye) {
        XrSwapchainSubImage& subImage = _projectionViews[eye].subImage;
        subImage.swapchain = _projectionSwapchain;
        subImage.imageRect = {{static_cast<std::int32_t>(eye * kEyeWidth), 0},
                              {static_cast<std::int32_t>(kEyeWidth), static_cast<std::int32_t>(kEyeHeight)}};
    }
    _projectionLayer.space = _localSpace;
    _projectionLayer.viewCount = 2;
    // Points into this object, as the layer keeps no views of its own. A copied or moved session
    // would point at the old one's array, which is why copying is deleted.
    _projectionLayer.views = _projectionViews;
    _quadLayer.space = _localSpace;
    _quadLayer.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    _quadLayer.subImage.swapchain = _quadSwapchain;
    _quadLayer.subImage.imageRect = {{0, 0},
                                     {static_cast<std::int32_t>(kQuadWidth), static_cast<std::int32_t>(kQuadHeight)}};
    // A panel of about a tenth of the eye's view, one metre ahead.
    _quadLayer.pose = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}};
    // In metres, with the same 1.6 ratio as the 320 by 200 image, so the picture is not stretched.
    _quadLayer.size = {0.8f, 0.5f};
}

// Children go before their parents: swapchains and space, then session, then instance. The null
// checks cover a constructor that stopped half-way. The device is a member, so it is released
// after this body and outlives the session bound to it.
FrameSession::~FrameSession() {
    for (XrSwapchain swapchain : {_projectionSwapchain, _quadSwapchain}) {
        if (swapchain != XR_NULL_HANDLE) xrDestroySwapchain(swapchain);
    }
    if (_localSpace != XR_NULL_HANDLE) xrDestroySpace(_localSpace);
    if (_session != XR_NULL_HANDLE) xrDestroySession(_session);
    if (_instance != XR_NULL_HANDLE) xrDestroyInstance(_instance);
}

// Passes every non-negative result, including qualified successes. The text holds the latest
// failure, as a new one replaces the old.
bool FrameSession::Check(XrResult result, const char* call) {
    if (XR_SUCCEEDED(result)) return true;
    _failure = std::string(call) + " failed: " + ResultText(_instance, result);
    return false;
}

bool FrameSession::CreateInstance(const std::vector<const char*>& enabledLayers) {
    const char* extension = XR_KHR_D3D11_ENABLE_EXTENSION_NAME;
    XrInstanceCreateInfo createInfo{XR_TYPE_INSTANCE_CREATE_INFO};
    // The structure starts zeroed and the copy stops one short of the array's size, so the name
    // stays null-terminated.
    std::strncpy(createInfo.applicationInfo.applicationName, "Kestrovix loader benchmark",
                 XR_MAX_APPLICATION_NAME_SIZE - 1);
    std::strncpy(createInfo.applicationInfo.engineName, "none", XR_MAX_ENGINE_NAME_SIZE - 1);
    createInfo.applicationInfo.applicationVersion = 1;
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    createInfo.enabledApiLayerCount = static_cast<std::uint32_t>(enabledLayers.size());
    createInfo.enabledApiLayerNames = enabledLayers.data();
    createInfo.enabledExtensionCount = 1;
    createInfo.enabledExtensionNames = &extension;
    if (!Check(xrCreateInstance(&createInfo, &_instance), "xrCreateInstance")) return false;
    XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO};
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    return Check(xrGetSystem(_instance, &systemInfo, &_system), "xrGetSystem");
}

bool FrameSession::CreateSession() {
    // The loader does not export extension functions, so this one is looked up through the
    // instance. The call cannot be dropped even if its answer were ignored: OpenXR refuses to
    // create a Direct3D 11 session before the requirements were queried.
    PFN_xrGetD3D11GraphicsRequirementsKHR getRequirements = nullptr;
    if (!Check(xrGetInstanceProcAddr(_instance, "xrGetD3D11GraphicsRequirementsKHR",
                                     reinterpret_cast<PFN_xrVoidFunction*>(&getRequirements)),
               "xrGetInstanceProcAddr(xrGetD3D11GraphicsRequirementsKHR)")) {
        return false;
    }
    XrGraphicsRequirementsD3D11KHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_D3D11_KHR};
    if (!Check(getRequirements(_instance, _system, &requirements), "xrGetD3D11GraphicsRequirementsKHR")) return false;
    D3D_FEATURE_LEVEL featureLevel = {};
    // The level is compared only after creation succeeded. Direct3D returns an HRESULT, which
    // Check() cannot read, so the failure text is set by hand.
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 &_device, &featureLevel, nullptr)) ||
        featureLevel < requirements.minFeatureLevel) {
        _failure = "D3D11CreateDevice gave no device of the feature level the runtime needs";
        return false;
    }
    XrGraphicsBindingD3D11KHR binding{XR_TYPE_GRAPHICS_BINDING_D3D11_KHR};
    binding.device = _device.Get();
    XrSessionCreateInfo createInfo{XR_TYPE_SESSION_CREATE_INFO};
    // The chained binding is how the runtime learns which device the session uses.
    createInfo.next = &binding;
    createInfo.systemId = _system;
    if (!Check(xrCreateSession(_instance, &createInfo, &_session), "xrCreateSession")) return false;

    XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    spaceInfo.poseInReferenceSpace = kIdentityPose;
    if (!Check(xrCreateReferenceSpace(_session, &spaceInfo, &_localSpace), "xrCreateReferenceSpace")) return false;

    std::vector<std::int64_t> offered;
    if (!Check(kestrovix_tools::EnumerateSwapchainFormats(xrEnumerateSwapchainFormats, _session, offered),
               "xrEnumerateSwapchainFormats")) {
        return false;
    }
    _format = kestrovix_tools::ChooseSwapchainFormat(offered, kPreferredFormats);
    // Zero is DXGI_FORMAT_UNKNOWN, so it can stand for no match without hiding a real format.
    if (_format == 0) {
        _failure = "the runtime offers no 8-bit sRGB colour format";
        return false;
    }
    return true;
}

// `swapchain` is one of the members, written as soon as creation succeeds, so the destructor frees
// it even if the enumeration below fails. Needs the _format that CreateSession() chose.
bool FrameSession::CreateSwapchain(std::uint32_t width, std::uint32_t height, XrSwapchain& swapchain) {
    const XrSwapchainCreateInfo createInfo = kestrovix_tools::ColourSwapchainInfo(width, height, _format);
    if (!Check(xrCreateSwapchain(_session, &createInfo, &swapchain), "xrCreateSwapchain")) return false;
    // The layer prepares its copies when the application enumerates.
    std::uint32_t count = 0;
    // The first call, with no room offered, only asks for the count; the second fills the array.
    if (!Check(xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr), "xrEnumerateSwapchainImages")) return false;
    // Each element needs its type set before the call, or the runtime may reject the array. The
    // images are dropped on return, since nothing draws into them.
    std::vector<XrSwapchainImageD3D11KHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR});
    return Check(xrEnumerateSwapchainImages(swapchain, count, &count,
                                            reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                 "xrEnumerateSwapchainImages");
}

// xrBeginSession is refused until the runtime has reported READY, and _state changes only inside
// PollEvents(), so the loop polls about every millisecond until the deadline. The steady clock
// keeps a change of the system time from shortening or stretching the wait.
bool FrameSession::StartSession() {
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (_state != XR_SESSION_STATE_READY) {
        if (!PollEvents()) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            _failure = "the session did not become ready";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XrSessionBeginInfo beginInfo{XR_TYPE_SESSION_BEGIN_INFO};
    beginInfo.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    return Check(xrBeginSession(_session, &beginInfo), "xrBeginSession");
}

bool FrameSession::PollEvents() {
    XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
    // Compares with XR_SUCCESS exactly: an empty queue gives XR_EVENT_UNAVAILABLE, which also
    // counts as a success, so XR_SUCCEEDED would loop for ever.
    while (xrPollEvent(_instance, &event) == XR_SUCCESS) {
        if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
            _state = reinterpret_cast<const XrEventDataSessionStateChanged&>(event).state;
            if (_state == XR_SESSION_STATE_STOPPING || _state == XR_SESSION_STATE_EXITING ||
                _state == XR_SESSION_STATE_LOSS_PENDING) {
                _failure = "the runtime ended the session";
                return false;
            }
        }
        // The runtime overwrote the type with that of the event it delivered; the next poll needs
        // a buffer marked as such again.
        event = {XR_TYPE_EVENT_DATA_BUFFER};
    }
    return true;
}

// OpenXR requires this order, and && stops at the first call that fails. The index is not needed,
// as no image is drawn to.
bool FrameSession::CycleImage(XrSwapchain swapchain) {
    std::uint32_t index = 0;
    XrSwapchainImageWaitInfo waitInfo{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    waitInfo.timeout = XR_INFINITE_DURATION;
    return Check(xrAcquireSwapchainImage(swapchain, nullptr, &index), "xrAcquireSwapchainImage") &&
           Check(xrWaitSwapchainImage(swapchain, &waitInfo), "xrWaitSwapchainImage") &&
           Check(xrReleaseSwapchainImage(swapchain, nullptr), "xrReleaseSwapchainImage");
}

bool FrameSession::RunFrame(kestrovix_consumer::SharedBlock* consumer) {
    XrFrameState frameState{XR_TYPE_FRAME_STATE};
    if (!Check(xrWaitFrame(_session, nullptr, &frameState), "xrWaitFrame") ||
        !Check(xrBeginFrame(_session, nullptr), "xrBeginFrame")) {
        return false;
    }
    XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
    locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    // Views are located for the moment the frame will be shown, and the same time goes to
    // xrEndFrame, so poses and frame agree.
    locateInfo.displayTime = frameState.predictedDisplayTime;
    locateInfo.space = _localSpace;
    XrViewState viewState{XR_TYPE_VIEW_STATE};
    std::uint32_t viewCount = 0;
    if (!Check(xrLocateViews(_session, &locateInfo, &viewState, 2, &viewCount, _views), "xrLocateViews") ||
        !CycleImage(_projectionSwapchain) || !CycleImage(_quadSwapchain)) {
        return false;
    }
    // Only pose and field of view change per frame; the image rectangles set in the constructor
    // stay. _projectionLayer already points at this array, so it needs no update.
    for (std::uint32_t eye = 0; eye < 2; ++eye) {
        _projectionViews[eye].pose = _views[eye].pose;
        _projectionViews[eye].fov = _views[eye].fov;
    }
    if (consumer != nullptr) consumer->Beat();

    // Layers are composited in array order, so the quad lands on top of the projection.
    const XrCompositionLayerBaseHeader* layers[2] = {
        reinterpret_cast<const XrCompositionLayerBaseHeader*>(&_projectionLayer),
        reinterpret_cast<const XrCompositionLayerBaseHeader*>(&_quadLayer)};
    XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
    endInfo.displayTime = frameState.predictedDisplayTime;
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    endInfo.layerCount = 2;
    endInfo.layers = layers;
    return Check(xrEndFrame(_session, &endInfo), "xrEndFrame");
}

}  // namespace kestrovix_bench
