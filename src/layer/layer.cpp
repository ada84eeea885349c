// The layer object: what it learns from the application's instance, session
// and swapchains, and the frame hooks that feed the mirror.
//
// Locking: the application may call in from several threads (an engine's
// render thread ends frames and releases images while another locates views
// or makes swapchains). Everything the hooks share, the mirror surface
// included, is guarded by _stateMutex. No lock is held across a call to the
// next layer, nor during the bounded wait for a Direct3D 12 copy.
#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bootstrap/entry_point_definitions.h"
#include "bootstrap/openxr_api.h"
#include "diagnostics/check.h"
#include "diagnostics/failure_policy.h"
#include "diagnostics/log.h"
#include "diagnostics/trace.h"
#include "layer/layer_settings.h"
#include "layer/swapchain_capture.h"
#include "layer/swapchain_state.h"
#include "layer/vulkan_devices.h"
#include "mirror/format_table.h"
#include "mirror/image_rect.h"
#include "mirror/mirror_surface.h"
#include "mirror/view_composition.h"
#include "platform_api.h"

namespace layer_Kestrovix {
namespace {

// XrVersion packs 16 bits of major, 16 bits of minor and 32 bits of patch version:
// 0x0001000000000022 gives "1.0.34".
std::string VersionText(XrVersion version) {
    return fmt::format("{}.{}.{}", XR_VERSION_MAJOR(version), XR_VERSION_MINOR(version), XR_VERSION_PATCH(version));
}

class OpenXrLayer final : public OpenXrApi {
public:
    // Without its device, pipeline or shared block the mirror is absent and
    // every hook only forwards; the end of a frame builds it again on the
    // failure policy's pauses, so that it comes back once the cause is gone.
    OpenXrLayer() {
        _readLayers.reserve(kReservedFrameLayers);
        BuildMirror(RetrySchedule::Clock::now());
    }

    ~OpenXrLayer() override {
        // The instance's end ends whatever session is still alive, each as at
        // its own destruction.
        while (!_sessions.empty()) {
            EndSession(_sessions.begin()->first);
        }
        _swapchains.clear();
        _projectionViews.clear();
        _xrViewsList.clear();
        _mirrorSurface.reset();
        _settingsWatcher.reset();
    }

    XrResult xrCreateInstance(const XrInstanceCreateInfo* createInfo) override {
        if (createInfo == nullptr || createInfo->type != XR_TYPE_INSTANCE_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        const XrApplicationInfo& application = createInfo->applicationInfo;
        KESTROVIX_TRACE("xrCreateInstance", trace::TraceString("ApiVersion", VersionText(application.apiVersion).c_str()),
                        trace::TraceString("ApplicationName", application.applicationName),
                        trace::TraceUInt32("ApplicationVersion", application.applicationVersion),
                        trace::TraceString("EngineName", application.engineName),
                        trace::TraceUInt32("EngineVersion", application.engineVersion),
                        trace::TraceUInt64("CreateFlags", createInfo->createFlags));
        for (uint32_t i = 0; i < createInfo->enabledApiLayerCount; ++i) {
            KESTROVIX_TRACE("xrCreateInstance", trace::TraceString("ApiLayerName", createInfo->enabledApiLayerNames[i]));
        }
        for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
            KESTROVIX_TRACE("xrCreateInstance",
                            trace::TraceString("ExtensionName", createInfo->enabledExtensionNames[i]));
        }

        OpenXrApi::xrCreateInstance(createInfo);

        XrInstanceProperties instanceProperties{XR_TYPE_INSTANCE_PROPERTIES};
        CHECK_XR(xrGetInstanceProperties(GetXrInstance(), &instanceProperties));
        const std::string runtimeName =
            fmt::format("{} {}", instanceProperties.runtimeName, VersionText(instanceProperties.runtimeVersion));
        KESTROVIX_TRACE("xrCreateInstance", trace::TraceString("RuntimeName", runtimeName.c_str()));

        Log("Application: %s\n", GetApplicationName().c_str());
        Log("Using OpenXR runtime: %s\n", runtimeName.c_str());
        StartSettingsWatcher();
        return XR_SUCCESS;
    }

    XrResult xrCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session) override {
        Log("xrCreateSession\n");
        if (createInfo == nullptr || createInfo->type != XR_TYPE_SESSION_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        KESTROVIX_TRACE("xrCreateSession", trace::TraceHandle("Instance", instance),
                        trace::TraceInt32("SystemId", static_cast<int32_t>(createInfo->systemId)),
                        trace::TraceUInt64("CreateFlags", createInfo->createFlags));

        std::shared_ptr<GraphicsCapture> capture = CaptureOfGraphicsBinding(*createInfo);

        const XrResult result = OpenXrApi::xrCreateSession(instance, createInfo, session);
        if (XR_FAILED(result)) {
            return result;
        }
        const std::optional<LUID> adapter = capture ? capture->AdapterLuid() : std::nullopt;
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            _sessions[*session] = std::move(capture);
        }
        if (adapter) {
            FollowSessionAdapter(*adapter);
        }

        XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO};
        systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        XrSystemId xr_system = XR_NULL_SYSTEM_ID;
        CHECK_XR(xrGetSystem(instance, &systemInfo, &xr_system));

        // _xrViewsList belongs to session creation, which OpenXR does not run
        // on two threads at once; frames read the published view size.
        uint32_t viewCount = 0;
        CHECK_XR(xrEnumerateViewConfigurationViews(
            instance, xr_system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &viewCount, nullptr));
        _xrViewsList.assign(viewCount, XrViewConfigurationView{XR_TYPE_VIEW_CONFIGURATION_VIEW});
        CHECK_XR(xrEnumerateViewConfigurationViews(instance, xr_system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, viewCount, &viewCount, _xrViewsList.data()));
        _xrViewsList.resize(std::min<std::size_t>(viewCount, _xrViewsList.size()));
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            _recommendedImageExtent.reset();
            _maxImageExtent.reset();
            if (!_xrViewsList.empty()) {
                _recommendedImageExtent = XrExtent2Di{static_cast<int32_t>(_xrViewsList[0].recommendedImageRectWidth),
                                                      static_cast<int32_t>(_xrViewsList[0].recommendedImageRectHeight)};
                _maxImageExtent = XrExtent2Di{static_cast<int32_t>(_xrViewsList[0].maxImageRectWidth),
                                              static_cast<int32_t>(_xrViewsList[0].maxImageRectHeight)};
            }
        }

