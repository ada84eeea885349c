// The demo's graphics device, one implementation per graphics API: it
// creates the device the runtime asks for, names it in the session's
// graphics binding and puts the CPU-drawn pictures into swapchain images.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "openxr_d3d.h"
#include "scene.h"

namespace kestrovix_demo {

// What a swapchain's images hold: their size, format (and the byte order of
// its pixels), array slices, mip levels and samples.
struct ImageShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t format = 0;
    ChannelOrder order = ChannelOrder::Rgba;
    std::uint32_t arraySize = 1;
    std::uint32_t mipCount = 1;
    std::uint32_t sampleCount = 1;
};

// The images of one swapchain and a CPU picture of each of their
// subresources (mip level `mip` of slice `slice` at index
// mip + slice * mipCount), packed rows of 4-byte pixels, that Upload puts
// into one of them. A multisampled image gets its picture in every sample.
class SwapchainImages {
public:
    SwapchainImages(std::uint32_t width, std::uint32_t height) : SwapchainImages(ImageShape{width, height}) {}
    explicit SwapchainImages(const ImageShape& shape);
    virtual ~SwapchainImages() = default;

    const ImageShape& Shape() const { return _shape; }
    std::uint32_t Width() const { return _width; }
    std::uint32_t Height() const { return _height; }
    std::size_t RowPitch() const { return RowPitch(0); }
    // Slice 0's picture at mip level 0.
    std::uint8_t* Pixels() { return reinterpret_cast<std::uint8_t*>(_pixels.data()); }

    std::uint32_t MipWidth(std::uint32_t mip) const { return std::max<std::uint32_t>(1, _width >> mip); }
    std::uint32_t MipHeight(std::uint32_t mip) const { return std::max<std::uint32_t>(1, _height >> mip); }
    std::size_t RowPitch(std::uint32_t mip) const { return static_cast<std::size_t>(MipWidth(mip)) * 4; }
    std::uint32_t SubresourceCount() const { return _shape.arraySize * _shape.mipCount; }
    std::vector<std::byte>& SubresourcePixels(std::uint32_t subresource) {
        return subresource == 0 ? _pixels : _furtherSubresources[subresource - 1];
    }
    std::uint8_t* Pixels(std::uint32_t slice, std::uint32_t mip) {
        return reinterpret_cast<std::uint8_t*>(SubresourcePixels(mip + slice * _shape.mipCount).data());
    }
    // Each slice's mip levels below 0 from its level 0, a level's pixel the
    // mean of the four of the level above (the codes averaged as stored).
    void FillMipLevels();

    // False when the picture could not be put into the image.
    virtual bool Upload(std::uint32_t imageIndex) = 0;

protected:
    ImageShape _shape;
    std::uint32_t _width;
    std::uint32_t _height;
    std::vector<std::byte> _pixels;
    std::vector<std::vector<std::byte>> _furtherSubresources;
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
    // Enumerates the images of a swapchain of one slice, mip and sample;
    // null, with `error` set, on failure.
    virtual std::unique_ptr<SwapchainImages> EnumerateImages(XrSwapchain swapchain, std::uint32_t width,
                                                             std::uint32_t height, std::string& error) = 0;
    // The same for a swapchain of any shape. An API whose images the demo
    // draws only in one slice, mip and sample is given only such shapes.
    virtual std::unique_ptr<SwapchainImages> EnumerateImagesOfShape(XrSwapchain swapchain, const ImageShape& shape,
                                                                    std::string& error) {
        return EnumerateImages(swapchain, shape.width, shape.height, error);
    }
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
