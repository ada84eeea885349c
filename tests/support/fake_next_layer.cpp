/*
 * Plays the part of the OpenXR runtime below an API layer, so a test can watch what the layer
 * passes down and choose what comes back. The layer gets its function pointers by name from
 * FakeGetInstanceProcAddr, and almost every entry point goes through Run: record the call, throw
 * if told to, then take the test's hook or the default behaviour. The defaults keep sessions,
 * spaces, swapchains and frames in the one FakeNextLayer object, where tests read them back as
 * copies. Sessions must be created before their swapchains if those are to have real textures,
 * because the session's graphics binding supplies the device.
 */
#include "support/fake_next_layer.h"

#include <algorithm>
#include <cstring>

#include "support/fake_runtime_graphics.h"

namespace kestrovix_test {
namespace {

// OpenXR handles are pointers in 64-bit builds and 64-bit integers in 32-bit ones, and neither
// cast compiles for both. The branch is chosen at compile time for that reason.
template <class Handle>
std::uint64_t HandleValue(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>) {
        return reinterpret_cast<std::uintptr_t>(handle);
    } else {
        return static_cast<std::uint64_t>(handle);
    }
}

// The reverse of HandleValue: turns a counter value into a handle. Such a handle is only a number
// in pointer form and must never be dereferenced.
template <class Handle>
Handle HandleOf(std::uint64_t value) {
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(value));
}

// The entry points are plain C functions without a context argument, so they reach their state
// through the singleton.
FakeNextLayer& Fake() { return FakeNextLayer::Get(); }

// The call is recorded before anything can throw, so a call that was programmed to throw still
// shows up in Calls and CallCount.
XrResult Called(const char* function, std::uint64_t handle = 0) {
    Fake().Record(function, handle);
    Fake().ThrowIfProgrammed(function);
    return Fake().ResultOf(function);
}

// Record, throw when programmed, then the test's hook if set; otherwise the
// programmed result, with the default behaviour run when it is no failure.
template <class Hook, class Default, class... Arguments>
XrResult Run(const char* function, std::uint64_t handle, const Hook& hook, Default&& defaultBehaviour,
             Arguments... arguments) {
    // Done even when a hook is set: a hooked call is recorded too, and a programmed exception wins
    // over the hook.
    const XrResult programmed = Called(function, handle);
    // A hook replaces the default behaviour entirely, and the result set with SetResult is then
    // ignored. A hook that should still create or destroy something has to call the matching
    // Default method itself.
    if (hook) {
        return hook(arguments...);
    }
    // A programmed failure skips the default, so no object is made and output parameters stay as
    // the caller left them.
    if (XR_FAILED(programmed)) {
        return programmed;
    }
    // The default's own failure wins; otherwise the programmed success code is kept. For example,
    // with XR_SESSION_LOSS_PENDING (3) set for xrEndFrame, the frame is still stored and the
    // caller receives 3, not XR_SUCCESS.
    const XrResult own = defaultBehaviour();
    return XR_FAILED(own) ? own : programmed;
}

XrResult XRAPI_CALL FakeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                               const XrApiLayerCreateInfo* apiLayerInfo, XrInstance* instance) {
    // Kept outside Run's default so that the creation data is there even when a hook, an exception
    // or a programmed failure ends the call. The handle recorded below is 0, since no instance
    // exists yet.
    Fake().RecordCreation(info, apiLayerInfo);
    return Run(
        "xrCreateApiLayerInstance", 0, Fake().hooks.xrCreateApiLayerInstance,
        [&] {
            *instance = Fake().instance;
            return XR_SUCCESS;
        },
        info, apiLayerInfo, instance);
}

XrResult XRAPI_CALL FakeDestroyInstance(XrInstance instance) {
    return Run(
        "xrDestroyInstance", HandleValue(instance), Fake().hooks.xrDestroyInstance,
        [] {
            Fake().DefaultDestroyInstance();
            return XR_SUCCESS;
        },
        instance);
}

