#include "raster.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "row_copies.h"
#include "worker_threads.h"

namespace standin::raster {

namespace {

struct ClipPoint {
    float x, y, z, w, u, v;
};

// -w <= x <= w, -w <= y <= w, 0 <= z <= w (depth clip), and w kept off zero
// so that the divide stays finite.
constexpr std::size_t kClipPlaneCount = 7;
constexpr float kMinimumW = 1e-6f;
// Each plane adds at most one vertex to a convex polygon. Rounding, or
// values near the float range, can make a polygon that is not, so clipping
// checks the room it has.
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
// false when the clipped polygon has more points than a convex one could.
bool ClipAgainstPlane(const ClipPolygon& input, std::size_t plane, ClipPolygon& output) {
    output.count = 0;
    for (std::size_t i = 0; i < input.count; ++i) {
        const ClipPoint& current = input.points[i];
        const ClipPoint& next = input.points[(i + 1) % input.count];
        const float currentDistance = PlaneDistance(current, plane);
        const float nextDistance = PlaneDistance(next, plane);
        const bool currentInside = currentDistance >= 0.0f;
        const bool nextInside = nextDistance >= 0.0f;
        const std::size_t added = (currentInside ? 1 : 0) + (currentInside != nextInside ? 1 : 0);
        if (output.points.size() - output.count < added) {
            return false;
        }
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
    return true;
}

// Leaves the part of the triangle inside the view volume in polygon; false
// when nothing of it is left, or when what is left is not a convex polygon.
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
        if (!ClipAgainstPlane(polygon, plane, scratch)) {
            return false;
        }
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

// False when the point has no position on the target: clipping corners
// whose values come near the float range can give NaN, which has no snapped
// integer position.
bool ToRasterVertex(const ClipPoint& point, const Viewport& viewport, RasterVertex& vertex) {
    const float position[4] = {point.x, point.y, point.z, point.w};
    const ScreenPosition screen = ToScreen(position, viewport);
    if (std::isnan(screen.x) || std::isnan(screen.y)) {
        return false;
    }
    const float inverseW = 1.0f / point.w;
    vertex = {Snap(screen.x), Snap(screen.y), inverseW, point.u * inverseW, point.v * inverseW};
    return true;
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

// Beyond [-1, 2] clamp addressing reads the edge texels anyway; the limit
// keeps the texel arithmetic in range.
float AddressCoordinate(float coordinate) {
    return std::isnan(coordinate) ? 0.0f : std::clamp(coordinate, -1.0f, 2.0f);
}

// The four channels of a colour as one value (a GCC and Clang vector
// extension): each operation acts on every channel at once with the same
// arithmetic as on one channel, so that results are those of channel-wise
// code, bit for bit.
using Channels = float __attribute__((vector_size(16)));
using ChannelMask = std::int32_t __attribute__((vector_size(16)));

Channels Load(const Color& color) {
    Channels channels;
    std::memcpy(&channels, &color, sizeof(channels));
    return channels;
}

void Store(const Channels& channels, Color& color) { std::memcpy(&color, &channels, sizeof(color)); }

Channels Splat(float value) { return Channels{value, value, value, value}; }

// Per channel: where the mask is set, from whenSet, otherwise from whenClear.
Channels Select(const ChannelMask& mask, const Channels& whenSet, const Channels& whenClear) {
    return reinterpret_cast<Channels>((mask & reinterpret_cast<ChannelMask>(whenSet)) |
                                      (~mask & reinterpret_cast<ChannelMask>(whenClear)));
}

Channels Mix(const Channels& a, const Channels& b, float t) { return a + (b - a) * t; }

// std::clamp to [0, 1] per channel: NaN stays NaN.
Channels Saturate(const Channels& value) {
    const Channels zero = Splat(0.0f);
    const Channels one = Splat(1.0f);
    return Select(value < zero, zero, Select(one < value, one, value));
}

// Rounds down as std::floor does for every value it is given here: finite,
// and never -0 where the sign of a zero result would matter.
float Floor(float value) {
    // From 2^23 on every float is a whole number.
    if (!(std::fabs(value) < 0x1p23f)) return value;
    const auto truncated = static_cast<float>(static_cast<std::int32_t>(value));
    return truncated > value ? truncated - 1.0f : truncated;
}

// Pixels a span of a row is sampled and merged in at a time.
constexpr std::size_t kSpanPixels = 64;

// The sampled texture's texels, decoded once per draw a row at a time as the
// draw first reads the row, rather than once per tap. Kept between draws so
// that steady frames allocate nothing.
class DecodedTexture {
public:
    // Textures above this many texels (16 MiB decoded) are read texel by texel.
    static constexpr std::size_t kMaxTexels = std::size_t{1} << 20;

    static bool Fits(const Surface& texture) {
        return static_cast<std::size_t>(texture.width) * texture.height <= kMaxTexels;
    }

    void Reset(const Surface& texture, const PixelCodec& codec) {
        _texture = &texture;
        _codec = &codec;
        _texels.resize(static_cast<std::size_t>(texture.width) * texture.height);
        _decodedRows.assign(texture.height, 0);
    }

    const Color* Row(std::size_t row) {
        const std::size_t width = _texture->width;
        if (_decodedRows[row] == 0) {
            _codec->decodeRow(_texture->data + row * _texture->rowPitch, width, &_texels[row * width]);
            _decodedRows[row] = 1;
        }
        return &_texels[row * width];
    }

private:
    const Surface* _texture = nullptr;
    const PixelCodec* _codec = nullptr;
    std::vector<Color> _texels;
    std::vector<std::uint8_t> _decodedRows;
};

// The byte of a pixel of the view format that holds its 8-bit alpha; -1
// where the format has none or more than one byte in a channel.
int AlphaByteOf(DXGI_FORMAT viewFormat) {
    switch (viewFormat) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        return 3;
    default:
        return -1;
    }
}

// The bound texture as the draw samples it.
class TextureSampler {
public:
    TextureSampler(const Surface* texture, const SamplerSettings& settings)
        : _texture(CanRead(texture) ? texture : nullptr),
          _linear(settings.linear),
          _alphaOne(settings.alphaOne),
          _codec(CodecOf(_texture != nullptr ? _texture->viewFormat : DXGI_FORMAT_UNKNOWN)),
          _bytesPerPixel(_texture != nullptr ? BytesPerPixel(_texture->viewFormat) : 0),
          _width(_texture != nullptr ? static_cast<float>(_texture->width) : 0.0f),
          _height(_texture != nullptr ? static_cast<float>(_texture->height) : 0.0f),
          _lastColumn(_texture != nullptr ? std::int64_t{_texture->width} - 1 : 0),
          _lastRow(_texture != nullptr ? std::int64_t{_texture->height} - 1 : 0),
          _decoded(_texture != nullptr && DecodedTexture::Fits(*_texture) ? &DecodedTextureOfThread() : nullptr) {
        if (_decoded != nullptr) {
            try {
                _decoded->Reset(*_texture, _codec);
            } catch (const std::bad_alloc&) {
                // Without room for the decoded texels, the texture is read texel by texel.
                _decoded = nullptr;
            }
        }
    }

    // Samples count (at most kSpanPixels) coordinates. Texel centres sit at
    // (i + 0.5) / size.
    void SampleSpan(const float* us, const float* vs, std::size_t count, Color* colors) const {
        if (_texture == nullptr) {
            std::fill(colors, colors + count, Color{0.0f, 0.0f, 0.0f, 0.0f});
            return;
        }
        // Neighbouring pixels mostly read the same rows: their texels are looked up once.
        constexpr std::size_t kNoRow = ~std::size_t{0};
        std::size_t upperRow = kNoRow;
        const Color* upperTexels = nullptr;
        std::size_t lowerRow = kNoRow;
        const Color* lowerTexels = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            const float x = AddressCoordinate(us[i]) * _width;
            const float y = AddressCoordinate(vs[i]) * _height;
            if (!_linear) {
                const std::size_t row = Row(static_cast<std::int64_t>(Floor(y)));
                Store(Texel(RowOf(row), Column(static_cast<std::int64_t>(Floor(x))), row), colors[i]);
                continue;
            }
            const float left = Floor(x - 0.5f);
            const float top = Floor(y - 0.5f);
            const float horizontalWeight = x - 0.5f - left;
            const float verticalWeight = y - 0.5f - top;
            const auto column = static_cast<std::int64_t>(left);
            const auto row = static_cast<std::int64_t>(top);
            const std::size_t leftColumn = Column(column);
            const std::size_t rightColumn = Column(column + 1);
            if (const std::size_t wanted = Row(row); wanted != upperRow) {
                upperRow = wanted;
                upperTexels = RowOf(upperRow);
            }
            if (const std::size_t wanted = Row(row + 1); wanted != lowerRow) {
                lowerRow = wanted;
                lowerTexels = RowOf(lowerRow);
            }
            const Channels upper = Mix(Texel(upperTexels, leftColumn, upperRow),
                                       Texel(upperTexels, rightColumn, upperRow), horizontalWeight);
            const Channels lower = Mix(Texel(lowerTexels, leftColumn, lowerRow),
                                       Texel(lowerTexels, rightColumn, lowerRow), horizontalWeight);
            Store(Mix(upper, lower, verticalWeight), colors[i]);
        }
    }

    // The pixel program keeps the sample's colour and returns alpha 1.
    bool ReturnsAlphaOne() const { return _alphaOne; }

    // Whether point samples written unblended through a view of the
    // texture's own 8-bit format are the texels' bytes: decoding and
    // encoding through one such format give back every value, sRGB ones
    // too, and alpha 1 is the full byte.
    bool CopiesTexelsTo(DXGI_FORMAT targetFormat, bool writesPlainly) const {
        return _texture != nullptr && !_linear && writesPlainly && targetFormat == _texture->viewFormat &&
               AlphaByteOf(targetFormat) >= 0;
    }

    // CopiesTexelsTo's span whose samples, spaced evenly from (firstU,
    // firstV) to (lastU, lastV), fall on texels side by side in one row: one
    // copy of those texels' bytes. False, with nothing written, for any
    // other span.
    bool CopyRun(float firstU, float firstV, float lastU, float lastV, std::size_t count, std::byte* pixels) const {
        const std::size_t row = Row(static_cast<std::int64_t>(Floor(AddressCoordinate(firstV) * _height)));
        const std::size_t lastRow = Row(static_cast<std::int64_t>(Floor(AddressCoordinate(lastV) * _height)));
        const std::size_t column = Column(static_cast<std::int64_t>(Floor(AddressCoordinate(firstU) * _width)));
        const std::size_t lastColumn = Column(static_cast<std::int64_t>(Floor(AddressCoordinate(lastU) * _width)));
        // Evenly spaced samples move monotonically: equal ends hold the
        // texels between them one per pixel.
        if (row != lastRow || lastColumn < column || lastColumn - column + 1 != count) return false;
        std::memcpy(pixels, _texture->data + row * _texture->rowPitch + column * _bytesPerPixel, count * _bytesPerPixel);
        if (_alphaOne) {
            const int alphaByte = AlphaByteOf(_texture->viewFormat);
            for (std::size_t i = 0; i < count; ++i) pixels[i * _bytesPerPixel + alphaByte] = std::byte{0xFF};
        }
        return true;
    }

    // CopiesTexelsTo's span: the bytes of the texels the point samples fall
    // on, count (at most kSpanPixels) pixels from `pixels` on.
    void CopySpan(const float* us, const float* vs, std::size_t count, std::byte* pixels) const {
        const int alphaByte = AlphaByteOf(_texture->viewFormat);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t row = Row(static_cast<std::int64_t>(Floor(AddressCoordinate(vs[i]) * _height)));
            const std::size_t column = Column(static_cast<std::int64_t>(Floor(AddressCoordinate(us[i]) * _width)));
            std::byte* const pixel = pixels + i * _bytesPerPixel;
            std::memcpy(pixel, _texture->data + row * _texture->rowPitch + column * _bytesPerPixel, _bytesPerPixel);
            if (_alphaOne) pixel[alphaByte] = std::byte{0xFF};
        }
    }

private:
    static DecodedTexture& DecodedTextureOfThread() {
        thread_local DecodedTexture decoded;
        return decoded;
    }

