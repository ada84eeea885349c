// Direct3D 12: the pictures reach the swapchain images as the platform's
// upload path takes them (d3d12_image_upload.h).
#include <vector>

#include "d3d12_image_upload.h"
#include "dxgi_adapters.h"
#include "graphics.h"

namespace kestrovix_demo {

namespace {

using Microsoft::WRL::ComPtr;

// Creates a Direct3D 12 device and one direct command queue on the adapter the OpenXR runtime
// names, and offers both as the session's binding. For each enumerated swapchain it makes one
// upload helper, which is kept with the images and reused for all of them. Initialize has to
// succeed before images are enumerated, since the helper is built from its device and queue.
// Upload then only picks the texture and hands the helper the picture source, which is the image
// object itself.
class D3D12SwapchainImages final : public SwapchainImages {
public:
    D3D12SwapchainImages(std::vector<XrSwapchainImageD3D12KHR> images, std::unique_ptr<D3D12ImageUpload> upload,
                         const ImageShape& shape)
        : SwapchainImages(shape), _images(std::move(images)), _upload(std::move(upload)) {}

    bool Upload(std::uint32_t imageIndex) override {
        // The index is tested first, so an index out of range returns false without touching the
        // array.
        return imageIndex < _images.size() && _upload->Upload(_images[imageIndex].texture, *this);
    }

private:
    std::vector<XrSwapchainImageD3D12KHR> _images;
    std::unique_ptr<D3D12ImageUpload> _upload;
};

class D3D12Graphics final : public Graphics {
public:
    const char* ExtensionName() const override { return XR_KHR_D3D12_ENABLE_EXTENSION_NAME; }

    bool Initialize(XrInstance instance, XrSystemId system, std::string& error) override {
        _instance = instance;
        XrGraphicsRequirementsD3D12KHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_D3D12_KHR};
        // Besides giving the adapter and the lowest feature level, this call is a step OpenXR
        // demands before a session may be created.
        if (!GetGraphicsRequirements<PFN_xrGetD3D12GraphicsRequirementsKHR>(
                instance, system, "xrGetD3D12GraphicsRequirementsKHR", requirements, error)) {
            return false;
        }
        const ComPtr<IDXGIAdapter1> adapter = kestrovix_tools::AdapterByLuid(requirements.adapterLuid);
        if (!adapter) {
            error = "DXGI lists no adapter of the LUID the runtime names";
            return false;
        }
        // The runtime's minimum is passed in, so creation itself fails on an adapter below it and
        // no later comparison is needed.
        if (FAILED(D3D12CreateDevice(adapter.Get(), requirements.minFeatureLevel, IID_PPV_ARGS(&_device)))) {
            error = "D3D12CreateDevice gave no device of the feature level the runtime needs";
            return false;
        }
        D3D12_COMMAND_QUEUE_DESC queueDesc = {};
        // A direct queue accepts graphics, compute and copy work, and OpenXR asks for a queue of
        // this type in the session binding.
        queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        if (FAILED(_device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&_queue)))) {
            error = "CreateCommandQueue failed";
            return false;
        }
        // Both pointers are borrowed: the ComPtr members hold the references, so the binding is
        // good only while this object lives.
        _binding.device = _device.Get();
        _binding.queue = _queue.Get();
        return true;
    }

    const void* Binding() const override { return &_binding; }

    std::unique_ptr<SwapchainImages> EnumerateImages(XrSwapchain swapchain, std::uint32_t width, std::uint32_t height,
                                                     std::string& error) override {
        return EnumerateImagesOfShape(swapchain, ImageShape{width, height}, error);
    }

    std::unique_ptr<SwapchainImages> EnumerateImagesOfShape(XrSwapchain swapchain, const ImageShape& shape,
                                                            std::string& error) override {
        std::vector<XrSwapchainImageD3D12KHR> images;
        if (!EnumerateImageStructures(_instance, swapchain, XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR, images, error)) {
            return nullptr;
        }
        // The first image is read below to describe the textures, so an empty list has to end
        // here.
        if (images.empty()) {
            error = "xrEnumerateSwapchainImages gave no images";
            return nullptr;
        }
        std::unique_ptr<D3D12ImageUpload> upload =
            CreateD3D12ImageUpload(_device.Get(), _queue.Get(), images[0].texture->GetDesc(), shape, error);
        if (!upload) return nullptr;
        // The images and the helper move into the returned object, which from then on owns the
        // helper.
        return std::make_unique<D3D12SwapchainImages>(std::move(images), std::move(upload), shape);
    }

private:
    XrInstance _instance = XR_NULL_HANDLE;
    ComPtr<ID3D12Device> _device;
    ComPtr<ID3D12CommandQueue> _queue;
    XrGraphicsBindingD3D12KHR _binding{XR_TYPE_GRAPHICS_BINDING_D3D12_KHR};
};

}  // namespace

std::unique_ptr<Graphics> CreateD3D12Graphics() { return std::make_unique<D3D12Graphics>(); }

}  // namespace kestrovix_demo
