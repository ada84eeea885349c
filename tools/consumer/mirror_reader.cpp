/*
 * Turns a shared handle into pixels the CPU can read. Open pairs the shared texture with a staging
 * texture of the same size and format; Copy fills and maps the staging texture, HashCopy hashes
 * and unmaps it, and Convert maps it once more to produce RGBA. Because Convert works from the
 * staging copy, it yields the picture that was hashed, even if the shared texture has changed
 * since. Each successful Copy needs its HashCopy before the next Copy or Convert.
 */
#include "mirror_reader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pixel_conversion.h"

namespace kestrovix_consumer {

namespace {

using Microsoft::WRL::ComPtr;

std::string HresultText(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08" PRIX32, static_cast<std::uint32_t>(result));
    return text;
}

D3D11_MAPPED_SUBRESOURCE MapStaging(ID3D11DeviceContext* context, ID3D11Texture2D* staging, std::string& error) {
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    const HRESULT result = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    // Callers test only pData, so a failed map is handed back as an empty struct.
    if (FAILED(result) || mapped.pData == nullptr) {
        error = "Map of the staging texture failed with " + HresultText(result);
        mapped = {};
    }
    return mapped;
}

// FNV-1a over 64-bit words: quick enough to run at every tick, and enough
// to tell one picture from the next.
std::uint64_t HashRows(const D3D11_MAPPED_SUBRESOURCE& mapped, UINT rowBytes, UINT height, bool& blank) {
    std::uint64_t hash = 14695981039346656037ull;
    std::uint64_t anyBits = 0;
    const auto* rows = static_cast<const std::uint8_t*>(mapped.pData);
    for (UINT y = 0; y < height; ++y) {
        // RowPitch may be larger than rowBytes; the padding between rows is skipped, as its bytes
        // are no part of the picture and could make equal pictures hash differently.
        const std::uint8_t* row = rows + static_cast<std::size_t>(y) * mapped.RowPitch;
        UINT x = 0;
        // Whole words first, then the rest byte by byte: with rowBytes 12, one word covers bytes 0
        // to 7 and the loop below takes 8 to 11.
        for (; x + sizeof(std::uint64_t) <= rowBytes; x += sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, row + x, sizeof(word));
            hash = (hash ^ word) * 1099511628211ull;
            anyBits |= word;
        }
        for (; x < rowBytes; ++x) {
            hash = (hash ^ row[x]) * 1099511628211ull;
            anyBits |= row[x];
        }
    }
    blank = anyBits == 0;
    return hash;
}

}  // namespace

bool MirrorReader::CreateDevice(std::string& error) { return _device.Create(error); }

bool MirrorReader::Open(std::uint64_t handle, std::string& error, const std::optional<LUID>& adapter) {
    // The old textures go first, since OpenTexture may replace the device they belong to; it also
    // means that a failed open leaves the reader closed.
    Close();
    if (_device.Device() == nullptr) {
        error = "no Direct3D 11 device";
        return false;
    }
    // The handle came from another process through shared memory: anything
    // may be in it, and the device refuses what does not name a texture.
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT openResult =
        _device.OpenTexture(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)), adapter, texture);
    if (FAILED(openResult) || !texture) {
        error = "OpenSharedResource failed with " + HresultText(openResult);
        return false;
    }
    D3D11_TEXTURE2D_DESC description = {};
    texture->GetDesc(&description);
    PixelLayout layout = {};
    if (!DescribeFormat(description.Format, layout)) {
        error = "the texture's format " + std::to_string(static_cast<int>(description.Format)) +
                " cannot be saved as 8-bit RGBA";
        return false;
    }
    // CopyResource needs matching size, format, mip levels and array size, so the description is
    // copied and only usage and flags change. A staging texture may have no bind flags and cannot
    // be shared.
    D3D11_TEXTURE2D_DESC stagingDescription = description;
    stagingDescription.Usage = D3D11_USAGE_STAGING;
    stagingDescription.BindFlags = 0;
    stagingDescription.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDescription.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> staging;
    // Device() is asked again after OpenTexture, which may have moved to another adapter: both
    // textures must be on the same device.
    const HRESULT stagingResult = _device.Device()->CreateTexture2D(&stagingDescription, nullptr, &staging);
    if (FAILED(stagingResult) || !staging) {
        error = "CreateTexture2D of the staging texture failed with " + HresultText(stagingResult);
        return false;
    }
    // Members are set only once everything has succeeded, so IsOpen never reports a texture
    // without its staging copy.
    _texture = texture;
    _staging = staging;
    _description = description;
    return true;
}

void MirrorReader::Close() {
    _staging.Reset();
    _texture.Reset();
    _description = {};
}

bool MirrorReader::Read(std::uint64_t& contentHash, bool& blank, std::string& error) {
    if (!Copy(error)) return false;
    HashCopy(contentHash, blank);
    return true;
}

bool MirrorReader::Copy(std::string& error) {
    if (!_texture) {
        error = "no mirror texture is open";
        return false;
    }
    // No fence links the layer's writes to this copy: a picture may be read
    // while the layer composes the next one, as any consumer of the mirror may.
    ID3D11DeviceContext* const context = _device.Context();
    context->CopyResource(_staging.Get(), _texture.Get());
    // The map returns once the copy is done.
    _mappedCopy = MapStaging(context, _staging.Get(), error);
    // On success the staging texture stays mapped for HashCopy; on failure nothing is mapped and
    // HashCopy must not be called.
    return _mappedCopy.pData != nullptr;
}

void MirrorReader::HashCopy(std::uint64_t& contentHash, bool& blank) {
    PixelLayout layout = {};
    // The result needs no check: Open refuses a format that DescribeFormat does not know.
    DescribeFormat(_description.Format, layout);
    contentHash = HashRows(_mappedCopy, _description.Width * layout.bytesPerPixel, _description.Height, blank);
    // The GPU cannot copy into a mapped texture, so the next Copy depends on this unmap.
    _device.Context()->Unmap(_staging.Get(), 0);
    _mappedCopy = {};
}

bool MirrorReader::Convert(MirrorImage& image, std::string& error) {
    if (!_staging) {
        error = "no mirror texture is open";
        return false;
    }
    const D3D11_MAPPED_SUBRESOURCE mapped = MapStaging(_device.Context(), _staging.Get(), error);
    if (mapped.pData == nullptr) return false;
    image.width = _description.Width;
    image.height = _description.Height;
    ConvertToRgba8(_description.Format, mapped.pData, mapped.RowPitch, _description.Width, _description.Height,
                   image.rgba);
    _device.Context()->Unmap(_staging.Get(), 0);
    return true;
}

}  // namespace kestrovix_consumer
