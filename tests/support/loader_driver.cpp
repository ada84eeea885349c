/*
 * Plays the loader's part in bringing up an API layer inside the test process. Negotiate has the
 * layer fill in `request`, CreateInstance calls the creation entry found there, and Lookup then
 * uses the resulting instance, so they are called in that order. The structures passed to the
 * layer are members of the driver, so a test can inspect them after the call.
 */
#include "support/loader_driver.h"

#include <cstring>

#include "support/fake_next_layer.h"

namespace kestrovix_test {

XrNegotiateLoaderInfo LoaderInfo() {
    XrNegotiateLoaderInfo info{};
    info.structType = XR_LOADER_INTERFACE_STRUCT_LOADER_INFO;
    info.structVersion = XR_LOADER_INFO_STRUCT_VERSION;
    info.structSize = sizeof(XrNegotiateLoaderInfo);
    info.minInterfaceVersion = 1;
    info.maxInterfaceVersion = 1;
    info.minApiVersion = XR_MAKE_VERSION(1, 0, 0);
    info.maxApiVersion = XR_MAKE_VERSION(1, 0x3ff, 0xfff);
    return info;
}

// Zeroing leaves the function pointers null, so they hold nothing callable until a negotiation has
// filled them in.
XrNegotiateApiLayerRequest EmptyLayerRequest() {
    XrNegotiateApiLayerRequest request{};
    request.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST;
    request.structVersion = XR_API_LAYER_INFO_STRUCT_VERSION;
    request.structSize = sizeof(XrNegotiateApiLayerRequest);
    return request;
}

XrResult LoaderDriver::Negotiate(const char* apiLayerName) {
    const XrNegotiateLoaderInfo loaderInfo = LoaderInfo();
    return xrNegotiateLoaderApiLayerInterface(&loaderInfo, apiLayerName, &request);
}

XrResult LoaderDriver::CreateInstance(const InstanceRequest& instanceRequest,
                                      const std::vector<std::string>& laterLayers) {
    FakeNextLayer& fake = FakeNextLayer::Get();

    // The list gets its full size before the loop, because the entries link to each other by
    // address and a later reallocation would leave those links dangling. Two later layers give
    // three entries, linked 0 to 1 to 2, with null after the last.
    nextInfos.assign(1 + laterLayers.size(), XrApiLayerNextInfo{});
    for (std::size_t i = 0; i < nextInfos.size(); ++i) {
        XrApiLayerNextInfo& entry = nextInfos[i];
        entry.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
        entry.structVersion = XR_API_LAYER_NEXT_INFO_STRUCT_VERSION;
        entry.structSize = sizeof(XrApiLayerNextInfo);
        const std::string& name = i == 0 ? std::string(kLayerName) : laterLayers[i - 1];
        // Copying at most size - 1 characters into a zeroed entry keeps the name terminated; a
        // longer name is cut.
        std::strncpy(entry.layerName, name.c_str(), XR_MAX_API_LAYER_NAME_SIZE - 1);
        entry.nextGetInstanceProcAddr = fake.GetInstanceProcAddr();
        entry.nextCreateApiLayerInstance = fake.CreateApiLayerInstance();
        entry.next = i + 1 < nextInfos.size() ? &nextInfos[i + 1] : nullptr;
    }

    apiLayerInfo = {};
    apiLayerInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
    apiLayerInfo.structVersion = XR_API_LAYER_CREATE_INFO_STRUCT_VERSION;
    apiLayerInfo.structSize = sizeof(XrApiLayerCreateInfo);
    apiLayerInfo.nextInfo = &nextInfos[0];

    // Starts from a zeroed structure, so nothing of an earlier call remains and the names below
    // stay terminated. The type comes from the request, which lets a test pass a different one.
    createInfo = {instanceRequest.type};
    std::strncpy(createInfo.applicationInfo.applicationName, instanceRequest.applicationName.c_str(),
                 XR_MAX_APPLICATION_NAME_SIZE - 1);
    createInfo.applicationInfo.applicationVersion = instanceRequest.applicationVersion;
    std::strncpy(createInfo.applicationInfo.engineName, instanceRequest.engineName.c_str(),
                 XR_MAX_ENGINE_NAME_SIZE - 1);
    createInfo.applicationInfo.engineVersion = instanceRequest.engineVersion;
    createInfo.applicationInfo.apiVersion = instanceRequest.apiVersion;
    // The counts keep their values after the call, while the name pointers are cleared.
    createInfo.enabledExtensionCount = static_cast<uint32_t>(instanceRequest.extensions.size());
    createInfo.enabledExtensionNames = instanceRequest.extensions.data();
    createInfo.enabledApiLayerCount = static_cast<uint32_t>(instanceRequest.apiLayers.size());
    createInfo.enabledApiLayerNames = instanceRequest.apiLayers.data();

    const XrResult result = request.createApiLayerInstance(&createInfo, &apiLayerInfo, &instance);
    // The request's name lists live in the caller's request only.
    createInfo.enabledExtensionNames = nullptr;
    createInfo.enabledApiLayerNames = nullptr;
    return result;
}

}  // namespace kestrovix_test
