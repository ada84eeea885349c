// The layer's face towards the OpenXR loader: negotiation and insertion into
// the instance chain.
#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#include "bootstrap/entry_points.h"
#include "bootstrap/openxr_api.h"
#include "diagnostics/log.h"
#include "diagnostics/trace.h"
#include "identity.h"
#include "platform_api.h"

namespace layer_Kestrovix {
namespace {

// The 64-bit layouts the loader interface fixes.
static_assert(sizeof(XrNegotiateLoaderInfo) == 40);
static_assert(sizeof(XrNegotiateApiLayerRequest) == 48);
static_assert(sizeof(XrApiLayerCreateInfo) == 544);
static_assert(sizeof(XrApiLayerNextInfo) == 296);

template <class Structure>
bool HasHeader(const Structure* structure, XrLoaderInterfaceStructs type, uint32_t version) {
    return structure != nullptr && structure->structType == type && structure->structVersion == version &&
           structure->structSize == sizeof(Structure);
}

bool IsAcceptableLoader(const XrNegotiateLoaderInfo* loaderInfo, const XrNegotiateApiLayerRequest* apiLayerRequest) {
    return HasHeader(loaderInfo, XR_LOADER_INTERFACE_STRUCT_LOADER_INFO, XR_LOADER_INFO_STRUCT_VERSION) &&
           HasHeader(apiLayerRequest, XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST, XR_API_LAYER_INFO_STRUCT_VERSION) &&
           loaderInfo->minInterfaceVersion <= kLoaderInterfaceVersion &&
           loaderInfo->maxInterfaceVersion == kLoaderInterfaceVersion &&
           loaderInfo->maxApiVersion >= kLayerApiVersion && loaderInfo->minApiVersion <= kLayerApiVersion;
}

bool IsAcceptableCreateInfo(const XrApiLayerCreateInfo* apiLayerInfo) {
    if (!HasHeader(apiLayerInfo, XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO,
                   XR_API_LAYER_CREATE_INFO_STRUCT_VERSION)) {
        return false;
    }
    const XrApiLayerNextInfo* nextInfo = apiLayerInfo->nextInfo;
    return HasHeader(nextInfo, XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO, XR_API_LAYER_NEXT_INFO_STRUCT_VERSION) &&
           std::strcmp(nextInfo->layerName, LayerName) == 0 && nextInfo->nextGetInstanceProcAddr != nullptr &&
           nextInfo->nextCreateApiLayerInstance != nullptr;
}

// Set from a negotiation until the instance creation that follows it: a
// negotiation in between is the loader loading a further listing of this
// same module for the same chain.
std::atomic<bool> negotiatedForNextInstance{false};

bool IsOwnListing(const XrApiLayerNextInfo& entry) { return std::strcmp(entry.layerName, LayerName) == 0; }

// The loader does not merge listings of one layer: this module can come again
// further down the chain, next to this listing or behind other layers. Its
// entry points are ours, so calling them again would run this layer twice on
// one layer object and, through the next-layer lookups, call itself for ever.
// Returns the chain from this layer's entry on without the later listings:
// whoever would have called such a listing calls the layer after it instead.
std::vector<XrApiLayerNextInfo> ChainWithoutRepeatedListings(const XrApiLayerNextInfo& ownInfo) {
    std::vector<XrApiLayerNextInfo> chain{ownInfo};
    std::uint32_t position = 1;
    for (const XrApiLayerNextInfo* entry = ownInfo.next; entry != nullptr; entry = entry->next, ++position) {
        if (IsOwnListing(*entry)) {
            // The entry holds the functions of the layer after the listing.
            chain.back().nextGetInstanceProcAddr = entry->nextGetInstanceProcAddr;
            chain.back().nextCreateApiLayerInstance = entry->nextCreateApiLayerInstance;
            Log("Skipping the repeated listing of %s at position %u of the API layer chain\n", LayerName, position);
            continue;
        }
        chain.push_back(*entry);
    }
    for (std::size_t index = 0; index < chain.size(); ++index) {
        chain[index].next = index + 1 < chain.size() ? &chain[index + 1] : nullptr;
    }
    return chain;
}

void DestroyCreatedInstance(const XrApiLayerNextInfo& ownInfo, XrInstance instance) {
    PFN_xrDestroyInstance destroyInstance = nullptr;
    if (XR_SUCCEEDED(ownInfo.nextGetInstanceProcAddr(instance, "xrDestroyInstance",
                                                     reinterpret_cast<PFN_xrVoidFunction*>(&destroyInstance))) &&
        destroyInstance != nullptr) {
        destroyInstance(instance);
    }
}

// Reports an exception of the layer object's instance hook while the
// exception, and so its message, still lives.
XrResult ReportInstanceHookFailure(const char* what) {
    const char* message = (what != nullptr && what[0] != '\0') ? what : "Unknown exception";
    KESTROVIX_TRACE("xrCreateInstance_Error", trace::TraceString("Error", message));
    ErrorLog("xrCreateInstance: %s\n", message);
    return XR_ERROR_RUNTIME_FAILURE;
}

// Gives the new instance to the layer object and runs its instance hook.
// Any exception, including one from building the object, ends here.
XrResult InitializeLayerObject(const XrInstanceCreateInfo* info, const XrApiLayerNextInfo& ownInfo,
                               XrInstance instance) {
    OpenXrApi* layer = nullptr;
    try {
        layer = GetInstance();
    } catch (const std::exception& exception) {
        ErrorLog("xrCreateApiLayerInstance: %s\n", exception.what());
        return XR_ERROR_RUNTIME_FAILURE;
    } catch (...) {
        ErrorLog("xrCreateApiLayerInstance: %s\n", "Unknown exception");
        return XR_ERROR_RUNTIME_FAILURE;
    }
    layer->SetGetInstanceProcAddr(ownInfo.nextGetInstanceProcAddr, instance);

    try {
        return layer->xrCreateInstance(info);
    } catch (const std::exception& exception) {
        return ReportInstanceHookFailure(exception.what());
    } catch (...) {
        return ReportInstanceHookFailure(nullptr);
    }
}

XrResult XRAPI_CALL xrCreateApiLayerInstance(const XrInstanceCreateInfo* info, const XrApiLayerCreateInfo* apiLayerInfo,
                                             XrInstance* instance) {
    KESTROVIX_TRACE("xrCreateApiLayerInstance");
    if (!IsAcceptableCreateInfo(apiLayerInfo)) {
        ErrorLog("xrCreateApiLayerInstance validation failed\n");
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    negotiatedForNextInstance = false;

    XrResult result = XR_ERROR_RUNTIME_FAILURE;
    try {
        const std::vector<XrApiLayerNextInfo> chain = ChainWithoutRepeatedListings(*apiLayerInfo->nextInfo);
        const XrApiLayerNextInfo& ownInfo = chain.front();
        for (const XrApiLayerNextInfo* entry = &ownInfo; entry != nullptr; entry = entry->next) {
            KESTROVIX_TRACE("xrCreateApiLayerInstance", trace::TraceString("LayerName", entry->layerName));
            Log("Using layer: %s\n", entry->layerName);
        }

        XrInstanceCreateInfo chainedInfo = *info;
        std::vector<const char*> extensionNames;
        extensionNames.reserve(info->enabledExtensionCount);
        for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
            const char* extensionName = info->enabledExtensionNames[i];
            KESTROVIX_TRACE("xrCreateApiLayerInstance", trace::TraceString("ExtensionName", extensionName));
            Log("Requested extension: %s\n", extensionName);
            extensionNames.push_back(extensionName);
        }
        chainedInfo.enabledExtensionNames = extensionNames.data();
        chainedInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());

        // The next layer sees the chain from its own entry on.
        XrApiLayerCreateInfo chainedLayerInfo = *apiLayerInfo;
        chainedLayerInfo.nextInfo = ownInfo.next;

        result = ownInfo.nextCreateApiLayerInstance(&chainedInfo, &chainedLayerInfo, instance);
        if (result == XR_SUCCESS) {
            result = InitializeLayerObject(info, ownInfo, *instance);
            if (XR_FAILED(result)) {
                DestroyCreatedInstance(ownInfo, *instance);
            }
        }
    } catch (const std::exception& exception) {
        ErrorLog("xrCreateApiLayerInstance: %s\n", exception.what());
        result = XR_ERROR_RUNTIME_FAILURE;
    }

