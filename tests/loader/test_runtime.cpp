// The smallest runtime that lets the loader create and destroy an instance
// with the layer in the chain: one system, a stereo view configuration and
// no extensions.
#include <cstdint>
#include <cstring>

#include "runtime_negotiation.h"

namespace {

// Reported both as the runtime name and as the system name.
constexpr const char* kRuntimeName = "Kestrovix Test Runtime";
constexpr XrVersion kRuntimeVersion = XR_MAKE_VERSION(1, 2, 3);
constexpr XrSystemId kSystemId = 1;
constexpr uint32_t kViewCount = 2;

// One instance at a time is all the loader test needs.
constexpr uintptr_t kInstanceHandleValue = 0x4b58;
// The only state that changes: CreateInstance sets it, DestroyInstance clears it, and functions
// taking an instance check it through IsLiveInstance. It is a plain bool without a lock, so
// creating and destroying must not overlap with other calls.
bool g_instanceAlive = false;

XrInstance InstanceHandle() {
  return reinterpret_cast<XrInstance>(kInstanceHandleValue);
}

// The handle has the same value for each instance. After a destroy it is refused, but once a new
// instance exists an old copy of it is accepted again.
bool IsLiveInstance(XrInstance instance) {
  return g_instanceAlive && instance == InstanceHandle();
}

// strncpy writes no terminator when the source fills the space, so the last byte is set by hand.
// With a capacity of 4, "Kestrovix" becomes "Kes". The capacity must be at least 1, since 0 would
// wrap around in the subtraction.
void CopyName(char* destination, size_t capacity, const char* source) {
  std::strncpy(destination, source, capacity - 1);
  destination[capacity - 1] = '\0';
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateInstanceExtensionProperties(const char* layerName,
                                                                    uint32_t /*capacityInput*/,
                                                                    uint32_t* countOutput,
                                                                    XrExtensionProperties* /*properties*/) {
  // A null layer name asks for the runtime's own extensions; a runtime has no layers to answer
  // for.
  if (layerName != nullptr) {
    return XR_ERROR_API_LAYER_NOT_PRESENT;
  }
  // With a count of zero there is nothing to copy, so the capacity and the array are ignored and a
  // caller's second call gets the same answer as its first.
  if (countOutput == nullptr) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  *countOutput = 0;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateInstance(const XrInstanceCreateInfo* createInfo, XrInstance* instance) {
  if (createInfo == nullptr || createInfo->type != XR_TYPE_INSTANCE_CREATE_INFO || instance == nullptr) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  // Follows from the empty extension list above: whatever name is asked for cannot be present.
  if (createInfo->enabledExtensionCount != 0) {
    return XR_ERROR_EXTENSION_NOT_PRESENT;
  }
  // Comes after the argument checks, and the flag is set only below, so a refused call leaves the
  // state as it was. A second instance is possible once the first is destroyed.
  if (g_instanceAlive) {
    return XR_ERROR_LIMIT_REACHED;
  }
  g_instanceAlive = true;
  *instance = InstanceHandle();
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroyInstance(XrInstance instance) {
  if (!IsLiveInstance(instance)) {
    return XR_ERROR_HANDLE_INVALID;
  }
  g_instanceAlive = false;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
  if (!IsLiveInstance(instance)) {
    return XR_ERROR_HANDLE_INVALID;
  }
  // The caller has to fill in the type before the call; a zeroed structure is refused.
  if (properties == nullptr || properties->type != XR_TYPE_INSTANCE_PROPERTIES) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  properties->runtimeVersion = kRuntimeVersion;
  CopyName(properties->runtimeName, XR_MAX_RUNTIME_NAME_SIZE, kRuntimeName);
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId) {
  if (!IsLiveInstance(instance)) {
    return XR_ERROR_HANDLE_INVALID;
  }
  if (getInfo == nullptr || getInfo->type != XR_TYPE_SYSTEM_GET_INFO || systemId == nullptr) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  if (getInfo->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) {
    return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  }
  *systemId = kSystemId;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetSystemProperties(XrInstance instance, XrSystemId systemId,
                                                   XrSystemProperties* properties) {
  if (!IsLiveInstance(instance)) {
    return XR_ERROR_HANDLE_INVALID;
  }
  // Compared with the constant alone, so the id is accepted whether or not GetSystem was called
  // before.
  if (systemId != kSystemId) {
    return XR_ERROR_SYSTEM_INVALID;
  }
  if (properties == nullptr || properties->type != XR_TYPE_SYSTEM_PROPERTIES) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  properties->systemId = kSystemId;
  properties->vendorId = 0;
  CopyName(properties->systemName, XR_MAX_SYSTEM_NAME_SIZE, kRuntimeName);
  // In order: the largest swapchain image height and width, then the layer count. The 2048 agrees
  // with the maximum view sizes reported by EnumerateViewConfigurationViews.
  properties->graphicsProperties = {2048, 2048, 1};
  // Orientation tracking, then position tracking.
  properties->trackingProperties = {XR_TRUE, XR_TRUE};
  return XR_SUCCESS;
}

// Follows the OpenXR two-call pattern: capacity 0 asks for the count, and a second call with
// enough room gets the views.
XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                               XrViewConfigurationType viewConfigurationType,
                                                               uint32_t viewCapacityInput, uint32_t* viewCountOutput,
                                                               XrViewConfigurationView* views) {
  if (!IsLiveInstance(instance)) {
    return XR_ERROR_HANDLE_INVALID;
  }
  if (systemId != kSystemId) {
    return XR_ERROR_SYSTEM_INVALID;
  }
  if (viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) {
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  }
  if (viewCountOutput == nullptr) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  *viewCountOutput = kViewCount;
  if (viewCapacityInput == 0) {
    return XR_SUCCESS;
  }
  // The count is already written here, so a caller with capacity 1 gets the error and still learns
  // that 2 are needed. No view is touched in that case.
  if (viewCapacityInput < kViewCount || views == nullptr) {
    return XR_ERROR_SIZE_INSUFFICIENT;
  }
  // Fills only the sizes and sample counts. The type and next fields stay as the caller set them,
  // as do entries beyond the second.
  for (uint32_t index = 0; index < kViewCount; ++index) {
    views[index].recommendedImageRectWidth = 1440;
    views[index].maxImageRectWidth = 2048;
    views[index].recommendedImageRectHeight = 1600;
    views[index].maxImageRectHeight = 2048;
    views[index].recommendedSwapchainSampleCount = 1;
    views[index].maxSwapchainSampleCount = 1;
  }
  return XR_SUCCESS;
}

// The flag marks the functions that may be looked up with a null instance, before one exists.
struct NamedFunction {
  const char* name;
  PFN_xrVoidFunction function;
  bool callableWithoutInstance;
};

// Declared ahead of the table because the table lists this function and its definition reads the
// table.
XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name,
                                                   PFN_xrVoidFunction* function);

const NamedFunction kFunctions[] = {
    {"xrGetInstanceProcAddr", reinterpret_cast<PFN_xrVoidFunction>(&GetInstanceProcAddr), true},
    {"xrEnumerateInstanceExtensionProperties",
     reinterpret_cast<PFN_xrVoidFunction>(&EnumerateInstanceExtensionProperties), true},
    {"xrCreateInstance", reinterpret_cast<PFN_xrVoidFunction>(&CreateInstance), true},
    {"xrDestroyInstance", reinterpret_cast<PFN_xrVoidFunction>(&DestroyInstance), false},
    {"xrGetInstanceProperties", reinterpret_cast<PFN_xrVoidFunction>(&GetInstanceProperties), false},
    {"xrGetSystem", reinterpret_cast<PFN_xrVoidFunction>(&GetSystem), false},
    {"xrGetSystemProperties", reinterpret_cast<PFN_xrVoidFunction>(&GetSystemProperties), false},
    {"xrEnumerateViewConfigurationViews", reinterpret_cast<PFN_xrVoidFunction>(&EnumerateViewConfigurationViews),
     false},
};

XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name,
                                                   PFN_xrVoidFunction* function) {
  if (name == nullptr || function == nullptr) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  *function = nullptr;
  // The result was cleared first, so each failure from here on leaves a null pointer. A name that
  // is not in the table gives FUNCTION_UNSUPPORTED whatever the instance is.
  for (const NamedFunction& candidate : kFunctions) {
    if (std::strcmp(candidate.name, name) != 0) {
      continue;
    }
    // A null instance is enough only for flagged functions; any other handle must be the live one.
    // So "xrCreateInstance" with null succeeds, while "xrGetSystem" with null is refused.
    if (instance == XR_NULL_HANDLE ? !candidate.callableWithoutInstance : !IsLiveInstance(instance)) {
      return XR_ERROR_HANDLE_INVALID;
    }
    *function = candidate.function;
    return XR_SUCCESS;
  }
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

// The null test comes first and short-circuits the rest. The loader's version ranges must include
// the versions this runtime was built with, and the exact size check refuses a structure with
// another layout.
bool IsValidLoaderInfo(const XrNegotiateLoaderInfo* loaderInfo) {
  return loaderInfo != nullptr && loaderInfo->structType == XR_LOADER_INTERFACE_STRUCT_LOADER_INFO &&
         loaderInfo->structVersion == XR_LOADER_INFO_STRUCT_VERSION &&
         loaderInfo->structSize == sizeof(XrNegotiateLoaderInfo) &&
         loaderInfo->minInterfaceVersion <= XR_CURRENT_LOADER_RUNTIME_VERSION &&
         loaderInfo->maxInterfaceVersion >= XR_CURRENT_LOADER_RUNTIME_VERSION &&
         loaderInfo->minApiVersion <= XR_CURRENT_API_VERSION && loaderInfo->maxApiVersion >= XR_CURRENT_API_VERSION;
}

bool IsValidRuntimeRequest(const XrNegotiateRuntimeRequest* runtimeRequest) {
  return runtimeRequest != nullptr && runtimeRequest->structType == XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST &&
         runtimeRequest->structVersion == XR_RUNTIME_INFO_STRUCT_VERSION &&
         runtimeRequest->structSize == sizeof(XrNegotiateRuntimeRequest);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) XRAPI_ATTR XrResult XRAPI_CALL
xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* runtimeRequest) {
  if (!IsValidLoaderInfo(loaderInfo) || !IsValidRuntimeRequest(runtimeRequest)) {
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  // Written only after both checks, so a refused request stays unchanged. The loader receives a
  // single function pointer and looks up the others through it.
  runtimeRequest->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
  runtimeRequest->runtimeApiVersion = XR_CURRENT_API_VERSION;
  runtimeRequest->getInstanceProcAddr = &GetInstanceProcAddr;
  return XR_SUCCESS;
}
