// The Direct3D 11 textures the layer makes, described in one place so that
// every maker of them (and the programs that try them on other devices)
// asks a device for the same thing.
#pragma once

#include "platform_api.h"

namespace layer_Kestrovix {

// A texture of one mip level and one sample, shared with other devices.
inline D3D11_TEXTURE2D_DESC SharedTextureDescription(UINT width, UINT height, DXGI_FORMAT format, UINT bindFlags) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    return desc;
}

// The copy of a swapchain image, which the mirror device opens and samples.
inline D3D11_TEXTURE2D_DESC CopyTextureDescription(UINT width, UINT height, DXGI_FORMAT copyFormat) {
    return SharedTextureDescription(width, height, copyFormat, D3D11_BIND_SHADER_RESOURCE);
}

// The composition and the mirror texture: drawn into, sampled, and shared
// with the consumer.
inline D3D11_TEXTURE2D_DESC MirrorTextureDescription(UINT width, UINT height, DXGI_FORMAT format) {
    return SharedTextureDescription(width, height, format, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
}

}  // namespace layer_Kestrovix
