#include "support/fake_next_layer.h"

#include <algorithm>
#include <cstring>

namespace kestrovix_test {
namespace {

template <class Handle>
std::uint64_t HandleValue(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>) {
        return reinterpret_cast<std::uintptr_t>(handle);
    } else {
        return static_cast<std::uint64_t>(handle);
    }
}

FakeNextLayer& Fake() { return FakeNextLayer::Get(); }

XrResult Called(const char* function, std::uint64_t handle = 0) {
    Fake().Record(function, handle);
    Fake().ThrowIfProgrammed(function);
    return Fake().ResultOf(function);
}

XrResult XRAPI_CALL FakeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                               const XrApiLayerCreateInfo* apiLayerInfo, XrInstance* instance) {
    Fake().RecordCreation(info, apiLayerInfo);
    const XrResult result = Called("xrCreateApiLayerInstance");
    if (XR_SUCCEEDED(result)) {
        *instance = Fake().instance;
    }
    return result;
}

XrResult XRAPI_CALL FakeDestroyInstance(XrInstance instance) { return Called("xrDestroyInstance", HandleValue(instance)); }

XrResult XRAPI_CALL FakeGetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
    const XrResult result = Called("xrGetInstanceProperties", HandleValue(instance));
    if (XR_SUCCEEDED(result)) {
        properties->runtimeVersion = Fake().runtimeVersion;
        std::strncpy(properties->runtimeName, Fake().runtimeName.c_str(), XR_MAX_RUNTIME_NAME_SIZE - 1);
    }
    return result;
}

XrResult XRAPI_CALL FakeGetSystem(XrInstance instance, const XrSystemGetInfo*, XrSystemId* systemId) {
    const XrResult result = Called("xrGetSystem", HandleValue(instance));
    if (XR_SUCCEEDED(result)) {
        *systemId = 7;
    }
    return result;
}

XrResult XRAPI_CALL FakeGetSystemProperties(XrInstance instance, XrSystemId, XrSystemProperties*) {
    return Called("xrGetSystemProperties", HandleValue(instance));
}

XrResult XRAPI_CALL FakeEnumerateViewConfigurationViews(XrInstance instance, XrSystemId, XrViewConfigurationType,
                                                        uint32_t, uint32_t* viewCountOutput, XrViewConfigurationView*) {
    const XrResult result = Called("xrEnumerateViewConfigurationViews", HandleValue(instance));
    if (XR_SUCCEEDED(result)) {
        *viewCountOutput = 0;
    }
    return result;
}

XrResult XRAPI_CALL FakeCreateSession(XrInstance instance, const XrSessionCreateInfo*, XrSession*) {
    return Called("xrCreateSession", HandleValue(instance));
}

XrResult XRAPI_CALL FakeCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo*, XrSpace*) {
    return Called("xrCreateReferenceSpace", HandleValue(session));
}

XrResult XRAPI_CALL FakeCreateSwapchain(XrSession session, const XrSwapchainCreateInfo*, XrSwapchain*) {
    return Called("xrCreateSwapchain", HandleValue(session));
}

XrResult XRAPI_CALL FakeDestroySwapchain(XrSwapchain swapchain) {
    return Called("xrDestroySwapchain", HandleValue(swapchain));
}

XrResult XRAPI_CALL FakeEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t, uint32_t*,
                                                 XrSwapchainImageBaseHeader*) {
    return Called("xrEnumerateSwapchainImages", HandleValue(swapchain));
}

XrResult XRAPI_CALL FakeAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*, uint32_t*) {
    return Called("xrAcquireSwapchainImage", HandleValue(swapchain));
}

XrResult XRAPI_CALL FakeReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*) {
    return Called("xrReleaseSwapchainImage", HandleValue(swapchain));
}

XrResult XRAPI_CALL FakeBeginFrame(XrSession session, const XrFrameBeginInfo*) {
    return Called("xrBeginFrame", HandleValue(session));
}

XrResult XRAPI_CALL FakeEndFrame(XrSession session, const XrFrameEndInfo*) {
    return Called("xrEndFrame", HandleValue(session));
}

XrResult XRAPI_CALL FakeLocateViews(XrSession session, const XrViewLocateInfo*, XrViewState*, uint32_t, uint32_t*,
                                    XrView*) {
    return Called("xrLocateViews", HandleValue(session));
}

struct FakeFunction {
    const char* name;
    PFN_xrVoidFunction function;
};

template <class Function>
PFN_xrVoidFunction AsVoid(Function function) {
    return reinterpret_cast<PFN_xrVoidFunction>(function);
}

XrResult XRAPI_CALL FakeGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function);

const FakeFunction kFunctions[] = {
    {"xrGetInstanceProcAddr", AsVoid(&FakeGetInstanceProcAddr)},
    {"xrDestroyInstance", AsVoid(&FakeDestroyInstance)},
    {"xrGetInstanceProperties", AsVoid(&FakeGetInstanceProperties)},
    {"xrGetSystem", AsVoid(&FakeGetSystem)},
    {"xrGetSystemProperties", AsVoid(&FakeGetSystemProperties)},
    {"xrEnumerateViewConfigurationViews", AsVoid(&FakeEnumerateViewConfigurationViews)},
    {"xrCreateSession", AsVoid(&FakeCreateSession)},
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

XrResult XRAPI_CALL FakeGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    Fake().RecordLookup(name);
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

FakeNextLayer& FakeNextLayer::Get() {
    static FakeNextLayer fake;
    return fake;
}

PFN_xrGetInstanceProcAddr FakeNextLayer::GetInstanceProcAddr() const { return &FakeGetInstanceProcAddr; }

PFN_xrCreateApiLayerInstance FakeNextLayer::CreateApiLayerInstance() const { return &FakeCreateApiLayerInstance; }

XrResult FakeNextLayer::ResultOf(const std::string& function) const {
    const auto found = _results.find(function);
    return found == _results.end() ? XR_SUCCESS : found->second;
}

std::size_t FakeNextLayer::CallCount(const std::string& function) const {
    return static_cast<std::size_t>(std::count_if(_calls.begin(), _calls.end(),
                                                  [&](const RecordedCall& call) { return call.function == function; }));
}

std::vector<std::string> FakeNextLayer::CallNames() const {
    std::vector<std::string> names;
    for (const RecordedCall& call : _calls) {
        names.push_back(call.function);
    }
    return names;
}

void FakeNextLayer::Record(const char* function, std::uint64_t handle) { _calls.push_back({function, handle}); }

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

void FakeNextLayer::RecordCreation(const XrInstanceCreateInfo* info, const XrApiLayerCreateInfo* apiLayerInfo) {
    _received = {};
    _received.info = info;
    _received.apiLayerInfo = apiLayerInfo;
    _received.nextInfo = apiLayerInfo->nextInfo;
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

}  // namespace kestrovix_test