XrResult XRAPI_CALL FakeGetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
    return Run(
        "xrGetInstanceProperties", HandleValue(instance), Fake().hooks.xrGetInstanceProperties,
        [&] {
            properties->runtimeVersion = Fake().runtimeVersion;
            std::strncpy(properties->runtimeName, Fake().runtimeName.c_str(), XR_MAX_RUNTIME_NAME_SIZE - 1);
            return XR_SUCCESS;
        },
        instance, properties);
}

// By default the id is 7 whatever getInfo asks for; getInfo only reaches the hook.
XrResult XRAPI_CALL FakeGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId) {
    return Run(
        "xrGetSystem", HandleValue(instance), Fake().hooks.xrGetSystem,
        [&] {
            *systemId = 7;
            return XR_SUCCESS;
        },
        instance, getInfo, systemId);
}

// Has neither hook nor default: the call is recorded and the programmed result returned, but the
// properties struct is left untouched.
XrResult XRAPI_CALL FakeGetSystemProperties(XrInstance instance, XrSystemId, XrSystemProperties*) {
    return Called("xrGetSystemProperties", HandleValue(instance));
}

XrResult XRAPI_CALL FakeEnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                        XrViewConfigurationType type, uint32_t capacity,
                                                        uint32_t* count, XrViewConfigurationView* views) {
    return Run(
        "xrEnumerateViewConfigurationViews", HandleValue(instance), Fake().hooks.xrEnumerateViewConfigurationViews,
        [&] { return Fake().DefaultEnumerateViewConfigurationViews(capacity, count, views); }, instance, systemId,
        type, capacity, count, views);
}

XrResult XRAPI_CALL FakeCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session) {
    return Run(
        "xrCreateSession", HandleValue(instance), Fake().hooks.xrCreateSession,
        [&] { return Fake().DefaultCreateSession(createInfo, session); }, instance, createInfo, session);
}

XrResult XRAPI_CALL FakeDestroySession(XrSession session) {
    return Run(
        "xrDestroySession", HandleValue(session), Fake().hooks.xrDestroySession,
        [&] { return Fake().DefaultDestroySession(session); }, session);
}

XrResult XRAPI_CALL FakeCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                             XrSpace* space) {
    return Run(
        "xrCreateReferenceSpace", HandleValue(session), Fake().hooks.xrCreateReferenceSpace,
        [&] { return Fake().DefaultCreateReferenceSpace(createInfo, space); }, session, createInfo, space);
}

XrResult XRAPI_CALL FakeCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                        XrSwapchain* swapchain) {
    return Run(
        "xrCreateSwapchain", HandleValue(session), Fake().hooks.xrCreateSwapchain,
        [&] { return Fake().DefaultCreateSwapchain(session, createInfo, swapchain); }, session, createInfo,
        swapchain);
}

XrResult XRAPI_CALL FakeDestroySwapchain(XrSwapchain swapchain) {
    return Run(
        "xrDestroySwapchain", HandleValue(swapchain), Fake().hooks.xrDestroySwapchain,
        [&] { return Fake().DefaultDestroySwapchain(swapchain); }, swapchain);
}

XrResult XRAPI_CALL FakeEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                                 XrSwapchainImageBaseHeader* images) {
    return Run(
        "xrEnumerateSwapchainImages", HandleValue(swapchain), Fake().hooks.xrEnumerateSwapchainImages,
        [&] { return Fake().DefaultEnumerateSwapchainImages(swapchain, capacity, count, images); }, swapchain,
        capacity, count, images);
}

XrResult XRAPI_CALL FakeAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo,
                                              uint32_t* index) {
    return Run(
        "xrAcquireSwapchainImage", HandleValue(swapchain), Fake().hooks.xrAcquireSwapchainImage,
        [&] { return Fake().DefaultAcquireSwapchainImage(swapchain, index); }, swapchain, acquireInfo, index);
}

XrResult XRAPI_CALL FakeReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo) {
    return Run(
        "xrReleaseSwapchainImage", HandleValue(swapchain), Fake().hooks.xrReleaseSwapchainImage,
        [&] { return Fake().DefaultReleaseSwapchainImage(swapchain); }, swapchain, releaseInfo);
}

// The default keeps no frame state, so xrEndFrame is accepted without a begin before it. Tests of
// the frame order have to look at the recorded calls.
XrResult XRAPI_CALL FakeBeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo) {
    return Run(
        "xrBeginFrame", HandleValue(session), Fake().hooks.xrBeginFrame, [] { return XR_SUCCESS; }, session,
        frameBeginInfo);
}

