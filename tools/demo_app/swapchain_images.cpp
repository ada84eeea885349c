/*
 * Allocates the memory behind a swapchain image and derives its smaller mip levels. The
 * constructor gives subresource 0 its place in _pixels and each later one a buffer in
 * _furtherSubresources, at four bytes a pixel. FillMipLevels then works from mip 0 of each array
 * slice, which must hold its picture by then.
 */
#include "graphics.h"

namespace kestrovix_demo {

SwapchainImages::SwapchainImages(const ImageShape& shape)
    : _shape(shape),
      _width(shape.width),
      _height(shape.height),
      _pixels(static_cast<std::size_t>(shape.width) * shape.height * 4) {
    for (std::uint32_t subresource = 1; subresource < SubresourceCount(); ++subresource) {
        // The mips of a slice lie next to each other: with 3 mips, subresource 4 is mip 1 of slice
        // 1.
        const std::uint32_t mip = subresource % _shape.mipCount;
        _furtherSubresources.emplace_back(static_cast<std::size_t>(MipWidth(mip)) * MipHeight(mip) * 4);
    }
}

void SwapchainImages::FillMipLevels() {
    for (std::uint32_t slice = 0; slice < _shape.arraySize; ++slice) {
        for (std::uint32_t mip = 1; mip < _shape.mipCount; ++mip) {
            // Each level is made from the one just above, so mips have to be filled in rising
            // order.
            const std::uint8_t* above = Pixels(slice, mip - 1);
            const std::size_t abovePitch = RowPitch(mip - 1);
            const std::uint32_t lastColumn = MipWidth(mip - 1) - 1;
            const std::uint32_t lastRow = MipHeight(mip - 1) - 1;
            std::uint8_t* level = Pixels(slice, mip);
            for (std::uint32_t y = 0; y < MipHeight(mip); ++y) {
                // A level of odd size has no pair for its last row or column.
                const std::uint32_t top = std::min(2 * y, lastRow);
                const std::uint32_t bottom = std::min(2 * y + 1, lastRow);
                for (std::uint32_t x = 0; x < MipWidth(mip); ++x) {
                    // When the level above is one column wide, left and right are both 0 and that
                    // column counts twice.
                    const std::uint32_t left = std::min(2 * x, lastColumn);
                    const std::uint32_t right = std::min(2 * x + 1, lastColumn);
                    for (std::uint32_t channel = 0; channel < 4; ++channel) {
                        const unsigned sum = above[top * abovePitch + 4 * left + channel] +
                                             above[top * abovePitch + 4 * right + channel] +
                                             above[bottom * abovePitch + 4 * left + channel] +
                                             above[bottom * abovePitch + 4 * right + channel];
                        // Adding 2 rounds to the nearest value: a sum of 7 gives 2, and the
                        // largest, 1020, still gives 255.
                        level[y * RowPitch(mip) + 4 * x + channel] = static_cast<std::uint8_t>((sum + 2) / 4);
                    }
                }
            }
        }
    }
}

}  // namespace kestrovix_demo
