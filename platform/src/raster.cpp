#include "raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace standin::raster {

namespace {

struct ClipPoint {
    float x, y, z, w, u, v;
};

// -w <= x <= w, -w <= y <= w, 0 <= z <= w (depth clip), and w kept off zero
// so that the divide stays finite.
constexpr std::size_t kClipPlaneCount = 7;
constexpr float kMinimumW = 1e-6f;
// Each plane adds at most one vertex to a convex polygon.
constexpr std::size_t kMaxPolygonPoints = 3 + kClipPlaneCount;

struct ClipPolygon {
    std::array<ClipPoint, kMaxPolygonPoints> points;
    std::size_t count;
};

float PlaneDistance(const ClipPoint& point, std::size_t plane) {
    switch (plane) {
    case 0:
        return point.w + point.x;
    case 1:
        return point.w - point.x;
    case 2:
        return point.w + point.y;
    case 3:
        return point.w - point.y;
    case 4:
        return point.z;
    case 5:
        return point.w - point.z;
    default:
        return point.w - kMinimumW;
    }
}

ClipPoint Lerp(const ClipPoint& from, const ClipPoint& to, float t) {
    const auto mix = [t](float a, float b) { return a + (b - a) * t; };
    return {mix(from.x, to.x), mix(from.y, to.y), mix(from.z, to.z),
            mix(from.w, to.w), mix(from.u, to.u), mix(from.v, to.v)};
}

// Sutherland-Hodgman against one plane. The crossing is always computed from
// the inside point, so that an edge shared by two triangles is cut at the
// same place for both.
void ClipAgainstPlane(const ClipPolygon& input, std::size_t plane, ClipPolygon& output) {
    output.count = 0;
    for (std::size_t i = 0; i < input.count; ++i) {
        const ClipPoint& current = input.points[i];
        const ClipPoint& next = input.points[(i + 1) % input.count];
        const float currentDistance = PlaneDistance(current, plane);
        const float nextDistance = PlaneDistance(next, plane);
        const bool currentInside = currentDistance >= 0.0f;
        const bool nextInside = nextDistance >= 0.0f;
        if (currentInside) {
            output.points[output.count++] = current;
        }
        if (currentInside != nextInside) {
            const ClipPoint& inside = currentInside ? current : next;
            const ClipPoint& outside = currentInside ? next : current;
            const float insideDistance = currentInside ? currentDistance : nextDistance;
            const float outsideDistance = currentInside ? nextDistance : currentDistance;
            output.points[output.count++] = Lerp(inside, outside, insideDistance / (insideDistance - outsideDistance));
        }
    }
}

// Leaves the part of the triangle inside the view volume in polygon; false
// when nothing of it is left.
bool ClipToViewVolume(ClipPolygon& polygon) {
    ClipPolygon scratch{};
    for (std::size_t plane = 0; plane < kClipPlaneCount; ++plane) {
        bool allInside = true;
        for (std::size_t i = 0; i < polygon.count; ++i) {
            allInside = allInside && PlaneDistance(polygon.points[i], plane) >= 0.0f;
        }
        if (allInside) {
            continue;
        }
        ClipAgainstPlane(polygon, plane, scratch);
        polygon = scratch;
        if (polygon.count < 3) {
            return false;
        }
    }
    return true;
}

bool IsFinite(const ClipVertex& vertex) {
    return std::isfinite(vertex.position[0]) && std::isfinite(vertex.position[1]) && std::isfinite(vertex.position[2]) &&
           std::isfinite(vertex.position[3]) && std::isfinite(vertex.texcoord[0]) && std::isfinite(vertex.texcoord[1]);
}

// Vertex positions snap to 1/256 pixel, as hardware rasterisers do; edge
// tests are then exact integer arithmetic and the fill rule is watertight.
constexpr std::int64_t kSubpixelScale = 256;
constexpr std::int64_t kHalfPixel = kSubpixelScale / 2;
// Keeps snapped coordinates small enough that edge products fit in 64 bits.
constexpr float kCoordinateLimit = 1048576.0f;

struct RasterVertex {
    std::int64_t x, y;
    float inverseW, uOverW, vOverW;
};

std::int64_t Snap(float coordinate) {
    return std::llround(std::clamp(coordinate, -kCoordinateLimit, kCoordinateLimit) * static_cast<float>(kSubpixelScale));
}

RasterVertex ToRasterVertex(const ClipPoint& point, const Viewport& viewport) {
    const float position[4] = {point.x, point.y, point.z, point.w};
    const ScreenPosition screen = ToScreen(position, viewport);
    const float inverseW = 1.0f / point.w;
    return {Snap(screen.x), Snap(screen.y), inverseW, point.u * inverseW, point.v * inverseW};
}

// Twice the signed area; positive for triangles clockwise on the target (y down).
std::int64_t EdgeFunction(const RasterVertex& a, const RasterVertex& b, std::int64_t px, std::int64_t py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Top-left rule for a clockwise triangle: a top edge is horizontal and runs
// right, a left edge runs up. Pixels exactly on other edges belong to the
// neighbour.
bool IsTopLeftEdge(const RasterVertex& a, const RasterVertex& b) { return (a.y == b.y && b.x > a.x) || b.y < a.y; }

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Pixels [left, right) x [top, bottom) that the draw may write.
struct PixelBounds {
    std::int64_t left, top, right, bottom;
};

PixelBounds WritableBounds(const Viewport& viewport, const Surface& target) {
    const auto clampToAxis = [](float value, UINT size) {
        return static_cast<std::int64_t>(std::clamp(value, 0.0f, static_cast<float>(size)));
    };
    return {clampToAxis(std::floor(viewport.topLeftX), target.width),
            clampToAxis(std::floor(viewport.topLeftY), target.height),
            clampToAxis(std::ceil(viewport.topLeftX + viewport.width), target.width),
            clampToAxis(std::ceil(viewport.topLeftY + viewport.height), target.height)};
}

// Direct3D takes viewports only with finite values and no negative size.
bool HasArea(const Viewport& viewport) {
    const float values[] = {viewport.topLeftX, viewport.topLeftY, viewport.width,
                            viewport.height,   viewport.minDepth, viewport.maxDepth};
    return std::all_of(std::begin(values), std::end(values), [](float value) { return std::isfinite(value); }) &&
           viewport.width > 0.0f && viewport.height > 0.0f;
}

bool CanRead(const Surface* surface) {
    return surface != nullptr && surface->data != nullptr && surface->width > 0 && surface->height > 0 &&
           HasPixelCodec(surface->viewFormat);
}

Color ReadTexel(const Surface& texture, std::int64_t x, std::int64_t y) {
    const auto column = static_cast<std::size_t>(std::clamp<std::int64_t>(x, 0, texture.width - 1));
    const auto row = static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, texture.height - 1));
    return DecodePixel(texture.viewFormat,
                       texture.data + row * texture.rowPitch + column * BytesPerPixel(texture.viewFormat));
}

