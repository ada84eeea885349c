// An OpenXR application as the layer sees it from above: its own Direct3D 11
// device (or Direct3D 12 device and queue) on the stand-in, an instance made
// through the loader driver, and the layer's entries looked up and called
// the way an application calls them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bootstrap/intercepted_functions.h"
#include "platform_api.h"
#include "standin/dxgi_control.h"
#include "support/loader_driver.h"
#include "support/rgba8.h"

namespace kestrovix_test {

enum class GraphicsApi { None, D3D11, D3D12 };

const char* GraphicsApiName(GraphicsApi api);

// The application's device, and the binding structure it chains into its
// session create info.
class ApplicationGraphics {
public:
    // The device is made on the adapter of that LUID, as an application
    // makes it on the one the runtime names.
    ApplicationGraphics(GraphicsApi api, const LUID& adapter);

    GraphicsApi Api() const { return _api; }
    // The binding to chain, null for GraphicsApi::None.
    const void* Binding() const;

    Microsoft::WRL::ComPtr<ID3D11Device> d3d11Device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> d3d11Context;
    Microsoft::WRL::ComPtr<ID3D12Device> d3d12Device;
    Microsoft::WRL::ComPtr<ID3D12CommandQueue> d3d12Queue;
    XrGraphicsBindingD3D11KHR d3d11Binding{XR_TYPE_GRAPHICS_BINDING_D3D11_KHR};
    XrGraphicsBindingD3D12KHR d3d12Binding{XR_TYPE_GRAPHICS_BINDING_D3D12_KHR};

private:
    GraphicsApi _api;
};

// The entries the layer hands out, as the application looks them up.
struct LayerEntries {
    void LookUp(const LoaderDriver& driver);

#define KESTROVIX_LAYER_ENTRY(name, parameters, arguments) PFN_##name name = nullptr;
    KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_LAYER_ENTRY)
#undef KESTROVIX_LAYER_ENTRY
};

// The colour of pixel (x, y) of an image the application draws.
using PixelPattern = std::function<Rgba8(std::uint32_t x, std::uint32_t y)>;
PixelPattern Solid(Rgba8 colour);

XrPosef IdentityPose();
XrPosef PoseAt(float x, float y, float z);
// The same angle in all four directions, in degrees.
XrFovf SymmetricFov(float halfAngleDegrees);

class TestApplication {
public:
    // Negotiates and creates the instance, then looks the entries up.
    explicit TestApplication(GraphicsApi api, const InstanceRequest& request = {},
                             const LUID& adapter = standin::kDefaultAdapterLuid);
    TestApplication(const TestApplication&) = delete;
    TestApplication& operator=(const TestApplication&) = delete;

    // A session with the device's binding chained; `session` is set.
    XrResult CreateSession();
    XrSpace CreateReferenceSpace(XrReferenceSpaceType type, const XrPosef& pose = IdentityPose());

    // A swapchain of the session: its create info, one face, one mip level,
    // one sample, array size 1 unless changed.
    static XrSwapchainCreateInfo SwapchainInfo(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                               XrSwapchainUsageFlags usage = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT |
                                                                             XR_SWAPCHAIN_USAGE_SAMPLED_BIT);
    XrSwapchain CreateSwapchain(const XrSwapchainCreateInfo& createInfo);
    XrSwapchain CreateSwapchain(uint32_t width, uint32_t height, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM);
    // The two-call idiom: the count, then the array of the session's API.
    XrResult EnumerateImages(XrSwapchain swapchain);

    // Draws the pattern into the image (4-byte formats only).
    void DrawImage(XrSwapchain swapchain, uint32_t index, const PixelPattern& pattern);
    // Acquire, draw, release; the acquired index.
    uint32_t RenderImage(XrSwapchain swapchain, const PixelPattern& pattern);
    // Acquire and release without drawing; the acquired index.
    uint32_t AcquireAndRelease(XrSwapchain swapchain);

    XrResult LocateViews(XrSpace space, uint32_t viewCapacity = 2);
    XrResult BeginFrame();
    XrResult EndFrame(const std::vector<const XrCompositionLayerBaseHeader*>& layers);

    LoaderDriver driver;
    ApplicationGraphics graphics;
    LayerEntries entries;
    XrSession session = XR_NULL_HANDLE;
    std::vector<XrView> locatedViews;

private:
    struct Images {
        std::vector<XrSwapchainImageD3D11KHR> d3d11;
        std::vector<XrSwapchainImageD3D12KHR> d3d12;
    };
    std::vector<std::pair<XrSwapchain, Images>> _images;
    const Images* FindImages(XrSwapchain swapchain) const;
    uint32_t AcquireDrawRelease(XrSwapchain swapchain, const PixelPattern* pattern);
};

// A projection layer of two views in one double-wide swapchain: the left
// eye in the left half, the right eye in the right half.
struct StereoProjection {
    StereoProjection(XrSpace space, XrSwapchain swapchain, int32_t eyeWidth, int32_t eyeHeight,
                     const std::vector<XrView>& views);
    // The layer points at its own views.
    StereoProjection(const StereoProjection&) = delete;
    StereoProjection& operator=(const StereoProjection&) = delete;
    const XrCompositionLayerBaseHeader* Header() const {
        return reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer);
    }

    XrCompositionLayerProjectionView views[2];
    XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
};

// A quad layer over a whole swapchain image.
XrCompositionLayerQuad QuadLayer(XrSpace space, XrSwapchain swapchain, int32_t imageWidth, int32_t imageHeight,
                                 const XrPosef& pose, float width, float height);

inline const XrCompositionLayerBaseHeader* AsHeader(const XrCompositionLayerQuad& quad) {
    return reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad);
}

}  // namespace kestrovix_test
