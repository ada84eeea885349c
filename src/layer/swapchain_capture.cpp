/*
 * Picks the capture implementation for a graphics API from the structure type of a single
 * create-info entry.
 */
#include "layer/swapchain_capture.h"

#include "layer/swapchain_d3d11.h"
#include "layer/swapchain_d3d12.h"
#include "layer/swapchain_vulkan.h"

namespace layer_Kestrovix {

// The type field says which larger structure the entry begins, so each cast is valid only behind
// its own comparison.
std::shared_ptr<GraphicsCapture> GraphicsCapture::ForBinding(const XrBaseInStructure& entry) {
    if (entry.type == XR_TYPE_GRAPHICS_BINDING_D3D11_KHR) {
        return std::make_shared<D3D11Capture>(*reinterpret_cast<const XrGraphicsBindingD3D11KHR*>(&entry));
    }
    if (entry.type == XR_TYPE_GRAPHICS_BINDING_D3D12_KHR) {
        return std::make_shared<D3D12Capture>(*reinterpret_cast<const XrGraphicsBindingD3D12KHR*>(&entry));
    }
    if (entry.type == XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR) {
        return std::make_shared<VulkanCapture>(*reinterpret_cast<const XrGraphicsBindingVulkanKHR*>(&entry));
    }
    return nullptr;
}

}  // namespace layer_Kestrovix