// Beyond [-1, 2] clamp addressing reads the edge texels anyway; the limit
// keeps the texel arithmetic in range.
float AddressCoordinate(float coordinate) {
    return std::isnan(coordinate) ? 0.0f : std::clamp(coordinate, -1.0f, 2.0f);
}

Color Mix(const Color& a, const Color& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Texel centres sit at (i + 0.5) / size.
Color Sample(const Surface* texture, const SamplerSettings& sampler, float u, float v) {
    if (!CanRead(texture)) {
        return {0.0f, 0.0f, 0.0f, 0.0f};
    }
    const float x = AddressCoordinate(u) * static_cast<float>(texture->width);
    const float y = AddressCoordinate(v) * static_cast<float>(texture->height);
    if (!sampler.linear) {
        return ReadTexel(*texture, static_cast<std::int64_t>(std::floor(x)), static_cast<std::int64_t>(std::floor(y)));
    }
    const float left = std::floor(x - 0.5f);
    const float top = std::floor(y - 0.5f);
    const float horizontalWeight = x - 0.5f - left;
    const float verticalWeight = y - 0.5f - top;
    const auto column = static_cast<std::int64_t>(left);
    const auto row = static_cast<std::int64_t>(top);
    const Color upper = Mix(ReadTexel(*texture, column, row), ReadTexel(*texture, column + 1, row), horizontalWeight);
    const Color lower =
        Mix(ReadTexel(*texture, column, row + 1), ReadTexel(*texture, column + 1, row + 1), horizontalWeight);
    return Mix(upper, lower, verticalWeight);
}

float Channel(const Color& color, std::size_t channel) {
    switch (channel) {
    case 0:
        return color.r;
    case 1:
        return color.g;
    case 2:
        return color.b;
    default:
        return color.a;
    }
}

float& Channel(Color& color, std::size_t channel) {
    switch (channel) {
    case 0:
        return color.r;
    case 1:
        return color.g;
    case 2:
        return color.b;
    default:
        return color.a;
    }
}

constexpr std::size_t kAlphaChannel = 3;

float Saturate(float value) { return std::clamp(value, 0.0f, 1.0f); }

Color Saturate(const Color& color) {
    return {Saturate(color.r), Saturate(color.g), Saturate(color.b), Saturate(color.a)};
}

float BlendWeight(int factor, std::size_t channel, const Color& source, const Color& destination,
                  const Color& constant) {
    switch (factor) {
    case kBlendZero:
        return 0.0f;
    case kBlendOne:
        return 1.0f;
    case kBlendSrcColor:
        return Channel(source, channel);
    case kBlendInvSrcColor:
        return 1.0f - Channel(source, channel);
    case kBlendSrcAlpha:
        return source.a;
    case kBlendInvSrcAlpha:
        return 1.0f - source.a;
    case kBlendDestAlpha:
        return destination.a;
    case kBlendInvDestAlpha:
        return 1.0f - destination.a;
    case kBlendDestColor:
        return Channel(destination, channel);
    case kBlendInvDestColor:
        return 1.0f - Channel(destination, channel);
    case kBlendSrcAlphaSat:
        return channel == kAlphaChannel ? 1.0f : std::min(source.a, 1.0f - destination.a);
    case kBlendBlendFactor:
        return Channel(constant, channel);
    case kBlendInvBlendFactor:
        return 1.0f - Channel(constant, channel);
    default:
        return 0.0f;
    }
}

float Combine(int operation, float sourceTerm, float destinationTerm, float source, float destination) {
    switch (operation) {
    case kBlendOpSubtract:
        return sourceTerm - destinationTerm;
    case kBlendOpRevSubtract:
        return destinationTerm - sourceTerm;
    case kBlendOpMin:
        return std::min(source, destination);
    case kBlendOpMax:
        return std::max(source, destination);
    default:
        return sourceTerm + destinationTerm;
    }
}

// The output merger for render target 0, in linear space.
class OutputMerger {
public:
    OutputMerger(const BlendSettings& blend, Surface& target)
        : _blend(blend),
          _target(target),
          _bytesPerPixel(BytesPerPixel(target.viewFormat)),
          _clampInputs(!HoldsUnclampedValues(target.viewFormat)),
          _constant{blend.blendFactor[0], blend.blendFactor[1], blend.blendFactor[2], blend.blendFactor[3]} {
        if (_clampInputs) {
            _constant = Saturate(_constant);
        }
    }

    bool WritesAnything() const {
        return _target.data != nullptr && (_blend.writeMask & kWriteMaskAll) != 0 && HasPixelCodec(_target.viewFormat);
    }

    void Write(std::int64_t x, std::int64_t y, Color source) const {
        std::byte* pixel =
            _target.data + static_cast<std::size_t>(y) * _target.rowPitch + static_cast<std::size_t>(x) * _bytesPerPixel;
        if (_clampInputs) {
            source = Saturate(source);
        }
        const bool writesAll = (_blend.writeMask & kWriteMaskAll) == kWriteMaskAll;
        if (!_blend.enabled && writesAll) {
            EncodePixel(_target.viewFormat, source, pixel);
            return;
        }
        const Color destination = DecodePixel(_target.viewFormat, pixel);
        Color result = destination;
        for (std::size_t channel = 0; channel < 4; ++channel) {
            if ((_blend.writeMask & (1u << channel)) == 0) {
                continue;
            }
            Channel(result, channel) = _blend.enabled ? BlendChannel(channel, source, destination)
                                                      : Channel(source, channel);
        }
        EncodePixel(_target.viewFormat, result, pixel);
    }

private:
    float BlendChannel(std::size_t channel, const Color& source, const Color& destination) const {
        const bool alpha = channel == kAlphaChannel;
        const int sourceFactor = alpha ? _blend.srcBlendAlpha : _blend.srcBlend;
        const int destinationFactor = alpha ? _blend.destBlendAlpha : _blend.destBlend;
        const int operation = alpha ? _blend.blendOpAlpha : _blend.blendOp;
        const float sourceValue = Channel(source, channel);
        const float destinationValue = Channel(destination, channel);
        const float sourceTerm = sourceValue * BlendWeight(sourceFactor, channel, source, destination, _constant);
        const float destinationTerm =
            destinationValue * BlendWeight(destinationFactor, channel, source, destination, _constant);
        return Combine(operation, sourceTerm, destinationTerm, sourceValue, destinationValue);
    }

    const BlendSettings& _blend;
    Surface& _target;
    UINT _bytesPerPixel;
    bool _clampInputs;
    Color _constant;
};

struct DrawContext {
    const Surface* texture;
    const SamplerSettings& sampler;
    const OutputMerger& merger;
    PixelBounds bounds;
};

// Rasterises one clockwise triangle; returns the pixels written.
UINT RasteriseTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const DrawContext& draw) {
    const std::int64_t doubleArea = EdgeFunction(a, b, c.x, c.y);
    if (doubleArea <= 0) {
        return 0;
    }
    const auto firstCentreAtOrAfter = [](std::int64_t coordinate) {
        return FloorDivide(coordinate - kHalfPixel + kSubpixelScale - 1, kSubpixelScale);
    };
    const auto lastCentreAtOrBefore = [](std::int64_t coordinate) {
        return FloorDivide(coordinate - kHalfPixel, kSubpixelScale);
    };
    const std::int64_t left = std::max(draw.bounds.left, firstCentreAtOrAfter(std::min({a.x, b.x, c.x})));
    const std::int64_t right = std::min(draw.bounds.right - 1, lastCentreAtOrBefore(std::max({a.x, b.x, c.x})));
    const std::int64_t top = std::max(draw.bounds.top, firstCentreAtOrAfter(std::min({a.y, b.y, c.y})));
    const std::int64_t bottom = std::min(draw.bounds.bottom - 1, lastCentreAtOrBefore(std::max({a.y, b.y, c.y})));

    // An edge function minus its bias is >= 0 exactly where the fill rule takes the pixel.
    const std::int64_t biasBc = IsTopLeftEdge(b, c) ? 0 : 1;
    const std::int64_t biasCa = IsTopLeftEdge(c, a) ? 0 : 1;
    const std::int64_t biasAb = IsTopLeftEdge(a, b) ? 0 : 1;
    const double inverseArea = 1.0 / static_cast<double>(doubleArea);

    UINT written = 0;
    for (std::int64_t y = top; y <= bottom; ++y) {
        const std::int64_t centreY = y * kSubpixelScale + kHalfPixel;
        for (std::int64_t x = left; x <= right; ++x) {
            const std::int64_t centreX = x * kSubpixelScale + kHalfPixel;
            const std::int64_t edgeBc = EdgeFunction(b, c, centreX, centreY);
            const std::int64_t edgeCa = EdgeFunction(c, a, centreX, centreY);
            const std::int64_t edgeAb = EdgeFunction(a, b, centreX, centreY);
            if (edgeBc - biasBc < 0 || edgeCa - biasCa < 0 || edgeAb - biasAb < 0) {
                continue;
            }
            const auto weightA = static_cast<float>(static_cast<double>(edgeBc) * inverseArea);
            const auto weightB = static_cast<float>(static_cast<double>(edgeCa) * inverseArea);
            const auto weightC = static_cast<float>(static_cast<double>(edgeAb) * inverseArea);
            const float inverseW = weightA * a.inverseW + weightB * b.inverseW + weightC * c.inverseW;
            const float u = (weightA * a.uOverW + weightB * b.uOverW + weightC * c.uOverW) / inverseW;
            const float v = (weightA * a.vOverW + weightB * b.vOverW + weightC * c.vOverW) / inverseW;
            draw.merger.Write(x, y, Sample(draw.texture, draw.sampler, u, v));
            ++written;
        }
    }
    return written;
}

}  // namespace

