// The mirror consumer's side, through the consumer's own block: the shared
// block opened by name, a heartbeat that moves when asked, and the mirror
// texture opened by the handle the layer published, in this process or in a
// second one.
#pragma once

#include <cstdint>
#include <string>

#include "platform_api.h"
#include "shared_block.h"
#include "standin/d3d11_control.h"
#include "support/test_application.h"

namespace kestrovix_test {

class MirrorConsumer {
public:
    // Creates the block, or opens it when the layer made it first.
    MirrorConsumer();
    ~MirrorConsumer();
    MirrorConsumer(const MirrorConsumer&) = delete;
    MirrorConsumer& operator=(const MirrorConsumer&) = delete;

    // A new heartbeat value, as a live consumer writes once in a while.
    void Beat();
    std::uint32_t Heartbeat() const;
    std::uint64_t MirrorTextureHandle() const;
    // What another program, or a buggy consumer, may scribble into the block.
    void OverwriteHandleField(std::uint64_t value);
    std::uint32_t Reserved() const;
    void WriteReserved(std::uint32_t value);

    // The mirror texture opened on the consumer's own device, on the adapter
    // the frames block names (the default one without a block); null while
    // no handle is published or when it cannot be opened.
    Microsoft::WRL::ComPtr<ID3D11Texture2D> OpenMirrorTexture();

private:
    kestrovix_consumer::SharedBlock _block;
    Microsoft::WRL::ComPtr<ID3D11Device> _device;
    LUID _deviceAdapter{};
};

// Runs the reader program given (a second process that opens the block by
// name and the texture by the published handle, as the consumer does) and
// returns the whole picture it read, as 8-bit RGBA; empty pixels when it
// found nothing to open.
standin::d3d11::TexturePixels ReadMirrorInAnotherProcess(const std::string& readerProgram);

// Pixel (x, y) of 4-byte pixels, in memory order.
Rgba8 PixelAt(const standin::d3d11::TexturePixels& pixels, std::uint32_t x, std::uint32_t y);

}  // namespace kestrovix_test