    std::size_t Column(std::int64_t x) const { return static_cast<std::size_t>(std::clamp<std::int64_t>(x, 0, _lastColumn)); }

    std::size_t Row(std::int64_t y) const { return static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, _lastRow)); }

    // The decoded texels of a row; null for a texture read texel by texel.
    const Color* RowOf(std::size_t row) const { return _decoded != nullptr ? _decoded->Row(row) : nullptr; }

    Channels Texel(const Color* decodedRow, std::size_t column, std::size_t row) const {
        if (decodedRow != nullptr) {
            return Load(decodedRow[column]);
        }
        return Load(_codec.decode(_texture->data + row * _texture->rowPitch + column * _bytesPerPixel));
    }

    const Surface* _texture;  // null when it cannot be read
    bool _linear;
    bool _alphaOne;
    const PixelCodec& _codec;
    UINT _bytesPerPixel;
    float _width;
    float _height;
    std::int64_t _lastColumn;
    std::int64_t _lastRow;
    DecodedTexture* _decoded;  // null for a texture read texel by texel
};

constexpr std::size_t kAlphaChannel = 3;

// A blend factor's weight for each channel of each pixel of a span: the
// colour factor's for red, green and blue, the alpha factor's for alpha. The
// factor is chosen once per span, not per pixel.
void BlendWeights(int colorFactor, int alphaFactor, const Color* sources, const Color* destinations,
                  const Channels& constant, std::size_t count, Channels* weights) {
    const auto each = [=](auto weightOf) {
        for (std::size_t i = 0; i < count; ++i) weights[i] = weightOf(Load(sources[i]), Load(destinations[i]));
    };
    switch (colorFactor) {
    case kBlendOne:
        each([](const Channels&, const Channels&) { return Splat(1.0f); });
        break;
    case kBlendSrcColor:
        each([](const Channels& source, const Channels&) { return source; });
        break;
    case kBlendInvSrcColor:
        each([](const Channels& source, const Channels&) { return 1.0f - source; });
        break;
    case kBlendSrcAlpha:
        each([](const Channels& source, const Channels&) { return Splat(source[kAlphaChannel]); });
        break;
    case kBlendInvSrcAlpha:
        each([](const Channels& source, const Channels&) { return Splat(1.0f - source[kAlphaChannel]); });
        break;
    case kBlendDestAlpha:
        each([](const Channels&, const Channels& destination) { return Splat(destination[kAlphaChannel]); });
        break;
    case kBlendInvDestAlpha:
        each([](const Channels&, const Channels& destination) { return Splat(1.0f - destination[kAlphaChannel]); });
        break;
    case kBlendDestColor:
        each([](const Channels&, const Channels& destination) { return destination; });
        break;
    case kBlendInvDestColor:
        each([](const Channels&, const Channels& destination) { return 1.0f - destination; });
        break;
    case kBlendSrcAlphaSat:
        each([](const Channels& source, const Channels& destination) {
            return Splat(std::min(source[kAlphaChannel], 1.0f - destination[kAlphaChannel]));
        });
        break;
    case kBlendBlendFactor:
        each([&constant](const Channels&, const Channels&) { return constant; });
        break;
    case kBlendInvBlendFactor:
        each([&constant](const Channels&, const Channels&) { return 1.0f - constant; });
        break;
    default:  // kBlendZero, and the dual-source factors
        each([](const Channels&, const Channels&) { return Splat(0.0f); });
        break;
    }
    // The alpha factor's rule for alpha: a colour factor weighs alpha by
    // alpha, and the saturated source alpha is 1 there.
    const auto eachAlpha = [=](auto weightOf) {
        for (std::size_t i = 0; i < count; ++i) weights[i][kAlphaChannel] = weightOf(sources[i].a, destinations[i].a);
    };
    switch (alphaFactor) {
    case kBlendOne:
    case kBlendSrcAlphaSat:
        return eachAlpha([](float, float) { return 1.0f; });
    case kBlendSrcColor:
    case kBlendSrcAlpha:
        return eachAlpha([](float source, float) { return source; });
    case kBlendInvSrcColor:
    case kBlendInvSrcAlpha:
        return eachAlpha([](float source, float) { return 1.0f - source; });
    case kBlendDestColor:
    case kBlendDestAlpha:
        return eachAlpha([](float, float destination) { return destination; });
    case kBlendInvDestColor:
    case kBlendInvDestAlpha:
        return eachAlpha([](float, float destination) { return 1.0f - destination; });
    case kBlendBlendFactor:
        return eachAlpha([&constant](float, float) { return constant[kAlphaChannel]; });
    case kBlendInvBlendFactor:
        return eachAlpha([&constant](float, float) { return 1.0f - constant[kAlphaChannel]; });
    default:
        return eachAlpha([](float, float) { return 0.0f; });
    }
}

