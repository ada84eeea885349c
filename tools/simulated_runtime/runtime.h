// The simulated runtime's objects and the one table that owns them. Every
// entry point runs under the table's lock (see Guarded), so the objects need
// no locking of their own.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics.h"
#include "openxr_headers.h"
#include "settings.h"

namespace kestrovix_sim {

inline constexpr char kRuntimeName[] = "Kestrovix Simulated Headset";
inline constexpr XrVersion kRuntimeVersion = XR_MAKE_VERSION(0, 2, 0);
inline constexpr char kSystemName[] = "Kestrovix Simulated Headset";
inline constexpr XrSystemId kSystemId = 1;
inline constexpr uint32_t kViewCount = 2;
inline constexpr uint32_t kRecommendedWidth = 1440;
inline constexpr uint32_t kRecommendedHeight = 1584;
inline constexpr uint32_t kMaxImageSize = 4096;
// Swapchains of 1, 2 or 4 samples, as headsets' runtimes offer them.
inline constexpr uint32_t kMaxSwapchainSampleCount = 4;
inline constexpr bool IsOfferedSampleCount(uint32_t samples) {
    return samples == 1 || samples == 2 || samples == kMaxSwapchainSampleCount;
}
inline constexpr uint32_t kMaxLayerCount = 16;
inline constexpr uint32_t kSwapchainImageCount = 3;

struct InstanceObject {
    std::set<std::string> enabledExtensions;
    std::set<GraphicsApi> graphicsRequirementsQueried;
    std::deque<XrEventDataSessionStateChanged> events;
#if KESTROVIX_SIM_VULKAN
    // The application's Vulkan instance, once it has asked for a device of
    // it; the application destroys it.
    VkInstance vulkanInstance = VK_NULL_HANDLE;
#endif
    std::vector<std::string> pathStrings;  // path value - 1 indexes this
    std::map<std::string, XrPath> paths;

    bool IsEnabled(const char* extension) const { return enabledExtensions.count(extension) != 0; }
    bool IsValidPath(XrPath path) const { return path != XR_NULL_PATH && path <= pathStrings.size(); }
    // Only for a valid path.
    const std::string& PathString(XrPath path) const { return pathStrings[path - 1]; }
};

struct SessionObject {
    XrInstance instance = XR_NULL_HANDLE;
    std::unique_ptr<GraphicsBinding> graphics;
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;
    bool running = false;
    bool exitRequested = false;
    std::set<XrActionSet> attachedActionSets;  // empty until xrAttachSessionActionSets
    // Frame loop: a waited frame may begin; a begun frame may end.
    bool frameWaited = false;
    bool frameBegun = false;
    uint64_t framesEnded = 0;
    int64_t nextWakeNanoseconds = 0;
    // The last frame's left eye was saved: the next xrWaitFrame waits for the file's removal.
    bool leftEyeSaved = false;
};

struct SpaceObject {
    XrSession session = XR_NULL_HANDLE;
    bool isActionSpace = false;
    XrReferenceSpaceType referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    XrPosef poseInSpace{};
};

struct SwapchainObject {
    XrSession session = XR_NULL_HANDLE;
    XrSwapchainCreateInfo createInfo{};
    std::unique_ptr<SwapchainImages> images;
    std::deque<uint32_t> acquired;  // oldest first
    bool oldestWaited = false;
    uint32_t nextIndex = 0;
    bool everAcquired = false;
    bool everReleased = false;
    uint32_t lastReleased = 0;
};

struct ActionSetObject {
    XrInstance instance = XR_NULL_HANDLE;
    std::string name;
    std::string localizedName;
    bool attached = false;  // to any session; its actions and bindings are then fixed
};

struct ActionObject {
    XrActionSet actionSet = XR_NULL_HANDLE;
    std::string name;
    std::string localizedName;
    XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
    std::vector<XrPath> subactionPaths;
};

// Objects of one kind by handle. Handle values are unique across kinds and
// never reused, so a stale handle is always recognised.
template <class Handle, class Object>
class HandleTable {
public:
    Object* Find(Handle handle) const {
        const auto found = _objects.find(Value(handle));
        return found == _objects.end() ? nullptr : found->second.get();
    }
    Handle Add(std::unique_ptr<Object> object, uint64_t value) {
        _objects.emplace(value, std::move(object));
        return reinterpret_cast<Handle>(static_cast<uintptr_t>(value));
    }
    void Remove(Handle handle) { _objects.erase(Value(handle)); }
    template <class Predicate>
    std::vector<Handle> Select(Predicate predicate) const {
        std::vector<Handle> handles;
        for (const auto& [value, object] : _objects) {
            if (predicate(*object)) handles.push_back(reinterpret_cast<Handle>(static_cast<uintptr_t>(value)));
        }
        return handles;
    }

private:
    static uint64_t Value(Handle handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }
    std::map<uint64_t, std::unique_ptr<Object>> _objects;
};

struct RuntimeState {
    std::mutex mutex;
    uint64_t lastHandleValue = 0;
    HandleTable<XrInstance, InstanceObject> instances;
    HandleTable<XrSession, SessionObject> sessions;
    HandleTable<XrSpace, SpaceObject> spaces;
    HandleTable<XrSwapchain, SwapchainObject> swapchains;
    HandleTable<XrActionSet, ActionSetObject> actionSets;
    HandleTable<XrAction, ActionObject> actions;

    template <class Handle, class Object>
    Handle Add(HandleTable<Handle, Object>& table, std::unique_ptr<Object> object) {
        return table.Add(std::move(object), ++lastHandleValue);
    }
};

RuntimeState& State();

// Runs an entry point's body under the state's lock; an exception becomes
// the result the OpenXR API has for it instead of leaving the runtime.
template <class Body>
XrResult Guarded(Body&& body) noexcept {
    try {
        std::unique_lock<std::mutex> lock(State().mutex);
        return body(lock);
    } catch (const std::bad_alloc&) {
        return XR_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return XR_ERROR_RUNTIME_FAILURE;
    }
}

// The two-call idiom for arrays: the count always, the elements when the
// capacity allows.
template <class Element>
XrResult WriteArray(const std::vector<Element>& elements, uint32_t capacity, uint32_t* countOutput, Element* output) {
    if (countOutput == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    *countOutput = static_cast<uint32_t>(elements.size());
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < elements.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    if (output == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    for (size_t i = 0; i < elements.size(); ++i) output[i] = elements[i];
    return XR_SUCCESS;
}

// The same for a string, counted with its terminator.
XrResult WriteString(const std::string& text, uint32_t capacity, uint32_t* countOutput, char* output);

void CopyName(char* destination, size_t capacity, const std::string& source);

// Nanoseconds of the clock that XrTime values count.
int64_t NowNanoseconds();

// Queues a session state change for xrPollEvent and makes it the session's state.
void ChangeSessionState(XrSession session, SessionObject& object, XrSessionState state);

// The pose of a space in the LOCAL reference space at a time; false when the
// space cannot be located (an action space without an active pose).
bool PoseInLocal(const SpaceObject& space, XrTime time, XrPosef& pose);

// The head (VIEW space) in LOCAL at a time: a slow sway of yaw and position.
XrPosef HeadPoseInLocal(XrTime time);

// Ends what belongs to a session or instance being destroyed.
void DestroySessionChildren(XrSession session);

}  // namespace kestrovix_sim
