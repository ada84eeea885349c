// The Direct3D 11 binding: images are textures of the application's device.
#include <cstdio>

#include "d3d_formats.h"
#include "entry_points.h"
#include "headset_adapter.h"
#include "runtime.h"

namespace kestrovix_sim {

namespace {

using Microsoft::WRL::ComPtr;

// Holds one counted reference per texture, so the textures live at least as long as this object.
// The set is fixed at construction; Count and Write only read it.
class D3D11SwapchainImages final : public SwapchainImages {
public:
    explicit D3D11SwapchainImages(std::vector<ComPtr<ID3D11Texture2D>> textures) : _textures(std::move(textures)) {}

    uint32_t Count() const override { return static_cast<uint32_t>(_textures.size()); }

    // Nothing is written unless CheckImageArray accepts the array, because the cast below relies
    // on the elements being XrSwapchainImageD3D11KHR.
    XrResult Write(XrSwapchainImageBaseHeader* images, uint32_t count) const override {
        if (const XrResult result =
                CheckImageArray<XrSwapchainImageD3D11KHR>(images, count, XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR);
            XR_FAILED(result)) {
            return result;
        }
        auto* typed = reinterpret_cast<XrSwapchainImageD3D11KHR*>(images);
        // Get() adds no reference: the caller receives borrowed pointers that rest on the
        // references held here.
        for (uint32_t i = 0; i < count; ++i) typed[i].texture = _textures[i].Get();
        return XR_SUCCESS;
    }

private:
    std::vector<ComPtr<ID3D11Texture2D>> _textures;
};

class D3D11Binding final : public GraphicsBinding {
public:
    explicit D3D11Binding(ID3D11Device* device) : _device(device) {}


    std::vector<int64_t> SwapchainFormats() const override { return OfferedD3DFormats(); }

    // One description serves all the images. The output is assigned only after the last texture
    // exists; on an earlier failure the local vector releases the textures already made and the
    // caller's pointer stays as it was.
    XrResult CreateSwapchainImages(const XrSwapchainCreateInfo& createInfo, uint32_t imageCount,
                                   std::unique_ptr<SwapchainImages>& images) const override {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = createInfo.width;
        desc.Height = createInfo.height;
        desc.MipLevels = createInfo.mipCount;
        desc.ArraySize = createInfo.arraySize;
        desc.Format = ResourceFormat(createInfo.format);
        desc.SampleDesc = {createInfo.sampleCount, 0};
        desc.Usage = D3D11_USAGE_DEFAULT;
        // The compositor samples every image.
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        // Usage flags add up: a swapchain for colour and unordered access ends with three bind
        // flags, shader resource included.
        if ((createInfo.usageFlags & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) != 0) {
            desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
        }
        if ((createInfo.usageFlags & XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT) != 0) {
            desc.BindFlags |= D3D11_BIND_UNORDERED_ACCESS;
        }
        std::vector<ComPtr<ID3D11Texture2D>> textures(imageCount);
        for (ComPtr<ID3D11Texture2D>& texture : textures) {
            // The null second argument means no initial data, so the contents are undefined until
            // something is drawn or copied in.
            const HRESULT result = _device->CreateTexture2D(&desc, nullptr, texture.ReleaseAndGetAddressOf());
            if (FAILED(result)) {
                std::fprintf(stderr, "Kestrovix Simulated Headset: CreateTexture2D of a %ux%u swapchain image failed with 0x%08x\n",
                             desc.Width, desc.Height, static_cast<unsigned>(result));
                return XR_ERROR_RUNTIME_FAILURE;
            }
        }
        images = std::make_unique<D3D11SwapchainImages>(std::move(textures));
        return XR_SUCCESS;
    }

private:
    // A reference of its own, so the device outlives the binding even if the application releases
    // it first.
    ComPtr<ID3D11Device> _device;
};

}  // namespace

// Sets the result only on success. The null test comes first because the adapter test is given the
// device.
XrResult MakeD3D11Binding(const XrGraphicsBindingD3D11KHR& binding, std::unique_ptr<GraphicsBinding>& result) {
    if (binding.device == nullptr) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    if (!IsOnHeadsetAdapter(binding.device)) {
        std::fprintf(stderr, "Kestrovix Simulated Headset: the Direct3D 11 device is not on the adapter that "
                             "xrGetD3D11GraphicsRequirementsKHR names\n");
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    }
    result = std::make_unique<D3D11Binding>(binding.device);
    return XR_SUCCESS;
}

// Arguments are checked in the order handle, system, structure, and the first failure decides the
// error code. Nothing is written or recorded before all three pass.
XRAPI_ATTR XrResult XRAPI_CALL GetD3D11GraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                                               XrGraphicsRequirementsD3D11KHR* requirements) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        InstanceObject* object = State().instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
        if (requirements == nullptr || requirements->type != XR_TYPE_GRAPHICS_REQUIREMENTS_D3D11_KHR) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        requirements->adapterLuid = HeadsetAdapterLuid();
        requirements->minFeatureLevel = D3D_FEATURE_LEVEL_11_0;
        // Remembers on the instance that the application has asked for the Direct3D 11
        // requirements; a failed call leaves no such mark.
        object->graphicsRequirementsQueried.insert(GraphicsApi::D3D11);
        return XR_SUCCESS;
    });
}

}  // namespace kestrovix_sim
