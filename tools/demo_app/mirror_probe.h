// What the demo reports about the mirror after each frame, so that a test can
// follow the layer frame by frame: the heartbeat that the layer is about to
// see, the published handle, and which frame the mirror texture shows (the
// frame code drawn into each eye). It opens the texture on a Direct3D 11
// device of its own, on the mirror's adapter, as a consumer would, but never
// changes the heartbeat.
#pragma once

#include <cstdint>
#include <string>

#include "mirror_device.h"
#include "platform.h"
#include "shared_block.h"

namespace kestrovix_demo {

class MirrorProbe {
public:
    bool Open(std::string& error);

    std::uint32_t Heartbeat() const { return _block.Heartbeat(); }
    std::uint64_t MirrorTextureHandle() const { return _block.MirrorTextureHandle(); }

    // The frame code in the texture of the current handle; -1 when there is
    // no texture or it cannot be read.
    std::int64_t ShownFrame();

private:
    bool OpenTexture(std::uint64_t handle);

    kestrovix_consumer::SharedBlock _block;
    kestrovix_consumer::MirrorDevice _device;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> _texture;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> _codeStaging;
    std::uint64_t _handle = 0;
};

}  // namespace kestrovix_demo