    KESTROVIX_TRACE("xrCreateApiLayerInstance_Result", trace::TraceString("Result", ResultToString(result)));
    if (XR_FAILED(result)) {
        ErrorLog("xrCreateApiLayerInstance failed with %s\n", ResultToString(result));
    }
    return result;
}

}  // namespace
}  // namespace layer_Kestrovix

extern "C" KESTROVIX_EXPORT XRAPI_ATTR XrResult XRAPI_CALL xrNegotiateLoaderApiLayerInterface(
    const XrNegotiateLoaderInfo* loaderInfo, const char* apiLayerName, XrNegotiateApiLayerRequest* apiLayerRequest) {
    using namespace layer_Kestrovix;
    KESTROVIX_TRACE("xrNegotiateLoaderApiLayerInterface");
    OpenLogFile();

    if (apiLayerName != nullptr && std::strcmp(apiLayerName, LayerName) != 0) {
        ErrorLog("Invalid apiLayerName \"%s\"\n", apiLayerName);
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    if (!IsAcceptableLoader(loaderInfo, apiLayerRequest)) {
        ErrorLog("xrNegotiateLoaderApiLayerInterface validation failed\n");
        return XR_ERROR_INITIALIZATION_FAILED;
    }

    apiLayerRequest->layerInterfaceVersion = kLoaderInterfaceVersion;
    apiLayerRequest->layerApiVersion = kLayerApiVersion;
    apiLayerRequest->getInstanceProcAddr = &entry::xrGetInstanceProcAddr;
    apiLayerRequest->createApiLayerInstance = &xrCreateApiLayerInstance;

    if (!negotiatedForNextInstance.exchange(true)) {
        Log("%s layer (%s) is active\n", LayerName, VersionString);
    }
    KESTROVIX_TRACE("xrNegotiateLoaderApiLayerInterface_Complete");
    return XR_SUCCESS;
}