// The blend operation on each channel: the colour operation's for red,
// green and blue, the alpha operation's for alpha.
Channels Combine(int colorOperation, int alphaOperation, const Channels& sourceTerm, const Channels& destinationTerm,
                 const Channels& source, const Channels& destination) {
    const auto apply = [&](int operation) {
        switch (operation) {
        case kBlendOpSubtract:
            return sourceTerm - destinationTerm;
        case kBlendOpRevSubtract:
            return destinationTerm - sourceTerm;
        case kBlendOpMin:
            return Select(destination < source, destination, source);
        case kBlendOpMax:
            return Select(source < destination, destination, source);
        default:
            return sourceTerm + destinationTerm;
        }
    };
    Channels result = apply(colorOperation);
    if (alphaOperation != colorOperation) {
        result[kAlphaChannel] = apply(alphaOperation)[kAlphaChannel];
    }
    return result;
}

// The output merger for render target 0, in linear space, a span of a row at a time.
class OutputMerger {
public:
    OutputMerger(const BlendSettings& blend, Surface& target)
        : _blend(blend),
          _target(target),
          _codec(CodecOf(target.viewFormat)),
          _bytesPerPixel(BytesPerPixel(target.viewFormat)),
          _clampInputs(!HoldsUnclampedValues(target.viewFormat)),
          _writesAll((blend.writeMask & kWriteMaskAll) == kWriteMaskAll),
          _blendsOver(blend.enabled && (blend.srcBlend == kBlendOne || blend.srcBlend == kBlendSrcAlpha) &&
                      blend.destBlend == kBlendInvSrcAlpha && blend.blendOp == kBlendOpAdd &&
                      blend.srcBlendAlpha == kBlendOne && blend.destBlendAlpha == kBlendInvSrcAlpha &&
                      blend.blendOpAlpha == kBlendOpAdd),
          _weighsSourceByAlpha(blend.srcBlend == kBlendSrcAlpha),
          _kept{(blend.writeMask & 1u) != 0 ? 0 : -1, (blend.writeMask & 2u) != 0 ? 0 : -1,
                (blend.writeMask & 4u) != 0 ? 0 : -1, (blend.writeMask & 8u) != 0 ? 0 : -1},
          _constant{blend.blendFactor[0], blend.blendFactor[1], blend.blendFactor[2], blend.blendFactor[3]} {
        if (_clampInputs) {
            _constant = Saturate(_constant);
        }
    }

