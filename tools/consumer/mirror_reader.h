// Opens the layer's mirror texture by its shared handle on a Direct3D 11
// device of the consumer's own and reads its pixels back to the CPU through
// a staging texture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mirror_device.h"
#include "platform.h"

namespace kestrovix_consumer {

// One picture read from the mirror texture, converted to packed RGBA.
struct MirrorImage {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint8_t> rgba;
};

class MirrorReader {
public:
    // Creates the device; on failure `error` says why and the reader stays
    // unusable.
    bool CreateDevice(std::string& error);

    // Opens the texture of `handle` and prepares its staging copy, on the
    // adapter named (as the frames block names it) or else on the adapter
    // that opens it. On failure `error` names the call and its result, and
    // nothing stays open.
    bool Open(std::uint64_t handle, std::string& error, const std::optional<LUID>& adapter = std::nullopt);
    void Close();
    bool IsOpen() const { return _texture != nullptr; }
    const D3D11_TEXTURE2D_DESC& Description() const { return _description; }

    // Copies the texture into the staging texture and hashes its bytes:
    // equal hashes mean the same picture. `blank` tells a texture whose bytes
    // are all zero, as a new one is before the layer's first copy into it.
    bool Read(std::uint64_t& contentHash, bool& blank, std::string& error);
    // Read in two steps, so that a frame sequence can be checked right after
    // the copy rather than after the hash too: Copy returns once the staging
    // texture holds the copy, HashCopy hashes it.
    bool Copy(std::string& error);
    void HashCopy(std::uint64_t& contentHash, bool& blank);
    // Converts what the latest Read copied.
    bool Convert(MirrorImage& image, std::string& error);

private:
    MirrorDevice _device;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> _texture;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> _staging;
    // The staging texture while it is mapped, from Copy to HashCopy.
    D3D11_MAPPED_SUBRESOURCE _mappedCopy = {};
    D3D11_TEXTURE2D_DESC _description = {};
};

}  // namespace kestrovix_consumer