XrResult XRAPI_CALL FakeEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo) {
    return Run(
        "xrEndFrame", HandleValue(session), Fake().hooks.xrEndFrame,
        [&] {
            Fake().DefaultEndFrame(session, frameEndInfo);
            return XR_SUCCESS;
        },
        session, frameEndInfo);
}

XrResult XRAPI_CALL FakeLocateViews(XrSession session, const XrViewLocateInfo* locateInfo, XrViewState* viewState,
                                    uint32_t capacity, uint32_t* count, XrView* views) {
    return Run(
        "xrLocateViews", HandleValue(session), Fake().hooks.xrLocateViews,
        [&] { return Fake().DefaultLocateViews(viewState, capacity, count, views); }, session, locateInfo,
        viewState, capacity, count, views);
}

struct FakeFunction {
    const char* name;
    PFN_xrVoidFunction function;
};

template <class Function>
PFN_xrVoidFunction AsVoid(Function function) {
    return reinterpret_cast<PFN_xrVoidFunction>(function);
}

// Declared ahead because the table below holds its address while its body searches that table.
XrResult XRAPI_CALL FakeGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function);

// What the layer can find by name. A new fake entry point must be added here too, or its lookup
// ends in XR_ERROR_FUNCTION_UNSUPPORTED. xrCreateApiLayerInstance is not in the table: tests hand
// it over through CreateApiLayerInstance.
const FakeFunction kFunctions[] = {
    {"xrGetInstanceProcAddr", AsVoid(&FakeGetInstanceProcAddr)},
    {"xrDestroyInstance", AsVoid(&FakeDestroyInstance)},
    {"xrGetInstanceProperties", AsVoid(&FakeGetInstanceProperties)},
    {"xrGetSystem", AsVoid(&FakeGetSystem)},
    {"xrGetSystemProperties", AsVoid(&FakeGetSystemProperties)},
    {"xrEnumerateViewConfigurationViews", AsVoid(&FakeEnumerateViewConfigurationViews)},
    {"xrCreateSession", AsVoid(&FakeCreateSession)},
    {"xrDestroySession", AsVoid(&FakeDestroySession)},
    {"xrCreateReferenceSpace", AsVoid(&FakeCreateReferenceSpace)},
    {"xrCreateSwapchain", AsVoid(&FakeCreateSwapchain)},
    {"xrDestroySwapchain", AsVoid(&FakeDestroySwapchain)},
    {"xrEnumerateSwapchainImages", AsVoid(&FakeEnumerateSwapchainImages)},
    {"xrAcquireSwapchainImage", AsVoid(&FakeAcquireSwapchainImage)},
    {"xrReleaseSwapchainImage", AsVoid(&FakeReleaseSwapchainImage)},
    {"xrBeginFrame", AsVoid(&FakeBeginFrame)},
    {"xrEndFrame", AsVoid(&FakeEndFrame)},
    {"xrLocateViews", AsVoid(&FakeLocateViews)},
};

// Does not go through Run, so hooks, programmed exceptions and SetResult have no effect on
// lookups; their failures come from LookupFailure.
XrResult XRAPI_CALL FakeGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    Fake().RecordLookup(name);
    // Asked before the table, so a test can make even a function that exists here look missing or
    // broken.
    const XrResult failure = Fake().LookupFailure(name);
    if (XR_FAILED(failure)) {
        *function = nullptr;
        return failure;
    }
    for (const FakeFunction& candidate : kFunctions) {
        if (std::strcmp(candidate.name, name) == 0) {
            *function = candidate.function;
            return XR_SUCCESS;
        }
    }
    *function = nullptr;
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// The sample counts are the same for every view built here, 1 recommended and 4 at most; tests
// that need others change the returned struct.
XrViewConfigurationView StereoView(uint32_t recommendedWidth, uint32_t recommendedHeight, uint32_t maxWidth,
                                   uint32_t maxHeight) {
    XrViewConfigurationView view{XR_TYPE_VIEW_CONFIGURATION_VIEW};
    view.recommendedImageRectWidth = recommendedWidth;
    view.recommendedImageRectHeight = recommendedHeight;
    view.maxImageRectWidth = maxWidth;
    view.maxImageRectHeight = maxHeight;
    view.recommendedSwapchainSampleCount = 1;
    view.maxSwapchainSampleCount = 4;
    return view;
}