    bool WritesAnything() const {
        return _target.data != nullptr && (_blend.writeMask & kWriteMaskAll) != 0 && HasPixelCodec(_target.viewFormat);
    }

    // Every channel written as the pixel program returns it.
    bool WritesPlainly() const { return !_blend.enabled && _writesAll; }
    DXGI_FORMAT ViewFormat() const { return _target.viewFormat; }
    std::byte* PixelsAt(std::int64_t x, std::int64_t y) const {
        return _target.data + static_cast<std::size_t>(y) * _target.rowPitch + static_cast<std::size_t>(x) * _bytesPerPixel;
    }

    // Writes count (at most kSpanPixels) source colours from pixel (x, y) on;
    // sources is used as scratch.
    void WriteSpan(std::int64_t x, std::int64_t y, Color* sources, std::size_t count) const {
        std::byte* pixels = PixelsAt(x, y);
        if (_clampInputs) {
            for (std::size_t i = 0; i < count; ++i) Store(Saturate(Load(sources[i])), sources[i]);
        }
        if (!_blend.enabled && _writesAll) {
            _codec.encodeRow(sources, count, pixels);
            return;
        }
        Color destinations[kSpanPixels];
        _codec.decodeRow(pixels, count, destinations);
        if (_blendsOver) {
            // The same products and sums as the general case below, without its weight tables.
            for (std::size_t i = 0; i < count; ++i) {
                const Channels source = Load(sources[i]);
                const Channels destination = Load(destinations[i]);
                Channels sourceWeight = Splat(_weighsSourceByAlpha ? source[kAlphaChannel] : 1.0f);
                sourceWeight[kAlphaChannel] = 1.0f;
                const Channels destinationWeight = Splat(1.0f - source[kAlphaChannel]);
                Store(source * sourceWeight + destination * destinationWeight, sources[i]);
            }
        } else if (_blend.enabled) {
            Channels sourceWeights[kSpanPixels];
            Channels destinationWeights[kSpanPixels];
            BlendWeights(_blend.srcBlend, _blend.srcBlendAlpha, sources, destinations, _constant, count,
                         sourceWeights);
            BlendWeights(_blend.destBlend, _blend.destBlendAlpha, sources, destinations, _constant, count,
                         destinationWeights);
            for (std::size_t i = 0; i < count; ++i) {
                const Channels source = Load(sources[i]);
                const Channels destination = Load(destinations[i]);
                Store(Combine(_blend.blendOp, _blend.blendOpAlpha, source * sourceWeights[i],
                              destination * destinationWeights[i], source, destination),
                      sources[i]);
            }
        }
        if (_writesAll) {
            _codec.encodeRow(sources, count, pixels);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            Store(Select(_kept, Load(destinations[i]), Load(sources[i])), destinations[i]);
        }
        _codec.encodeRow(destinations, count, pixels);
    }

private:
    const BlendSettings& _blend;
    Surface& _target;
    const PixelCodec& _codec;
    UINT _bytesPerPixel;
    bool _clampInputs;
    bool _writesAll;
    // The mirror's layer blends: a colour, premultiplied or weighed by its
    // alpha, over the destination, and alpha over alpha.
    bool _blendsOver;
    bool _weighsSourceByAlpha;
    ChannelMask _kept;  // the channels the write mask leaves as they are
    Channels _constant;
};

