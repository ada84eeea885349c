// The cheapest API layer the loader can put in the chain, as the benchmark's
// yardstick: it negotiates, moves the chain on, and for the entries the
// Kestrovix layer intercepts hands out functions that only call the next
// layer's. Every other name goes straight to the next layer.
#include <cstring>

// Vulkan's types name the device functions' parameters; nothing of Vulkan is called.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>
#define XR_USE_GRAPHICS_API_VULKAN

#include "bootstrap/intercepted_functions.h"
#include "openxr_compat.h"
#include <openxr/openxr_platform.h>

namespace {

// Compared both at negotiation and at instance creation, so the loader must know the layer by
// exactly this name.
constexpr char kLayerName[] = "XR_APILAYER_NOVENDOR_bench_forwarding";

// Null until CreateApiLayerInstance has run. It and the table below are shared by the whole
// process and hold the chain of the instance created last.
PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr = nullptr;

// One typed slot for each intercepted function, named after it so that the macros below can form a
// member pointer from the name.
struct NextFunctions {
#define NEXT_FUNCTION(name, parameters, arguments) PFN_##name name;
    KESTROVIX_INTERCEPTED_FUNCTIONS(NEXT_FUNCTION)
#undef NEXT_FUNCTION
} next = {};

// Left undefined, so a function type that the specialization does not match stops the build.
template <class Function>
struct Forwarder;

// Takes the parameter list out of the function pointer type, so that Call has the very signature
// the application expects. For PFN_xrBeginFrame, Arguments becomes XrSession and const
// XrFrameBeginInfo*. The slot is a template argument, which gives functions of equal signature a
// Call of their own.
template <class... Arguments>
struct Forwarder<XrResult(XRAPI_PTR*)(Arguments...)> {
    template <XrResult(XRAPI_PTR* NextFunctions::*function)(Arguments...)>
    static XrResult XRAPI_CALL Call(Arguments... arguments) {
        // Reads the slot at each call without a null check, so the slot must have been filled at
        // instance creation.
        return (next.*function)(arguments...);
    }
};

// Ties a name to the slot that receives the next layer's function and to the function handed out
// in its place. The common pointer type lets one loop fill slots of different types.
struct ForwardedEntry {
    const char* name;
    PFN_xrVoidFunction* next;
    PFN_xrVoidFunction forward;
};

#define FORWARDED_ENTRY(function, parameters, arguments)                                                        \
    ForwardedEntry{#function, reinterpret_cast<PFN_xrVoidFunction*>(&next.function),                             \
                   reinterpret_cast<PFN_xrVoidFunction>(&Forwarder<PFN_##function>::Call<&NextFunctions::function>)},

// Complete before any instance exists, as it holds only addresses; the slots they point to are
// filled later.
const ForwardedEntry kForwardedEntries[] = {KESTROVIX_INTERCEPTED_FUNCTIONS(FORWARDED_ENTRY)};

#undef FORWARDED_ENTRY

// The string comparisons cost time at lookup only, not when the returned function is called.
XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    for (const ForwardedEntry& entry : kForwardedEntries) {
        if (std::strcmp(name, entry.name) == 0) {
            *function = entry.forward;
            return XR_SUCCESS;
        }
    }
    return nextGetInstanceProcAddr(instance, name, function);
}

XrResult XRAPI_CALL CreateApiLayerInstance(const XrInstanceCreateInfo* info, const XrApiLayerCreateInfo* layerInfo,
                                           XrInstance* instance) {
    // The head of the list must describe this layer, otherwise the next pointers are meant for
    // another.
    if (layerInfo == nullptr || layerInfo->nextInfo == nullptr ||
        std::strcmp(layerInfo->nextInfo->layerName, kLayerName) != 0) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    nextGetInstanceProcAddr = layerInfo->nextInfo->nextGetInstanceProcAddr;
    // The caller's structure is const, so a copy moves the list on by one. With a list of this
    // layer and then B, the next layer must find B at the head to recognise itself.
    XrApiLayerCreateInfo chainedInfo = *layerInfo;
    chainedInfo.nextInfo = layerInfo->nextInfo->next;
    const XrResult result = layerInfo->nextInfo->nextCreateApiLayerInstance(info, &chainedInfo, instance);
    if (XR_FAILED(result)) {
        return result;
    }
    // Runs only after success, because the lookups need the instance handle that the call down the
    // chain has just written.
    for (const ForwardedEntry& entry : kForwardedEntries) {
        nextGetInstanceProcAddr(*instance, entry.name, entry.next);
    }
    return result;
}

}  // namespace

// Exported under its plain C name so that the loader can find it in the library. A null layer name
// is accepted, and the loader's version range must include the current version: if that is 1, a
// range of 1 to 2 passes and 2 to 3 is refused.
extern "C" __attribute__((visibility("default"))) XrResult XRAPI_CALL xrNegotiateLoaderApiLayerInterface(
    const XrNegotiateLoaderInfo* loaderInfo, const char* layerName, XrNegotiateApiLayerRequest* request) {
    if (loaderInfo == nullptr || request == nullptr || (layerName != nullptr && std::strcmp(layerName, kLayerName) != 0) ||
        loaderInfo->minInterfaceVersion > XR_CURRENT_LOADER_API_LAYER_VERSION ||
        loaderInfo->maxInterfaceVersion < XR_CURRENT_LOADER_API_LAYER_VERSION) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    request->layerInterfaceVersion = XR_CURRENT_LOADER_API_LAYER_VERSION;
    request->layerApiVersion = XR_CURRENT_API_VERSION;
    request->getInstanceProcAddr = &GetInstanceProcAddr;
    request->createApiLayerInstance = &CreateApiLayerInstance;
    return XR_SUCCESS;
}