// One object serves the whole process, created on first use. What a test programs or creates
// therefore stays for the next test unless it is reset.
FakeNextLayer& FakeNextLayer::Get() {
    static FakeNextLayer fake;
    return fake;
}

PFN_xrGetInstanceProcAddr FakeNextLayer::GetInstanceProcAddr() const { return &FakeGetInstanceProcAddr; }

PFN_xrCreateApiLayerInstance FakeNextLayer::CreateApiLayerInstance() const { return &FakeCreateApiLayerInstance; }

void FakeNextLayer::SetResult(const std::string& function, XrResult result) {
    std::lock_guard<std::mutex> lock(_mutex);
    _results[function] = result;
}

// A function without a programmed result succeeds. The result stays in force for every later call
// until SetResult changes it; it is not used up by one call.
XrResult FakeNextLayer::ResultOf(const std::string& function) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _results.find(function);
    return found == _results.end() ? XR_SUCCESS : found->second;
}

// Returns a copy taken under the lock, so a test can go through it while other threads go on
// making calls.
std::vector<RecordedCall> FakeNextLayer::Calls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

std::size_t FakeNextLayer::CallCount(const std::string& function) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<std::size_t>(std::count_if(_calls.begin(), _calls.end(),
                                                  [&](const RecordedCall& call) { return call.function == function; }));
}

std::vector<std::string> FakeNextLayer::CallNames() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> names;
    for (const RecordedCall& call : _calls) {
        names.push_back(call.function);
    }
    return names;
}

// Gives a copy rather than a pointer into the map, which another thread could erase from once the
// lock is gone. It takes _mutex itself, so it must not be called with that mutex held.
std::optional<FakeSession> FakeNextLayer::FindSession(XrSession session) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _sessions.find(session);
    return found == _sessions.end() ? std::nullopt : std::optional<FakeSession>(found->second);
}

// The copy is a snapshot: its acquire and release counts do not move on with later calls. Nothing
// is found once the swapchain or its session has been destroyed.
std::optional<FakeSwapchain> FakeNextLayer::FindSwapchain(XrSwapchain swapchain) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _swapchains.find(swapchain);
    return found == _swapchains.end() ? std::nullopt : std::optional<FakeSwapchain>(found->second);
}

std::optional<XrReferenceSpaceCreateInfo> FakeNextLayer::FindSpace(XrSpace space) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _spaces.find(space);
    return found == _spaces.end() ? std::nullopt : std::optional<XrReferenceSpaceCreateInfo>(found->second);
}

std::vector<ReceivedFrame> FakeNextLayer::ReceivedFrames() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _frames;
}

std::optional<XrSwapchainCreateInfo> FakeNextLayer::LastSwapchainCreateInfo() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastSwapchainCreateInfo;
}

// Clears only the history. Live sessions, spaces and swapchains as well as programmed results
// stay, so a test can set up first, forget those calls and then count only what follows.
void FakeNextLayer::ForgetRecords() {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
    _lookups.clear();
    _frames.clear();
}

void FakeNextLayer::Record(const char* function, std::uint64_t handle) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back({function, handle});
}

// The programmed function is expected to throw; if it returns normally, the call goes on as if
// nothing had been set.
void FakeNextLayer::ThrowIfProgrammed(const std::string& function) const {
    const auto found = _throwers.find(function);
    if (found != _throwers.end()) {
        found->second();
    }
}

XrResult FakeNextLayer::LookupFailure(const char* name) const {
    const auto found = _failedLookups.find(name);
    return found == _failedLookups.end() ? XR_SUCCESS : found->second;
}

