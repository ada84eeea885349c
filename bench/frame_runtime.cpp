/*
 * Answers lookups with its own functions for the frame calls and for swapchain creation and
 * instance destruction, and passes other names to the fake layer. Creating a swapchain lets the
 * fake make it and then registers a rotation, acquiring steps that rotation, and destroying the
 * instance clears them all. The rotations and the frame count are globals used by both the layered
 * and the direct path, so a swapchain has to be created through the lookup before either path can
 * acquire from it.
 */
#include "frame_runtime.h"

#include <array>
#include <cstring>

#include "support/fake_next_layer.h"

namespace kestrovix_bench::frame_runtime {
namespace {

using kestrovix_test::FakeNextLayer;

// The images a swapchain hands out in turn, as a runtime's swapchain does.
struct SwapchainRotation {
    // A null handle marks a free slot, which CreateSwapchain finds by searching for
    // XR_NULL_HANDLE.
    XrSwapchain handle = XR_NULL_HANDLE;
    std::uint32_t imageCount = 0;
    std::uint32_t nextIndex = 0;
};

// A benchmark makes two swapchains per instance; the rotations go with the
// instance.
std::array<SwapchainRotation, 8> rotations;
// Not reset with the instance, so a benchmark compares two readings instead of using the value
// itself.
std::uint64_t endedFrames = 0;

SwapchainRotation* FindRotation(XrSwapchain swapchain) {
    for (SwapchainRotation& rotation : rotations) {
        if (rotation.handle == swapchain) return &rotation;
    }
    return nullptr;
}

template <class Function>
Function FakeFunction(const char* name) {
    // Asks without an instance. The result has lost its real type, so Function must be the PFN_
    // type that belongs to the name.
    PFN_xrVoidFunction function = nullptr;
    FakeNextLayer::Get().GetInstanceProcAddr()(XR_NULL_HANDLE, name, &function);
    return reinterpret_cast<Function>(function);
}

template <class Function>
PFN_xrVoidFunction AsVoid(Function function) {
    return reinterpret_cast<PFN_xrVoidFunction>(function);
}

XrResult XRAPI_CALL CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                    XrSwapchain* swapchain) {
    // Looked up on the first call and kept for the rest of the process.
    static const auto fakeCreateSwapchain = FakeFunction<PFN_xrCreateSwapchain>("xrCreateSwapchain");
    const XrResult result = fakeCreateSwapchain(session, createInfo, swapchain);
    if (XR_FAILED(result)) return result;
    SwapchainRotation* unused = FindRotation(XR_NULL_HANDLE);
    // With eight slots, a ninth swapchain in the same instance ends here.
    if (unused == nullptr) {
        return XR_ERROR_LIMIT_REACHED;
    }
    *unused = {*swapchain, FakeNextLayer::Get().swapchainImageCount, 0};
    return result;
}

XrResult XRAPI_CALL DestroyInstance(XrInstance instance) {
    static const auto fakeDestroyInstance = FakeFunction<PFN_xrDestroyInstance>("xrDestroyInstance");
    // Frees the slots for the next application. At two swapchains each, four applications would
    // fill all eight, and the fifth would find none.
    rotations.fill({});
    return fakeDestroyInstance(instance);
}

XrResult XRAPI_CALL BeginFrame(XrSession, const XrFrameBeginInfo*) { return XR_SUCCESS; }

XrResult XRAPI_CALL EndFrame(XrSession, const XrFrameEndInfo*) {
    ++endedFrames;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL AcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*,
                                          uint32_t* index) {
    SwapchainRotation* rotation = FindRotation(swapchain);
    // The image count test also catches a null handle: it matches a free slot, whose count is 0,
    // and would otherwise lead to a division by zero below.
    if (rotation == nullptr || rotation->imageCount == 0) return XR_ERROR_HANDLE_INVALID;
    *index = rotation->nextIndex;
    // With three images, successive acquires return 0, 1, 2 and then 0 again. The step happens on
    // acquire, so release has nothing to update.
    rotation->nextIndex = (rotation->nextIndex + 1) % rotation->imageCount;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL ReleaseSwapchainImage(XrSwapchain, const XrSwapchainImageReleaseInfo*) { return XR_SUCCESS; }

// Two eyes 64 mm apart, looking down -z with a 90-degree field of view.
XrResult XRAPI_CALL LocateViews(XrSession, const XrViewLocateInfo*, XrViewState* viewState, uint32_t capacity,
                                uint32_t* count, XrView* views) {
    constexpr uint32_t kEyeCount = 2;
    *count = kEyeCount;
    // The count is already written, so a size query gets its answer while views and viewState stay
    // untouched.
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < kEyeCount) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t eye = 0; eye < kEyeCount; ++eye) {
        views[eye].pose.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
        views[eye].pose.position = {eye == 0 ? -0.032f : 0.032f, 0.0f, 0.0f};
        // Angles are in radians, ordered left, right, up, down. Each is about 45 degrees from the
        // axis, so 0.785 on both sides adds up to 1.57, or about 90 degrees.
        views[eye].fov = {-0.785f, 0.785f, 0.785f, -0.785f};
    }
    viewState->viewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                                XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
    return XR_SUCCESS;
}

// The own functions are tried first, so they take the place of the fake's functions of the same
// name. A null name or function pointer matches nothing here and is left to the fake to answer.
XrResult XRAPI_CALL LookUp(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    struct OwnFunction {
        const char* name;
        PFN_xrVoidFunction function;
    };
    static const OwnFunction ownFunctions[] = {
        {"xrCreateSwapchain", AsVoid(&CreateSwapchain)},
        {"xrDestroyInstance", AsVoid(&DestroyInstance)},
        {"xrBeginFrame", AsVoid(&BeginFrame)},
        {"xrEndFrame", AsVoid(&EndFrame)},
        {"xrAcquireSwapchainImage", AsVoid(&AcquireSwapchainImage)},
        {"xrReleaseSwapchainImage", AsVoid(&ReleaseSwapchainImage)},
        {"xrLocateViews", AsVoid(&LocateViews)},
    };
    for (const OwnFunction& own : ownFunctions) {
        if (name != nullptr && function != nullptr && std::strcmp(name, own.name) == 0) {
            *function = own.function;
            return XR_SUCCESS;
        }
    }
    return FakeNextLayer::Get().GetInstanceProcAddr()(instance, name, function);
}

}  // namespace

PFN_xrGetInstanceProcAddr GetInstanceProcAddr() { return &LookUp; }

// Hands out the same functions that LookUp returns, so direct calls advance the same rotations and
// frame count as calls through the layer.
FrameFunctions DirectFrameFunctions() {
    FrameFunctions functions;
    functions.xrBeginFrame = &BeginFrame;
    functions.xrEndFrame = &EndFrame;
    functions.xrAcquireSwapchainImage = &AcquireSwapchainImage;
    functions.xrReleaseSwapchainImage = &ReleaseSwapchainImage;
    functions.xrLocateViews = &LocateViews;
    return functions;
}

std::uint64_t EndedFrameCount() { return endedFrames; }

}  // namespace kestrovix_bench::frame_runtime
