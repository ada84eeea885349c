// OpenXR declarations that older SDK headers lack. Each block steps aside
// when the SDK in use declares the same names itself.
#pragma once

#include <openxr/openxr.h>

#if __has_include(<openxr/openxr_loader_negotiation.h>)
#include <openxr/openxr_loader_negotiation.h>
#else

// A STRUCT_VERSION value goes into structVersion of the struct it is named for, next to that
// struct's tag and size.
#define XR_CURRENT_LOADER_API_LAYER_VERSION 1
#define XR_LOADER_INFO_STRUCT_VERSION 1
#define XR_API_LAYER_INFO_STRUCT_VERSION 1
#define XR_API_LAYER_CREATE_INFO_STRUCT_VERSION 1
#define XR_API_LAYER_NEXT_INFO_STRUCT_VERSION 1
// Sizes the settings path array in XrApiLayerCreateInfo, so a change here alters that struct's
// layout and its structSize.
#define XR_API_LAYER_MAX_SETTINGS_PATH_SIZE 512

// Tag that opens each of the structs below, so that a receiver can tell from the first field which
// one it was handed.
typedef enum XrLoaderInterfaceStructs {
    XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
    XR_LOADER_INTERFACE_STRUCT_LOADER_INFO = 1,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST = 2,
    XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST = 3,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO = 4,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO = 5,
    // Too large for a type under 32 bits, which keeps the offsets of the fields after an enum
    // member the same on both sides of the interface.
    XR_LOADER_INTERFACE_STRUCTS_MAX_ENUM = 0x7FFFFFFF
} XrLoaderInterfaceStructs;

// The loader's offer: a range of interface versions and a range of API versions, from which the
// layer answers with one of each.
typedef struct XrNegotiateLoaderInfo {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
} XrNegotiateLoaderInfo;

// Declared ahead because the types form a circle: the create info points to the next info, which
// holds this function pointer, which takes the create info.
struct XrApiLayerCreateInfo;
typedef XrResult(XRAPI_PTR* PFN_xrCreateApiLayerInstance)(const XrInstanceCreateInfo* info,
                                                          const struct XrApiLayerCreateInfo* apiLayerInfo,
                                                          XrInstance* instance);

// The layer's answer, with the versions it settled on and the two entry points through which it is
// called from then on.
typedef struct XrNegotiateApiLayerRequest {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t layerInterfaceVersion;
    XrVersion layerApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
    PFN_xrCreateApiLayerInstance createApiLayerInstance;
} XrNegotiateApiLayerRequest;

// One link of the layer chain. The two function pointers belong to whatever follows the layer in
// layerName, and next is null in the last link.
typedef struct XrApiLayerNextInfo {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    char layerName[XR_MAX_API_LAYER_NAME_SIZE];
    PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr;
    PFN_xrCreateApiLayerInstance nextCreateApiLayerInstance;
    struct XrApiLayerNextInfo* next;
} XrApiLayerNextInfo;

// Handed from layer to layer during instance creation. Each layer finds its own link at nextInfo
// and passes on a create info whose nextInfo has moved one further.
typedef struct XrApiLayerCreateInfo {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    void* XR_MAY_ALIAS loaderInstance;
    char settings_file_location[XR_API_LAYER_MAX_SETTINGS_PATH_SIZE];
    XrApiLayerNextInfo* nextInfo;
} XrApiLayerCreateInfo;

typedef XrResult(XRAPI_PTR* PFN_xrNegotiateLoaderApiLayerInterface)(const XrNegotiateLoaderInfo* loaderInfo,
                                                                    const char* apiLayerName,
                                                                    XrNegotiateApiLayerRequest* apiLayerRequest);

#endif

#ifndef XR_FB_spatial_entity
// Constants rather than enumerators, since an existing enum cannot be extended. Negative values
// count as failures in OpenXR.
constexpr XrResult XR_ERROR_SPACE_COMPONENT_NOT_SUPPORTED_FB = static_cast<XrResult>(-1000113000);
constexpr XrResult XR_ERROR_SPACE_COMPONENT_NOT_ENABLED_FB = static_cast<XrResult>(-1000113001);
constexpr XrResult XR_ERROR_SPACE_COMPONENT_STATUS_PENDING_FB = static_cast<XrResult>(-1000113002);
constexpr XrResult XR_ERROR_SPACE_COMPONENT_STATUS_ALREADY_SET_FB = static_cast<XrResult>(-1000113003);
#endif

#ifndef XR_FB_render_model
constexpr XrResult XR_ERROR_RENDER_MODEL_KEY_INVALID_FB = static_cast<XrResult>(-1000119000);
// Positive, unlike the one above, so a check for negative results lets it pass.
constexpr XrResult XR_RENDER_MODEL_UNAVAILABLE_FB = static_cast<XrResult>(1000119020);
#endif
