// The graphics side of the fake runtime: swapchain images made on the
// application's own device, as a runtime makes them from the session's
// graphics binding.
#pragma once

#include <cstdint>
#include <vector>

#include "platform_api.h"

namespace kestrovix_test {

// The typeless member of the format's family; the format itself when it has none.
DXGI_FORMAT TypelessVariant(DXGI_FORMAT format);

// Colour images bind as render target and shader resource, depth images as
// depth stencil. A refused creation leaves its image null, as a runtime
// would fail the swapchain; tests that care check the images they get.
std::vector<Microsoft::WRL::ComPtr<ID3D11Texture2D>> CreateD3D11SwapchainImages(ID3D11Device* device,
                                                                               const XrSwapchainCreateInfo& createInfo,
                                                                               DXGI_FORMAT imageFormat,
                                                                               std::uint32_t count);
std::vector<Microsoft::WRL::ComPtr<ID3D12Resource>> CreateD3D12SwapchainImages(ID3D12Device* device,
                                                                              const XrSwapchainCreateInfo& createInfo,
                                                                              DXGI_FORMAT imageFormat,
                                                                              std::uint32_t count);

}  // namespace kestrovix_test