        KESTROVIX_TRACE("xrCreateSession", trace::TraceHandle("Session", *session));
        return result;
    }

    XrResult xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                    XrSpace* space) override {
        const XrResult result = OpenXrApi::xrCreateReferenceSpace(session, createInfo, space);
        if (XR_SUCCEEDED(result)) {
            std::lock_guard<std::mutex> lock(_stateMutex);
            (_mirrorSurface ? _mirrorSurface->_referenceSpaces : _spacesAwaitingMirror)[*space] = *createInfo;
        }
        return result;
    }

    XrResult xrBeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo) override {
        // Before the mirror textures exist the mirror device has had no work
        // to flush, and once the consumer has left it has no more.
        if (_flushesAtFrameBegin.load(std::memory_order_acquire)) {
            return FlushMirrorAndBeginFrame(session, frameBeginInfo);
        }
        return OpenXrApi::xrBeginFrame(session, frameBeginInfo);
    }

    XrResult xrLocateViews(XrSession session, const XrViewLocateInfo* viewLocateInfo, XrViewState* viewState,
                           uint32_t viewCapacityInput, uint32_t* viewCountOutput, XrView* views) override {
        // Views are recorded only while somebody watches.
        if (_mirroring.load(std::memory_order_acquire)) {
            // Until a first watched call has recorded views, _projectionViews is empty and
            // ComposeMirror returns early, so a consumer sees no composition before the
            // application next locates its views.
            return LocateViewsWatched(session, viewLocateInfo, viewState, viewCapacityInput, viewCountOutput, views);
        }
        return OpenXrApi::xrLocateViews(session, viewLocateInfo, viewState, viewCapacityInput, viewCountOutput,
                                        views);
    }

    XrResult xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                               XrSwapchain* swapchain) override {
        Log("xrCreateSwapchain\n");
        if (createInfo == nullptr || createInfo->type != XR_TYPE_SWAPCHAIN_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        KESTROVIX_TRACE("xrCreateSwapchain", trace::TraceHandle("Session", session),
                        trace::TraceUInt32("ArraySize", createInfo->arraySize),
                        trace::TraceUInt32("Width", createInfo->width), trace::TraceUInt32("Height", createInfo->height),
                        trace::TraceUInt64("CreateFlags", createInfo->createFlags),
                        trace::TraceInt64("Format", createInfo->format),
                        trace::TraceUInt32("FaceCount", createInfo->faceCount),
                        trace::TraceUInt32("MipCount", createInfo->mipCount),
                        trace::TraceUInt32("SampleCount", createInfo->sampleCount),
                        trace::TraceUInt64("UsageFlags", createInfo->usageFlags));

        const XrSwapchainCreateInfo createInfoCopy = *createInfo;
        XrResult result = XR_SUCCESS;
        if (!IsKnownSession(session)) {
            result = OpenXrApi::xrCreateSwapchain(session, &createInfoCopy, swapchain);
        } else {
            Log("Creating swapchain with dimensions=%ux%u, arraySize=%u, mipCount=%u, sampleCount=%u, format=%d, "
                "usage=0x%x\n",
                createInfoCopy.width, createInfoCopy.height, createInfoCopy.arraySize, createInfoCopy.mipCount,
                createInfoCopy.sampleCount, static_cast<int>(createInfoCopy.format),
                static_cast<unsigned int>(createInfoCopy.usageFlags));
            result = CreateCapturedSwapchain(session, createInfoCopy, swapchain);
            if (XR_SUCCEEDED(result)) {
                TrackSwapchain(session, swapchain, createInfoCopy);
            }
        }
        KESTROVIX_TRACE("xrCreateSwapchain", trace::TraceHandle("Swapchain", *swapchain));
        return result;
    }

    XrResult xrDestroySwapchain(XrSwapchain swapchain) override {
        KESTROVIX_TRACE("xrDestroySwapchain", trace::TraceHandle("Swapchain", swapchain));
        Log("xrDestroySwapchain %d\n", static_cast<int32_t>(reinterpret_cast<std::uintptr_t>(swapchain)));
        const XrResult result = OpenXrApi::xrDestroySwapchain(swapchain);
        if (XR_FAILED(result)) {
            return result;
        }
        EndedSwapchain ended;
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            ended = TakeSwapchain(_swapchains.find(swapchain));
        }
        return result;
    }

    // Destroying a session destroys its swapchains: their records go as at
    // each one's own destruction, and later calls on them reach the runtime
    // untouched.
    XrResult xrDestroySession(XrSession session) override {
        KESTROVIX_TRACE("xrDestroySession", trace::TraceHandle("Session", session));
        const XrResult result = OpenXrApi::xrDestroySession(session);
        if (XR_SUCCEEDED(result)) {
            EndSession(session);
        }
        return result;
    }

    XrResult xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t imageCapacityInput, uint32_t* imageCountOutput,
                                        XrSwapchainImageBaseHeader* images) override {
        KESTROVIX_TRACE("xrEnumerateSwapchainImages", trace::TraceHandle("Swapchain", swapchain),
                        trace::TraceUInt32("ImageCapacityInput", imageCapacityInput));
        Log("xrEnumerateSwapchainImages swapChain %p imageCapacityInput %d\n", static_cast<void*>(swapchain),
            static_cast<int>(imageCapacityInput));

        if (!IsTrackedSwapchain(swapchain) || imageCapacityInput == 0) {
            const XrResult result =
                OpenXrApi::xrEnumerateSwapchainImages(swapchain, imageCapacityInput, imageCountOutput, images);
            KESTROVIX_TRACE("xrEnumerateSwapchainImages",
                            trace::TraceUInt32("ImageCountOutput", imageCountOutput != nullptr ? *imageCountOutput : 0));
            Log("Result %d\n", static_cast<int>(result));
            return result;
        }

        const XrResult result =
            OpenXrApi::xrEnumerateSwapchainImages(swapchain, imageCapacityInput, imageCountOutput, images);
        // Never read past what the application's array can hold, nor outputs
        // that the runtime refused.
        const uint32_t imageCount = XR_SUCCEEDED(result) && imageCountOutput != nullptr && images != nullptr
                                        ? std::min(*imageCountOutput, imageCapacityInput)
                                        : 0;

        // Declared before the lock: destroyed, which waits for their copies,
        // once it is given back.
        std::unique_ptr<RetiredImages> retired;
        std::lock_guard<std::mutex> lock(_stateMutex);
        const auto found = _swapchains.find(swapchain);
        if (found == _swapchains.end() || !found->second._capture) {
            return result;
        }
        SwapchainState& swapchainState = found->second;
        swapchainState._awaitingMirror = false;
        // The copy, if any, is of an image from before, and a copy texture
        // made again holds none: the next release copies the whole image.
        for (CopiedSlice& copied : swapchainState._copiedSlices) {
            copied._copiedWhileWatched = false;
        }
        if (XR_FAILED(result)) {
            retired = swapchainState._capture->ForgetImages();
            return result;
        }
        if (const char* fault = ShapeFault(swapchainState._createInfo)) {
            if (imageCount > 0) {
                Log("Swapchain %p is not mirrored: %s\n", static_cast<void*>(swapchain), fault);
            }
            return result;
        }
        const DXGI_FORMAT format = swapchainState._mirrorFormat;
        if (!IsMirroredFormat(format)) {
            return result;
        }
        if (!_mirrorSurface) {
            // Prepared once the mirror is built.
            retired = swapchainState._capture->AssignImages(images, imageCount);
            swapchainState._awaitingMirror = true;
            return result;
        }
        // Decided once here: without a copy texture nothing of the swapchain
        // is tried again per frame.
        if (!IsShownByMirror(swapchain, format, imageCount > 0)) {
            return result;
        }
        retired = swapchainState._capture->AssignImages(images, imageCount);
        PrepareCopies(swapchain, swapchainState, RetrySchedule::Clock::now());
        return result;
    }

    XrResult xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo,
                                     uint32_t* index) override {
        // OpenXR allows a null acquire info, so the type is checked only when the structure is
        // there.
        if (acquireInfo != nullptr && acquireInfo->type != XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // Only a release while somebody watches reads the index; the end of
        // the frame that starts mirroring forgets those recorded before.
        if (_mirroring.load(std::memory_order_acquire)) {
            return AcquireWatched(swapchain, acquireInfo, index);
        }
        return OpenXrApi::xrAcquireSwapchainImage(swapchain, acquireInfo, index);
    }

    // The image must be copied before the release is forwarded, since the runtime may use it
    // freely afterwards. ReleaseWatched keeps that order.
    XrResult xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo) override {
        if (_mirroring.load(std::memory_order_acquire)) {
            return ReleaseWatched(swapchain, releaseInfo);
        }
        return OpenXrApi::xrReleaseSwapchainImage(swapchain, releaseInfo);
    }

    XrResult xrEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo) override {
        if (frameEndInfo == nullptr || frameEndInfo->type != XR_TYPE_FRAME_END_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        bool mirroring = false;
        if (_mirrorSurface) {
            mirroring = MirrorFrame(session, *frameEndInfo);
        } else {
            RetryMirror();
        }
        const XrResult result = OpenXrApi::xrEndFrame(session, frameEndInfo);
        // A frame the runtime refuses is not what the headset shows. The
        // picture is composed straight into the mirror texture, so only after
        // the runtime has taken the frame; the layers read are copies made at
        // release, which the application's next frame does not touch.
        if (mirroring && XR_SUCCEEDED(result)) {
            ComposeAndPublish(session, *frameEndInfo);
        }
        return result;
    }

    XrResult xrGetVulkanGraphicsDeviceKHR(XrInstance instance, XrSystemId systemId, VkInstance vkInstance,
                                          VkPhysicalDevice* vkPhysicalDevice) override {
        const XrResult result = OpenXrApi::xrGetVulkanGraphicsDeviceKHR(instance, systemId, vkInstance, vkPhysicalDevice);
        if (XR_SUCCEEDED(result) && vkPhysicalDevice != nullptr) {
            RecordVulkanPhysicalDevice(instance, vkInstance, *vkPhysicalDevice);
        }
        return result;
    }

    XrResult xrGetVulkanGraphicsDevice2KHR(XrInstance instance, const XrVulkanGraphicsDeviceGetInfoKHR* getInfo,
                                           VkPhysicalDevice* vulkanPhysicalDevice) override {
        const XrResult result = OpenXrApi::xrGetVulkanGraphicsDevice2KHR(instance, getInfo, vulkanPhysicalDevice);
        if (XR_SUCCEEDED(result) && getInfo != nullptr && vulkanPhysicalDevice != nullptr) {
            RecordVulkanPhysicalDevice(instance, getInfo->vulkanInstance, *vulkanPhysicalDevice);
        }
        return result;
    }

    XrResult xrGetVulkanDeviceExtensionsKHR(XrInstance instance, XrSystemId systemId, uint32_t bufferCapacityInput,
                                            uint32_t* bufferCountOutput, char* buffer) override {
        return GetVulkanDeviceExtensionsForMirror(
            instance, bufferCapacityInput, bufferCountOutput, buffer,
            [&](uint32_t capacity, uint32_t* countOutput, char* list) {
                return OpenXrApi::xrGetVulkanDeviceExtensionsKHR(instance, systemId, capacity, countOutput, list);
            });
    }

    XrResult xrCreateVulkanDeviceKHR(XrInstance instance, const XrVulkanDeviceCreateInfoKHR* createInfo,
                                     VkDevice* vulkanDevice, VkResult* vulkanResult) override {
        return CreateVulkanDeviceForMirror(createInfo, vulkanDevice, vulkanResult,
                                           [&](const XrVulkanDeviceCreateInfoKHR* forwarded) {
                                               return OpenXrApi::xrCreateVulkanDeviceKHR(instance, forwarded,
                                                                                         vulkanDevice, vulkanResult);
                                           });
    }

private:
    // The swapchain as the session's capture needs it made; when the runtime
    // refuses those additions, as the application asked for it.
    XrResult CreateCapturedSwapchain(XrSession session, const XrSwapchainCreateInfo& createInfo,
                                     XrSwapchain* swapchain) {
        XrSwapchainCreateInfo forwarded = createInfo;
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            const auto sessionCapture = _sessions.find(session);
            if (sessionCapture != _sessions.end() && sessionCapture->second) {
                sessionCapture->second->AdjustSwapchainCreateInfo(forwarded);
            }
        }
        if (forwarded.usageFlags == createInfo.usageFlags) {
            return OpenXrApi::xrCreateSwapchain(session, &createInfo, swapchain);
        }
        const XrResult result = OpenXrApi::xrCreateSwapchain(session, &forwarded, swapchain);
        if (XR_SUCCEEDED(result)) {
            return result;
        }
        Log("xrCreateSwapchain refused the usage 0x%x that the copies need (%d): the swapchain is made as asked\n",
            static_cast<unsigned int>(forwarded.usageFlags), static_cast<int>(result));
        return OpenXrApi::xrCreateSwapchain(session, &createInfo, swapchain);
    }

    void StartSettingsWatcher() {
        try {
            auto watcher = std::make_unique<LayerSettingsWatcher>(LayerSettingsPath());
            std::lock_guard<std::mutex> lock(_stateMutex);
            _settingsWatcher = std::move(watcher);
        } catch (const std::exception& exception) {
            ErrorLog("The settings file is not watched: %s\n", exception.what());
        }
    }

    // Takes the watcher's settings over when they have changed: one atomic
    // read per frame otherwise.
    void RefreshSettings() {
        if (!_settingsWatcher) {
            return;
        }
        _settingsWatcher->KeepWatching();
        const uint32_t generation = _settingsWatcher->Generation();
        if (generation != _settingsGeneration) {
            _settingsGeneration = generation;
            _settings = _settingsWatcher->Current();
        }
    }

    // The consumer's request, while it is alive (and so while the mirror
    // composes), wins over the settings.
    void ChooseViewMode() {
        const std::optional<ViewMode> requested = _mirrorSurface->RequestedViewMode();
        if (requested != _requestedViewMode) {
            _requestedViewMode = requested;
            if (requested) {
                Log("View mode: %s, as the consumer asks\n", ViewModeName(*requested));
            } else {
                Log("View mode: %s, as the settings say; the consumer asks for none\n",
                    ViewModeName(_settings.viewMode));
            }
        }
        _viewMode = requested.value_or(_settings.viewMode);
    }

    // The last structure of the chain decides: a graphics binding the layer
    // captures from, or nothing to capture.
    static std::shared_ptr<GraphicsCapture> CaptureOfGraphicsBinding(const XrSessionCreateInfo& createInfo) {
        std::shared_ptr<GraphicsCapture> capture;
        for (auto entry = static_cast<const XrBaseInStructure*>(createInfo.next); entry != nullptr;
             entry = entry->next) {
            Log("Entry: %d\n", static_cast<int>(entry->type));
            capture = GraphicsCapture::ForBinding(*entry);
        }
        return capture;
    }

    // Why the mirror cannot show a swapchain of this shape, or null.
    static const char* ShapeFault(const XrSwapchainCreateInfo& createInfo) {
        if ((createInfo.usageFlags & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) == 0) {
            return "it is not a colour swapchain";
        }
        if (createInfo.faceCount != 1) {
            return "it is a cube map";
        }
        return nullptr;
    }

    bool IsKnownSession(XrSession session) {
        std::lock_guard<std::mutex> lock(_stateMutex);
        return _sessions.count(session) != 0;
    }

    // The answer may be out of date as soon as the lock is gone, so a caller that needs the record
    // must look it up again under its own lock.
    bool IsTrackedSwapchain(XrSwapchain swapchain) {
        std::lock_guard<std::mutex> lock(_stateMutex);
        return _swapchains.count(swapchain) != 0;
    }

    // Whether the mirror device can show a swapchain of format; if not, and
    // `logs`, the log says why.
    bool IsShownByMirror(XrSwapchain swapchain, DXGI_FORMAT format, bool logs) const {
        const char* fault = _mirrorSurface->FormatFault(format);
        if (fault != nullptr && logs) {
            Log("Swapchain %p of format %d is not mirrored: %s\n", static_cast<void*>(swapchain),
                static_cast<int>(format), fault);
        }
        return fault == nullptr;
    }

    // The mirror device opens the session's copies only on the adapter of the
    // session's device: a mirror on another adapter is built again on it.
    void FollowSessionAdapter(const LUID& adapter) {
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            if (_mirrorAdapter && IsSameLuid(*_mirrorAdapter, adapter)) {
                return;
            }
            _mirrorAdapter = adapter;
            if (!_mirrorSurface || IsSameLuid(_mirrorSurface->AdapterLuid(), adapter)) {
                return;
            }
        }
        Log("The session's adapter %08x:%08x is not the mirror device's: the mirror is built again\n",
            static_cast<unsigned int>(adapter.HighPart), static_cast<unsigned int>(adapter.LowPart));
        BuildMirror(RetrySchedule::Clock::now());
    }

    // At the end of a frame while the mirror is absent: at most one attempt
    // per pause of the failure policy.
    void RetryMirror() {
        const RetrySchedule::Clock::time_point now = RetrySchedule::Clock::now();
        if (_mirrorSchedule.MayAttempt(now)) {
            BuildMirror(now);
        }
    }

    // Builds the mirror surface; a failure is logged at the first attempt of
    // a run, the run's end once it is built. The spaces and swapchains made
    // meanwhile are handed to it.
    KESTROVIX_NOINLINE void BuildMirror(RetrySchedule::Clock::time_point now) {
        const bool reporting = _mirrorReport.IsReporting();
        std::optional<LUID> adapter;
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            adapter = _mirrorAdapter;
        }
        std::unique_ptr<MirrorSurface> built;
        std::string fault;
        try {
            built = std::make_unique<MirrorSurface>(
                reporting ? MirrorSurface::FailureLogging::On : MirrorSurface::FailureLogging::Off, adapter);
            if (!built->IsUsable()) {
                fault = "the mirror device or its pipeline could not be created";
                built.reset();
            }
        } catch (const std::exception& exception) {
            fault = exception.what();
        }
        std::vector<std::unique_ptr<RetiredImages>> retired;
        std::lock_guard<std::mutex> lock(_stateMutex);
        // A surface on another adapter cannot show the session: it goes,
        // whether or not the new one could be built.
        if (_mirrorSurface) {
            DropMirror();
        }
        if (!built) {
            if (reporting) {
                ErrorLog("Mirror unavailable: %s\n", fault.c_str());
                _mirrorReport.Reported();
            }
            _mirrorReport.Failed();
            _mirrorSchedule.Failed(now);
            return;
        }
        _mirrorReport.Succeeded();
        _mirrorSchedule.Succeeded();

        _mirrorSurface = std::move(built);
        _mirrorSurface->_referenceSpaces.merge(_spacesAwaitingMirror);
        _spacesAwaitingMirror.clear();
        const RetrySchedule::Clock::time_point builtAt = RetrySchedule::Clock::now();
        for (auto& [swapchain, swapchainState] : _swapchains) {
            if (!swapchainState._awaitingMirror) {
                continue;
            }
            swapchainState._awaitingMirror = false;
            if (IsShownByMirror(swapchain, swapchainState._mirrorFormat, true)) {
                PrepareCopies(swapchain, swapchainState, builtAt);
            } else {
                retired.push_back(swapchainState._capture->ForgetImages());
            }
        }
    }

    // Under the lock: the mirror surface goes, with what it opened; the
    // spaces and the swapchains' copies wait for the next surface.
    void DropMirror() {
        _spacesAwaitingMirror.merge(_mirrorSurface->_referenceSpaces);
        for (auto& [swapchain, swapchainState] : _swapchains) {
            if (!swapchainState._preparedOnMirror) {
                continue;
            }
            swapchainState._capture->ForgetMirror();
            swapchainState._preparedOnMirror = false;
            swapchainState._awaitingPreparation = false;
            swapchainState._awaitingMirror = true;
        }
        _flushesAtFrameBegin.store(false, std::memory_order_release);
        _mirrorSurface.reset();
    }

    // A swapchain the layer no longer tracks, destroyed outside the lock in
    // reverse order: the record first, which waits for its last copies into
    // the shared texture, then the mirror's side of that texture.
    struct EndedSwapchain {
        std::map<XrSwapchain, SharedTextureData>::node_type mirrorSide;
        std::map<XrSwapchain, SwapchainState>::node_type record;
    };

    // Under the lock: takes the record (if any) and its mirror side out.
    EndedSwapchain TakeSwapchain(std::map<XrSwapchain, SwapchainState>::iterator found) {
        EndedSwapchain ended;
        if (found == _swapchains.end()) {
            return ended;
        }
        if (_mirrorSurface) {
            ended.mirrorSide = _mirrorSurface->_sharedTextures.extract(found->first);
            _mirrorSurface->UnbindLayerTexture();
        }
        ended.record = _swapchains.extract(found);
        return ended;
    }

    // Forgets the session, and with it its capture, and ends its swapchains.
    void EndSession(XrSession session) {
        std::vector<EndedSwapchain> ended;
        std::lock_guard<std::mutex> lock(_stateMutex);
        _sessions.erase(session);
        for (auto found = _swapchains.begin(); found != _swapchains.end();) {
            const auto next = std::next(found);
            if (found->second._session == session) {
                ended.push_back(TakeSwapchain(found));
            }
            found = next;
        }
    }

    void TrackSwapchain(XrSession session, XrSwapchain* swapchain, const XrSwapchainCreateInfo& createInfo) {
        SwapchainState record;
        record._swapchain = *swapchain;
        record._session = session;
        record._createInfo = createInfo;
        SwapchainState replaced;
        bool inserted = false;
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            const auto sessionCapture = _sessions.find(session);
            record._mirrorFormat = static_cast<DXGI_FORMAT>(createInfo.format);
            if (sessionCapture != _sessions.end() && sessionCapture->second) {
                record._mirrorFormat = sessionCapture->second->MirrorFormat(createInfo.format);
                record._capture = sessionCapture->second->CaptureSwapchain(createInfo);
            }
            const std::uint32_t slices = ArraySize(createInfo);
            record._copiedSlices.resize(slices);
            record._releaseCopies.reserve(slices);
            const auto found = _swapchains.find(*swapchain);
            inserted = found == _swapchains.end();
            if (inserted) {
                _swapchains.emplace(*swapchain, std::move(record));
            } else {
                replaced = std::exchange(found->second, std::move(record));
            }
        }
        Log("%p %s\n", static_cast<void*>(swapchain), inserted ? "inserted: " : "assigned: ");
    }

    // Makes what the swapchain's copies need and has the mirror device open
    // the copy texture; a later attempt makes only what is still missing.
    // Until all of it exists the swapchain is tried again, after pauses,
    // while somebody watches.
    void PrepareCopies(XrSwapchain swapchain, SwapchainState& swapchainState, RetrySchedule::Clock::time_point now) {
        const bool prepared = swapchainState._capture->Prepare(*_mirrorSurface, swapchain);
        swapchainState._preparedOnMirror = true;
        swapchainState._awaitingPreparation = !prepared;
        if (prepared) {
            swapchainState._preparationSchedule.Succeeded();
        } else {
            swapchainState._preparationSchedule.Failed(now);
        }
    }

    void RetryCopyPreparations() {
        // The clock is read at most once per call, and not at all when no swapchain is waiting,
        // which is the usual case at the end of a frame. All the waiting swapchains are measured
        // against the same moment.
        std::optional<RetrySchedule::Clock::time_point> now;
        for (auto& [swapchain, swapchainState] : _swapchains) {
            if (!swapchainState._awaitingPreparation) {
                continue;
            }
            if (!now) {
                now = RetrySchedule::Clock::now();
            }
            if (swapchainState._preparationSchedule.MayAttempt(*now)) {
                PrepareCopies(swapchain, swapchainState, *now);
            }
        }
    }

    // The frame hooks' work while somebody watches, kept out of the hooks:
    // their common path is a check and a jump to the next layer.
    KESTROVIX_NOINLINE XrResult FlushMirrorAndBeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo) {
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            // The consumer may have left on another thread since the check.
            if (_flushesAtFrameBegin.load(std::memory_order_relaxed) && _mirrorSurface) {
                _mirrorSurface->_d3d11MirrorContext->Flush();
                _mirrorSurface->PollPublishedPicture();
            }
        }
        return OpenXrApi::xrBeginFrame(session, frameBeginInfo);
    }

    KESTROVIX_NOINLINE XrResult LocateViewsWatched(XrSession session, const XrViewLocateInfo* viewLocateInfo,
                                                   XrViewState* viewState, uint32_t viewCapacityInput,
                                                   uint32_t* viewCountOutput, XrView* views) {
        const XrResult result = OpenXrApi::xrLocateViews(session, viewLocateInfo, viewState, viewCapacityInput,
                                                         viewCountOutput, views);
        if (!_mirrorSurface || XR_FAILED(result)) {
            return result;
        }
        // A count query fills no view: nothing to record.
        if (views == nullptr || viewCapacityInput == 0 || viewCountOutput == nullptr) {
            return result;
        }
        std::lock_guard<std::mutex> lock(_stateMutex);
        if (!_mirroring.load(std::memory_order_relaxed) || !_mirrorSurface) {
            return result;
        }
        const auto space = _mirrorSurface->_referenceSpaces.find(viewLocateInfo->space);
        if (space == _mirrorSurface->_referenceSpaces.end() ||
            space->second.referenceSpaceType != XR_REFERENCE_SPACE_TYPE_LOCAL) {
            return result;
        }
        const uint32_t count = std::min(*viewCountOutput, viewCapacityInput);
        _projectionViews.resize(count, XrCompositionLayerProjectionView{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW});
        const XrViewStateFlags flags = viewState != nullptr ? viewState->viewStateFlags : 0;
        for (uint32_t i = 0; i < count; ++i) {
            XrCompositionLayerProjectionView& projectionView = _projectionViews[i];
            projectionView.fov = views[i].fov;
            projectionView.pose.orientation = (flags & XR_VIEW_STATE_ORIENTATION_VALID_BIT) != 0
                                                  ? views[i].pose.orientation
                                                  : XrQuaternionf{0.0f, 0.0f, 0.0f, 1.0f};
            projectionView.pose.position = (flags & XR_VIEW_STATE_POSITION_VALID_BIT) != 0
                                               ? views[i].pose.position
                                               : XrVector3f{0.0f, 1.5f, 0.0f};
        }
        return result;
    }

    KESTROVIX_NOINLINE XrResult AcquireWatched(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo,
                                               uint32_t* index) {
        const XrResult result = OpenXrApi::xrAcquireSwapchainImage(swapchain, acquireInfo, index);
        if (XR_FAILED(result)) {
            return result;
        }
        // The index is kept because xrReleaseSwapchainImage does not say which image it releases.
        // The lock is taken only after the forwarded call, which may block.
        std::lock_guard<std::mutex> lock(_stateMutex);
        const auto found = _swapchains.find(swapchain);
        if (found != _swapchains.end()) {
            found->second._acquiredIndex = static_cast<int32_t>(*index);
        }
        return result;
    }

    KESTROVIX_NOINLINE XrResult ReleaseWatched(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo) {
        PendingCopy pending;
        bool copied = false;
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            copied = CopyReleasedImage(swapchain, pending);
        }
        if (copied && pending.queued) {
            pending.queued->Submit();
        }

        const XrResult result = OpenXrApi::xrReleaseSwapchainImage(swapchain, releaseInfo);

        if (pending.queued) {
            FinishRelease(swapchain, pending);
        }
        return result;
    }

    // The end of every frame, before the runtime sees it: the liveness
    // check, then, while somebody watches, whether the mirror can compose the
    // frame; true if it is to be composed once the runtime has accepted it.
    // The check belongs to the end of the frame alone, which the application
    // never runs on two threads at once: the lock is taken only while
    // somebody watches or has just stopped.
    bool MirrorFrame(XrSession session, const XrFrameEndInfo& frameEndInfo) {
        ++_endedFrames;
        const bool consumerAlive = _mirrorSurface->CheckConsumerAlive();
        const bool wasMirroring = _mirroring.load(std::memory_order_relaxed);
        if (consumerAlive || wasMirroring) {
            return UpdateMirror(session, frameEndInfo, consumerAlive, wasMirroring);
        }
        return false;
    }

    KESTROVIX_NOINLINE bool UpdateMirror(XrSession session, const XrFrameEndInfo& frameEndInfo, bool consumerAlive,
                                         bool wasMirroring) {
        std::lock_guard<std::mutex> lock(_stateMutex);
        if (!consumerAlive) {
            StopMirroring();
            return false;
        }
        _mirrorSurface->PollPublishedPicture();
        if (!wasMirroring) {
            ForgetImagesFromBefore();
        }
        _mirroring.store(true, std::memory_order_release);
        _mirrorSurface->RepairPublishedHandle();
        RetryCopyPreparations();
        RefreshSettings();
        ChooseViewMode();
        return IsFrameComposable(session, frameEndInfo);
    }

    // The consumer has left: one last flush submits what the mirror device
    // recorded since the frame began, and from then on neither device does
    // any of the mirror's work until a consumer comes back.
    void StopMirroring() {
        _mirroring.store(false, std::memory_order_release);
        _flushesAtFrameBegin.store(false, std::memory_order_release);
        _mirrorSurface->_d3d11MirrorContext->Flush();
        _mirrorSurface->PollPublishedPicture();
    }

    // After the runtime accepted the frame: its picture is composed and
    // reaches the consumer.
    KESTROVIX_NOINLINE void ComposeAndPublish(XrSession session, const XrFrameEndInfo& frameEndInfo) {
        std::lock_guard<std::mutex> lock(_stateMutex);
        // The mirror may have been built again since the frame began.
        if (!_mirrorSurface || !_mirroring.load(std::memory_order_relaxed)) {
            return;
        }
        // The runtime has taken the frame: its result stands, whatever the
        // mirror's work meets.
        try {
            if (ComposeMirror(session, frameEndInfo)) {
                _mirrorSurface->PublishComposition(_endedFrames, _viewComposer.Layout());
            }
        } catch (const std::exception& exception) {
            ErrorLog("xrEndFrame: the mirror did not compose the frame: %s\n", exception.what());
        }
        if (_mirrorSurface->_mirrorTargetView) {
            _flushesAtFrameBegin.store(true, std::memory_order_release);
        }
    }

    // Acquires made while nobody watched were not recorded: a release must
    // not copy an image by an index left from before, and a copy from
    // before shows what the headset may no longer show.
    void ForgetImagesFromBefore() {
        for (auto& [handle, swapchainState] : _swapchains) {
            swapchainState._acquiredIndex = -1;
            if ((swapchainState._createInfo.createFlags & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT) == 0) {
                for (CopiedSlice& copied : swapchainState._copiedSlices) {
                    copied._awaitingCopySinceConsumerReturned = copied._copiedWhileWatched;
                    copied._copiedWhileWatched = false;
                }
            }
        }
    }

    // The copy step of a release, under the lock: a copy done at once, or
    // readied in `pending` for once the lock is gone. A release that copies
    // nothing leaves the copy behind the headset's image.
    bool CopyReleasedImage(XrSwapchain swapchain, PendingCopy& pending) {
        if (!_mirrorSurface || !_mirroring.load(std::memory_order_relaxed)) {
            return false;
        }
        const auto found = _swapchains.find(swapchain);
        if (found == _swapchains.end() || !found->second._capture) {
            return false;
        }
        SwapchainState& swapchainState = found->second;
        std::vector<SliceCopy>& copies = swapchainState._releaseCopies;
        copies.clear();
        for (std::uint32_t slice = 0; slice < swapchainState._copiedSlices.size(); ++slice) {
            CopiedSlice& copied = swapchainState._copiedSlices[slice];
            const std::optional<XrRect2Di> region = RegionToCopy(swapchainState, copied);
            if (region) {
                copies.push_back({slice, *region});
            } else {
                copied._copyIsLatest = false;
            }
        }
        if (copies.empty()) {
            return false;
        }
        const bool copiedAny = swapchainState._capture->CopyReleasedImage(
            *_mirrorSurface, swapchain, swapchainState._acquiredIndex, copies.data(),
            static_cast<std::uint32_t>(copies.size()), pending);
        if (copiedAny) {
            for (const SliceCopy& copy : copies) {
                CopiedSlice& copied = swapchainState.CopyOf(copy.slice);
                copied._copiedWhileWatched = true;
                copied._copiedRect = copy.region;
                copied._copyIsLatest = true;
                copied._awaitingCopySinceConsumerReturned = false;
            }
        }
        return copiedAny;
    }

    // What a release copies into one copy texture: only what the next
    // composition can read. A copy texture's first copy while this consumer
    // watches, and a static swapchain's only one, take the whole image; of
    // the copy textures never copied, only those the latest composed frame
    // read, or the first one while the frame read none. After that a copy
    // texture whose slice the latest composed frame did not read is not
    // copied, and of one it read, the region it read, or the whole image
    // while its reads move or grow, so that they cannot outrun the copies.
    //
    // A frame whose layers change (a layer that appears, a view mode that
    // shows another eye, a rectangle that moves or grows) may read what the
    // copy lacks: ReadSubImage finds it awaited, the frame is not published
    // and the mirror keeps the last picture, and since that frame read it,
    // the next release copies it, one frame later. A swapchain the
    // application does not release again keeps the mirror waiting until it
    // does.
    std::optional<XrRect2Di> RegionToCopy(const SwapchainState& record, const CopiedSlice& copied) const {
        const XrRect2Di whole = WholeImage(record._createInfo);
        if ((record._createInfo.createFlags & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT) != 0) {
            return whole;
        }
        const SwapchainRead& read = copied._read;
        const bool readByLatestFrame = read.frame != 0 && read.frame == _composedFrames;
        if (!copied._copiedWhileWatched) {
            const bool first = &copied == &record._copiedSlices.front();
            return readByLatestFrame || (first && !IsReadByLatestFrame(record)) ? std::optional<XrRect2Di>(whole)
                                                                                 : std::nullopt;
        }
        if (!readByLatestFrame) {
            return std::nullopt;
        }
        const SwapchainRead& before = copied._readBefore;
        const bool holdsStill =
            before.frame + 1 == read.frame && IsRectWithin(read.rect, before.rect);
        return holdsStill ? read.rect : whole;
    }

    // Whether the latest composed frame read any of the swapchain's slices.
    bool IsReadByLatestFrame(const SwapchainState& record) const {
        for (const CopiedSlice& copied : record._copiedSlices) {
            if (copied._read.frame != 0 && copied._read.frame == _composedFrames) {
                return true;
            }
        }
        return false;
    }

    void FinishRelease(XrSwapchain swapchain, const PendingCopy& pending) {
        std::lock_guard<std::mutex> lock(_stateMutex);
        const auto found = _swapchains.find(swapchain);
        if (found != _swapchains.end() && found->second._capture) {
            found->second._capture->FinishRelease(pending);
        }
    }

    // Whether the mirror can compose the frame, looked at before the runtime
    // sees it, so that a frame with a rectangle outside its swapchain is
    // reported whether the runtime refuses it or not.
    bool IsFrameComposable(XrSession session, const XrFrameEndInfo& frameEndInfo) {
        if (_sessions.count(session) == 0 || _projectionViews.empty() || !_recommendedImageExtent) {
            return false;
        }
        if (frameEndInfo.layerCount > 0 && frameEndInfo.layers == nullptr) {
            return false;
        }
        const std::optional<uint32_t> outsideLayer = FindLayerOutsideItsSwapchain(frameEndInfo);
        if (outsideLayer) {
            // The runtime rejects such a frame: the mirror keeps the last
            // picture and its textures rather than sizing them from it.
            if (!_skippingFramesOutsideSwapchains) {
                ErrorLog("xrEndFrame: frameEndInfo->layers[%u] has a sub-image rectangle outside its swapchain; "
                         "the mirror skips such frames\n",
                         *outsideLayer);
                _skippingFramesOutsideSwapchains = true;
            }
            return false;
        }
        _skippingFramesOutsideSwapchains = false;
        return true;
    }

    // The walk over the submitted layers of a composable frame, under the
    // lock, while the consumer is alive; true if the mirror composed it.
    // What the frame reads is looked at before anything is drawn: a frame
    // that awaits a copy leaves the mirror texture untouched, holding the
    // last picture.
    bool ComposeMirror(XrSession session, const XrFrameEndInfo& frameEndInfo) {
        // Another thread may have ended the session since the frame began.
        if (_sessions.count(session) == 0 || _projectionViews.empty() || !_recommendedImageExtent) {
            return false;
        }
        ++_composedFrames;
        if (!ReadFrameLayers(frameEndInfo)) {
            return false;
        }
        MirrorSurface& mirror = *_mirrorSurface;
        // The waits for the copies come before the first draw.
        for (const ReadLayer& read : _readLayers) {
            if (read.projection == nullptr) {
                mirror.WaitForApplicationCopy(read.quad->subImage.swapchain);
                continue;
            }
            for (const ProjectionEye& eye : read.eyes) {
                if (eye.copied) mirror.WaitForApplicationCopy(eye.view->subImage.swapchain);
            }
        }
        mirror.BeginComposition();
        _viewComposer.Begin(_viewMode, _settings.steady, frameEndInfo, _projectionViews,
                            *_recommendedImageExtent);
        for (const ReadLayer& read : _readLayers) {
            if (read.projection != nullptr) {
                _viewComposer.ComposeProjection(mirror, read.eyes, BlendOf(read.projection->layerFlags));
            } else {
                _viewComposer.ComposeQuad(mirror, *read.quad, read.quadFormat);
            }
        }
        return true;
    }

    // What the frame shows of each of its layers, into _readLayers in their
    // order; false when a layer it shows awaits its copy.
    bool ReadFrameLayers(const XrFrameEndInfo& frameEndInfo) {
        _readLayers.clear();
        bool awaited = false;
        for (uint32_t layerIndex = 0; layerIndex < frameEndInfo.layerCount; ++layerIndex) {
            const XrCompositionLayerBaseHeader* layer = frameEndInfo.layers[layerIndex];
            if (layer == nullptr) {
                continue;
            }
            if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
                const auto projection = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
                if (projection->viewCount != 2 || projection->views == nullptr) {
                    continue;
                }
                ReadLayer read{};
                read.projection = projection;
                read.eyes[0] = EyeOf(layerIndex, projection->views[0], 0);
                read.eyes[1] = EyeOf(layerIndex, projection->views[1], 1);
                awaited = awaited || read.eyes[0].awaitingCopy || read.eyes[1].awaitingCopy;
                _readLayers.push_back(read);
            } else if (layer->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
                const auto quad = reinterpret_cast<const XrCompositionLayerQuad*>(layer);
                const SwapchainState* record = nullptr;
                const SubImageRead read = ReadSubImage(layerIndex, quad->subImage, record);
                if (read == SubImageRead::Awaited) {
                    awaited = true;
                } else if (read == SubImageRead::Shown) {
                    ReadLayer shown{};
                    shown.quad = quad;
                    shown.quadFormat = record->_mirrorFormat;
                    _readLayers.push_back(shown);
                }
            }
        }
        return !awaited;
    }

    // What the composition makes of a layer's sub-image.
    enum class SubImageRead {
        // The copy texture holds what the layer shows.
        Shown,
        // It does not, and the swapchain's next release copies it: the frame
        // would lack the layer, or show it stale, and is not published.
        Awaited,
        // The mirror goes without the layer.
        Omitted,
    };

    // Looks at a layer's sub-image for the composition and notes what the
    // frame reads of its swapchain, for the next release to copy; `shown` is
    // set to the swapchain's record when it is Shown. A slice beyond the
    // array is left out.
    SubImageRead ReadSubImage(uint32_t layerIndex, const XrSwapchainSubImage& subImage,
                              const SwapchainState*& shown) {
        const auto found = _swapchains.find(subImage.swapchain);
        if (found == _swapchains.end()) {
            return SubImageRead::Omitted;
        }
        SwapchainState& record = found->second;
        const uint32_t slice = subImage.imageArrayIndex;
        if (slice >= ArraySize(record._createInfo)) {
            if (!record._reportedSliceBeyondArray) {
                Log("Swapchain %p is not mirrored: frameEndInfo->layers[%u] names array slice %u of %u\n",
                    static_cast<void*>(subImage.swapchain), layerIndex, slice, ArraySize(record._createInfo));
                record._reportedSliceBeyondArray = true;
            }
            return SubImageRead::Omitted;
        }
        if (!record._capture || !record._capture->HasCopyTexture() || !IsInsideSwapchain(subImage.imageRect, record)) {
            return SubImageRead::Omitted;
        }
        CopiedSlice& copied = record.CopyOf(slice);
        const XrRect2Di sampled = SampledRegion(subImage.imageRect, record._createInfo);
        NoteRead(copied, sampled);
        if (copied._copiedWhileWatched && copied._copyIsLatest && IsRectWithin(sampled, copied._copiedRect)) {
            shown = &record;
            return SubImageRead::Shown;
        }
        return record.CopiedWhileWatched() ? SubImageRead::Awaited : SubImageRead::Omitted;
    }

    // The texels a draw from `rect` may read: bilinear sampling reaches the
    // neighbour half a texel past each edge.
    static XrRect2Di SampledRegion(const XrRect2Di& rect, const XrSwapchainCreateInfo& createInfo) {
        const int32_t left = std::max(rect.offset.x - 1, 0);
        const int32_t top = std::max(rect.offset.y - 1, 0);
        const int64_t right = std::min<int64_t>(RectRight(rect) + 1, createInfo.width);
        const int64_t bottom = std::min<int64_t>(RectBottom(rect) + 1, createInfo.height);
        return {{left, top}, {static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)}};
    }

    // Widens what this frame reads of a slice's copy texture by `region`.
    void NoteRead(CopiedSlice& copied, const XrRect2Di& region) const {
        if (copied._read.frame != _composedFrames) {
            copied._readBefore = copied._read;
            copied._read = {_composedFrames, region};
        } else {
            copied._read.rect = BoundingBox(copied._read.rect, region);
        }
    }

    // The index of the first layer whose rectangle the composition would use
    // outside its swapchain's size.
    std::optional<uint32_t> FindLayerOutsideItsSwapchain(const XrFrameEndInfo& frameEndInfo) const {
        for (uint32_t layerIndex = 0; layerIndex < frameEndInfo.layerCount; ++layerIndex) {
            const XrCompositionLayerBaseHeader* layer = frameEndInfo.layers[layerIndex];
            if (layer == nullptr) {
                continue;
            }
            if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
                const auto projection = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
                if (projection->viewCount == 2 && projection->views != nullptr &&
                    (!IsViewRectComposable(projection->views[0].subImage) ||
                     (ViewComposer::UsesRightEye(_viewMode) &&
                      !IsViewRectComposable(projection->views[1].subImage)))) {
                    return layerIndex;
                }
            } else if (layer->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
                const XrSwapchainSubImage& subImage = reinterpret_cast<const XrCompositionLayerQuad*>(layer)->subImage;
                const SwapchainState* record = FindCopiedSwapchain(subImage.swapchain);
                if (record != nullptr && !IsInsideSwapchain(subImage.imageRect, *record)) {
                    return layerIndex;
                }
            }
        }
        return std::nullopt;
    }

    // A projection view sizes the mirror and places the quads' viewport even
    // when its swapchain is not copied; the size of a swapchain the layer
    // does not track is bounded by the view configuration's maximum.
    bool IsViewRectComposable(const XrSwapchainSubImage& subImage) const {
        const auto found = _swapchains.find(subImage.swapchain);
        // For a tracked swapchain the size it was created with decides, and the view
        // configuration's maximum plays no part.
        if (found != _swapchains.end()) {
            return IsInsideSwapchain(subImage.imageRect, found->second);
        }
        // The real size is unknown here, so offset plus extent cannot be checked, only each for
        // itself. With a maximum of 4096 by 4096 an extent of 2000 by 2100 passes and one 5000
        // wide does not. Without a known maximum the answer is no.
        const XrRect2Di& rect = subImage.imageRect;
        return HasPositiveExtent(rect) && rect.offset.x >= 0 && rect.offset.y >= 0 && _maxImageExtent &&
               rect.extent.width <= _maxImageExtent->width && rect.extent.height <= _maxImageExtent->height;
    }

    static bool IsInsideSwapchain(const XrRect2Di& rect, const SwapchainState& record) {
        return IsRectInside(rect, record._createInfo.width, record._createInfo.height);
    }

    // An eye the view mode does not show is not looked at: it neither
    // chooses a slice to copy nor reports one, nor is it copied.
    ProjectionEye EyeOf(uint32_t layerIndex, const XrCompositionLayerProjectionView& view, uint32_t eye) {
        const bool shown = eye == 0 ? _viewMode != ViewMode::Right : ViewComposer::UsesRightEye(_viewMode);
        const SwapchainState* record = nullptr;
        const SubImageRead read = shown ? ReadSubImage(layerIndex, view.subImage, record) : SubImageRead::Omitted;
        const bool copied = read == SubImageRead::Shown;
        const bool awaitingCopy =
            read == SubImageRead::Awaited || (shown && !copied && IsAwaitingCopySinceConsumerReturned(view.subImage));
        return {&view, copied, awaitingCopy, copied ? record->_mirrorFormat : DXGI_FORMAT_UNKNOWN};
    }

    // A swapchain the mirror showed, at the slice named, before the consumer
    // left and has not copied since it came back: the picture would lack the
    // eye.
    bool IsAwaitingCopySinceConsumerReturned(const XrSwapchainSubImage& subImage) const {
        const auto found = _swapchains.find(subImage.swapchain);
        if (found == _swapchains.end() || subImage.imageArrayIndex >= ArraySize(found->second._createInfo)) {
            return false;
        }
        const CopiedSlice& copied = found->second.CopyOf(subImage.imageArrayIndex);
        return copied._awaitingCopySinceConsumerReturned;
    }

    // The record of a swapchain whose copy texture holds a watched copy, or null.
    const SwapchainState* FindCopiedSwapchain(XrSwapchain swapchain) const {
        const auto found = _swapchains.find(swapchain);
        if (found == _swapchains.end() || !found->second.CopiedWhileWatched() || !found->second._capture ||
            !found->second._capture->HasCopyTexture()) {
            return nullptr;
        }
        return &found->second;
    }

    std::mutex _stateMutex;
    // The latest liveness check's outcome, readable without the lock, so that
    // acquires, releases and view locations cost no lock while nobody watches.
    std::atomic<bool> _mirroring{false};
    // Set while somebody watches and the mirror textures exist: every frame
    // then begins by flushing the mirror device.
    std::atomic<bool> _flushesAtFrameBegin{false};

    std::unique_ptr<MirrorSurface> _mirrorSurface;
    // Frames the application has ended while the mirror exists; written only
    // at the end of a frame, which the application never runs on two
    // threads at once.
    std::uint64_t _endedFrames = 0;
    // While the mirror is absent: when to try building it again, what the
    // log has said, and the reference spaces made meanwhile.
    RetrySchedule _mirrorSchedule;
    FailureReport _mirrorReport{"Building the mirror"};
    std::map<XrSpace, XrReferenceSpaceCreateInfo> _spacesAwaitingMirror;
    // The adapter the mirror device is made on: the latest session's; empty
    // for the default adapter.
    std::optional<LUID> _mirrorAdapter;
    // The settings file's watcher, made at instance creation; the frame path
    // reads its settings at changes only.
    std::unique_ptr<LayerSettingsWatcher> _settingsWatcher;
    uint32_t _settingsGeneration = 0;
    LayerSettings _settings;
    std::optional<ViewMode> _requestedViewMode;
    // This frame's mode: the consumer's request or the settings'.
    ViewMode _viewMode = DefaultViewMode;
    ViewComposer _viewComposer;
    std::vector<XrViewConfigurationView> _xrViewsList;
    // The first view's recommended size, for the frame path; empty while
    // _xrViewsList is.
    std::optional<XrExtent2Di> _recommendedImageExtent;
    std::optional<XrExtent2Di> _maxImageExtent;
    // Frames composed so far, which tells a swapchain's first layer of a
    // frame from the others.
    std::uint64_t _composedFrames = 0;
    // Whether the last frame was skipped for a rectangle outside its
    // swapchain, so that a run of such frames is reported once.
    bool _skippingFramesOutsideSwapchains = false;
    // A layer the frame shows, as its read before the drawing found it: a
    // projection with its eyes, or a quad with its swapchain's format.
    struct ReadLayer {
        const XrCompositionLayerProjection* projection = nullptr;
        ProjectionEye eyes[2] = {};
        const XrCompositionLayerQuad* quad = nullptr;
        DXGI_FORMAT quadFormat = DXGI_FORMAT_UNKNOWN;
    };
    // Room for as many layers as runtimes commonly take in a frame, so that
    // the frame path allocates nothing for them.
    static constexpr std::size_t kReservedFrameLayers = 16;
    std::vector<ReadLayer> _readLayers;
    std::vector<XrCompositionLayerProjectionView> _projectionViews;
    // Each session's capture, chosen from its graphics binding; null for a
    // graphics API the layer does not capture from.
    std::map<XrSession, std::shared_ptr<GraphicsCapture>> _sessions;
    std::map<XrSwapchain, SwapchainState> _swapchains;
};

}  // namespace

// An owning raw pointer: CreateInstance fills it and ResetInstance deletes the object.
OpenXrApi* detail::layerObject = nullptr;

// Replaces the pointer without deleting an earlier object, so it must be null when this is called;
// ResetInstance brings it back to that state.
OpenXrApi* detail::CreateInstance() {
    layerObject = new OpenXrLayer;
    return layerObject;
}

KESTROVIX_DEFINE_ENTRY_POINTS(OpenXrLayer)

void ResetInstance() {
    // The pointer is cleared before the destructor runs, so nobody can fetch the object through it
    // while it is being taken down. A second call finds null and does nothing.
    std::unique_ptr<OpenXrApi> destroyed(std::exchange(detail::layerObject, nullptr));
    destroyed.reset();
}

}  // namespace layer_Kestrovix
