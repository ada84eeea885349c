/*
 * Plays both the loader and the application, so that a benchmark gets a session running through
 * the layer. The constructor takes the steps in the order OpenXR demands: negotiation, instance,
 * function lookup, session, reference space. Each step needs the handles or pointers of the one
 * before, so the first failure ends the set-up and stays in _failure, which callers read before
 * they use the object. CreateSwapchain builds on the finished session and adds to the same failure
 * text, and the destructor ends the instance through the layer again.
 */
#include "bench_application.h"

#include <cstring>
#include <vector>

#include "standin/d3d12_control.h"
#include "standin/dxgi_control.h"
#include "standin/kernel_control.h"
#include "support/fake_next_layer.h"

namespace kestrovix_bench {

using kestrovix_test::FakeNextLayer;
using kestrovix_test::GraphicsApi;

BenchApplication::BenchApplication(GraphicsApi api) : _graphics(api, standin::kDefaultAdapterLuid) {
    FakeNextLayer& fake = FakeNextLayer::Get();
    fake.viewConfiguration = {kestrovix_test::StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize),
                              kestrovix_test::StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize)};
    if (!Succeeded(_driver.Negotiate(), "negotiation")) return;

    // Lookups below the layer go to the frame runtime, while instance creation goes to the fake
    // next layer. Both structures are members, so the pointer from _apiLayerInfo to _nextInfo
    // stays valid as long as this object.
    _nextInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
    _nextInfo.structVersion = XR_API_LAYER_NEXT_INFO_STRUCT_VERSION;
    _nextInfo.structSize = sizeof(XrApiLayerNextInfo);
    // The structure starts zeroed and the copy leaves its last byte alone, so even a name that
    // fills the array ends in a null.
    std::strncpy(_nextInfo.layerName, kestrovix_test::kLayerName, XR_MAX_API_LAYER_NAME_SIZE - 1);
    _nextInfo.nextGetInstanceProcAddr = frame_runtime::GetInstanceProcAddr();
    _nextInfo.nextCreateApiLayerInstance = fake.CreateApiLayerInstance();
    _apiLayerInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
    _apiLayerInfo.structVersion = XR_API_LAYER_CREATE_INFO_STRUCT_VERSION;
    _apiLayerInfo.structSize = sizeof(XrApiLayerCreateInfo);
    _apiLayerInfo.nextInfo = &_nextInfo;

    XrInstanceCreateInfo createInfo{XR_TYPE_INSTANCE_CREATE_INFO};
    std::strncpy(createInfo.applicationInfo.applicationName, "Kestrovix benchmarks", XR_MAX_APPLICATION_NAME_SIZE - 1);
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 24);
    if (!Succeeded(_driver.request.createApiLayerInstance(&createInfo, &_apiLayerInfo, &_driver.instance),
                   "instance creation")) {
        return;
    }

    _entries.LookUp(_driver);
    bool everyFunctionFound = true;
// The pointer is assigned before the check, so one missing function does not keep the later ones
// from being copied.
#define KESTROVIX_THROUGH_LAYER(name, parameters, arguments) \
    _throughLayer.name = _entries.name;                      \
    everyFunctionFound = everyFunctionFound && _throughLayer.name != nullptr;
    KESTROVIX_FRAME_FUNCTIONS(KESTROVIX_THROUGH_LAYER)
#undef KESTROVIX_THROUGH_LAYER
    if (!everyFunctionFound || _entries.xrDestroyInstance == nullptr || _entries.xrCreateSession == nullptr ||
        _entries.xrCreateReferenceSpace == nullptr || _entries.xrCreateSwapchain == nullptr ||
        _entries.xrEnumerateSwapchainImages == nullptr) {
        // Set directly, because a null pointer brings no XrResult for Succeeded to format.
        _failure = "a function lookup through the layer";
        return;
    }

    XrSessionCreateInfo sessionInfo{XR_TYPE_SESSION_CREATE_INFO};
    sessionInfo.next = _graphics.Binding();
    sessionInfo.systemId = 7;
    if (!Succeeded(_entries.xrCreateSession(_driver.instance, &sessionInfo, &session), "session creation")) return;

    XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    spaceInfo.poseInReferenceSpace = kestrovix_test::IdentityPose();
    // The result needs no test, as no step follows; a failure is still recorded.
    Succeeded(_entries.xrCreateReferenceSpace(session, &spaceInfo, &localSpace), "reference space creation");
}

// The instance is null if negotiation or creation failed, and the entry is null if the lookup was
// not reached. The body runs before the members are destroyed, so the graphics device still exists
// while the instance and its children go.
BenchApplication::~BenchApplication() {
    if (_entries.xrDestroyInstance != nullptr && _driver.instance != XR_NULL_HANDLE) {
        _entries.xrDestroyInstance(_driver.instance);
    }
    // The stand-in keeps the debugger output for tests to read; runs after
    // runs would only pile it up.
    standin::kernel::ClearDebugOutput();
}

bool BenchApplication::FinishQueueWork() const {
    return !_graphics.d3d12Queue || standin::d3d12::WaitForQueueIdle(_graphics.d3d12Queue.Get());
}

// Returns a null handle once any earlier step has failed, with the reason left in Failure().
XrSwapchain BenchApplication::CreateSwapchain(std::uint32_t width, std::uint32_t height, DXGI_FORMAT format) {
    if (!_failure.empty()) return XR_NULL_HANDLE;
    const XrSwapchainCreateInfo createInfo = kestrovix_test::TestApplication::SwapchainInfo(width, height, format);
    XrSwapchain swapchain = XR_NULL_HANDLE;
    if (!Succeeded(_entries.xrCreateSwapchain(session, &createInfo, &swapchain), "swapchain creation")) {
        return XR_NULL_HANDLE;
    }

    // The first call passes a capacity of 0 to learn the count, the second fills that many
    // structures.
    uint32_t count = 0;
    if (!Succeeded(_entries.xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr), "swapchain image count")) {
        return XR_NULL_HANDLE;
    }
    // OpenXR requires the type to be set in each element before the call. Both arrays are made,
    // but only the one that matches the session's graphics API is passed on, since the callee
    // steps through it by that structure's size.
    std::vector<XrSwapchainImageD3D11KHR> d3d11Images(count, {XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR});
    std::vector<XrSwapchainImageD3D12KHR> d3d12Images(count, {XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR});
    auto* images = _graphics.Api() == GraphicsApi::D3D12
                       ? reinterpret_cast<XrSwapchainImageBaseHeader*>(d3d12Images.data())
                       : reinterpret_cast<XrSwapchainImageBaseHeader*>(d3d11Images.data());
    if (!Succeeded(_entries.xrEnumerateSwapchainImages(swapchain, count, &count, images), "swapchain images")) {
        return XR_NULL_HANDLE;
    }
    return swapchain;
}

// Keeps only the first failure, because later ones tend to follow from it. XR_SUCCEEDED accepts
// positive codes too, so a result of 1 passes, while -2 from the session step gives "session
// creation failed with -2".
bool BenchApplication::Succeeded(XrResult result, const char* step) {
    if (XR_SUCCEEDED(result)) return true;
    if (_failure.empty()) {
        _failure = std::string(step) + " failed with " + std::to_string(static_cast<int>(result));
    }
    return false;
}

}  // namespace kestrovix_bench