ScreenPosition ToScreen(const float clipPosition[4], const Viewport& viewport) {
    const float inverseW = 1.0f / clipPosition[3];
    const float ndcX = clipPosition[0] * inverseW;
    const float ndcY = clipPosition[1] * inverseW;
    const float ndcZ = clipPosition[2] * inverseW;
    return {(ndcX + 1.0f) * 0.5f * viewport.width + viewport.topLeftX,
            (1.0f - ndcY) * 0.5f * viewport.height + viewport.topLeftY,
            viewport.minDepth + ndcZ * (viewport.maxDepth - viewport.minDepth)};
}

DrawStatistics DrawTriangles(const ClipVertex* vertices, std::size_t vertexCount, const std::uint16_t* indices,
                             std::size_t indexCount, const Viewport& viewport, const Surface* texture,
                             const SamplerSettings& sampler, const BlendSettings& blend, Surface& target) {
    DrawStatistics statistics{};
    if (vertices == nullptr || indices == nullptr || !HasArea(viewport)) {
        return statistics;
    }
    const OutputMerger merger(blend, target);
    const bool writes = merger.WritesAnything();
    const DrawContext draw{texture, sampler, merger, WritableBounds(viewport, target)};

    for (std::size_t first = 0; first + 3 <= indexCount; first += 3) {
        ClipPolygon polygon{};
        bool usable = true;
        for (std::size_t corner = 0; corner < 3; ++corner) {
            const std::size_t index = indices[first + corner];
            if (index >= vertexCount || !IsFinite(vertices[index])) {
                usable = false;
                break;
            }
            const ClipVertex& vertex = vertices[index];
            polygon.points[polygon.count++] = {vertex.position[0], vertex.position[1], vertex.position[2],
                                               vertex.position[3], vertex.texcoord[0], vertex.texcoord[1]};
        }
        if (!usable || !ClipToViewVolume(polygon)) {
            ++statistics.trianglesDiscarded;
            continue;
        }

        std::array<RasterVertex, kMaxPolygonPoints> screen{};
        for (std::size_t i = 0; i < polygon.count; ++i) {
            screen[i] = ToRasterVertex(polygon.points[i], viewport);
        }
        // Clipping keeps the winding, so the clipped polygon's area decides the facing.
        std::int64_t doubleArea = 0;
        for (std::size_t i = 1; i + 1 < polygon.count; ++i) {
            doubleArea += EdgeFunction(screen[0], screen[i], screen[i + 1].x, screen[i + 1].y);
        }
        if (doubleArea == 0) {
            ++statistics.trianglesDiscarded;
            continue;
        }
        if (doubleArea < 0) {
            ++statistics.trianglesCulled;
            continue;
        }
        ++statistics.trianglesDrawn;
        if (!writes) {
            continue;
        }
        for (std::size_t i = 1; i + 1 < polygon.count; ++i) {
            statistics.pixelsWritten += RasteriseTriangle(screen[0], screen[i], screen[i + 1], draw);
        }
    }
    return statistics;
}

}  // namespace standin::raster
