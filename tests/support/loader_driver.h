// Talks to the layer the way the OpenXR loader does: negotiates through the
// exported function, then creates the instance through the entry handed
// back, with the fake next layer behind it.
#pragma once

#include <string>
#include <vector>

#include "platform_api.h"

extern "C" XrResult XRAPI_CALL xrNegotiateLoaderApiLayerInterface(const XrNegotiateLoaderInfo* loaderInfo,
                                                                   const char* apiLayerName,
                                                                   XrNegotiateApiLayerRequest* apiLayerRequest);

namespace kestrovix_test {

inline constexpr char kLayerName[] = "XR_APILAYER_NOVENDOR_Kestrovix";

// What the Khronos loader offers: interface 1 to 1, API 1.0.0 to 1.1023.4095.
XrNegotiateLoaderInfo LoaderInfo();
XrNegotiateApiLayerRequest EmptyLayerRequest();

struct InstanceRequest {
    XrStructureType type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::string applicationName = "Kestrovix test";
    uint32_t applicationVersion = 0;
    std::string engineName;
    uint32_t engineVersion = 0;
    std::vector<const char*> extensions;
    std::vector<const char*> apiLayers;
    XrVersion apiVersion = XR_MAKE_VERSION(1, 0, 24);
};

class LoaderDriver {
public:
    // Negotiates as the loader does; the result of the negotiation.
    XrResult Negotiate(const char* apiLayerName = kLayerName);

    // Creates an instance through the negotiated entry, with the layer's own
    // next-info entry first and, when given, further layers' entries after it.
    XrResult CreateInstance(const InstanceRequest& request = {},
                            const std::vector<std::string>& laterLayers = {});

    // Looks a function up through the layer's xrGetInstanceProcAddr entry.
    template <class Function>
    Function Lookup(const char* name, XrResult* result = nullptr) const {
        PFN_xrVoidFunction function = nullptr;
        const XrResult lookupResult = request.getInstanceProcAddr(instance, name, &function);
        if (result != nullptr) {
            *result = lookupResult;
        }
        return reinterpret_cast<Function>(function);
    }

    XrNegotiateApiLayerRequest request = EmptyLayerRequest();
    XrInstance instance = XR_NULL_HANDLE;
    XrInstanceCreateInfo createInfo{};
    XrApiLayerCreateInfo apiLayerInfo{};
    std::vector<XrApiLayerNextInfo> nextInfos;
};

}  // namespace kestrovix_test