// The stored info, apiLayerInfo, next and extension name pointers still belong to the caller. They
// serve for comparing addresses after the call, not for reading through; the name lists are there
// for the contents.
void FakeNextLayer::RecordCreation(const XrInstanceCreateInfo* info, const XrApiLayerCreateInfo* apiLayerInfo) {
    // Starts from an empty record, as the lists below are appended to and would otherwise mix the
    // names of two creations.
    _received = {};
    _received.info = info;
    _received.apiLayerInfo = apiLayerInfo;
    // Follows the loader's list from the entry handed to this layer to its end, so the names come
    // out in call order.
    for (const XrApiLayerNextInfo* entry = apiLayerInfo->nextInfo; entry != nullptr; entry = entry->next) {
        _received.nextLayerNames.emplace_back(entry->layerName);
    }
    _received.extensionNamesPointer = info->enabledExtensionNames;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        _received.extensionNames.emplace_back(info->enabledExtensionNames[i]);
    }
    for (uint32_t i = 0; i < info->enabledApiLayerCount; ++i) {
        _received.apiLayerNames.emplace_back(info->enabledApiLayerNames[i]);
    }
    _received.applicationName = info->applicationInfo.applicationName;
    _received.next = info->next;
}

// The defaults accept handles they never made, as the spine's tests call
// with made-up ones: such a call changes nothing and succeeds.

