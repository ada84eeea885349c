// Kestrovix Simulated Headset: an OpenXR runtime for the demo and the
// integration tests. It simulates a head-mounted display with a primary
// stereo view configuration of 2 x 1440 x 1584 (recommended), an opaque
// blend mode, VIEW, LOCAL and STAGE reference spaces, a head that sways
// slowly and no controllers, and makes swapchain images on the
// application's Direct3D 11, Direct3D 12 or Vulkan device.
//
// Environment switches:
//   KESTROVIX_SIM_FRAMES=<n>         After n submitted frames the session goes
//                                    to STOPPING and, once the application has
//                                    ended it, to EXITING. Unset or 0: never.
//   KESTROVIX_SIM_REFRESH_RATE=<hz>  Display refresh rate (1 to 1000); default 90.
//   KESTROVIX_SIM_UNPACED=1          xrWaitFrame returns at once instead of
//                                    waiting for the next display period.
//   KESTROVIX_SIM_HEAD_MOTION=<motion>  sway (the default): a slow sway from
//                                    side to side; restless: a slow pan with a
//                                    tremor of a few degrees at 6 to 9 Hz and
//                                    a rolling wobble.
//   KESTROVIX_SIM_ADAPTER=<n>        The headset hangs on the n-th adapter of
//                                    DXGI's list (0, the default adapter, unless
//                                    set): xrGet*GraphicsRequirementsKHR name
//                                    it, and a session refuses a Direct3D
//                                    device of another adapter.
//   KESTROVIX_SIM_TRACE_FILE=<path>  Enables the layer's trace provider
//                                    "OpenXRKestrovix" at the verbose level in
//                                    the stand-in's event tracing and appends
//                                    the name of every event written, one a
//                                    line, to <path> when an instance ends.
//   KESTROVIX_SIM_LEFT_EYE_FILE=<path> and KESTROVIX_SIM_LEFT_EYE_FRAME=<n>
//                                    At the n-th frame a session ends, the
//                                    left eye of its first projection layer
//                                    (the view's image rectangle of the image
//                                    released last, as stored: sRGB stays
//                                    encoded) is written to <path> as a PNG
//                                    file; the next xrWaitFrame then waits,
//                                    for up to a minute, until the file is
//                                    removed, so that a test can read what a
//                                    layer made of the same frame. Vulkan
//                                    sessions only.
// Unusable values are reported on stderr and the default is kept.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "entry_points.h"
#include "runtime.h"
#include "runtime_negotiation.h"
#include "platform_services.h"

