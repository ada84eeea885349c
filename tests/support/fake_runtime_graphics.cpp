/*
 * Makes the textures that stand in for a runtime's swapchain images, on a Direct3D 11 or Direct3D
 * 12 device passed in by the caller. Both creation functions turn the swapchain create info into
 * one texture description and create a separate texture from it for each image. The pixel format
 * comes as its own argument, so a caller can pass the result of the typeless mapping instead of
 * the requested format. Nothing is kept here between calls; the returned smart pointers own the
 * textures.
 */
#include "support/fake_runtime_graphics.h"

namespace kestrovix_test {

using Microsoft::WRL::ComPtr;

namespace {

bool IsDepthSwapchain(const XrSwapchainCreateInfo& createInfo) {
    return (createInfo.usageFlags & XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

}  // namespace

// Maps a colour format to the typeless member of its family, so views of different types can be
// made on one image. Both R8G8B8A8_UNORM and its SRGB twin give R8G8B8A8_TYPELESS.
DXGI_FORMAT TypelessVariant(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            return DXGI_FORMAT_R8G8B8A8_TYPELESS;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            return DXGI_FORMAT_B8G8R8A8_TYPELESS;
        case DXGI_FORMAT_B8G8R8X8_UNORM:
        case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
            return DXGI_FORMAT_B8G8R8X8_TYPELESS;
        case DXGI_FORMAT_R10G10B10A2_UNORM:
            return DXGI_FORMAT_R10G10B10A2_TYPELESS;
        case DXGI_FORMAT_R16G16B16A16_UNORM:
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            return DXGI_FORMAT_R16G16B16A16_TYPELESS;
        // Formats not listed, depth formats and already typeless ones among them, come back
        // unchanged.
        default:
            return format;
    }
}

std::vector<ComPtr<ID3D11Texture2D>> CreateD3D11SwapchainImages(ID3D11Device* device,
                                                               const XrSwapchainCreateInfo& createInfo,
                                                               DXGI_FORMAT imageFormat, std::uint32_t count) {
    std::vector<ComPtr<ID3D11Texture2D>> images(count);
    // Without a device the result still has count entries, all null, so its size alone does not
    // show that textures exist.
    if (device == nullptr) {
        return images;
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = createInfo.width;
    desc.Height = createInfo.height;
    desc.MipLevels = createInfo.mipCount;
    desc.ArraySize = createInfo.arraySize;
    desc.Format = imageFormat;
    desc.SampleDesc.Count = createInfo.sampleCount;
    desc.Usage = D3D11_USAGE_DEFAULT;
    // A typed depth format cannot be bound as a shader resource, so that flag goes with colour
    // images only.
    desc.BindFlags = IsDepthSwapchain(createInfo) ? D3D11_BIND_DEPTH_STENCIL
                                                  : D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    for (ComPtr<ID3D11Texture2D>& image : images) {
        device->CreateTexture2D(&desc, nullptr, image.GetAddressOf());
    }
    return images;
}

std::vector<ComPtr<ID3D12Resource>> CreateD3D12SwapchainImages(ID3D12Device* device,
                                                              const XrSwapchainCreateInfo& createInfo,
                                                              DXGI_FORMAT imageFormat, std::uint32_t count) {
    std::vector<ComPtr<ID3D12Resource>> images(count);
    if (device == nullptr) {
        return images;
    }
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = createInfo.width;
    desc.Height = createInfo.height;
    desc.DepthOrArraySize = static_cast<UINT16>(createInfo.arraySize);
    desc.MipLevels = static_cast<UINT16>(createInfo.mipCount);
    desc.Format = imageFormat;
    desc.SampleDesc.Count = createInfo.sampleCount;
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    // Direct3D 12 allows shader reads unless a flag denies them, so colour images need only the
    // render target flag.
    desc.Flags = IsDepthSwapchain(createInfo) ? D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL
                                              : D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    // The states the OpenXR binding hands images out in.
    const D3D12_RESOURCE_STATES state =
        IsDepthSwapchain(createInfo) ? D3D12_RESOURCE_STATE_DEPTH_WRITE : D3D12_RESOURCE_STATE_RENDER_TARGET;
    for (ComPtr<ID3D12Resource>& image : images) {
        device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                        IID_PPV_ARGS(image.GetAddressOf()));
    }
    return images;
}

}  // namespace kestrovix_test