XrResult FakeNextLayer::DefaultCreateSession(const XrSessionCreateInfo* createInfo, XrSession* session) {
    FakeSession created;
    // The binding may sit anywhere in the next chain, behind structs unknown here. Every OpenXR
    // struct begins with type and next, which lets the base struct walk them all. Without a
    // Direct3D binding the session is still created, and its swapchains then have no textures.
    for (auto entry = static_cast<const XrBaseInStructure*>(createInfo->next); entry != nullptr;
         entry = entry->next) {
        if (entry->type == XR_TYPE_GRAPHICS_BINDING_D3D11_KHR) {
            created.bindingType = entry->type;
            created.d3d11Device = reinterpret_cast<const XrGraphicsBindingD3D11KHR*>(entry)->device;
        } else if (entry->type == XR_TYPE_GRAPHICS_BINDING_D3D12_KHR) {
            const auto binding = reinterpret_cast<const XrGraphicsBindingD3D12KHR*>(entry);
            created.bindingType = entry->type;
            created.d3d12Device = binding->device;
            created.d3d12Queue = binding->queue;
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Sessions, spaces and swapchains draw from the same counter, so a value made here for one
    // kind is not made again for another, and a handle passed to the wrong function is not
    // mistaken for a known one.
    created.handle = HandleOf<XrSession>(++_nextHandleValue);
    _sessions[created.handle] = created;
    *session = created.handle;
    return XR_SUCCESS;
}

// The space is not tied to its session: destroying the session leaves it findable, and only
// DefaultDestroyInstance clears it. Only the struct itself is copied, so its next pointer still
// refers to the caller's memory.
XrResult FakeNextLayer::DefaultCreateReferenceSpace(const XrReferenceSpaceCreateInfo* createInfo, XrSpace* space) {
    std::lock_guard<std::mutex> lock(_mutex);
    *space = HandleOf<XrSpace>(++_nextHandleValue);
    _spaces[*space] = *createInfo;
    return XR_SUCCESS;
}

XrResult FakeNextLayer::DefaultCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                               XrSwapchain* swapchain) {
    FakeSwapchain created;
    created.session = session;
    created.createInfo = *createInfo;
    created.imageCount = swapchainImageCount;
    const auto requested = static_cast<DXGI_FORMAT>(createInfo->format);
    // The created textures can have a different format from the one asked for; createInfo keeps
    // the requested one and imageFormat the one used.
    created.imageFormat = typelessImages ? TypelessVariant(requested) : requested;
    // Must come before the lock below: FindSession locks the same mutex, which is not recursive,
    // so calling it later would deadlock. An unknown session gives no owner, and the swapchain
    // then has an image count but no textures.
    const std::optional<FakeSession> owner = FindSession(session);
    if (owner && owner->bindingType == XR_TYPE_GRAPHICS_BINDING_D3D11_KHR) {
        created.d3d11Images =
            CreateD3D11SwapchainImages(owner->d3d11Device, *createInfo, created.imageFormat, created.imageCount);
    } else if (owner && owner->bindingType == XR_TYPE_GRAPHICS_BINDING_D3D12_KHR) {
        created.d3d12Images =
            CreateD3D12SwapchainImages(owner->d3d12Device, *createInfo, created.imageFormat, created.imageCount);
    }

    std::lock_guard<std::mutex> lock(_mutex);
    _lastSwapchainCreateInfo = *createInfo;
    // Lets a test choose the next handle, for instance to give a new swapchain the value of an old
    // one. It holds for one creation only; after that the counter is used again.
    if (nextSwapchainHandle) {
        created.handle = *nextSwapchainHandle;
        nextSwapchainHandle.reset();
    } else {
        created.handle = HandleOf<XrSwapchain>(++_nextHandleValue);
    }
    // A reused handle may have ended with an earlier session. Without this, the new swapchain
    // would be refused as invalid by every call on it.
    _endedSwapchains.erase(created.handle);
    *swapchain = created.handle;
    _swapchains[created.handle] = std::move(created);
    return XR_SUCCESS;
}

XrResult FakeNextLayer::DefaultDestroySwapchain(XrSwapchain swapchain) {
    // Declared before the lock so that it is destroyed after it: the textures it takes over are
    // then released with the mutex already free.
    FakeSwapchain destroyed;
    std::lock_guard<std::mutex> lock(_mutex);
    // Only handles that ended with their session are refused. A handle destroyed here is simply
    // forgotten, so destroying it a second time counts as unknown and succeeds.
    if (_endedSwapchains.count(swapchain) != 0) {
        return XR_ERROR_HANDLE_INVALID;
    }
    const auto found = _swapchains.find(swapchain);
    if (found != _swapchains.end()) {
        destroyed = std::move(found->second);
        _swapchains.erase(found);
    }
    return XR_SUCCESS;
}

XrResult FakeNextLayer::DefaultDestroySession(XrSession session) {
    // Collects the swapchains so that their textures are released after the lock, which is
    // declared later and so goes first.
    std::vector<FakeSwapchain> destroyed;
    std::lock_guard<std::mutex> lock(_mutex);
    _sessions.erase(session);
    // A session takes its swapchains with it, as in OpenXR. Their handles are remembered as ended,
    // so that a layer using or destroying one afterwards gets XR_ERROR_HANDLE_INVALID instead of
    // the success given to unknown handles.
    for (auto found = _swapchains.begin(); found != _swapchains.end();) {
        if (found->second.session == session) {
            _endedSwapchains.insert(found->first);
            destroyed.push_back(std::move(found->second));
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
            // advances by itself only in the other branch.
            found = _swapchains.erase(found);
        } else {
            ++found;
        }
    }
    return XR_SUCCESS;
}

// Follows OpenXR's two-call pattern: capacity 0 asks for the count, and a second call with enough
// room gets the images.
XrResult FakeNextLayer::DefaultEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                                        XrSwapchainImageBaseHeader* images) {
    if (count == nullptr || (capacity > 0 && images == nullptr)) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Checked before the map, where an ended swapchain is no longer found; it would otherwise pass
    // as an unknown one and succeed with 0 images.
    if (_endedSwapchains.count(swapchain) != 0) {
        return XR_ERROR_HANDLE_INVALID;
    }
    const auto found = _swapchains.find(swapchain);
    if (found == _swapchains.end()) {
        *count = 0;
        return XR_SUCCESS;
    }
    const FakeSwapchain& known = found->second;
    *count = known.imageCount;
    if (capacity == 0) {
        return XR_SUCCESS;
    }
    // The count has already been written, so the caller learns the size it needs. With 3 images
    // and a capacity of 2 it gets count 3, this error and no textures.
    if (capacity < known.imageCount) {
        return XR_ERROR_SIZE_INSUFFICIENT;
    }
    for (uint32_t i = 0; i < known.imageCount; ++i) {
        // At most one of the two lists is filled, according to the session's binding, and that
        // decides how the caller's array is read. With both empty, the count is reported but no
        // texture is written.
        if (i < known.d3d11Images.size()) {
            reinterpret_cast<XrSwapchainImageD3D11KHR*>(images)[i].texture = known.d3d11Images[i].Get();
        } else if (i < known.d3d12Images.size()) {
            reinterpret_cast<XrSwapchainImageD3D12KHR*>(images)[i].texture = known.d3d12Images[i].Get();
        }
    }
    return XR_SUCCESS;
}

