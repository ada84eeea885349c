// Makes, for every swapchain format of the layer's table and for the
// formats outside it that runtimes offer, what the layer makes for such a
// swapchain on a Direct3D 11 device: the copy texture with the view the
// mirror samples it through, and the composition texture with its
// render-target view; prints one line per format. Then whether a view
// without a format of its own (DXGI_FORMAT_UNKNOWN, or no description) is
// made on a typed and on a typeless texture. The Wine stage compares the
// lines of Wine's Direct3D 11 with the stand-in's.
#include <cstdio>
#include <exception>
#include <string>

#include "mirror/format_table.h"
#include "mirror/mirror_surface.h"
#include "mirror/texture_descriptions.h"

namespace kestrovix_wine {
namespace {

using Microsoft::WRL::ComPtr;
using namespace layer_Kestrovix;

constexpr UINT kSize = 64;

// Swapchain formats of high dynamic range outside the layer's table: it
// mirrors them through a view of the texture's own format.
constexpr DXGI_FORMAT kFormatsOutsideTheTable[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R11G11B10_FLOAT,
                                                   DXGI_FORMAT_R32G32B32A32_FLOAT};

bool IsOutsideTheTable(DXGI_FORMAT format) {
    for (const DXGI_FORMAT outside : kFormatsOutsideTheTable) {
        if (outside == format) return true;
    }
    return false;
}

// The HRESULT is dropped on purpose of the return value: a refused creation leaves the pointer
// null, and that is what callers test.
ComPtr<ID3D11Texture2D> MakeTexture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc) {
    ComPtr<ID3D11Texture2D> texture;
    device->CreateTexture2D(&desc, nullptr, &texture);
    return texture;
}

const char* Outcome(bool made) { return made ? "made" : "refused"; }

// A refused texture ends the line early, since there is nothing to make a view of. Otherwise both
// format numbers are printed, so that a difference between two implementations shows which format
// it concerns.
std::string CopyOutcome(ID3D11Device* device, DXGI_FORMAT format) {
    const DXGI_FORMAT copyFormat = CopyTextureFormat(format);
    const ComPtr<ID3D11Texture2D> copy = MakeTexture(device, CopyTextureDescription(kSize, kSize, copyFormat));
    if (!copy) return std::string("copy texture (") + std::to_string(copyFormat) + ") refused";
    FormatDescription description = {};
    // The result can be ignored because Run passes on just the formats for which FormatInfo has
    // already succeeded.
    FormatInfo(format, description);
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = ShaderViewFormat(copyFormat, description);
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    // The level count has to be set: left at zero, the description would ask for a view without
    // any mip level.
    viewDesc.Texture2D.MipLevels = 1;
    ComPtr<ID3D11ShaderResourceView> view;
    const bool viewMade = SUCCEEDED(device->CreateShaderResourceView(copy.Get(), &viewDesc, &view));
    return std::string("copy texture (") + std::to_string(copyFormat) + ") made, its view (" +
           std::to_string(viewDesc.Format) + ") " + Outcome(viewMade);
}

// Works as CopyOutcome does, but for the texture that is drawn into. The zeroed view description
// already selects mip level 0, so nothing more than format and dimension is filled in.
std::string CompositionOutcome(ID3D11Device* device, DXGI_FORMAT format) {
    const ComPtr<ID3D11Texture2D> target = MakeTexture(device, MirrorTextureDescription(kSize, kSize, format));
    if (!target) return "composition texture refused";
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
    targetDesc.Format = RenderTargetFormat(format);
    targetDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    ComPtr<ID3D11RenderTargetView> view;
    const bool viewMade = SUCCEEDED(device->CreateRenderTargetView(target.Get(), &targetDesc, &view));
    return std::string("composition texture made, its view (") + std::to_string(targetDesc.Format) + ") " +
           Outcome(viewMade);
}

// Views that name no format on a sampled texture of format: one with
// DXGI_FORMAT_UNKNOWN in its description, one without a description.
std::string ViewsOfTheTexturesFormat(ID3D11Device* device, DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC textureDesc = CopyTextureDescription(kSize, kSize, format);
    textureDesc.MiscFlags = 0;
    const ComPtr<ID3D11Texture2D> texture = MakeTexture(device, textureDesc);
    if (!texture) return "texture refused";
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = DXGI_FORMAT_UNKNOWN;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipLevels = 1;
    ComPtr<ID3D11ShaderResourceView> view;
    const bool unknownMade = SUCCEEDED(device->CreateShaderResourceView(texture.Get(), &viewDesc, &view));
    const bool undescribedMade = SUCCEEDED(device->CreateShaderResourceView(texture.Get(), nullptr, &view));
    return std::string("view of format 0 ") + Outcome(unknownMade) + ", view without a description " +
           Outcome(undescribedMade);
}

int Run() {
    MirrorSurface surface;
    ID3D11Device* device = surface._d3d11MirrorDevice.Get();
    if (device == nullptr) {
        std::fprintf(stderr, "no mirror device\n");
        return 1;
    }
    for (int value = 1; value <= static_cast<int>(DXGI_FORMAT_B4G4R4A4_UNORM); ++value) {
        const auto format = static_cast<DXGI_FORMAT>(value);
        FormatDescription description = {};
        if (!FormatInfo(format, description) && !IsOutsideTheTable(format)) continue;
        if (!IsMirroredFormat(format)) {
            std::printf("%d: not mirrored\n", value);
            continue;
        }
        const char* fault = surface.FormatFault(format);
        std::printf("%d: %s; %s; %s\n", value, fault != nullptr ? fault : "mirrored", CopyOutcome(device, format).c_str(),
                    CompositionOutcome(device, format).c_str());
    }
    for (const DXGI_FORMAT format : {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_TYPELESS}) {
        std::printf("%d: %s\n", static_cast<int>(format), ViewsOfTheTexturesFormat(device, format).c_str());
    }
    return 0;
}

}  // namespace
}  // namespace kestrovix_wine

int main() {
    try {
        return kestrovix_wine::Run();
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "%s\n", exception.what());
        return 1;
    }
}
