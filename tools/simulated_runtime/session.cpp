// Sessions and their state machine, reference spaces, the frame loop and
// the simulated head.
#include <chrono>
#include <cmath>
#include <thread>

#include "entry_points.h"
#include "head_motion.h"
#include "left_eye.h"
#include "pose.h"
#include "runtime.h"

namespace kestrovix_sim {

namespace {

// Metres from the STAGE floor up to the LOCAL origin. PoseInLocal lowers the stage by this much,
// so a point on the floor has y = -1.6 in LOCAL.
constexpr float kEyeHeightAboveFloor = 1.6f;
// Metres from the head's centre to one eye, so the two views lie 0.064 apart.
constexpr float kHalfInterpupillaryDistance = 0.032f;
// Whole side lengths in metres, not half extents.
constexpr XrExtent2Df kStageBounds = {3.0f, 3.0f};
// The left eye's field of view; the right eye's mirrors it.
constexpr XrFovf kLeftEyeFov = {-0.87f, 0.76f, 0.82f, -0.91f};

// One list both for what xrEnumerateReferenceSpaces reports and for what the creation and bounds
// calls accept, so the two cannot disagree. A type added here also needs its case in PoseInLocal,
// whose default treats a space as LOCAL.
const std::vector<XrReferenceSpaceType> kReferenceSpaces = {
    XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL, XR_REFERENCE_SPACE_TYPE_STAGE};

bool IsOfferedReferenceSpace(XrReferenceSpaceType type) {
    for (XrReferenceSpaceType offered : kReferenceSpaces) {
        if (offered == type) return true;
    }
    return false;
}

// Rounded to whole nanoseconds, as XrTime counts them: 90 Hz gives 11111111.
int64_t DisplayPeriodNanoseconds() { return static_cast<int64_t>(std::llround(1e9 / GetSettings().refreshRateHz)); }

// The states in which xrWaitFrame tells the application to render. In SYNCHRONIZED the frame loop
// runs with shouldRender false.
bool IsShowing(XrSessionState state) { return state == XR_SESSION_STATE_VISIBLE || state == XR_SESSION_STATE_FOCUSED; }

// Steps down from wherever the session is to STOPPING; the exit follows once
// the application has ended the session.
void BeginStopping(XrSession session, SessionObject& object) {
    // Set before any step down, since EndSession reads it to go on from IDLE to EXITING.
    object.exitRequested = true;
    // Each test sees the state that the line before may have just set, so the order of the three
    // matters. From FOCUSED all three run and queue VISIBLE, SYNCHRONIZED and STOPPING, and the
    // application sees no state skipped. A second call on a session already in STOPPING matches
    // none and queues nothing.
    if (object.state == XR_SESSION_STATE_FOCUSED) ChangeSessionState(session, object, XR_SESSION_STATE_VISIBLE);
    if (object.state == XR_SESSION_STATE_VISIBLE) ChangeSessionState(session, object, XR_SESSION_STATE_SYNCHRONIZED);
    if (object.state == XR_SESSION_STATE_SYNCHRONIZED) ChangeSessionState(session, object, XR_SESSION_STATE_STOPPING);
}

XrPosef EyePoseInView(uint32_t eye) {
    XrPosef pose = IdentityPose();
    // Eye 0 is the left one, and -x points left in OpenXR. The orientation stays the identity, so
    // both eyes look straight ahead in parallel.
    pose.position.x = eye == 0 ? -kHalfInterpupillaryDistance : kHalfInterpupillaryDistance;
    return pose;
}

XrFovf EyeFov(uint32_t eye) {
    if (eye == 0) return kLeftEyeFov;
    // Mirroring swaps the horizontal angles and flips their signs: left -0.87 and right 0.76
    // become left -0.76 and right 0.87. Up and down stay as they are.
    return {-kLeftEyeFov.angleRight, -kLeftEyeFov.angleLeft, kLeftEyeFov.angleUp, kLeftEyeFov.angleDown};
}

// Whether the run of `extent` pixels from `offset` lies within `size`. With a size of 1440, offset
// 720 and extent 720 just fit, and offset 721 does not; an empty or negative extent is refused.
// The sum is made in 64 bits because two large int32_t values from the application could overflow.
bool IsInRange(int32_t offset, int32_t extent, uint32_t size) {
    return offset >= 0 && extent > 0 && static_cast<int64_t>(offset) + extent <= static_cast<int64_t>(size);
}

XrResult CheckSubImage(XrSession session, const XrSwapchainSubImage& subImage) {
    const SwapchainObject* swapchain = State().swapchains.Find(subImage.swapchain);
    // A swapchain of another session counts as an invalid handle, just like one that does not
    // exist.
    if (swapchain == nullptr || swapchain->session != session) return XR_ERROR_HANDLE_INVALID;
    // Until an image has been released once, the swapchain has no finished image that a layer
    // could show.
    if (!swapchain->everReleased) return XR_ERROR_LAYER_INVALID;
    const XrRect2Di& rect = subImage.imageRect;
    if (!IsInRange(rect.offset.x, rect.extent.width, swapchain->createInfo.width) ||
        !IsInRange(rect.offset.y, rect.extent.height, swapchain->createInfo.height)) {
        return XR_ERROR_SWAPCHAIN_RECT_INVALID;
    }
    // The index counts from zero: an array size of 2 admits 0 and 1.
    if (subImage.imageArrayIndex >= swapchain->createInfo.arraySize) return XR_ERROR_VALIDATION_FAILURE;
    return XR_SUCCESS;
}

XrResult CheckLayerSpace(XrSession session, XrSpace space) {
    const SpaceObject* object = State().spaces.Find(space);
    return object != nullptr && object->session == session ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

// Checks go in a fixed order and the first failure decides the result: the space, then the view
// count and array, then for each view its type, pose and sub-image.
XrResult CheckProjectionLayer(XrSession session, const XrCompositionLayerProjection& layer) {
    if (const XrResult result = CheckLayerSpace(session, layer.space); XR_FAILED(result)) return result;
    // The stereo configuration is the one this runtime offers, so a projection layer must bring
    // exactly one view per eye.
    if (layer.viewCount != kViewCount || layer.views == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    for (uint32_t i = 0; i < layer.viewCount; ++i) {
        const XrCompositionLayerProjectionView& view = layer.views[i];
        if (view.type != XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        if (!IsValidPose(view.pose)) return XR_ERROR_POSE_INVALID;
        if (const XrResult result = CheckSubImage(session, view.subImage); XR_FAILED(result)) return result;
    }
    return XR_SUCCESS;
}

XrResult CheckQuadLayer(XrSession session, const XrCompositionLayerQuad& layer) {
    if (const XrResult result = CheckLayerSpace(session, layer.space); XR_FAILED(result)) return result;
    // The visibility values run from both eyes (0) over left to right, so anything above right is
    // no known value.
    if (layer.eyeVisibility > XR_EYE_VISIBILITY_RIGHT) return XR_ERROR_VALIDATION_FAILURE;
    if (!IsValidPose(layer.pose)) return XR_ERROR_POSE_INVALID;
    // Rules out NaN and infinity only; a size of zero passes.
    if (!std::isfinite(layer.size.width) || !std::isfinite(layer.size.height)) return XR_ERROR_VALIDATION_FAILURE;
    return CheckSubImage(session, layer.subImage);
}

// Light validation of a submitted layer: handles, sub-images, poses.
XrResult CheckLayer(XrSession session, const XrCompositionLayerBaseHeader* layer) {
    if (layer == nullptr) return XR_ERROR_LAYER_INVALID;
    // The layer structures share their leading members, so `type` can be read through the base
    // header. It must be known before the cast, as it alone says which structure the pointer
    // refers to.
    switch (layer->type) {
        case XR_TYPE_COMPOSITION_LAYER_PROJECTION:
            return CheckProjectionLayer(session, *reinterpret_cast<const XrCompositionLayerProjection*>(layer));
        case XR_TYPE_COMPOSITION_LAYER_QUAD:
            return CheckQuadLayer(session, *reinterpret_cast<const XrCompositionLayerQuad*>(layer));
        default:
            return XR_ERROR_LAYER_INVALID;
    }
}

// The graphics API of a binding structure, and whether the instance enabled it.
bool FindGraphicsApi(const InstanceObject& instance, XrStructureType type, GraphicsApi& api) {
    // `api` is written as soon as the type matches, even when the extension is off and the result
    // is false. Callers may use it only after a true result.
    switch (type) {
        case XR_TYPE_GRAPHICS_BINDING_D3D11_KHR:
            api = GraphicsApi::D3D11;
            return instance.IsEnabled(XR_KHR_D3D11_ENABLE_EXTENSION_NAME);
        case XR_TYPE_GRAPHICS_BINDING_D3D12_KHR:
            api = GraphicsApi::D3D12;
            return instance.IsEnabled(XR_KHR_D3D12_ENABLE_EXTENSION_NAME);
#if KESTROVIX_SIM_VULKAN
        case XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR:
            api = GraphicsApi::Vulkan;
            // Both Vulkan extensions use the same binding structure, so either one being enabled
            // is enough.
            return instance.IsEnabled(XR_KHR_VULKAN_ENABLE_EXTENSION_NAME) ||
                   instance.IsEnabled(XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME);
#endif
        default:
            return false;
    }
}

// Turns the structure that FindGraphicsApi accepted into the session's binding. The type must be
// checked before each cast, and these cases have to match those of FindGraphicsApi, or a binding
// accepted there ends in the default here.
XrResult MakeBinding(const XrBaseInStructure& binding, std::unique_ptr<GraphicsBinding>& graphics) {
    switch (binding.type) {
        case XR_TYPE_GRAPHICS_BINDING_D3D11_KHR:
            return MakeD3D11Binding(reinterpret_cast<const XrGraphicsBindingD3D11KHR&>(binding), graphics);
        case XR_TYPE_GRAPHICS_BINDING_D3D12_KHR:
            return MakeD3D12Binding(reinterpret_cast<const XrGraphicsBindingD3D12KHR&>(binding), graphics);
#if KESTROVIX_SIM_VULKAN
        case XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR:
            return MakeVulkanBinding(reinterpret_cast<const XrGraphicsBindingVulkanKHR&>(binding), graphics);
#endif
        default:
            return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    }
}

}  // namespace

void ChangeSessionState(XrSession session, SessionObject& object, XrSessionState state) {
    // Set before the instance is looked up, so the session's state changes even when there is no
    // queue to put an event on. The caller must hold the state's lock, as both the session and the
    // queue are shared.
    object.state = state;
    InstanceObject* instance = State().instances.Find(object.instance);
    if (instance == nullptr) return;
    XrEventDataSessionStateChanged event{XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED};
    event.session = session;
    event.state = state;
    event.time = NowNanoseconds();
    // Appended at the back, so several changes made in one call stay in the order in which they
    // happened.
    instance->events.push_back(event);
}

XrPosef HeadPoseInLocal(XrTime time) {
    // From nanoseconds to seconds: 2500000000 becomes 2.5. The arithmetic is in double because a
    // float could no longer tell neighbouring frames apart once the clock has counted a few days.
    return HeadPoseAt(GetSettings().headMotion, static_cast<double>(time) * 1e-9);
}

bool PoseInLocal(const SpaceObject& space, XrTime time, XrPosef& pose) {
    // No controller is connected, so no pose action is ever active.
    if (space.isActionSpace) return false;
    // LOCAL is the common frame: each space is expressed in it, and callers relate two spaces by
    // inverting one of the results. Hence a new kind of space needs only its pose in LOCAL.
    switch (space.referenceSpaceType) {
        case XR_REFERENCE_SPACE_TYPE_VIEW:
            // The space's own offset is the inner pose, so it turns and moves with the head.
            pose = Compose(HeadPoseInLocal(time), space.poseInSpace);
            return true;
        case XR_REFERENCE_SPACE_TYPE_STAGE: {
            XrPosef stage = IdentityPose();
            // The stage's origin is on the floor, below LOCAL's. A space created 1.6 up in STAGE
            // therefore comes out at y = 0.
            stage.position.y = -kEyeHeightAboveFloor;
            pose = Compose(stage, space.poseInSpace);
            return true;
        }
        // LOCAL itself: the pose given at creation is already the answer.
        default:
            pose = space.poseInSpace;
            return true;
    }
}

void DestroySessionChildren(XrSession session) {
    RuntimeState& state = State();
    // Select returns a list of handles of its own, so removing entries from the table does not
    // disturb this loop.
    for (XrSpace space : state.spaces.Select([&](const SpaceObject& s) { return s.session == session; })) {
        state.spaces.Remove(space);
    }
    for (XrSwapchain swapchain : state.swapchains.Select([&](const SwapchainObject& s) { return s.session == session; })) {
        state.swapchains.Remove(swapchain);
    }
}

XRAPI_ATTR XrResult XRAPI_CALL CreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo,
                                             XrSession* session) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const InstanceObject* instanceObject = state.instances.Find(instance);
        if (instanceObject == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (createInfo == nullptr || session == nullptr || createInfo->type != XR_TYPE_SESSION_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (createInfo->systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
        // Walks the `next` chain to the first graphics binding whose extension the instance
        // enabled, passing over other structures. The loop stops at the match, so `api` then
        // belongs to `binding`; with no match `api` means nothing and the null check below returns
        // first.
        const XrBaseInStructure* binding = nullptr;
        GraphicsApi api = GraphicsApi::D3D11;
        for (auto* entry = static_cast<const XrBaseInStructure*>(createInfo->next); entry != nullptr; entry = entry->next) {
            if (FindGraphicsApi(*instanceObject, entry->type, api)) {
                binding = entry;
                break;
            }
        }
        if (binding == nullptr) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
        // OpenXR requires the graphics requirements call for the same API before a session is
        // created; having asked for another API does not count.
        if (instanceObject->graphicsRequirementsQueried.count(api) == 0) return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
        // One session per instance at a time: the application has to destroy the old one before it
        // creates another.
        if (!state.sessions.Select([&](const SessionObject& s) { return s.instance == instance; }).empty()) {
            return XR_ERROR_LIMIT_REACHED;
        }
        auto object = std::make_unique<SessionObject>();
        object->instance = instance;
        // Made before the session enters the table, so a failure leaves no handle behind and the
        // half-built object is freed on return.
        if (const XrResult result = MakeBinding(*binding, object->graphics); XR_FAILED(result)) return result;
        // `object` is null after the move below, but the table takes over the same heap object, so
        // this reference stays valid.
        SessionObject& created = *object;
        *session = state.Add(state.sessions, std::move(object));
        // Nothing has to be waited for, so READY follows IDLE at once. Both events are queued, and
        // xrBeginSession is accepted as soon as this call returns.
        ChangeSessionState(*session, created, XR_SESSION_STATE_IDLE);
        ChangeSessionState(*session, created, XR_SESSION_STATE_READY);
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySession(XrSession session) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const SessionObject* object = state.sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        // Events still queued for this session are dropped, or xrPollEvent would hand out a handle
        // that no longer exists. Those of other sessions stay.
        if (InstanceObject* instance = state.instances.Find(object->instance)) {
            auto& events = instance->events;
            for (auto event = events.begin(); event != events.end();) {
                // Erasing from a deque invalidates its iterators, so the loop goes on from the one
                // that erase returns and asks for end() anew each time round.
                event = event->session == session ? events.erase(event) : event + 1;
            }
        }
        // Before the session itself, so that the swapchains' images are freed while the session's
        // graphics binding still exists. `object` must not be used once the session is removed.
        DestroySessionChildren(session);
        state.sessions.Remove(session);
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL BeginSession(XrSession session, const XrSessionBeginInfo* beginInfo) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        SessionObject* object = State().sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (beginInfo == nullptr || beginInfo->type != XR_TYPE_SESSION_BEGIN_INFO) return XR_ERROR_VALIDATION_FAILURE;
        if (beginInfo->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) {
            return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
        }
        // Tested before the state: a running session is no longer READY and would otherwise get
        // the less exact XR_ERROR_SESSION_NOT_READY.
        if (object->running) return XR_ERROR_SESSION_RUNNING;
        if (object->state != XR_SESSION_STATE_READY) return XR_ERROR_SESSION_NOT_READY;
        object->running = true;
        object->frameWaited = false;
        object->frameBegun = false;
        object->framesEnded = 0;
        // The wake time is already due when the first xrWaitFrame comes, so that call does not
        // sleep.
        object->nextWakeNanoseconds = NowNanoseconds();
        // The session stays in SYNCHRONIZED until its first frame has ended; EndFrame then takes
        // it on to FOCUSED.
        ChangeSessionState(session, *object, XR_SESSION_STATE_SYNCHRONIZED);
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EndSession(XrSession session) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        SessionObject* object = State().sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (!object->running) return XR_ERROR_SESSION_NOT_RUNNING;
        // The application may not end a session by itself: it first calls xrRequestExitSession, or
        // the frame limit is reached, and BeginStopping leads to STOPPING.
        if (object->state != XR_SESSION_STATE_STOPPING) return XR_ERROR_SESSION_NOT_STOPPING;
        object->running = false;
        ChangeSessionState(session, *object, XR_SESSION_STATE_IDLE);
        // BeginStopping sets exitRequested before it reaches STOPPING, so a stop begun there
        // queues IDLE and then EXITING.
        if (object->exitRequested) ChangeSessionState(session, *object, XR_SESSION_STATE_EXITING);
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL RequestExitSession(XrSession session) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        SessionObject* object = State().sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (!object->running) return XR_ERROR_SESSION_NOT_RUNNING;
        // Only queues the steps down. The session keeps running until the application has seen
        // STOPPING and calls xrEndSession.
        BeginStopping(session, *object);
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                                        XrReferenceSpaceType* spaces) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().sessions.Find(session) == nullptr) return XR_ERROR_HANDLE_INVALID;
        return WriteArray(kReferenceSpaces, capacity, count, spaces);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                                    XrSpace* space) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        if (state.sessions.Find(session) == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (createInfo == nullptr || space == nullptr || createInfo->type != XR_TYPE_REFERENCE_SPACE_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!IsOfferedReferenceSpace(createInfo->referenceSpaceType)) return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
        // Invert uses the conjugate as the inverse rotation, which holds for unit quaternions
        // only. A zeroed pose, with length 0, is refused here.
        if (!IsValidPose(createInfo->poseInReferenceSpace)) return XR_ERROR_POSE_INVALID;
        auto object = std::make_unique<SpaceObject>();
        // The owner recorded here is what layer checks and xrLocateViews compare with, and what
        // DestroySessionChildren selects by.
        object->session = session;
        object->referenceSpaceType = createInfo->referenceSpaceType;
        object->poseInSpace = createInfo->poseInReferenceSpace;
        *space = state.Add(state.spaces, std::move(object));
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType referenceSpaceType,
                                                           XrExtent2Df* bounds) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().sessions.Find(session) == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (bounds == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        if (!IsOfferedReferenceSpace(referenceSpaceType)) return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
        if (referenceSpaceType == XR_REFERENCE_SPACE_TYPE_STAGE) {
            *bounds = kStageBounds;
            return XR_SUCCESS;
        }
        *bounds = {0.0f, 0.0f};
        // A success code in OpenXR, so XR_SUCCEEDED holds for it; the extent is zeroed above so
        // that the caller does not read an old value.
        return XR_SPACE_BOUNDS_UNAVAILABLE;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL LocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        const SpaceObject* located = State().spaces.Find(space);
        const SpaceObject* base = State().spaces.Find(baseSpace);
        if (located == nullptr || base == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (location == nullptr || location->type != XR_TYPE_SPACE_LOCATION) return XR_ERROR_VALIDATION_FAILURE;
        if (time <= 0) return XR_ERROR_TIME_INVALID;
        auto* velocity = static_cast<XrSpaceVelocity*>(location->next);
        // Cleared flags tell the application that neither velocity is valid, as none is computed.
        if (velocity != nullptr && velocity->type == XR_TYPE_SPACE_VELOCITY) velocity->velocityFlags = 0;
        XrPosef locatedInLocal;
        XrPosef baseInLocal;
        // A space without a pose is no error: the call succeeds, and the cleared flags say that
        // the location is not valid.
        if (!PoseInLocal(*located, time, locatedInLocal) || !PoseInLocal(*base, time, baseInLocal)) {
            location->locationFlags = 0;
            location->pose = IdentityPose();
            return XR_SUCCESS;
        }
        // Both poses are in LOCAL, so inverting the base leads from LOCAL into it. With the head
        // at LOCAL's origin, VIEW located in STAGE gives y = 1.6: the stage's -1.6 inverted, plus
        // 0.
        location->pose = Compose(Invert(baseInLocal), locatedInLocal);
        location->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                                  XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySpace(XrSpace space) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().spaces.Find(space) == nullptr) return XR_ERROR_HANDLE_INVALID;
        State().spaces.Remove(space);
        return XR_SUCCESS;
    });
}

// Paces the frame loop and predicts the display time. It is the one call here that gives up the
// lock while it waits, so whatever it knew about the session must be looked up again after each
// wait.
XRAPI_ATTR XrResult XRAPI_CALL WaitFrame(XrSession session, const XrFrameWaitInfo* frameWaitInfo,
                                         XrFrameState* frameState) {
    return Guarded([&](std::unique_lock<std::mutex>& lock) {
        SessionObject* object = State().sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if ((frameWaitInfo != nullptr && frameWaitInfo->type != XR_TYPE_FRAME_WAIT_INFO) || frameState == nullptr ||
            frameState->type != XR_TYPE_FRAME_STATE) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!object->running) return XR_ERROR_SESSION_NOT_RUNNING;
        if (object->leftEyeSaved) {
            // Cleared before the lock is released, so one saved file holds up one call only and
            // another thread coming in meanwhile does not wait for it too.
            object->leftEyeSaved = false;
            lock.unlock();
            WaitUntilLeftEyeRemoved();
            lock.lock();
            // While the lock was free another thread may have destroyed the session, leaving
            // `object` dangling, or ended it. Handle values are not reused, so a stale handle
            // finds nothing rather than a newer session.
            object = State().sessions.Find(session);
            if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
            if (!object->running) return XR_ERROR_SESSION_NOT_RUNNING;
        }
        const int64_t period = DisplayPeriodNanoseconds();
        // The wake time is the later of now and the planned time. At 90 Hz, with a wake planned
        // for 100 ms, a call at 95 ms sleeps until 100 and plans 111.1. A call at 130 ms returns
        // at once and plans 141.1, so a late application does not rush through the missed periods.
        // Unpaced, it is simply now.
        int64_t wake = NowNanoseconds();
        if (GetSettings().paced && object->nextWakeNanoseconds > wake) {
            wake = object->nextWakeNanoseconds;
            // Other threads may call in while this one waits for the display.
            lock.unlock();
            // Sleeps to an absolute time of the same steady clock that NowNanoseconds reads, so
            // time spent since that reading does not lengthen the wait.
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
            lock.lock();
            // The same look-up as after the first wait, for the same reason.
            object = State().sessions.Find(session);
            if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
            if (!object->running) return XR_ERROR_SESSION_NOT_RUNNING;
        }
        object->nextWakeNanoseconds = wake + period;
        object->frameWaited = true;
        // The frame is shown one period after its wake time, which is also when the next wait is
        // due to return.
        frameState->predictedDisplayTime = wake + period;
        frameState->predictedDisplayPeriod = period;
        frameState->shouldRender = IsShowing(object->state) ? XR_TRUE : XR_FALSE;
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL BeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        SessionObject* object = State().sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (frameBeginInfo != nullptr && frameBeginInfo->type != XR_TYPE_FRAME_BEGIN_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!object->running) return XR_ERROR_SESSION_NOT_RUNNING;
        if (!object->frameWaited) return XR_ERROR_CALL_ORDER_INVALID;
        // Used up here, so each further xrBeginFrame needs an xrWaitFrame of its own.
        object->frameWaited = false;
        // Beginning again before xrEndFrame drops the earlier frame. That is reported by a success
        // code, and the new frame is open, so a single xrEndFrame closes it.
        const bool discardsPrevious = object->frameBegun;
        object->frameBegun = true;
        return discardsPrevious ? XR_FRAME_DISCARDED : XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        SessionObject* object = State().sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (frameEndInfo == nullptr || frameEndInfo->type != XR_TYPE_FRAME_END_INFO) return XR_ERROR_VALIDATION_FAILURE;
        if (!object->running) return XR_ERROR_SESSION_NOT_RUNNING;
        if (!object->frameBegun) return XR_ERROR_CALL_ORDER_INVALID;
        if (frameEndInfo->displayTime <= 0) return XR_ERROR_TIME_INVALID;
        if (frameEndInfo->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE) {
            return XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED;
        }
        if (frameEndInfo->layerCount > kMaxLayerCount) return XR_ERROR_LAYER_LIMIT_EXCEEDED;
        // A frame without layers is valid, and its array pointer may then be null.
        if (frameEndInfo->layerCount != 0 && frameEndInfo->layers == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        // All layers are checked before anything changes, so after an error the frame is still
        // begun and the application can call xrEndFrame again.
        for (uint32_t i = 0; i < frameEndInfo->layerCount; ++i) {
            if (const XrResult result = CheckLayer(session, frameEndInfo->layers[i]); XR_FAILED(result)) return result;
        }
        object->frameBegun = false;
        // Counted before the steps below, which therefore see the first frame as number 1.
        ++object->framesEnded;
        SaveLeftEye(*object, *frameEndInfo);
        // The first frame shows that the application is drawing, so the session becomes visible
        // and focused, and the next xrWaitFrame reports shouldRender. A session already stopping
        // is not brought up again.
        if (object->framesEnded == 1 && object->state == XR_SESSION_STATE_SYNCHRONIZED && !object->exitRequested) {
            ChangeSessionState(session, *object, XR_SESSION_STATE_VISIBLE);
            ChangeSessionState(session, *object, XR_SESSION_STATE_FOCUSED);
        }
        // The count is at least 1 here, so a setting of 0 never matches. Comparing for equality
        // starts the stop once, though the application may submit more frames before it ends the
        // session. With a setting of 1, the steps up to FOCUSED are queued first and the steps
        // down right after them.
        if (object->framesEnded == GetSettings().framesBeforeExit) BeginStopping(session, *object);
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL LocateViews(XrSession session, const XrViewLocateInfo* viewLocateInfo,
                                           XrViewState* viewState, uint32_t capacity, uint32_t* count, XrView* views) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().sessions.Find(session) == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (viewLocateInfo == nullptr || viewLocateInfo->type != XR_TYPE_VIEW_LOCATE_INFO || viewState == nullptr ||
            viewState->type != XR_TYPE_VIEW_STATE || count == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (viewLocateInfo->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) {
            return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
        }
        if (viewLocateInfo->displayTime <= 0) return XR_ERROR_TIME_INVALID;
        const SpaceObject* base = State().spaces.Find(viewLocateInfo->space);
        // Unlike xrLocateSpace, this call names a session, so the space must belong to it.
        if (base == nullptr || base->session != session) return XR_ERROR_HANDLE_INVALID;
        *count = kViewCount;
        // A query for the count ends here and leaves viewState untouched.
        if (capacity == 0) return XR_SUCCESS;
        if (capacity < kViewCount) return XR_ERROR_SIZE_INSUFFICIENT;
        if (views == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        // Every element's type is checked before any is written, so an error leaves the whole
        // array as it was.
        for (uint32_t i = 0; i < kViewCount; ++i) {
            if (views[i].type != XR_TYPE_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        }
        XrPosef baseInLocal;
        // With an action space as the base there is no pose to give: the call succeeds, the flags
        // are cleared and the views are not written.
        if (!PoseInLocal(*base, viewLocateInfo->displayTime, baseInLocal)) {
            viewState->viewStateFlags = 0;
            return XR_SUCCESS;
        }
        // The head is taken at the same display time as the base. With an unshifted VIEW space as
        // base the two cancel out, and the eyes come out at x = -0.032 and 0.032.
        const XrPosef headInBase = Compose(Invert(baseInLocal), HeadPoseInLocal(viewLocateInfo->displayTime));
        for (uint32_t eye = 0; eye < kViewCount; ++eye) {
            // The eye's offset is the inner pose, so it turns with the head: when the head yaws,
            // the eyes swing round its centre.
            views[eye].pose = Compose(headInBase, EyePoseInView(eye));
            views[eye].fov = EyeFov(eye);
        }
        viewState->viewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                                    XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
        return XR_SUCCESS;
    });
}

}  // namespace kestrovix_sim