namespace kestrovix_sim {

// Gives the OpenXR loader its way into the runtime and keeps the state behind it. Negotiation
// checks the loader's two structures, starts trace recording and hands back GetInstanceProcAddr,
// which then finds the other functions by name in kFunctions. That lookup runs in Guarded, under
// the mutex of the single RuntimeState, and asks the instance found there which extensions it has
// enabled. State builds that object on its first call; C++ makes this initialisation thread-safe,
// which matters because callers need State to reach the mutex at all. The string and clock helpers
// are shared with other code through runtime.h.
RuntimeState& State() {
    static RuntimeState state;
    return state;
}

// The count is stored before the capacity is looked at, so a caller whose buffer is too small
// still learns the size to retry with. For "LOCAL" the count is 6: capacity 0 succeeds with the
// count alone, 5 returns XR_ERROR_SIZE_INSUFFICIENT and 6 copies the text.
XrResult WriteString(const std::string& text, uint32_t capacity, uint32_t* countOutput, char* output) {
    if (countOutput == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    const size_t size = text.size() + 1;
    *countOutput = static_cast<uint32_t>(size);
    // Must come before the next test: size is at least 1, so a pure size query would otherwise be
    // refused. Output may be null here.
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < size) return XR_ERROR_SIZE_INSUFFICIENT;
    if (output == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    // size includes the terminator, which c_str() provides just after the text.
    std::memcpy(output, text.c_str(), size);
    return XR_SUCCESS;
}

// Cuts an overlong name to fit and always terminates it: with capacity 4, "Kestrovix" becomes
// "Kes" and a zero. The capacity must be at least 1, because capacity - 1 is unsigned and would
// wrap at 0.
void CopyName(char* destination, size_t capacity, const std::string& source) {
    const size_t length = std::min(source.size(), capacity - 1);
    std::memcpy(destination, source.data(), length);
    destination[length] = '\0';
}

// The steady clock never steps back when the system time is changed, so differences between two
// readings stay usable for frame pacing. Its epoch is unspecified, so a value says nothing about
// the date.
int64_t NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Declared ahead because kFunctions lists this function, while its definition searches kFunctions.
XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

struct NamedFunction {
    const char* name;
    // Kept under the generic pointer type, so a caller has to cast it back to the function's own
    // type before calling it.
    PFN_xrVoidFunction function;
    const char* extension;  // null for the core API
};

// The cast through the function's own pointer type checks its signature.
#define KESTROVIX_SIM_FUNCTION(name, extension) \
    { "xr" #name, reinterpret_cast<PFN_xrVoidFunction>(static_cast<PFN_xr##name>(&name)), extension }

// A function without a row here cannot be obtained by an application. The row for WaitFrame
// expands to the name "xrWaitFrame", the address of WaitFrame checked against PFN_xrWaitFrame, and
// a null extension. The search goes by name alone, so the order of rows carries no meaning.
const NamedFunction kFunctions[] = {
    KESTROVIX_SIM_FUNCTION(GetInstanceProcAddr, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateApiLayerProperties, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateInstanceExtensionProperties, nullptr),
    KESTROVIX_SIM_FUNCTION(CreateInstance, nullptr),
    KESTROVIX_SIM_FUNCTION(DestroyInstance, nullptr),
    KESTROVIX_SIM_FUNCTION(GetInstanceProperties, nullptr),
    KESTROVIX_SIM_FUNCTION(PollEvent, nullptr),
    KESTROVIX_SIM_FUNCTION(ResultToString, nullptr),
    KESTROVIX_SIM_FUNCTION(StructureTypeToString, nullptr),
    KESTROVIX_SIM_FUNCTION(GetSystem, nullptr),
    KESTROVIX_SIM_FUNCTION(GetSystemProperties, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateEnvironmentBlendModes, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateViewConfigurations, nullptr),
    KESTROVIX_SIM_FUNCTION(GetViewConfigurationProperties, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateViewConfigurationViews, nullptr),
    KESTROVIX_SIM_FUNCTION(StringToPath, nullptr),
    KESTROVIX_SIM_FUNCTION(PathToString, nullptr),
    KESTROVIX_SIM_FUNCTION(CreateSession, nullptr),
    KESTROVIX_SIM_FUNCTION(DestroySession, nullptr),
    KESTROVIX_SIM_FUNCTION(BeginSession, nullptr),
    KESTROVIX_SIM_FUNCTION(EndSession, nullptr),
    KESTROVIX_SIM_FUNCTION(RequestExitSession, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateReferenceSpaces, nullptr),
    KESTROVIX_SIM_FUNCTION(CreateReferenceSpace, nullptr),
    KESTROVIX_SIM_FUNCTION(GetReferenceSpaceBoundsRect, nullptr),
    KESTROVIX_SIM_FUNCTION(LocateSpace, nullptr),
    KESTROVIX_SIM_FUNCTION(DestroySpace, nullptr),
    KESTROVIX_SIM_FUNCTION(WaitFrame, nullptr),
    KESTROVIX_SIM_FUNCTION(BeginFrame, nullptr),
    KESTROVIX_SIM_FUNCTION(EndFrame, nullptr),
    KESTROVIX_SIM_FUNCTION(LocateViews, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateSwapchainFormats, nullptr),
    KESTROVIX_SIM_FUNCTION(CreateSwapchain, nullptr),
    KESTROVIX_SIM_FUNCTION(DestroySwapchain, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateSwapchainImages, nullptr),
    KESTROVIX_SIM_FUNCTION(AcquireSwapchainImage, nullptr),
    KESTROVIX_SIM_FUNCTION(WaitSwapchainImage, nullptr),
    KESTROVIX_SIM_FUNCTION(ReleaseSwapchainImage, nullptr),
    KESTROVIX_SIM_FUNCTION(CreateActionSet, nullptr),
    KESTROVIX_SIM_FUNCTION(DestroyActionSet, nullptr),
    KESTROVIX_SIM_FUNCTION(CreateAction, nullptr),
    KESTROVIX_SIM_FUNCTION(DestroyAction, nullptr),
    KESTROVIX_SIM_FUNCTION(SuggestInteractionProfileBindings, nullptr),
    KESTROVIX_SIM_FUNCTION(AttachSessionActionSets, nullptr),
    KESTROVIX_SIM_FUNCTION(GetCurrentInteractionProfile, nullptr),
    KESTROVIX_SIM_FUNCTION(GetActionStateBoolean, nullptr),
    KESTROVIX_SIM_FUNCTION(GetActionStateFloat, nullptr),
    KESTROVIX_SIM_FUNCTION(GetActionStateVector2f, nullptr),
    KESTROVIX_SIM_FUNCTION(GetActionStatePose, nullptr),
    KESTROVIX_SIM_FUNCTION(SyncActions, nullptr),
    KESTROVIX_SIM_FUNCTION(EnumerateBoundSourcesForAction, nullptr),
    KESTROVIX_SIM_FUNCTION(GetInputSourceLocalizedName, nullptr),
    KESTROVIX_SIM_FUNCTION(ApplyHapticFeedback, nullptr),
    KESTROVIX_SIM_FUNCTION(StopHapticFeedback, nullptr),
    KESTROVIX_SIM_FUNCTION(CreateActionSpace, nullptr),
    KESTROVIX_SIM_FUNCTION(GetD3D11GraphicsRequirementsKHR, XR_KHR_D3D11_ENABLE_EXTENSION_NAME),
    KESTROVIX_SIM_FUNCTION(GetD3D12GraphicsRequirementsKHR, XR_KHR_D3D12_ENABLE_EXTENSION_NAME),
#if KESTROVIX_SIM_VULKAN
    KESTROVIX_SIM_FUNCTION(GetVulkanInstanceExtensionsKHR, XR_KHR_VULKAN_ENABLE_EXTENSION_NAME),
    KESTROVIX_SIM_FUNCTION(GetVulkanDeviceExtensionsKHR, XR_KHR_VULKAN_ENABLE_EXTENSION_NAME),
    KESTROVIX_SIM_FUNCTION(GetVulkanGraphicsDeviceKHR, XR_KHR_VULKAN_ENABLE_EXTENSION_NAME),
    KESTROVIX_SIM_FUNCTION(GetVulkanGraphicsRequirementsKHR, XR_KHR_VULKAN_ENABLE_EXTENSION_NAME),
    KESTROVIX_SIM_FUNCTION(CreateVulkanInstanceKHR, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME),
    KESTROVIX_SIM_FUNCTION(CreateVulkanDeviceKHR, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME),
    KESTROVIX_SIM_FUNCTION(GetVulkanGraphicsDevice2KHR, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME),
    KESTROVIX_SIM_FUNCTION(GetVulkanGraphicsRequirements2KHR, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME),
#endif
};

#undef KESTROVIX_SIM_FUNCTION

// The functions that need no instance.
bool IsGlobalFunction(const char* name) {
    return std::strcmp(name, "xrEnumerateInstanceExtensionProperties") == 0 ||
           std::strcmp(name, "xrEnumerateApiLayerProperties") == 0 || std::strcmp(name, "xrCreateInstance") == 0 ||
           std::strcmp(name, "xrGetInstanceProcAddr") == 0;
}

// Works from the arguments to the handle to the table. The output is cleared as soon as both
// pointers are known to be usable, so each later failure leaves it null.
XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (name == nullptr || function == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        *function = nullptr;
        // Handle values start at 1, so a null handle finds no object. The pointer is used only
        // while Guarded holds the lock.
        const InstanceObject* instanceObject = State().instances.Find(instance);
        if (instance == XR_NULL_HANDLE) {
            // Without an instance, a listed name such as xrCreateSession and an unknown one get
            // this same result, since the table has not been searched yet.
            if (!IsGlobalFunction(name)) return XR_ERROR_HANDLE_INVALID;
        } else if (instanceObject == nullptr) {
            return XR_ERROR_HANDLE_INVALID;
        }
        for (const NamedFunction& candidate : kFunctions) {
            if (std::strcmp(candidate.name, name) != 0) continue;
            // Core rows skip this test. An extension row needs an instance that enabled that very
            // extension: xrGetD3D12GraphicsRequirementsKHR stays unsupported if only the Direct3D
            // 11 extension was enabled.
            if (candidate.extension != nullptr &&
                (instanceObject == nullptr || !instanceObject->IsEnabled(candidate.extension))) {
                return XR_ERROR_FUNCTION_UNSUPPORTED;
            }
            *function = candidate.function;
            return XR_SUCCESS;
        }
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    });
}

// The null test must stay first, as the rest dereferences the pointer. The runtime offers exactly
// one interface version and one API version, and each must lie within the loader's inclusive
// range: a runtime at interface version 1 accepts a range of 1 to 1 but not 2 to 3.
bool IsValidLoaderInfo(const XrNegotiateLoaderInfo* loaderInfo) {
    return loaderInfo != nullptr && loaderInfo->structType == XR_LOADER_INTERFACE_STRUCT_LOADER_INFO &&
           loaderInfo->structVersion == XR_LOADER_INFO_STRUCT_VERSION &&
           loaderInfo->structSize == sizeof(XrNegotiateLoaderInfo) &&
           loaderInfo->minInterfaceVersion <= XR_CURRENT_LOADER_RUNTIME_VERSION &&
           loaderInfo->maxInterfaceVersion >= XR_CURRENT_LOADER_RUNTIME_VERSION &&
           loaderInfo->minApiVersion <= XR_CURRENT_API_VERSION && loaderInfo->maxApiVersion >= XR_CURRENT_API_VERSION;
}

// The exact size match ensures that the fields negotiation fills in exist in the caller's
// structure.
bool IsValidRuntimeRequest(const XrNegotiateRuntimeRequest* runtimeRequest) {
    return runtimeRequest != nullptr && runtimeRequest->structType == XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST &&
           runtimeRequest->structVersion == XR_RUNTIME_INFO_STRUCT_VERSION &&
           runtimeRequest->structSize == sizeof(XrNegotiateRuntimeRequest);
}

}  // namespace

}  // namespace kestrovix_sim

// C linkage keeps the exported name unmangled, as the loader looks it up by this exact name.
extern "C" KESTROVIX_EXPORT XRAPI_ATTR XrResult XRAPI_CALL
xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* runtimeRequest) {
    using namespace kestrovix_sim;
    // Checked before anything is changed, so a refused negotiation leaves the request untouched
    // and starts no recording.
    if (!IsValidLoaderInfo(loaderInfo) || !IsValidRuntimeRequest(runtimeRequest)) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    // Comes before the loader receives a function pointer, and so before an application can create
    // an instance through this runtime.
    StartTraceRecording();
    runtimeRequest->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
    runtimeRequest->runtimeApiVersion = XR_CURRENT_API_VERSION;
    runtimeRequest->getInstanceProcAddr = &GetInstanceProcAddr;
    return XR_SUCCESS;
}