struct DrawContext {
    const Surface* texture;
    const SamplerSettings& samplerSettings;
    const TextureSampler& sampler;  // the issuing thread's
    const OutputMerger& merger;
    PixelBounds bounds;
};

// An edge function along a row of pixel centres: its value at the row's
// first pixel and its change per pixel to the right and per row down. Less
// the bias it is >= 0 exactly where the fill rule takes the pixel.
struct EdgeWalk {
    EdgeWalk(const RasterVertex& a, const RasterVertex& b, std::int64_t left, std::int64_t top)
        : rowValue(EdgeFunction(a, b, left * kSubpixelScale + kHalfPixel, top * kSubpixelScale + kHalfPixel)),
          stepRight(-(b.y - a.y) * kSubpixelScale),
          stepDown((b.x - a.x) * kSubpixelScale),
          bias(IsTopLeftEdge(a, b) ? 0 : 1) {}

    // Narrows [first, last], pixel offsets from the row's first pixel, to
    // where the edge takes the pixels of the current row.
    void NarrowSpan(std::int64_t& first, std::int64_t& last) const {
        const std::int64_t value = rowValue - bias;
        if (stepRight > 0) {
            first = std::max(first, -FloorDivide(value, stepRight));
        } else if (stepRight < 0) {
            last = std::min(last, FloorDivide(value, -stepRight));
        } else if (value < 0) {
            last = first - 1;
        }
    }

