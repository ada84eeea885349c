// What the runtime needs from a graphics API: the swapchain formats it
// offers and swapchain images made on the application's device.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "openxr_headers.h"

namespace kestrovix_sim {

enum class GraphicsApi { D3D11, D3D12, Vulkan };

class SwapchainImages {
public:
    virtual ~SwapchainImages() = default;
    virtual uint32_t Count() const = 0;
    // Fills the application's array of image structures; refuses an array
    // whose structures are of another type.
    virtual XrResult Write(XrSwapchainImageBaseHeader* images, uint32_t count) const = 0;
};

class GraphicsBinding {
public:
    virtual ~GraphicsBinding() = default;
    // In order of preference.
    virtual std::vector<int64_t> SwapchainFormats() const = 0;
    virtual XrResult CreateSwapchainImages(const XrSwapchainCreateInfo& createInfo, uint32_t imageCount,
                                           std::unique_ptr<SwapchainImages>& images) const = 0;
    // Reads `rect` of mip 0 of `arraySlice` of image `index`, waiting for the
    // application's work before it, as rows of RGBA bytes as stored (sRGB
    // stays encoded); false, said on stderr, when it cannot.
    virtual bool ReadPixels(const SwapchainImages& images, const XrSwapchainCreateInfo& createInfo, uint32_t index,
                            const XrRect2Di& rect, uint32_t arraySlice, std::vector<uint8_t>& pixels) const;
};

// Each reads a binding structure of its API from a session's create info,
// checks it and makes the binding; an XrResult failure when it is unusable.
XrResult MakeD3D11Binding(const XrGraphicsBindingD3D11KHR& binding, std::unique_ptr<GraphicsBinding>& result);
XrResult MakeD3D12Binding(const XrGraphicsBindingD3D12KHR& binding, std::unique_ptr<GraphicsBinding>& result);
#if KESTROVIX_SIM_VULKAN
XrResult MakeVulkanBinding(const XrGraphicsBindingVulkanKHR& binding, std::unique_ptr<GraphicsBinding>& result);
#endif

// Checks that an application's image array holds structures of `type`.
template <class ImageStruct>
XrResult CheckImageArray(const XrSwapchainImageBaseHeader* images, uint32_t count, XrStructureType type) {
    const auto* typed = reinterpret_cast<const ImageStruct*>(images);
    for (uint32_t i = 0; i < count; ++i) {
        if (typed[i].type != type) return XR_ERROR_VALIDATION_FAILURE;
    }
    return XR_SUCCESS;
}

}  // namespace kestrovix_sim
