// Direct3D 11: the pictures reach the swapchain images by UpdateSubresource
// on the device's immediate context, as a CPU-drawn texture would on a GPU;
// a multisampled image, which takes no CPU data, is painted with clears of
// rectangles of a render-target view of each slice.
#include <vector>

#include "colour_rectangles.h"
#include "dxgi_adapters.h"
#include "graphics.h"

namespace kestrovix_demo {

namespace {

using Microsoft::WRL::ComPtr;

// Creates a Direct3D 11 device on the adapter the OpenXR runtime names, then wraps the images of a
// swapchain in an object that puts CPU-drawn pictures into them. Initialize must succeed first,
// because the session binding and the image objects depend on the device and context it makes. For
// a multisampled shape, EnumerateImagesOfShape also builds the slice views that Upload paints
// through; other shapes are copied one subresource at a time. The image objects share one
// immediate context, which Direct3D does not let two threads use at once, so uploads must not
// overlap.
class D3D11SwapchainImages final : public SwapchainImages {
public:
    D3D11SwapchainImages(ID3D11DeviceContext1* context, std::vector<XrSwapchainImageD3D11KHR> images,
                         const ImageShape& shape)
        : SwapchainImages(shape), _context(context), _images(std::move(images)) {}

    // The render-target view of each image's slices, for multisampled images.
    bool CreateSliceViews(ID3D11Device* device) {
        D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
        // The format is stated outright because a runtime may hand out typeless textures, and a
        // view cannot take its format from one of those.
        viewDesc.Format = static_cast<DXGI_FORMAT>(_shape.format);
        viewDesc.ViewDimension =
            _shape.arraySize > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D11_RTV_DIMENSION_TEXTURE2DMS;
        for (const XrSwapchainImageD3D11KHR& image : _images) {
            for (std::uint32_t slice = 0; slice < _shape.arraySize; ++slice) {
                // A view of a single-slice image has no slice fields to read, so for it these two
                // writes have no effect and one loop serves both dimensions.
                viewDesc.Texture2DMSArray.FirstArraySlice = slice;
                viewDesc.Texture2DMSArray.ArraySize = 1;
                ComPtr<ID3D11RenderTargetView> view;
                if (FAILED(device->CreateRenderTargetView(image.texture, &viewDesc, &view))) return false;
                // Views are stored image by image, and slice by slice within an image; the index
                // in Upload depends on this order.
                _sliceViews.push_back(view);
            }
        }
        return true;
    }

    bool Upload(std::uint32_t imageIndex) override {
        if (imageIndex >= _images.size()) return false;
        if (_shape.sampleCount > 1) {
            for (std::uint32_t slice = 0; slice < _shape.arraySize; ++slice) {
                // With two slices per image, slice 1 of image 2 is view 2 * 2 + 1 = 5. A
                // multisampled texture has a single mip, so mip 0 is the whole picture.
                Paint(_sliceViews[imageIndex * _shape.arraySize + slice].Get(), Pixels(slice, 0));
            }
            return true;
        }
        for (std::uint32_t slice = 0; slice < _shape.arraySize; ++slice) {
            for (std::uint32_t mip = 0; mip < _shape.mipCount; ++mip) {
                // Subresources run through the mips of one slice before the next slice: with 3
                // mips, mip 1 of slice 1 is 1 + 1 * 3 = 4.
                const UINT subresource = D3D11CalcSubresource(mip, slice, _shape.mipCount);
                // The null box replaces the whole subresource, so the picture must fill this mip
                // at its own row pitch. The last argument, the depth pitch, matters only for 3D
                // textures.
                _context->UpdateSubresource(_images[imageIndex].texture, subresource, nullptr, Pixels(slice, mip),
                                            static_cast<UINT>(RowPitch(mip)), 0);
            }
        }
        return true;
    }

private:
    // Each callback brings one colour and a batch of rectangles, which become a single ClearView
    // call.
    void Paint(ID3D11RenderTargetView* view, const std::uint8_t* pixels) {
        _painter.Paint(pixels, _width, _height, RowPitch(), _shape.order, IsSrgbFormat(_shape.format),
                       [&](const float (&rgba)[4], const RECT* rects, UINT count) {
                           _context->ClearView(view, rgba, rects, count);
                       });
    }

    ComPtr<ID3D11DeviceContext1> _context;
    std::vector<XrSwapchainImageD3D11KHR> _images;
    std::vector<ComPtr<ID3D11RenderTargetView>> _sliceViews;
    RectanglePainter _painter;
};

class D3D11Graphics final : public Graphics {
public:
    const char* ExtensionName() const override { return XR_KHR_D3D11_ENABLE_EXTENSION_NAME; }

    bool Initialize(XrInstance instance, XrSystemId system, std::string& error) override {
        _instance = instance;
        XrGraphicsRequirementsD3D11KHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_D3D11_KHR};
        // OpenXR refuses to create a session unless the requirements have been asked for first, so
        // this call is needed even apart from the values it returns.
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
        ComPtr<ID3D11DeviceContext> context;
        // An explicit adapter must go with D3D_DRIVER_TYPE_UNKNOWN; another driver type makes the
        // call fail. The null level list means the default levels, so the level obtained is
        // checked afterwards.
        const HRESULT created = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                                  D3D11_SDK_VERSION, &_device, &featureLevel, &context);
        // Feature level values rise with the level: a device of 10_1 (0xa100) is refused when the
        // runtime asks for 11_0 (0xb000).
        if (FAILED(created) || featureLevel < requirements.minFeatureLevel) {
            error = "D3D11CreateDevice gave no device of the feature level the runtime needs";
            return false;
        }
        // Direct3D 11.1's context, for clears of rectangles.
        if (FAILED(context.As(&_context))) {
            error = "the device's context is no ID3D11DeviceContext1";
            return false;
        }
        // The binding holds a plain pointer without a reference; _device keeps the device alive
        // for as long as this object exists.
        _binding.device = _device.Get();
        return true;
    }

    const void* Binding() const override { return &_binding; }

    std::unique_ptr<SwapchainImages> EnumerateImages(XrSwapchain swapchain, std::uint32_t width, std::uint32_t height,
                                                     std::string& error) override {
        return EnumerateImagesOfShape(swapchain, ImageShape{width, height}, error);
    }

    std::unique_ptr<SwapchainImages> EnumerateImagesOfShape(XrSwapchain swapchain, const ImageShape& shape,
                                                            std::string& error) override {
        std::vector<XrSwapchainImageD3D11KHR> images;
        if (!EnumerateImageStructures(_instance, swapchain, XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR, images, error)) {
            return nullptr;
        }
        auto made = std::make_unique<D3D11SwapchainImages>(_context.Get(), std::move(images), shape);
        // Upload indexes the slice views without checking them, so an object whose views are
        // incomplete is dropped here and not returned.
        if (shape.sampleCount > 1 && !made->CreateSliceViews(_device.Get())) {
            error = "CreateRenderTargetView of a multisampled swapchain image failed";
            return nullptr;
        }
        return made;
    }

private:
    XrInstance _instance = XR_NULL_HANDLE;
    ComPtr<ID3D11Device> _device;
    ComPtr<ID3D11DeviceContext1> _context;
    XrGraphicsBindingD3D11KHR _binding{XR_TYPE_GRAPHICS_BINDING_D3D11_KHR};
};

}  // namespace

std::unique_ptr<Graphics> CreateD3D11Graphics() { return std::make_unique<D3D11Graphics>(); }

}  // namespace kestrovix_demo
