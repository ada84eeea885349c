/*
 * Runs an OpenXR session that shows CPU-drawn stereo pictures, a quad panel and, if asked, a
 * blended second projection layer. Run builds the instance, the session and the swapchains in that
 * order, since each step uses handles from the one before. Its loop then alternates between
 * PollEvents, which follows the session's state and sets _running, and RunFrame, which waits for,
 * begins and ends one frame while that flag is set. The eyes are redrawn from _framesRendered for
 * each frame shown, while panel and overlay are drawn once at setup and uploaded again from the
 * same picture. A failed step prints its reason and returns false up the chain, which ends the
 * loop.
 */
#include "demo_application.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <openxr/openxr_reflection.h>

#include "pose_math.h"
#include "scene.h"
#include "swapchain_setup.h"

namespace kestrovix_demo {

namespace {

// The panel: 0.8 x 0.5 metres, one metre in front of where the head first
// looks, a little to the left so that the left eye sees it whole.
constexpr XrExtent2Df kPanelSize = {0.8f, 0.5f};
// In head axes, where -z is forward and -x is left. It gives the panel's centre, so a 0.8 m wide
// panel lined up with the head would reach from x = -0.6 to x = 0.2.
constexpr XrVector3f kPanelOffsetFromHead = {-0.2f, -0.02f, -1.0f};
// The local space is turned by this yaw, and the panel faces straight along
// its axes: the eyes see it at an angle, so its perspective shows.
constexpr float kLocalSpaceYaw = 0.6f;

// The pictures drawn for the swapchains take their byte order from here, so that red and blue land
// where the chosen format holds them.
ChannelOrder OrderOf(const Graphics& graphics, std::int64_t format) {
    return graphics.IsBgraFormat(format) ? ChannelOrder::Bgra : ChannelOrder::Rgba;
}

// The default covers D3D11 as well as a value whose case is compiled out. The object made here has
// no device yet; that comes with Initialize, which needs an instance.
std::unique_ptr<Graphics> CreateGraphics(DemoGraphicsApi api) {
    switch (api) {
    case DemoGraphicsApi::D3D12: return CreateD3D12Graphics();
#if KESTROVIX_DEMO_VULKAN
    case DemoGraphicsApi::Vulkan: return CreateVulkanGraphics();
#endif
    default: return CreateD3D11Graphics();
    }
}

const char* LayoutName(EyeLayout layout) {
    switch (layout) {
    case EyeLayout::Array: return "array slices";
    case EyeLayout::DoubleWide: return "one double-wide image";
    default: return "one image per eye";
    }
}

const char* StateName(XrSessionState state) {
    switch (state) {
    case XR_SESSION_STATE_IDLE: return "IDLE";
    case XR_SESSION_STATE_READY: return "READY";
    case XR_SESSION_STATE_SYNCHRONIZED: return "SYNCHRONIZED";
    case XR_SESSION_STATE_VISIBLE: return "VISIBLE";
    case XR_SESSION_STATE_FOCUSED: return "FOCUSED";
    case XR_SESSION_STATE_STOPPING: return "STOPPING";
    case XR_SESSION_STATE_LOSS_PENDING: return "LOSS_PENDING";
    case XR_SESSION_STATE_EXITING: return "EXITING";
    default: return "UNKNOWN";
    }
}

// Expands to one case per entry of the header's result list. The list passes a name and a value,
// but the case needs just the name, which # turns into the text returned.
#define KESTROVIX_DEMO_RESULT_NAME(name, value) \
    case name:                                   \
        return #name;

// The names that the headers know, with or without an instance: the results
// that matter most come from xrCreateInstance, before there is one.
const char* KnownResultName(XrResult result) {
    // Each case returns, so nothing falls through to the default that follows the expanded list.
    // The names are string literals, so the pointer stays valid after the call.
    switch (result) {
        XR_LIST_ENUM_XrResult(KESTROVIX_DEMO_RESULT_NAME) default : return nullptr;
    }
}

#undef KESTROVIX_DEMO_RESULT_NAME

}  // namespace

// Tries the compiled-in names first, then asks the runtime, and at last falls back to the number:
// a code of -9999 that neither can name becomes "result -9999".
std::string ResultText(XrInstance instance, XrResult result) {
    if (const char* known = KnownResultName(result)) return known;
    char name[XR_MAX_RESULT_STRING_SIZE] = {};
    // xrResultToString needs an instance, so without one the question is skipped.
    if (instance != XR_NULL_HANDLE && XR_SUCCEEDED(xrResultToString(instance, result, name))) return name;
    return "result " + std::to_string(result);
}

DemoApplication::DemoApplication(const DemoOptions& options)
    : _options(options), _graphics(CreateGraphics(options.api)) {}

// Children go before their parents: swapchains and space, then the session, then the instance.
// Null handles are skipped, so this also cleans up after a setup that stopped halfway. _graphics
// is a member and is destroyed after this body, so it outlives the session bound to it.
DemoApplication::~DemoApplication() {
    for (Swapchain* swapchain : {&_eyes[0], &_eyes[1], &_overlays[0], &_overlays[1], &_panel}) {
        if (swapchain->handle != XR_NULL_HANDLE) xrDestroySwapchain(swapchain->handle);
    }
    if (_localSpace != XR_NULL_HANDLE) xrDestroySpace(_localSpace);
    if (_session != XR_NULL_HANDLE) xrDestroySession(_session);
    if (_instance != XR_NULL_HANDLE) xrDestroyInstance(_instance);
}

// XR_SUCCEEDED accepts zero and positive codes, so qualified successes such as
// XR_SESSION_LOSS_PENDING pass as true here. A caller that must tell them apart has to compare the
// result itself.
bool DemoApplication::Check(XrResult result, const char* call) {
    if (XR_SUCCEEDED(result)) return true;
    std::fprintf(stderr, "%s failed: %s\n", call, ResultText(_instance, result).c_str());
    return false;
}

// Returns 1 when setup, the exit request or a frame fails, and 0 when PollEvents ends the loop.
// stopRequested is volatile and read again on each pass, so it may be set from a signal handler.
int DemoApplication::Run(const volatile std::sig_atomic_t& stopRequested) {
    if (!CreateInstance() || !CreateSession() || !CreateSwapchains()) return 1;
    // Only the frame reports look at the mirror: without them the block is
    // the layer's and the consumer's business.
    std::string error;
    if (_options.reportFrames && !_probe.Open(error)) {
        std::fprintf(stderr, "Cannot look at the mirror: %s\n", error.c_str());
        return 1;
    }
    while (PollEvents()) {
        // _framesRendered counts frames that carried layers. With a limit of 450, frames 0 to 449
        // are drawn before the limit triggers the request.
        if (!_exitRequested && (stopRequested != 0 || _framesRendered >= _options.frames)) {
            _exitRequested = true;
            // The request just starts the shutdown. Frames go on until the runtime answers with
            // STOPPING, so the final count can exceed the limit.
            if (_running && !Check(xrRequestExitSession(_session), "xrRequestExitSession")) return 1;
        }
        // This holds before READY and again after STOPPING; in both cases the loop keeps polling,
        // because the next state change arrives as an event.
        if (!_running) {
            // Nothing to draw until the runtime makes the session ready.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!RunFrame()) return 1;
    }
    std::printf("Session ended after %" PRIu64 " frames\n", _framesRendered);
    return 0;
}

bool DemoApplication::CreateInstance() {
    std::vector<const char*> layers;
    // These pointers refer to the strings inside _options, which stay unchanged during
    // xrCreateInstance. Copying the strings into a local that ends with the loop body would leave
    // them dangling.
    for (const std::string& layer : _options.enabledLayers) layers.push_back(layer.c_str());
    const char* extension = _graphics->ExtensionName();
    XrInstanceCreateInfo createInfo{XR_TYPE_INSTANCE_CREATE_INFO};
    // strncpy writes no terminator when the text fills the limit. The structure starts zeroed and
    // the last byte is left alone, so the name stays terminated.
    std::strncpy(createInfo.applicationInfo.applicationName, "Kestrovix demo", XR_MAX_APPLICATION_NAME_SIZE - 1);
    std::strncpy(createInfo.applicationInfo.engineName, "CPU scene", XR_MAX_ENGINE_NAME_SIZE - 1);
    createInfo.applicationInfo.applicationVersion = 1;
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    createInfo.enabledApiLayerCount = static_cast<std::uint32_t>(layers.size());
    createInfo.enabledApiLayerNames = layers.data();
    createInfo.enabledExtensionCount = 1;
    createInfo.enabledExtensionNames = &extension;
    if (!Check(xrCreateInstance(&createInfo, &_instance), "xrCreateInstance")) return false;

    XrInstanceProperties properties{XR_TYPE_INSTANCE_PROPERTIES};
    if (!Check(xrGetInstanceProperties(_instance, &properties), "xrGetInstanceProperties")) return false;
    std::printf("Runtime: %s, graphics: %s\n", properties.runtimeName, extension);

    XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO};
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    // The system id found here is needed by the graphics device, the session and the view sizes,
    // so this must succeed before CreateSession.
    return Check(xrGetSystem(_instance, &systemInfo, &_system), "xrGetSystem");
}

bool DemoApplication::CreateSession() {
    std::string error;
    // OpenXR demands that the graphics requirements be queried before xrCreateSession, and
    // Initialize does that. It must also come before Binding, which describes the device it
    // creates.
    if (!_graphics->Initialize(_instance, _system, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    XrSessionCreateInfo createInfo{XR_TYPE_SESSION_CREATE_INFO};
    createInfo.next = _graphics->Binding();
    createInfo.systemId = _system;
    if (!Check(xrCreateSession(_instance, &createInfo, &_session), "xrCreateSession")) return false;

    XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    // Turns the axes by 0.6 radians, about 34 degrees, and leaves the origin where it is. Views
    // are located in this space and the layers are submitted in it, so they agree with each other.
    spaceInfo.poseInReferenceSpace = {YawRotation(kLocalSpaceYaw), {0.0f, 0.0f, 0.0f}};
    return Check(xrCreateReferenceSpace(_session, &spaceInfo, &_localSpace), "xrCreateReferenceSpace");
}

// The handle is stored before the images are enumerated, so the destructor frees the swapchain
// even when the enumeration fails.
bool DemoApplication::CreateSwapchain(const ImageShape& shape, Swapchain& swapchain) {
    XrSwapchainCreateInfo createInfo = kestrovix_tools::ColourSwapchainInfo(
        shape.width, shape.height, _format, kestrovix_tools::kColourImageUsage | _graphics->UploadUsage());
    createInfo.arraySize = shape.arraySize;
    createInfo.mipCount = shape.mipCount;
    createInfo.sampleCount = shape.sampleCount;
    if (!Check(xrCreateSwapchain(_session, &createInfo, &swapchain.handle), "xrCreateSwapchain")) return false;
    std::string error;
    swapchain.images = _graphics->EnumerateImagesOfShape(swapchain.handle, shape, error);
    if (!swapchain.images) std::fprintf(stderr, "%s\n", error.c_str());
    return swapchain.images != nullptr;
}

bool DemoApplication::CreateSwapchains() {
    std::vector<std::int64_t> offered;
    if (!Check(kestrovix_tools::EnumerateSwapchainFormats(xrEnumerateSwapchainFormats, _session, offered),
               "xrEnumerateSwapchainFormats")) {
        return false;
    }
    // The first argument is what the runtime offers, the second what the demo can draw in, by
    // preference. Zero stands for no match.
    _format = kestrovix_tools::ChooseSwapchainFormat(offered, _graphics->ColourFormats());
    if (_format == 0) {
        std::fprintf(stderr, "The runtime offers none of the 8-bit colour formats the demo draws in\n");
        return false;
    }

    XrViewConfigurationView views[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
    std::uint32_t count = 0;
    // The primary stereo configuration has two views, so an array of two is enough without asking
    // for the count first. Each element needs its type set before the call.
    if (!Check(xrEnumerateViewConfigurationViews(_instance, _system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2,
                                                 &count, views),
               "xrEnumerateViewConfigurationViews")) {
        return false;
    }
    // The headset's eyes are of one size; the first view's is taken.
    const auto scaled = [&](std::uint32_t recommended, std::uint32_t maximum) {
        // A recommended 2000 at scale 0.5 gives 1000. A tiny scale is raised to the extent that
        // the frame code takes up, so that the code still fits across the picture, and a large one
        // is cut to the runtime's maximum.
        const auto size = static_cast<std::uint32_t>(std::lround(recommended * _options.scale));
        return std::clamp<std::uint32_t>(size, kFrameCodeLeft + kFrameCodeBits * kFrameCodeCell, maximum);
    };
    _eyeWidth = scaled(views[0].recommendedImageRectWidth, views[0].maxImageRectWidth);
    _eyeHeight = scaled(views[0].recommendedImageRectHeight, views[0].maxImageRectHeight);
    const ChannelOrder order = OrderOf(*_graphics, _format);
    ImageShape eyeShape{_eyeWidth, _eyeHeight, _format, order};
    eyeShape.sampleCount = _options.samples;
    if (_options.layout == EyeLayout::Array) eyeShape.arraySize = 2;
    // _eyeWidth remains the width of one eye: at 1000 the image is 2000 wide, and DrawEyes and
    // RunFrame use 1000 as the right eye's offset.
    if (_options.layout == EyeLayout::DoubleWide) eyeShape.width = 2 * _eyeWidth;
    // In the shared layouts _eyes[1] keeps its null handle, which the destructor skips.
    const std::uint32_t eyeSwapchains = _options.layout == EyeLayout::PerEye ? 2 : 1;
    for (std::uint32_t eye = 0; eye < eyeSwapchains; ++eye) {
        if (!CreateSwapchain(eyeShape, _eyes[eye])) return false;
    }
    // The overlay gets one plain swapchain per eye whatever the layout of the eyes: one slice, one
    // mip level, one sample.
    for (std::uint32_t eye = 0; eye < 2 && _options.overlay; ++eye) {
        if (!CreateSwapchain(ImageShape{_eyeWidth, _eyeHeight, _format, order}, _overlays[eye])) return false;
        // Drawn into the CPU picture once. RunFrame later passes an empty draw function, so this
        // content is what gets uploaded each time.
        RenderOverlay(_overlays[eye].images->Pixels(), _eyeWidth, _eyeHeight, _overlays[eye].images->RowPitch(), order);
    }
    ImageShape panelShape{kPanelWidth, kPanelHeight, _format, order};
    panelShape.mipCount = _options.panelMips;
    if (!CreateSwapchain(panelShape, _panel)) return false;
    RenderPanel(_panel.images->Pixels(), _panel.images->RowPitch(), order);
    // Must follow RenderPanel, since the smaller levels are computed from level 0.
    _panel.images->FillMipLevels();
    std::printf("Swapchains: %u x %u per eye, panel %u x %u, format %" PRId64 "; eyes in %s, %u samples, panel of %u "
                "mip levels\n",
                _eyeWidth, _eyeHeight, kPanelWidth, kPanelHeight, _format, LayoutName(_options.layout),
                _options.samples, _options.panelMips);
    return true;
}

bool DemoApplication::PollEvents() {
    XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
    // An empty queue gives XR_EVENT_UNAVAILABLE, which is a positive code and counts as success.
    // Comparing with XR_SUCCESS itself is what ends the loop.
    while (xrPollEvent(_instance, &event) == XR_SUCCESS) {
        if (event.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
            std::printf("Instance loss pending\n");
            return false;
        }
        if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
            // The buffer is large enough for any event structure and starts with the same type
            // field, so the cast is valid once the type has been checked.
            const auto& changed = reinterpret_cast<const XrEventDataSessionStateChanged&>(event);
            _state = changed.state;
            std::printf("Session state: %s\n", StateName(_state));
            // A session may begin only in the READY state, and frames may be submitted only once
            // it has begun; hence _running is set after xrBeginSession succeeds.
            if (_state == XR_SESSION_STATE_READY) {
                XrSessionBeginInfo beginInfo{XR_TYPE_SESSION_BEGIN_INFO};
                beginInfo.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
                if (!Check(xrBeginSession(_session, &beginInfo), "xrBeginSession")) return false;
                _running = true;
            } else if (_state == XR_SESSION_STATE_STOPPING) {
                // Clearing the flag keeps Run from starting another frame on the ended session.
                // The loop itself goes on, as EXITING or a return to READY may follow.
                _running = false;
                if (!Check(xrEndSession(_session), "xrEndSession")) return false;
            } else if (_state == XR_SESSION_STATE_EXITING || _state == XR_SESSION_STATE_LOSS_PENDING) {
                return false;
            }
        }
        // The runtime has overwritten the type with that of the event delivered, and xrPollEvent
        // expects the buffer type on entry.
        event = {XR_TYPE_EVENT_DATA_BUFFER};
    }
    return true;
}

// Keeps the order OpenXR requires: acquire, wait, write, release. The runtime picks the index, but
// the CPU picture is shared by all images of the swapchain, so draw needs no index, and an empty
// draw uploads the picture as it stands.
bool DemoApplication::DrawImage(Swapchain& swapchain, const std::function<void(SwapchainImages&)>& draw) {
    std::uint32_t index = 0;
    if (!Check(xrAcquireSwapchainImage(swapchain.handle, nullptr, &index), "xrAcquireSwapchainImage")) return false;
    XrSwapchainImageWaitInfo waitInfo{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    // A timeout would come back as XR_TIMEOUT_EXPIRED, a positive code that Check takes for
    // success. Waiting without limit rules that out, so the image is ready to be written.
    waitInfo.timeout = XR_INFINITE_DURATION;
    if (!Check(xrWaitSwapchainImage(swapchain.handle, &waitInfo), "xrWaitSwapchainImage")) return false;
    draw(*swapchain.images);
    if (!swapchain.images->Upload(index)) {
        std::fprintf(stderr, "Putting the picture into swapchain image %u failed\n", index);
        return false;
    }
    return Check(xrReleaseSwapchainImage(swapchain.handle, nullptr), "xrReleaseSwapchainImage");
}

// Takes the midpoint of the eyes as the head's position and the left eye's orientation as its own:
// eyes at x = -0.03 and x = 0.03 give 0. Needs views with valid poses, since the result is kept
// for the whole run.
void DemoApplication::PlacePanel(const XrView (&views)[2]) {
    XrPosef head = views[0].pose;
    head.position = {(views[0].pose.position.x + views[1].pose.position.x) / 2,
                     (views[0].pose.position.y + views[1].pose.position.y) / 2,
                     (views[0].pose.position.z + views[1].pose.position.z) / 2};
    // The identity orientation lines the panel up with the local space's axes. For an unturned
    // head at the origin, the centre lands at (-0.2, -0.02, -1).
    _panelPose = {{0.0f, 0.0f, 0.0f, 1.0f}, Transform(head, kPanelOffsetFromHead)};
    _panelPlaced = true;
    // Nine significant digits are enough to read each float back exactly.
    std::printf("Panel: pose=%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g size=%.9g,%.9g\n", _panelPose.position.x,
                _panelPose.position.y, _panelPose.position.z, _panelPose.orientation.x, _panelPose.orientation.y,
                _panelPose.orientation.z, _panelPose.orientation.w, kPanelSize.width, kPanelSize.height);
}

// Both eyes are drawn with the same frame number and byte order; the layout decides just where
// each picture goes and how many images are acquired.
bool DemoApplication::DrawEyes() {
    const ChannelOrder order = OrderOf(*_graphics, _format);
    const auto render = [&](Eye eye, std::uint8_t* pixels, std::size_t rowPitch) {
        RenderEye(eye, _framesRendered, pixels, _eyeWidth, _eyeHeight, rowPitch, order);
    };
    switch (_options.layout) {
    case EyeLayout::Array:
        // One acquired image holds both slices, so both are drawn before the single upload and
        // release.
        return DrawImage(_eyes[0], [&](SwapchainImages& images) {
            render(Eye::Left, images.Pixels(0, 0), images.RowPitch());
            render(Eye::Right, images.Pixels(1, 0), images.RowPitch());
        });
    case EyeLayout::DoubleWide:
        return DrawImage(_eyes[0], [&](SwapchainImages& images) {
            render(Eye::Left, images.Pixels(), images.RowPitch());
            // The offset is in bytes, four to a pixel: with eyes 1000 wide the right half starts
            // 4000 bytes into each row. The row pitch stays that of the whole image, 8000, so both
            // eyes skip over each other's half.
            render(Eye::Right, images.Pixels() + 4 * _eyeWidth, images.RowPitch());
        });
    default:
        // The right eye's image is not acquired when the left one fails.
        return DrawImage(_eyes[0],
                         [&](SwapchainImages& images) { render(Eye::Left, images.Pixels(), images.RowPitch()); }) &&
               DrawImage(_eyes[1],
                         [&](SwapchainImages& images) { render(Eye::Right, images.Pixels(), images.RowPitch()); });
    }
}

// Once begun, a frame is ended even with nothing to draw, then with no layers, and that still
// returns true. False means a call failed, and Run then gives up.
bool DemoApplication::RunFrame() {
    XrFrameState frameState{XR_TYPE_FRAME_STATE};
    // Blocks until the runtime wants the next frame, which paces the loop, and predicts the
    // display time that both the views and xrEndFrame use.
    if (!Check(xrWaitFrame(_session, nullptr, &frameState), "xrWaitFrame")) return false;
    if (!Check(xrBeginFrame(_session, nullptr), "xrBeginFrame")) return false;

    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    XrCompositionLayerProjectionView projectionViews[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                           {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    XrCompositionLayerProjection projection{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    XrCompositionLayerProjectionView overlayViews[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                        {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    XrCompositionLayerProjection overlay{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
    const XrCompositionLayerBaseHeader* layers[3] = {};
    std::uint32_t layerCount = 0;

    XrViewState viewState{XR_TYPE_VIEW_STATE};
    XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
    locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locateInfo.displayTime = frameState.predictedDisplayTime;
    locateInfo.space = _localSpace;
    std::uint32_t viewCount = 0;
    if (!Check(xrLocateViews(_session, &locateInfo, &viewState, 2, &viewCount, views), "xrLocateViews")) return false;
    const XrViewStateFlags bothValid = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;

    // Without both bits the poses are undefined, so nothing is drawn or submitted and the panel
    // isn't placed from them.
    if (frameState.shouldRender == XR_TRUE && (viewState.viewStateFlags & bothValid) == bothValid) {
        if (!_panelPlaced) PlacePanel(views);
        if (!DrawEyes()) return false;
        const XrExtent2Di eyeExtent = {static_cast<std::int32_t>(_eyeWidth), static_cast<std::int32_t>(_eyeHeight)};
        for (std::uint32_t eye = 0; eye < 2; ++eye) {
            projectionViews[eye].pose = views[eye].pose;
            projectionViews[eye].fov = views[eye].fov;
            XrSwapchainSubImage& subImage = projectionViews[eye].subImage;
            // With one swapchain for both eyes, the two views name the same handle and differ in
            // the rectangle's offset or the array slice instead.
            subImage.swapchain = _eyes[_options.layout == EyeLayout::PerEye ? eye : 0].handle;
            const bool sideBySide = _options.layout == EyeLayout::DoubleWide;
            // For eyes 1000 wide side by side, the left rectangle starts at x = 0 and the right
            // one at x = 1000. Other layouts start at 0 for both.
            subImage.imageRect = {{sideBySide ? eyeExtent.width * static_cast<std::int32_t>(eye) : 0, 0}, eyeExtent};
            subImage.imageArrayIndex = _options.layout == EyeLayout::Array ? eye : 0;
            if (_options.overlay) {
                // Its picture never changes either; handed over every frame like the panel's.
                if (!DrawImage(_overlays[eye], [](SwapchainImages&) {})) return false;
                // Copies the eye's pose and field of view, so that the overlay lies exactly over
                // it, then replaces the image with the overlay's own, which has no side-by-side
                // offset and no second slice.
                overlayViews[eye] = projectionViews[eye];
                overlayViews[eye].subImage = {_overlays[eye].handle, {{0, 0}, eyeExtent}, 0};
            }
        }
        // The panel's picture never changes, but the layer mirrors an image
        // only when it is released, so it is handed over every frame.
        if (!DrawImage(_panel, [](SwapchainImages&) {})) return false;
        projection.space = _localSpace;
        projection.viewCount = 2;
        projection.views = projectionViews;
        quad.space = _localSpace;
        quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
        quad.subImage.swapchain = _panel.handle;
        quad.subImage.imageRect = {{0, 0}, {static_cast<std::int32_t>(kPanelWidth), static_cast<std::int32_t>(kPanelHeight)}};
        quad.pose = _panelPose;
        quad.size = kPanelSize;
        // Layers are composed in array order, later ones over earlier ones: eyes, then overlay,
        // then panel. The array has room for these three.
        layers[layerCount++] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection);
        if (_options.overlay) {
            // Without this flag the overlay's alpha would be ignored and it would hide the eyes'
            // pictures.
            overlay.layerFlags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
            overlay.space = _localSpace;
            overlay.viewCount = 2;
            overlay.views = overlayViews;
            layers[layerCount++] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&overlay);
        }
        layers[layerCount++] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad);
    }

    // Read before the layer reads it in xrEndFrame; the consumer may change
    // it in between, which moves what the layer sees by at most one frame.
    const std::uint32_t heartbeat = _options.reportFrames ? _probe.Heartbeat() : 0;
    XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
    endInfo.displayTime = frameState.predictedDisplayTime;
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    endInfo.layerCount = layerCount;
    endInfo.layers = layers;
    if (!Check(xrEndFrame(_session, &endInfo), "xrEndFrame")) return false;
    // A frame without layers is neither reported nor counted, so the frame numbers drawn into the
    // eyes have no gaps.
    if (layerCount == 0) return true;
    // Comes before the increment, so the report carries the same number that DrawEyes drew into
    // this frame's pictures.
    if (_options.reportFrames) ReportFrame(heartbeat, views[0]);
    ++_framesRendered;
    return true;
}

// The heartbeat was read before xrEndFrame, while the mirror's handle and shown frame are read
// here, after it. So one line pairs the state before the submission with the state after it.
void DemoApplication::ReportFrame(std::uint32_t heartbeatBeforeEnd, const XrView& leftEye) {
    const XrPosef& pose = leftEye.pose;
    const XrFovf& fov = leftEye.fov;
    // The eye's seven numbers are position x, y, z and then orientation x, y, z, w, the same order
    // as the panel's line. The angles are in radians: left, right, up, down.
    std::printf("frame=%" PRIu64 " heartbeat=%u mirror=0x%" PRIx64 " shows=%" PRId64
                " eye=%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g fov=%.9g,%.9g,%.9g,%.9g\n",
                _framesRendered, heartbeatBeforeEnd, _probe.MirrorTextureHandle(), _probe.ShownFrame(),
                pose.position.x, pose.position.y, pose.position.z, pose.orientation.x, pose.orientation.y,
                pose.orientation.z, pose.orientation.w, fov.angleLeft, fov.angleRight, fov.angleUp, fov.angleDown);
    // Output to a pipe or file is usually held back in a buffer; flushing lets a reader see each
    // line while the demo runs.
    std::fflush(stdout);
}

}  // namespace kestrovix_demo
