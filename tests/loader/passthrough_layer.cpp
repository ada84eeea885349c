// A second API layer for the loader tests: it forwards every call and adds
// nothing, so a chain can hold another layer between two listings of ours.
#include <cstring>

#include "openxr_compat.h"

namespace {

constexpr char kLayerName[] = "XR_APILAYER_TEST_passthrough";

// Null until CreateApiLayerInstance stores the next link, so an instance has to be created before
// other names can be looked up. One variable serves the whole process: a later instance replaces
// the link of an earlier one.
PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr = nullptr;

XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    // Answers for itself, so that a caller who looks this function up again keeps going through
    // this layer.
    if (name != nullptr && function != nullptr && std::strcmp(name, "xrGetInstanceProcAddr") == 0) {
        *function = reinterpret_cast<PFN_xrVoidFunction>(&GetInstanceProcAddr);
        return XR_SUCCESS;
    }
    return nextGetInstanceProcAddr(instance, name, function);
}

XrResult XRAPI_CALL CreateApiLayerInstance(const XrInstanceCreateInfo* info, const XrApiLayerCreateInfo* apiLayerInfo,
                                           XrInstance* instance) {
    const XrApiLayerNextInfo* ownInfo = apiLayerInfo->nextInfo;
    if (ownInfo == nullptr || std::strcmp(ownInfo->layerName, kLayerName) != 0) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    nextGetInstanceProcAddr = ownInfo->nextGetInstanceProcAddr;
    // The list is advanced in a copy because the caller's info is const. Passed on unchanged, it
    // would show the next layer this layer's entry, and a name check like the one above would fail
    // there.
    XrApiLayerCreateInfo chainedInfo = *apiLayerInfo;
    chainedInfo.nextInfo = ownInfo->next;
    return ownInfo->nextCreateApiLayerInstance(info, &chainedInfo, instance);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) XrResult XRAPI_CALL xrNegotiateLoaderApiLayerInterface(
    const XrNegotiateLoaderInfo* loaderInfo, const char* apiLayerName, XrNegotiateApiLayerRequest* apiLayerRequest) {
    if (loaderInfo == nullptr || apiLayerRequest == nullptr ||
        (apiLayerName != nullptr && std::strcmp(apiLayerName, kLayerName) != 0)) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    apiLayerRequest->layerInterfaceVersion = XR_CURRENT_LOADER_API_LAYER_VERSION;
    apiLayerRequest->layerApiVersion = XR_CURRENT_API_VERSION;
    apiLayerRequest->getInstanceProcAddr = &GetInstanceProcAddr;
    apiLayerRequest->createApiLayerInstance = &CreateApiLayerInstance;
    return XR_SUCCESS;
}