    std::int64_t rowValue;
    std::int64_t stepRight;
    std::int64_t stepDown;
    std::int64_t bias;
};

// A clockwise triangle ready to be walked: the pixels its bounds hold and
// its edges at the bounds' top-left pixel.
struct TriangleWalk {
    TriangleWalk(const RasterVertex& first, const RasterVertex& second, const RasterVertex& third,
                 const PixelBounds& bounds)
        : a(first), b(second), c(third), inverseArea(1.0 / static_cast<double>(EdgeFunction(a, b, c.x, c.y))) {
        const auto firstCentreAtOrAfter = [](std::int64_t coordinate) {
            return FloorDivide(coordinate - kHalfPixel + kSubpixelScale - 1, kSubpixelScale);
        };
        const auto lastCentreAtOrBefore = [](std::int64_t coordinate) {
            return FloorDivide(coordinate - kHalfPixel, kSubpixelScale);
        };
        left = std::max(bounds.left, firstCentreAtOrAfter(std::min({a.x, b.x, c.x})));
        right = std::min(bounds.right - 1, lastCentreAtOrBefore(std::max({a.x, b.x, c.x})));
        top = std::max(bounds.top, firstCentreAtOrAfter(std::min({a.y, b.y, c.y})));
        bottom = std::min(bounds.bottom - 1, lastCentreAtOrBefore(std::max({a.y, b.y, c.y})));
    }

