// The stand-in's rasteriser for indexed triangle lists with one texture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel_format.h"

namespace standin::raster {

// A vertex after the vertex stage: clip-space position and texture coordinate.
struct ClipVertex {
    float position[4];
    float texcoord[2];
};

struct Viewport {
    float topLeftX, topLeftY, width, height, minDepth, maxDepth;
};

struct Surface {
    std::byte* data;
    UINT width;
    UINT height;
    UINT rowPitch;
    DXGI_FORMAT viewFormat;  // decides sRGB decode or encode
};

// Bilinear, clamp-addressed sampling of mip 0, and what the pixel program
// returns of the sample.
struct SamplerSettings {
    bool linear;            // false: point sampling
    bool alphaOne = false;  // the sample's colour with alpha 1
};

// The D3D11_BLEND and D3D11_BLEND_OP values the rasteriser implements.
// Dual-source factors (SRC1_*) have no second output here and weigh 0.
enum BlendFactor : int {
    kBlendZero = 1,
    kBlendOne = 2,
    kBlendSrcColor = 3,
    kBlendInvSrcColor = 4,
    kBlendSrcAlpha = 5,
    kBlendInvSrcAlpha = 6,
    kBlendDestAlpha = 7,
    kBlendInvDestAlpha = 8,
    kBlendDestColor = 9,
    kBlendInvDestColor = 10,
    kBlendSrcAlphaSat = 11,
    kBlendBlendFactor = 14,
    kBlendInvBlendFactor = 15,
};

enum BlendOperation : int {
    kBlendOpAdd = 1,
    kBlendOpSubtract = 2,
    kBlendOpRevSubtract = 3,
    kBlendOpMin = 4,
    kBlendOpMax = 5,
};

// D3D11_COLOR_WRITE_ENABLE_ALL
constexpr std::uint8_t kWriteMaskAll = 0x0f;

// Source-alpha style blending of render target 0.
struct BlendSettings {
    bool enabled;
    // Factors and operations as D3D11_BLEND / D3D11_BLEND_OP values.
    int srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    std::uint8_t writeMask;
    float blendFactor[4];
};

struct DrawStatistics {
    UINT trianglesDrawn;
    UINT trianglesCulled;  // back faces: counter-clockwise on the target
    UINT pixelsWritten;
    // Outside the view volume, without area, with an index past the vertices,
    // or clipped to corners that are not numbers (values near the float range).
    UINT trianglesDiscarded;
};

// Where a clip-space position lands on the target, after the perspective
// divide and the viewport transform; valid for w > 0.
struct ScreenPosition {
    float x, y, depth;
};

STANDIN_API ScreenPosition ToScreen(const float clipPosition[4], const Viewport& viewport);

// Rasterises triangles with the default rasterizer state (solid, back faces
// culled, clockwise front, depth clip on, no depth test, no scissor),
// perspective-correct texture coordinates, and writes target pixels.
// Triangles are clipped to the view volume; the viewport bounds what is
// written, and a viewport without area or with a non-finite value draws
// nothing. A null texture, or one whose format cannot be sampled, samples as
// (0, 0, 0, 0).
STANDIN_API DrawStatistics DrawTriangles(const ClipVertex* vertices, std::size_t vertexCount,
                                         const std::uint16_t* indices, std::size_t indexCount,
                                         const Viewport& viewport, const Surface* texture,
                                         const SamplerSettings& sampler, const BlendSettings& blend,
                                         Surface& target);

}  // namespace standin::raster
