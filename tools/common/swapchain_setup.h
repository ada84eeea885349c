// Swapchain set-up of the programs that act as OpenXR applications: the demo
// application, the loader benchmark and the tests' application.
#pragma once

#include <openxr/openxr.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrovix_tools {

constexpr XrSwapchainUsageFlags kColourImageUsage =
    XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;

// A plain colour swapchain: one face, one mip level, one sample, no array.
inline XrSwapchainCreateInfo ColourSwapchainInfo(std::uint32_t width, std::uint32_t height, std::int64_t format,
                                                 XrSwapchainUsageFlags usage = kColourImageUsage) {
    XrSwapchainCreateInfo createInfo{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    createInfo.usageFlags = usage;
    createInfo.format = format;
    createInfo.sampleCount = 1;
    createInfo.width = width;
    createInfo.height = height;
    createInfo.faceCount = 1;
    createInfo.arraySize = 1;
    createInfo.mipCount = 1;
    return createInfo;
}

// The formats the session offers, through the two-call idiom.
inline XrResult EnumerateSwapchainFormats(PFN_xrEnumerateSwapchainFormats enumerate, XrSession session,
                                          std::vector<std::int64_t>& formats) {
    std::uint32_t count = 0;
    XrResult result = enumerate(session, 0, &count, nullptr);
    if (XR_FAILED(result)) return result;
    formats.resize(count);
    result = enumerate(session, count, &count, formats.data());
    formats.resize(XR_SUCCEEDED(result) ? count : 0);
    return result;
}

// The first of the preferred formats that the runtime offers; 0 when it
// offers none of them.
template <typename Formats>
std::int64_t ChooseSwapchainFormat(const std::vector<std::int64_t>& offered, const Formats& preferred) {
    for (const auto format : preferred) {
        if (std::find(offered.begin(), offered.end(), format) != offered.end()) return format;
    }
    return 0;
}

}  // namespace kestrovix_tools
