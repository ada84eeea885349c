// The demo's graphics device, one implementation per graphics API: it
// creates the device the runtime asks for, names it in the session's
// graphics binding and puts the CPU-drawn pictures into swapchain images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "openxr_d3d.h"

namespace kestrovix_demo {

// The images of one swapchain and a CPU picture of their size, packed rows
// of 4-byte pixels, that Upload puts into one of them.
class SwapchainImages {
public:
    SwapchainImages(std::uint32_t width, std::uint32_t height)
        : _width(width), _height(height), _pixels(static_cast<std::size_t>(width) * height * 4) {}
    virtual ~SwapchainImages() = default;

    std::uint32_t Width() const { return _width; }
    std::uint32_t Height() const { return _height; }
    std::size_t RowPitch() const { return static_cast<std::size_t>(_width) * 4; }
    std::uint8_t* Pixels() { return reinterpret_cast<std::uint8_t*>(_pixels.data()); }

    // False when the picture could not be put into the image.
    virtual bool Upload(std::uint32_t imageIndex) = 0;

protected:
    std::uint32_t _width;
    std::uint32_t _height;
    std::vector<std::byte> _pixels;
};

class Graphics {
public:
    virtual ~Graphics() = default;

    virtual const char* ExtensionName() const = 0;
    // The swapchain formats the scene draws in (sRGB values, in either byte
    // order), in order of preference: Direct3D's are DXGI formats.
    virtual std::vector<std::int64_t> ColourFormats() const {
        return {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM,
                DXGI_FORMAT_B8G8R8A8_UNORM};
    }
    // The swapchain usage that Upload needs beyond a colour swapchain's.
    virtual XrSwapchainUsageFlags UploadUsage() const { return 0; }
    // Whether a format of ColourFormats() holds blue first.
    virtual bool IsBgraFormat(std::int64_t format) const {
        return format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB || format == DXGI_FORMAT_B8G8R8A8_UNORM;
    }
    // Asks the runtime for its graphics requirements, then creates the device.
    virtual bool Initialize(XrInstance instance, XrSystemId system, std::string& error) = 0;
    // The binding structure to chain into XrSessionCreateInfo.
    virtual const void* Binding() const = 0;
    // Enumerates the swapchain's images; null, with `error` set, on failure.
    virtual std::unique_ptr<SwapchainImages> EnumerateImages(XrSwapchain swapchain, std::uint32_t width,
                                                             std::uint32_t height, std::string& error) = 0;
};

std::unique_ptr<Graphics> CreateD3D11Graphics();
std::unique_ptr<Graphics> CreateD3D12Graphics();
#if KESTROVIX_DEMO_VULKAN
std::unique_ptr<Graphics> CreateVulkanGraphics();
#endif

// The result's name for messages, through the instance.
std::string ResultText(XrInstance instance, XrResult result);

// The runtime's graphics requirements, through the extension's function of
// the given name; false, with `error` set, on failure.
template <class GetRequirementsFunction, class Requirements>
bool GetGraphicsRequirements(XrInstance instance, XrSystemId system, const char* functionName,
                             Requirements& requirements, std::string& error) {
    GetRequirementsFunction getRequirements = nullptr;
    XrResult result =
        xrGetInstanceProcAddr(instance, functionName, reinterpret_cast<PFN_xrVoidFunction*>(&getRequirements));
    if (XR_FAILED(result)) {
        error = std::string("xrGetInstanceProcAddr(") + functionName + "): " + ResultText(instance, result);
        return false;
    }
    result = getRequirements(instance, system, &requirements);
    if (XR_FAILED(result)) {
        error = std::string(functionName) + ": " + ResultText(instance, result);
        return false;
    }
    return true;
}

// A swapchain's images in the two-call idiom; false, with `error` set, on failure.
template <class Image>
bool EnumerateImageStructures(XrInstance instance, XrSwapchain swapchain, XrStructureType imageType,
                              std::vector<Image>& images, std::string& error) {
    std::uint32_t count = 0;
    XrResult result = xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr);
    images.assign(count, Image{imageType});
    if (XR_SUCCEEDED(result)) {
        result = xrEnumerateSwapchainImages(swapchain, count, &count,
                                            reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data()));
    }
    if (XR_FAILED(result)) {
        error = "xrEnumerateSwapchainImages: " + ResultText(instance, result);
        return false;
    }
    return true;
}

}  // namespace kestrovix_demo