    bool IsEmpty() const { return left > right || top > bottom; }

    // Walks rows [firstRow, lastRow]; returns the pixels written.
    UINT Rows(std::int64_t firstRow, std::int64_t lastRow, const TextureSampler& sampler,
              const OutputMerger& merger) const {
        EdgeWalk edges[3] = {EdgeWalk(b, c, left, top), EdgeWalk(c, a, left, top), EdgeWalk(a, b, left, top)};
        for (EdgeWalk& edge : edges) {
            edge.rowValue += (firstRow - top) * edge.stepDown;
        }
        float us[kSpanPixels];
        float vs[kSpanPixels];
        Color colors[kSpanPixels];
        const bool copiesTexels = sampler.CopiesTexelsTo(merger.ViewFormat(), merger.WritesPlainly());
        // Without perspective the texture coordinates move evenly along a row.
        const bool affine = a.inverseW == b.inverseW && b.inverseW == c.inverseW;
        // The texture coordinates at the pixel centre whose edge values are given.
        const auto textureCoordinates = [this](std::int64_t bc, std::int64_t ca, std::int64_t ab, float& u, float& v) {
            const float weightA = static_cast<float>(static_cast<double>(bc) * inverseArea);
            const float weightB = static_cast<float>(static_cast<double>(ca) * inverseArea);
            const float weightC = static_cast<float>(static_cast<double>(ab) * inverseArea);
            const float inverseW = weightA * a.inverseW + weightB * b.inverseW + weightC * c.inverseW;
            u = (weightA * a.uOverW + weightB * b.uOverW + weightC * c.uOverW) / inverseW;
            v = (weightA * a.vOverW + weightB * b.vOverW + weightC * c.vOverW) / inverseW;
        };

        UINT written = 0;
        for (std::int64_t y = firstRow; y <= lastRow; ++y) {
            std::int64_t first = 0;
            std::int64_t last = right - left;
            for (const EdgeWalk& edge : edges) {
                edge.NarrowSpan(first, last);
            }
            if (first <= last) {
                std::int64_t edgeBc = edges[0].rowValue + first * edges[0].stepRight;
                std::int64_t edgeCa = edges[1].rowValue + first * edges[1].stepRight;
                std::int64_t edgeAb = edges[2].rowValue + first * edges[2].stepRight;
                for (std::int64_t x = left + first; x <= left + last;) {
                    const auto count =
                        static_cast<std::size_t>(std::min<std::int64_t>(kSpanPixels, left + last - x + 1));
                    if (copiesTexels && affine) {
                        const auto lastOffset = static_cast<std::int64_t>(count - 1);
                        float firstU = 0.0f, firstV = 0.0f, lastU = 0.0f, lastV = 0.0f;
                        textureCoordinates(edgeBc, edgeCa, edgeAb, firstU, firstV);
                        textureCoordinates(edgeBc + lastOffset * edges[0].stepRight,
                                           edgeCa + lastOffset * edges[1].stepRight,
                                           edgeAb + lastOffset * edges[2].stepRight, lastU, lastV);
                        if (sampler.CopyRun(firstU, firstV, lastU, lastV, count, merger.PixelsAt(x, y))) {
                            const auto stepped = static_cast<std::int64_t>(count);
                            edgeBc += stepped * edges[0].stepRight;
                            edgeCa += stepped * edges[1].stepRight;
                            edgeAb += stepped * edges[2].stepRight;
                            written += static_cast<UINT>(count);
                            x += stepped;
                            continue;
                        }
                    }
                    for (std::size_t i = 0; i < count; ++i) {
                        textureCoordinates(edgeBc, edgeCa, edgeAb, us[i], vs[i]);
                        edgeBc += edges[0].stepRight;
                        edgeCa += edges[1].stepRight;
                        edgeAb += edges[2].stepRight;
                    }
                    if (copiesTexels) {
                        sampler.CopySpan(us, vs, count, merger.PixelsAt(x, y));
                    } else {
                        sampler.SampleSpan(us, vs, count, colors);
                        if (sampler.ReturnsAlphaOne()) {
                            for (std::size_t i = 0; i < count; ++i) colors[i].a = 1.0f;
                        }
                        merger.WriteSpan(x, y, colors, count);
                    }
                    written += static_cast<UINT>(count);
                    x += static_cast<std::int64_t>(count);
                }
            }
            for (EdgeWalk& edge : edges) {
                edge.rowValue += edge.stepDown;
            }
        }
        return written;
    }

