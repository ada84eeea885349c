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

// Bilinear, clamp-addressed sampling of mip 0.
struct SamplerSettings {
    bool linear;  // false: point sampling
};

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
};

// Rasterises triangles with the default rasterizer state (solid, back faces
// culled, clockwise front, depth clip on, no depth test, no scissor),
// perspective-correct texture coordinates, and writes target pixels.
// A null texture samples as (0, 0, 0, 0).
DrawStatistics DrawTriangles(const ClipVertex* vertices, std::size_t vertexCount, const std::uint16_t* indices,
                             std::size_t indexCount, const Viewport& viewport, const Surface* texture,
                             const SamplerSettings& sampler, const BlendSettings& blend, Surface& target);

}  // namespace standin::raster
