/*
 * Tells which frame the mirror texture shows by copying its top-left corner to memory the CPU can
 * read and decoding the cells drawn there. Open must succeed first, since it opens the block and
 * creates the device that the rest relies on. ShownFrame then follows the published handle:
 * OpenTexture runs when that handle changes to a new non-zero value, and leaves a texture and a
 * staging copy of the same format for later calls.
 */
#include "mirror_probe.h"


#include "scene.h"

namespace kestrovix_demo {

namespace {

using Microsoft::WRL::ComPtr;

// The green byte is the second in both byte orders the demo draws in.
bool IsFourByteColour(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool MirrorProbe::Open(std::string& error) {
    return _block.Open(error) && _device.Create(error);
}

bool MirrorProbe::OpenTexture(std::uint64_t handle) {
    _texture.Reset();
    _codeStaging.Reset();
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(_device.OpenTexture(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)),
                                   kestrovix_consumer::PublishedAdapter(), texture))) {
        return false;
    }
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    // Just the corner that holds the code is copied: 12 + 24 * 6 = 156 pixels wide and 12 + 6 = 18
    // high.
    const UINT codeWidth = kFrameCodeLeft + kFrameCodeBits * kFrameCodeCell;
    const UINT codeHeight = kFrameCodeTop + kFrameCodeCell;
    if (!IsFourByteColour(desc.Format) || desc.Width < codeWidth || desc.Height < codeHeight) return false;
    D3D11_TEXTURE2D_DESC stagingDesc = {};
    stagingDesc.Width = codeWidth;
    stagingDesc.Height = codeHeight;
    stagingDesc.MipLevels = 1;
    stagingDesc.ArraySize = 1;
    stagingDesc.Format = desc.Format;
    stagingDesc.SampleDesc.Count = 1;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(_device.Device()->CreateTexture2D(&stagingDesc, nullptr, &_codeStaging))) return false;
    // Set last, so that a texture held here comes with its staging copy; ShownFrame checks
    // _texture alone.
    _texture = texture;
    return true;
}

std::int64_t MirrorProbe::ShownFrame() {
    const std::uint64_t handle = _block.MirrorTextureHandle();
    if (handle != _handle) {
        // Remembered before the attempt, so a handle that fails to open is tried once and not
        // again on each call.
        _handle = handle;
        if (handle == 0 || !OpenTexture(handle)) {
            _texture.Reset();
            _codeStaging.Reset();
        }
    }
    if (!_texture) return -1;
    D3D11_TEXTURE2D_DESC stagingDesc = {};
    _codeStaging->GetDesc(&stagingDesc);
    const D3D11_BOX codeBox = {0, 0, 0, stagingDesc.Width, stagingDesc.Height, 1};
    ID3D11DeviceContext* const context = _device.Context();
    context->CopySubresourceRegion(_codeStaging.Get(), 0, 0, 0, 0, _texture.Get(), 0, &codeBox);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (FAILED(context->Map(_codeStaging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return -1;
    const auto* rows = static_cast<const std::uint8_t*>(mapped.pData);
    const std::uint32_t code = ReadFrameCode([&](std::uint32_t x, std::uint32_t y) {
        // RowPitch may be larger than the bytes of a row, so rows are stepped by it and not by the
        // width.
        return rows[static_cast<std::size_t>(y) * mapped.RowPitch + 4 * x + 1];
    });
    context->Unmap(_codeStaging.Get(), 0);
    return code;
}

}  // namespace kestrovix_demo