    RasterVertex a, b, c;
    double inverseArea;
    std::int64_t left = 0, right = -1, top = 0, bottom = -1;
};

// A triangle this large is shared with the workers, in bands of rows taken
// in turn, so that a slow band does not hold the others up.
constexpr std::int64_t kSharedTrianglePixels = 1 << 16;
constexpr std::int64_t kBandRows = 8;

struct SharedTriangle {
    const TriangleWalk& walk;
    const DrawContext& draw;
    std::int64_t bandCount;
    std::atomic<std::int64_t> nextBand{0};
    std::atomic<UINT> written{0};

    // Run by each thread that joins: a sampler of its own, whose decoded
    // texture is the thread's.
    static void Join(const void* context) {
        auto& shared = *static_cast<SharedTriangle*>(const_cast<void*>(context));
        const TextureSampler sampler(shared.draw.texture, shared.draw.samplerSettings);
        UINT written = 0;
        for (std::int64_t band = shared.nextBand++; band < shared.bandCount; band = shared.nextBand++) {
            const std::int64_t firstRow = shared.walk.top + band * kBandRows;
            written += shared.walk.Rows(firstRow, std::min(shared.walk.bottom, firstRow + kBandRows - 1), sampler,
                                        shared.draw.merger);
        }
        shared.written += written;
    }
};

// Rasterises one clockwise triangle; returns the pixels written.
UINT RasteriseTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const DrawContext& draw) {
    if (EdgeFunction(a, b, c.x, c.y) <= 0) {
        return 0;
    }
    const TriangleWalk walk(a, b, c, draw.bounds);
    if (walk.IsEmpty()) {
        return 0;
    }
    const std::int64_t rows = walk.bottom - walk.top + 1;
    const std::int64_t pixels = rows * (walk.right - walk.left + 1);
    // A triangle that copies texels is bound by memory as a copy is, and
    // shared only as large as a shared copy.
    const bool copiesTexels = draw.sampler.CopiesTexelsTo(draw.merger.ViewFormat(), draw.merger.WritesPlainly()) &&
                              a.inverseW == b.inverseW && b.inverseW == c.inverseW;
    const std::int64_t sharedFrom =
        copiesTexels ? static_cast<std::int64_t>(kSharedCopyBytes / BytesPerPixel(draw.merger.ViewFormat()))
                     : kSharedTrianglePixels;
    if (pixels < sharedFrom || !WorkerThreads::Get().HasWorkers()) {
        return walk.Rows(walk.top, walk.bottom, draw.sampler, draw.merger);
    }
    SharedTriangle shared{walk, draw, (rows + kBandRows - 1) / kBandRows};
    WorkerThreads::Get().Run(&SharedTriangle::Join, &shared);
    return shared.written;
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
    const TextureSampler textureSampler(texture, sampler);
    const DrawContext draw{texture, sampler, textureSampler, merger, WritableBounds(viewport, target)};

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
        bool onTarget = true;
        for (std::size_t i = 0; i < polygon.count && onTarget; ++i) {
            onTarget = ToRasterVertex(polygon.points[i], viewport, screen[i]);
        }
        if (!onTarget) {
            ++statistics.trianglesDiscarded;
            continue;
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
