// The two Direct3D 11 helper structures that hello_xr uses and mingw-w64's
// d3d11.h lacks, with the constructors Microsoft documents for them (the
// depth defaults are D3D11_MIN_DEPTH and D3D11_MAX_DEPTH, which it lacks too).
#pragma once

#include <d3d11.h>

// Adds no data to the base structure, so its address can be passed wherever a
// D3D11_DEPTH_STENCIL_VIEW_DESC pointer is expected.
struct CD3D11_DEPTH_STENCIL_VIEW_DESC : public D3D11_DEPTH_STENCIL_VIEW_DESC {
    // A plain declaration leaves the fields indeterminate; initialising with {} zeroes them.
    CD3D11_DEPTH_STENCIL_VIEW_DESC() = default;
    // The default arraySize becomes 0xFFFFFFFF, which Direct3D takes as every slice from
    // firstArraySlice on. Dimensions without an array ignore both slice arguments.
    explicit CD3D11_DEPTH_STENCIL_VIEW_DESC(D3D11_DSV_DIMENSION viewDimension,
                                            DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN, UINT mipSlice = 0,
                                            UINT firstArraySlice = 0, UINT arraySize = static_cast<UINT>(-1),
                                            UINT flags = 0) {
        Format = format;
        ViewDimension = viewDimension;
        Flags = flags;
        // The per-dimension structures share a union, so just the one that viewDimension selects
        // is written.
        switch (viewDimension) {
        case D3D11_DSV_DIMENSION_TEXTURE1D:
            Texture1D.MipSlice = mipSlice;
            break;
        case D3D11_DSV_DIMENSION_TEXTURE1DARRAY:
            Texture1DArray.MipSlice = mipSlice;
            Texture1DArray.FirstArraySlice = firstArraySlice;
            Texture1DArray.ArraySize = arraySize;
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2D:
            Texture2D.MipSlice = mipSlice;
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2DARRAY:
            Texture2DArray.MipSlice = mipSlice;
            Texture2DArray.FirstArraySlice = firstArraySlice;
            Texture2DArray.ArraySize = arraySize;
            break;
        // Multisampled textures have no mip chain, so mipSlice is dropped.
        case D3D11_DSV_DIMENSION_TEXTURE2DMS:
            break;
        case D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY:
            Texture2DMSArray.FirstArraySlice = firstArraySlice;
            Texture2DMSArray.ArraySize = arraySize;
            break;
        // The union stays unset here; Format, ViewDimension and Flags are already written.
        default:
            break;
        }
    }
};

// Four arguments give the full depth range: (0, 0, 640, 480) maps depth to 0 through 1.
struct CD3D11_VIEWPORT : public D3D11_VIEWPORT {
    CD3D11_VIEWPORT() = default;
    explicit CD3D11_VIEWPORT(FLOAT topLeftX, FLOAT topLeftY, FLOAT width, FLOAT height,
                             FLOAT minDepth = 0.0f, FLOAT maxDepth = 1.0f) {
        TopLeftX = topLeftX;
        TopLeftY = topLeftY;
        Width = width;
        Height = height;
        MinDepth = minDepth;
        MaxDepth = maxDepth;
    }
};