// Images are handed out in turn: with 3 images, successive calls give 0, 1, 2, 0. Whether earlier
// images were released is not looked at. For an unknown swapchain the index stays as the caller
// set it.
XrResult FakeNextLayer::DefaultAcquireSwapchainImage(XrSwapchain swapchain, uint32_t* index) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_endedSwapchains.count(swapchain) != 0) {
        return XR_ERROR_HANDLE_INVALID;
    }
    const auto found = _swapchains.find(swapchain);
    if (found != _swapchains.end() && found->second.imageCount > 0) {
        *index = found->second.acquireCount++ % found->second.imageCount;
    }
    return XR_SUCCESS;
}

// Only counts releases, for tests to compare with acquireCount.
XrResult FakeNextLayer::DefaultReleaseSwapchainImage(XrSwapchain swapchain) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_endedSwapchains.count(swapchain) != 0) {
        return XR_ERROR_HANDLE_INVALID;
    }
    const auto found = _swapchains.find(swapchain);
    if (found != _swapchains.end()) {
        ++found->second.releaseCount;
    }
    return XR_SUCCESS;
}

// Reports the views the test has put in viewConfiguration, whatever system or view configuration
// type was asked for.
XrResult FakeNextLayer::DefaultEnumerateViewConfigurationViews(uint32_t capacity, uint32_t* count,
                                                               XrViewConfigurationView* views) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto available = static_cast<uint32_t>(viewConfiguration.size());
    *count = available;
    if (capacity == 0) {
        return XR_SUCCESS;
    }
    if (capacity < available) {
        return XR_ERROR_SIZE_INSUFFICIENT;
    }
    for (uint32_t i = 0; i < available; ++i) {
        XrViewConfigurationView filled = viewConfiguration[i];
        // The type and next of the output structs belong to the caller. They are saved into the
        // copy first, since assigning the whole struct would otherwise cut the caller's extension
        // chain.
        filled.type = views[i].type;
        filled.next = views[i].next;
        views[i] = filled;
    }
    return XR_SUCCESS;
}

// The view state is written only together with the views; a size query or a too small capacity
// leaves it untouched.
XrResult FakeNextLayer::DefaultLocateViews(XrViewState* viewState, uint32_t capacity, uint32_t* count,
                                           XrView* views) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto available = static_cast<uint32_t>(locatedViews.size());
    *count = available;
    if (capacity == 0) {
        return XR_SUCCESS;
    }
    if (capacity < available) {
        return XR_ERROR_SIZE_INSUFFICIENT;
    }
    for (uint32_t i = 0; i < available; ++i) {
        // Only pose and fov are set, which leaves the caller's type and next in place.
        views[i].pose = locatedViews[i].pose;
        views[i].fov = locatedViews[i].fov;
    }
    viewState->viewStateFlags = locatedViewStateFlags;
    return XR_SUCCESS;
}

void FakeNextLayer::DefaultEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo) {
    ReceivedFrame frame;
    frame.session = session;
    // The layer structs belong to the caller and may be gone after xrEndFrame, so only their types
    // are kept, in the order submitted. A frame without layers is stored with an empty list.
    for (uint32_t i = 0; i < frameEndInfo->layerCount; ++i) {
        frame.layerTypes.push_back(frameEndInfo->layers[i]->type);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _frames.push_back(std::move(frame));
}

// Forgets every object but keeps recorded calls, frames and programmed results, so tests can still
// check them after the instance is gone. The handle counter goes on as well, so objects of a later
// instance get new values.
void FakeNextLayer::DefaultDestroyInstance() {
    std::map<XrSwapchain, FakeSwapchain> swapchains;
    std::lock_guard<std::mutex> lock(_mutex);
    // Moves the swapchains out in one step; the map declared above the lock releases their
    // textures after the mutex is free.
    swapchains.swap(_swapchains);
    // With the ended handles forgotten, they count as unknown from here on, and calls on them
    // succeed again.
    _endedSwapchains.clear();
    _spaces.clear();
    _sessions.clear();
}

}  // namespace kestrovix_test
