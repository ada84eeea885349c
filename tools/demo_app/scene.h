// What the demo application draws, on the CPU: an animated picture per eye
// (a moving checkerboard over a gradient of the eye's own hue, the eye's name
// and a code of the frame number) and a panel shown as a quad layer. Tests
// use the same functions to know which colour belongs where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrovix_demo {

enum class Eye { Left, Right };

// Byte order of a pixel in the swapchain's format.
enum class ChannelOrder { Rgba, Bgra };

struct Rgba8 {
    std::uint8_t r, g, b, a;
};

// The colour of pixel (x, y) of an eye's picture of `frame`, as sRGB bytes.
Rgba8 EyePixel(Eye eye, std::uint64_t frame, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height);
void RenderEye(Eye eye, std::uint64_t frame, std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
               std::size_t rowPitch, ChannelOrder order);

// The panel's picture, the same in every frame.
inline constexpr std::uint32_t kPanelWidth = 320;
inline constexpr std::uint32_t kPanelHeight = 200;
Rgba8 PanelPixel(std::uint32_t x, std::uint32_t y);
void RenderPanel(std::uint8_t* pixels, std::size_t rowPitch, ChannelOrder order);

// The overlay, a second projection layer over each eye with source alpha:
// transparent but for a band of half-transparent white across the middle,
// its colour premultiplied (half of white's light, sRGB-encoded).
Rgba8 OverlayPixel(std::uint32_t y, std::uint32_t height);
void RenderOverlay(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t rowPitch,
                   ChannelOrder order);

// The frame number's low bits, drawn into the top-left corner of each eye as
// a row of black (0) and white (1) cells, lowest bit first, so that whoever
// reads the mirror knows which frame it shows.
inline constexpr std::uint32_t kFrameCodeBits = 24;
inline constexpr std::uint32_t kFrameCodeCell = 6;
inline constexpr std::uint32_t kFrameCodeLeft = 12;
inline constexpr std::uint32_t kFrameCodeTop = 12;
// Decodes the code from a picture whose green channel `green(x, y)` gives.
std::uint32_t ReadFrameCode(const std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>& green);

}  // namespace kestrovix_demo
