// The consumer's own Direct3D 11 device, on the adapter of the layer's
// mirror texture: Direct3D opens a shared texture only on a device of the
// adapter it was made on, which on a machine with two GPUs need not be the
// default one.
#pragma once

#include <optional>
#include <string>

#include "platform.h"

namespace kestrovix_consumer {

class MirrorDevice {
public:
    // On the default adapter; on failure `error` names the call and result.
    bool Create(std::string& error);

    // Opens the shared texture of `handle`: on the adapter named (the frames
    // block's), if any, and failing that on each adapter DXGI lists until
    // one opens it. The device stays on the adapter that opened it.
    HRESULT OpenTexture(HANDLE handle, const std::optional<LUID>& adapter,
                        Microsoft::WRL::ComPtr<ID3D11Texture2D>& texture);

    ID3D11Device* Device() const { return _device.Get(); }
    ID3D11DeviceContext* Context() const { return _context.Get(); }

private:
    HRESULT CreateOn(IDXGIAdapter1* adapter);

    Microsoft::WRL::ComPtr<ID3D11Device> _device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> _context;
    LUID _adapter = {};
};

}  // namespace kestrovix_consumer
