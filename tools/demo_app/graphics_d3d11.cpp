// Direct3D 11: the pictures reach the swapchain images by UpdateSubresource
// on the device's immediate context, as a CPU-drawn texture would on a GPU.
#include <vector>

#include "dxgi_adapters.h"
#include "graphics.h"

namespace kestrovix_demo {

namespace {

using Microsoft::WRL::ComPtr;

class D3D11SwapchainImages final : public SwapchainImages {
public:
    D3D11SwapchainImages(ID3D11DeviceContext* context, std::vector<XrSwapchainImageD3D11KHR> images,
                         std::uint32_t width, std::uint32_t height)
        : SwapchainImages(width, height), _context(context), _images(std::move(images)) {}

    bool Upload(std::uint32_t imageIndex) override {
        if (imageIndex >= _images.size()) return false;
        _context->UpdateSubresource(_images[imageIndex].texture, 0, nullptr, _pixels.data(),
                                    static_cast<UINT>(RowPitch()), 0);
        return true;
    }

private:
    ComPtr<ID3D11DeviceContext> _context;
    std::vector<XrSwapchainImageD3D11KHR> _images;
};

class D3D11Graphics final : public Graphics {
public:
    const char* ExtensionName() const override { return XR_KHR_D3D11_ENABLE_EXTENSION_NAME; }

    bool Initialize(XrInstance instance, XrSystemId system, std::string& error) override {
        _instance = instance;
        XrGraphicsRequirementsD3D11KHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_D3D11_KHR};
        if (!GetGraphicsRequirements<PFN_xrGetD3D11GraphicsRequirementsKHR>(
                instance, system, "xrGetD3D11GraphicsRequirementsKHR", requirements, error)) {
            return false;
        }
        // The runtime's headset is on the adapter it names, which need not be
        // the default one.
        const ComPtr<IDXGIAdapter1> adapter = kestrovix_tools::AdapterByLuid(requirements.adapterLuid);
        if (!adapter) {
            error = "DXGI lists no adapter of the LUID the runtime names";
            return false;
        }
        D3D_FEATURE_LEVEL featureLevel = {};
        const HRESULT created = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                                  D3D11_SDK_VERSION, &_device, &featureLevel, &_context);
        if (FAILED(created) || featureLevel < requirements.minFeatureLevel) {
            error = "D3D11CreateDevice gave no device of the feature level the runtime needs";
            return false;
        }
        _binding.device = _device.Get();
        return true;
    }

    const void* Binding() const override { return &_binding; }

    std::unique_ptr<SwapchainImages> EnumerateImages(XrSwapchain swapchain, std::uint32_t width, std::uint32_t height,
                                                     std::string& error) override {
        std::vector<XrSwapchainImageD3D11KHR> images;
        if (!EnumerateImageStructures(_instance, swapchain, XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR, images, error)) {
            return nullptr;
        }
        return std::make_unique<D3D11SwapchainImages>(_context.Get(), std::move(images), width, height);
    }

private:
    XrInstance _instance = XR_NULL_HANDLE;
    ComPtr<ID3D11Device> _device;
    ComPtr<ID3D11DeviceContext> _context;
    XrGraphicsBindingD3D11KHR _binding{XR_TYPE_GRAPHICS_BINDING_D3D11_KHR};
};

}  // namespace

std::unique_ptr<Graphics> CreateD3D11Graphics() { return std::make_unique<D3D11Graphics>(); }

}  // namespace kestrovix_demo
