/*
 * Draws small scenes with the software rasterizer and compares the pixels and the returned
 * statistics with values worked out by hand. Vertices come either from view-space points sent
 * through the matrix helpers or straight from pixel positions, and end up as clip-space positions
 * with texture coordinates. DrawTriangles takes them with indices, a viewport, a texture, sampler
 * and blend settings, and writes into a target whose bytes the test owns. Targets start out
 * zeroed, so a pixel that was not drawn reads as transparent black. The tables of cases vary one
 * stage at a time: placement, sampling, blending, clipping and extreme coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "raster.h"

namespace {

// Names each case of a table after its name field.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
    // GoogleTest makes this part of the test's name, so the names within one table must differ and
    // hold only letters and digits.
    return param.param.name;
}

using standin::Color;
using namespace standin::raster;

// Row-vector convention: a point p maps to p * M.
using Matrix = std::array<std::array<float, 4>, 4>;
using Vector = std::array<float, 4>;

// With row vectors the left matrix acts first: Multiply(world, viewproj) moves a point into the
// world and then projects it. The sums build up in product, which has to start at zero.
Matrix Multiply(const Matrix& left, const Matrix& right) {
    Matrix product{};
    for (std::size_t row = 0; row < 4; ++row) {
        for (std::size_t column = 0; column < 4; ++column) {
            for (std::size_t k = 0; k < 4; ++k) {
                product[row][column] += left[row][k] * right[k][column];
            }
        }
    }
    return product;
}

// Gives the clip-space point without dividing by w, because the rasterizer needs w for clipping
// and for perspective-correct texture coordinates.
Vector Transform(const Vector& point, const Matrix& matrix) {
    Vector result{};
    for (std::size_t column = 0; column < 4; ++column) {
        for (std::size_t k = 0; k < 4; ++k) {
            result[column] += point[k] * matrix[k][column];
        }
    }
    return result;
}

constexpr float kNear = 0.05f;
constexpr float kFar = 100.0f;
// The arctangent of 1 is pi/4, that is 45 degrees, so the tangents in Projection come out as 1 or
// -1 and the view at distance d spans -d to d both ways.
const float kQuarterTurn = std::atan(1.0f);

// Right-handed off-centre perspective, depth 0 to 1, the eye looking down -z.
Matrix Projection(float angleLeft, float angleRight, float angleUp, float angleDown) {
    // The angles are signed, left and down being negative in a centred view. With 45 degrees on
    // all sides l = -0.05 and r = 0.05, so the x scale 2 * 0.05 / 0.1 is 1 and the off-centre term
    // l + r is 0.
    const float l = kNear * std::tan(angleLeft);
    const float r = kNear * std::tan(angleRight);
    const float b = kNear * std::tan(angleDown);
    const float t = kNear * std::tan(angleUp);
    // The -1 at the end of the third row makes clip w equal to -z, the distance in front of the
    // eye. A point at z = -1 gets w = 1 and depth (100 - 5) / 99.95 = 0.9505; points behind the
    // eye get a negative w.
    return {{{2 * kNear / (r - l), 0, 0, 0},
             {0, 2 * kNear / (t - b), 0, 0},
             {(l + r) / (r - l), (t + b) / (t - b), kFar / (kNear - kFar), -1},
             {0, 0, kNear * kFar / (kNear - kFar), 0}}};
}

// Turns a quaternion into a matrix laid out for row vectors, the transpose of the usual
// column-vector form. The quaternion must have length 1, as nothing here normalizes it. For (1, 0,
// 0, 0) the diagonal is 1, -1, -1, a half turn about x.
Matrix Rotation(float x, float y, float z, float w) {
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0},
             {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0},
             {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0},
             {0, 0, 0, 1}}};
}

// The mirror's quad: unit square at z = 0, scaled by (width, -height), rotated
// and moved; the identity orientation stands for a half turn about x.
Matrix QuadWorld(float width, float height, Vector orientation, Vector position) {
    // The comparison is exact, so even a slightly turned orientation keeps its own value and gets
    // no half turn. The half turn negates y and thereby cancels the -height in the scale: the quad
    // stands upright and keeps its winding.
    if (orientation == Vector{0, 0, 0, 1}) {
        orientation = {1, 0, 0, 0};
    }
    const Matrix scale{{{width, 0, 0, 0}, {0, -height, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    // Scaling has to come before rotating so that width and height follow the quad's own axes. The
    // product's last row is still 0, 0, 0, 1, so writing the position over it has the same effect
    // as multiplying by a translation.
    Matrix world = Multiply(scale, Rotation(orientation[0], orientation[1], orientation[2], orientation[3]));
    world[3] = {position[0], position[1], position[2], 1};
    return world;
}

// Vertices 0..3: top-left, bottom-left, top-right, bottom-right, and the
// mirror's index order.
const std::array<Vector, 4> kQuadCorners{{{-0.5f, 0.5f, 0, 1}, {-0.5f, -0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}}};
// Entry i belongs to corner i of kQuadCorners, with v growing downwards; reordering one table
// without the other would turn or mirror the texture.
const std::array<std::array<float, 2>, 4> kQuadTexcoords{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}};
// Both triangles run clockwise on the screen: top-right, bottom-left, top-left, then top-right,
// bottom-right, bottom-left. That is the winding the rasterizer draws; the opposite one is counted
// as culled. The two share the diagonal between corners 1 and 2.
const std::array<std::uint16_t, 6> kQuadIndices{2, 1, 0, 2, 3, 1};

// Puts the four corners through the transform and pairs them with their texture coordinates, in
// the order that kQuadIndices expects.
std::array<ClipVertex, 4> QuadThrough(const Matrix& transform) {
    std::array<ClipVertex, 4> vertices{};
    for (std::size_t i = 0; i < 4; ++i) {
        const Vector clip = Transform(kQuadCorners[i], transform);
        vertices[i] = {{clip[0], clip[1], clip[2], clip[3]}, {kQuadTexcoords[i][0], kQuadTexcoords[i][1]}};
    }
    return vertices;
}

// A vertex at a position on an 8x8 (or any) viewport at the origin, w = 1.
ClipVertex AtScreen(float x, float y, float size, float u = 0, float v = 0) {
    // Undoes the viewport mapping, with y flipped because rows grow downwards while clip y grows
    // upwards. At size 8 the position (4.5, 4.5) becomes (0.125, -0.125). Positions past the size
    // are allowed and land outside the view, and w = 1 makes texture coordinates vary linearly
    // over the triangle.
    return {{x / size * 2 - 1, 1 - y / size * 2, 0.5f, 1}, {u, v}};
}

// Owns zeroed pixel bytes together with the Surface that describes them to the rasterizer, rows
// packed without padding. The surface points into the vector, so the vector must not be resized
// and the Image must outlive its use in a draw.
struct Image {
    Image(UINT width, UINT height, DXGI_FORMAT format)
        : pixels(std::size_t{width} * height * standin::BytesPerPixel(format)),
          surface{pixels.data(), width, height, width * standin::BytesPerPixel(format), format} {}

    // A copied surface would still point at the pixels of the Image it came from, and dangle once
    // that one is gone.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Gives the address of a pixel's first byte, without a bounds check. Tests use it to set or
    // compare raw codes, while Read and Write convert through the view format, including the sRGB
    // curve where the format has one.
    std::byte* At(UINT x, UINT y) { return pixels.data() + y * surface.rowPitch + x * standin::BytesPerPixel(surface.viewFormat); }
    Color Read(UINT x, UINT y) { return standin::DecodePixel(surface.viewFormat, At(x, y)); }
    void Write(UINT x, UINT y, const Color& color) { standin::EncodePixel(surface.viewFormat, color, At(x, y)); }
    void Fill(const Color& color) {
        for (UINT y = 0; y < surface.height; ++y) {
            for (UINT x = 0; x < surface.width; ++x) {
                Write(x, y, color);
            }
        }
    }

    // Has to be declared before surface: members are initialised in this order, and surface takes
    // its pointer from this vector.
    std::vector<std::byte> pixels;
    Surface surface;
};

// The mirror's quad blend state: colour by source alpha, alpha replaced.
constexpr BlendSettings kQuadBlend{true, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, kBlendOne, kBlendZero, kBlendOpAdd,
                                   kWriteMaskAll, {1, 1, 1, 1}};
// Adds source to destination in colour and alpha. Over a zeroed target the sum shows how often a
// pixel was written: a second write doubles its value.
constexpr BlendSettings kAdditive{true, kBlendOne, kBlendOne, kBlendOpAdd, kBlendOne, kBlendOne, kBlendOpAdd,
                                  kWriteMaskAll, {1, 1, 1, 1}};
// With blending off the sampled colour replaces the destination, so the target shows directly what
// the sampler returned.
constexpr BlendSettings kNoBlend{false, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOne, kBlendZero, kBlendOpAdd,
                                 kWriteMaskAll, {1, 1, 1, 1}};
// The flag chooses the filter: false takes the nearest texel, true mixes the neighbouring ones by
// distance.
constexpr SamplerSettings kPoint{false};
constexpr SamplerSettings kBilinear{true};

// Covers the whole target, with the depth range 0 to 1, so a position made by AtScreen for the
// target's size lands on that very pixel position.
Viewport FullViewport(const Image& target) {
    return {0, 0, static_cast<float>(target.surface.width), static_cast<float>(target.surface.height), 0, 1};
}

// One viewport on a square target of targetSize pixels a side, with the pixels the quad must
// cover. The right and bottom bounds are exclusive, so right - left is the width in pixels.
struct QuadPlacement {
    const char* name;
    Viewport viewport;
    UINT targetSize;
    UINT left, top, right, bottom;  // covered pixels [left, right) x [top, bottom)
};

class WorkedExample : public testing::TestWithParam<QuadPlacement> {};

// Eye at the origin, 45 degrees on all sides, a 1 x 1 quad one metre ahead.
TEST_P(WorkedExample, QuadCoversTheCentreUprightAndFrontFacing) {
    const QuadPlacement& placement = GetParam();
    const Matrix viewproj = Projection(-kQuarterTurn, kQuarterTurn, kQuarterTurn, -kQuarterTurn);
    const auto vertices = QuadThrough(Multiply(QuadWorld(1, 1, {0, 0, 0, 1}, {0, 0, -1, 1}), viewproj));

    for (const ClipVertex& vertex : vertices) {
        // The four corners all lie at z = -1, which gives 95 / 99.95 = 0.9505. The viewport offset
        // moves x and y but leaves depth alone.
        EXPECT_NEAR(ToScreen(vertex.position, placement.viewport).depth, 0.9505f, 1e-4f);
    }
    const ScreenPosition topLeft = ToScreen(vertices[0].position, placement.viewport);
    // The corner (-0.5, 0.5) at distance 1 stays (-0.5, 0.5) after projection, a quarter of the
    // way into the viewport from the left and from the top. For a width of 100 that is pixel 25,
    // or 35 with an offset of 10.
    EXPECT_NEAR(topLeft.x, static_cast<float>(placement.left), 1e-4f);
    EXPECT_NEAR(topLeft.y, static_cast<float>(placement.top), 1e-4f);

    // Quadrants red, green / blue, white: the texture's top-left lands top-left.
    Image texture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Four different colours expose a flip or a swap of the axes, which a single colour would
    // hide.
    texture.Write(0, 0, {1, 0, 0, 1});
    texture.Write(1, 0, {0, 1, 0, 1});
    texture.Write(0, 1, {0, 0, 1, 1});
    texture.Write(1, 1, {1, 1, 1, 1});
    Image target(placement.targetSize, placement.targetSize, DXGI_FORMAT_R8G8B8A8_UNORM);

    const DrawStatistics statistics = DrawTriangles(vertices.data(), vertices.size(), kQuadIndices.data(),
                                                    kQuadIndices.size(), placement.viewport, &texture.surface, kPoint,
                                                    kQuadBlend, target.surface);

    EXPECT_EQ(statistics.trianglesDrawn, 2u);
    EXPECT_EQ(statistics.trianglesCulled, 0u);
    const UINT side = placement.right - placement.left;
    // The quad is 50 pixels a side, hence 2500 writes. Pixels on the diagonal between the two
    // triangles would push the count up if both triangles took them.
    EXPECT_EQ(statistics.pixelsWritten, side * side);
    // The texture's two halves meet here: (25 + 75) / 2 = 50, so column 49 still shows the left
    // texel and column 50 the right one.
    const UINT middleX = (placement.left + placement.right) / 2;
    const UINT middleY = (placement.top + placement.bottom) / 2;
    for (UINT y = 0; y < placement.targetSize; ++y) {
        for (UINT x = 0; x < placement.targetSize; ++x) {
            const Color pixel = target.Read(x, y);
            const bool inside = x >= placement.left && x < placement.right && y >= placement.top && y < placement.bottom;
            // Exact comparison works because the channels are 0 or 1, which 8-bit UNORM stores
            // without rounding, and because a source alpha of 1 makes the blend keep the source
            // colour alone.
            ASSERT_EQ(pixel.a, inside ? 1.0f : 0.0f) << x << ", " << y;
            if (inside) {
                const bool rightHalf = x >= middleX;
                const bool lowerHalf = y >= middleY;
                const Color expected = !lowerHalf ? (rightHalf ? Color{0, 1, 0, 1} : Color{1, 0, 0, 1})
                                                  : (rightHalf ? Color{1, 1, 1, 1} : Color{0, 0, 1, 1});
                ASSERT_EQ(pixel.r, expected.r) << x << ", " << y;
                ASSERT_EQ(pixel.g, expected.g) << x << ", " << y;
                ASSERT_EQ(pixel.b, expected.b) << x << ", " << y;
            }
        }
    }
}

// The second placement moves the viewport without resizing it, so the covered square shifts by the
// same (10, 20). Its larger target leaves room on every side to catch pixels drawn outside the
// quad.
INSTANTIATE_TEST_SUITE_P(Placements, WorkedExample,
                         testing::Values(QuadPlacement{"ViewportAtOrigin", {0, 0, 100, 100, 0, 1}, 100, 25, 25, 75, 75},
                                         QuadPlacement{"ViewportWithOffset", {10, 20, 100, 100, 0, 1}, 130, 35, 45, 85, 95}),
                         CaseName<QuadPlacement>);

TEST(Raster, QuadTurnedFiveDegreesIsCulled) {
    // A quaternion holds the sine and cosine of half the turn, so a 5 degree turn about y needs
    // 2.5 degrees here, converted to radians by way of 45 degrees = pi/4.
    const float halfAngle = 2.5f * kQuarterTurn / 45.0f;
    const Matrix viewproj = Projection(-kQuarterTurn, kQuarterTurn, kQuarterTurn, -kQuarterTurn);
    const auto vertices =
        QuadThrough(Multiply(QuadWorld(1, 1, {0, std::sin(halfAngle), 0, std::cos(halfAngle)}, {0, 0, -1, 1}), viewproj));
    Image texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
    texture.Fill({1, 1, 1, 1});
    Image target(100, 100, DXGI_FORMAT_R8G8B8A8_UNORM);

    const DrawStatistics statistics =
        DrawTriangles(vertices.data(), vertices.size(), kQuadIndices.data(), kQuadIndices.size(), FullViewport(target),
                      &texture.surface, kBilinear, kQuadBlend, target.surface);

    // This orientation isn't the identity, so QuadWorld adds no half turn and the negative height
    // stays in effect. The quad comes out upside down with its winding reversed, and both
    // triangles count as back faces.
    EXPECT_EQ(statistics.trianglesCulled, 2u);
    EXPECT_EQ(statistics.trianglesDrawn, 0u);
    EXPECT_EQ(statistics.pixelsWritten, 0u);
    EXPECT_EQ(target.pixels, std::vector<std::byte>(target.pixels.size()));
}

// Four triangles meet at a pixel centre and their shared edges run through
// pixel centres: each pixel must be taken by exactly one of them.
TEST(Raster, FillRuleWritesSharedEdgePixelsOnce) {
    constexpr float kSize = 8;
    const std::array<ClipVertex, 5> vertices{AtScreen(0, 0, kSize), AtScreen(8, 0, kSize), AtScreen(8, 8, kSize),
                                             AtScreen(0, 8, kSize), AtScreen(4.5f, 4.5f, kSize)};
    // A fan around vertex 4, the centre of pixel (4, 4). Neighbouring triangles share an edge from
    // a corner of the target to that point, and together they tile the whole 8x8 target.
    const std::array<std::uint16_t, 12> indices{0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    Image texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
    texture.Fill({0.2f, 0.2f, 0.2f, 0.2f});
    Image target(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);

    const DrawStatistics statistics = DrawTriangles(vertices.data(), vertices.size(), indices.data(), indices.size(),
                                                    FullViewport(target), &texture.surface, kPoint, kAdditive, target.surface);

    EXPECT_EQ(statistics.trianglesDrawn, 4u);
    EXPECT_EQ(statistics.pixelsWritten, 64u);
    for (std::size_t i = 0; i < target.pixels.size(); ++i) {
        // 0.2 is stored as 0.2 * 255 = 51. A pixel left out would read 0 and one taken by two
        // triangles 102, so this finds gaps and overlaps that could cancel out in the pixel count.
        ASSERT_EQ(std::to_integer<unsigned>(target.pixels[i]), 51u) << "byte " << i;
    }
}

// A square whose edges run through pixel centres keeps the centres on its
// top and left edges and leaves those on its right and bottom edges.
TEST(Raster, FillRuleTakesTopAndLeftEdges) {
    constexpr float kSize = 8;
    const std::array<ClipVertex, 4> vertices{AtScreen(0.5f, 0.5f, kSize), AtScreen(0.5f, 3.5f, kSize),
                                             AtScreen(3.5f, 0.5f, kSize), AtScreen(3.5f, 3.5f, kSize)};
    Image texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
    texture.Fill({1, 1, 1, 1});
    Image target(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);

    const DrawStatistics statistics =
        DrawTriangles(vertices.data(), vertices.size(), kQuadIndices.data(), kQuadIndices.size(), FullViewport(target),
                      &texture.surface, kPoint, kNoBlend, target.surface);

    // Along each axis the centres 0.5, 1.5 and 2.5 are kept, and 3.5 falls on the excluded edge,
    // which makes 3 x 3 pixels.
    EXPECT_EQ(statistics.pixelsWritten, 9u);
    for (UINT y = 0; y < 8; ++y) {
        for (UINT x = 0; x < 8; ++x) {
            EXPECT_EQ(target.Read(x, y).a, x < 3 && y < 3 ? 1.0f : 0.0f) << x << ", " << y;
        }
    }
}

// A quad receding to the right: its left edge at depth 1, its right edge at
// depth 3. For a pixel at x, y in normalized device coordinates the surface
// point is s of the way from left to right, with s = (1 + x) / (2 (1 - x)),
// at depth 1 + 2s; u = s and v = (1 - y (1 + 2s)) / 2.
TEST(Raster, TexcoordsFollowPerspectiveOnATiltedQuad) {
    const Matrix viewproj = Projection(-kQuarterTurn, kQuarterTurn, kQuarterTurn, -kQuarterTurn);
    // The left corners get w = 1 and the right ones w = 3. The right edge therefore projects to x
    // = 1/3 and spans only a third of the height, which gives perspective something to show.
    const std::array<Vector, 4> corners{{{-1, 1, -1, 1}, {-1, -1, -1, 1}, {1, 1, -3, 1}, {1, -1, -3, 1}}};
    std::array<ClipVertex, 4> vertices{};
    for (std::size_t i = 0; i < 4; ++i) {
        const Vector clip = Transform(corners[i], viewproj);
        vertices[i] = {{clip[0], clip[1], clip[2], clip[3]}, {kQuadTexcoords[i][0], kQuadTexcoords[i][1]}};
    }
    // Texel (i, j) holds its own centre, so bilinear sampling returns (u, v).
    constexpr UINT kTextureSize = 256;
    // Float texels and a float target, since 8-bit rounding alone can be off by nearly 0.002, more
    // than the 1e-3 allowed below.
    Image texture(kTextureSize, kTextureSize, DXGI_FORMAT_R32G32B32A32_FLOAT);
    for (UINT j = 0; j < kTextureSize; ++j) {
        for (UINT i = 0; i < kTextureSize; ++i) {
            texture.Write(i, j, {(static_cast<float>(i) + 0.5f) / kTextureSize, (static_cast<float>(j) + 0.5f) / kTextureSize, 0, 1});
        }
    }
    constexpr UINT kTargetSize = 64;
    Image target(kTargetSize, kTargetSize, DXGI_FORMAT_R32G32B32A32_FLOAT);

    const DrawStatistics statistics =
        DrawTriangles(vertices.data(), vertices.size(), kQuadIndices.data(), kQuadIndices.size(), FullViewport(target),
                      &texture.surface, kBilinear, kNoBlend, target.surface);
    ASSERT_EQ(statistics.trianglesDrawn, 2u);

    // Half a texel. Closer to the border than this, clamping holds the sample at the outermost
    // texel's value, which is no longer u or v, so those pixels are left out.
    const float edge = 0.5f / kTextureSize;
    UINT checked = 0;
    for (UINT py = 0; py < kTargetSize; ++py) {
        for (UINT px = 0; px < kTargetSize; ++px) {
            const Color pixel = target.Read(px, py);
            // The texture's alpha is 1 throughout, so an alpha of 0 marks a pixel that the quad
            // does not cover.
            if (pixel.a == 0) {
                continue;
            }
            // Takes the pixel's centre to normalized coordinates: column 32 gives 32.5 / 32 - 1 =
            // 0.0156.
            const float x = (static_cast<float>(px) + 0.5f) / (kTargetSize / 2) - 1;
            const float y = 1 - (static_cast<float>(py) + 0.5f) / (kTargetSize / 2);
            // At x = 0 this gives s = 0.5, at depth 2. Interpolating without perspective between x
            // = -1 and x = 1/3 would give 0.75 there, the 0.25 error mentioned below.
            const float s = (1 + x) / (2 * (1 - x));
            const float u = s;
            const float v = (1 - y * (1 + 2 * s)) / 2;
            if (u < edge || u > 1 - edge || v < edge || v > 1 - edge) {
                continue;
            }
            EXPECT_NEAR(pixel.r, u, 1e-3f) << px << ", " << py;
            EXPECT_NEAR(pixel.g, v, 1e-3f) << px << ", " << py;
            ++checked;
        }
    }
    // Most of the trapezoid's pixels; an affine interpolation would be off by up to 0.25 in u.
    EXPECT_GT(checked, 1000u);
}

// One row of two texels, the view format and filter it is read with, and the red value expected in
// each of the four target pixels.
struct SamplingCase {
    const char* name;
    DXGI_FORMAT textureView;
    std::array<unsigned, 2> texelCodes;
    SamplerSettings sampler;
    std::array<float, 4> expected;  // at u = 0.125, 0.375, 0.625, 0.875
};

// Turns an 8-bit sRGB code into linear light. Codes up to 10 (10 / 255 = 0.039) lie on the
// straight part near black, codes from 11 on follow the power curve; 188 gives about 0.503.
float SrgbToLinear(unsigned code) {
    const float encoded = static_cast<float>(code) / 255.0f;
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

class Sampling : public testing::TestWithParam<SamplingCase> {};

// A two-texel texture stretched over four pixels.
TEST_P(Sampling, FiltersAndClampsAtTheEdges) {
    const SamplingCase& test = GetParam();
    Image texture(2, 1, test.textureView);
    for (UINT i = 0; i < 2; ++i) {
        const auto code = static_cast<std::byte>(test.texelCodes[i]);
        // Writes the same code into the texel's four bytes, so the result does not depend on the
        // channel order.
        std::fill_n(texture.At(i, 0), 4, code);
    }
    Image target(4, 1, DXGI_FORMAT_R32G32B32A32_FLOAT);
    const std::array<ClipVertex, 4> vertices{ClipVertex{{-1, 1, 0.5f, 1}, {0, 0}}, ClipVertex{{-1, -1, 0.5f, 1}, {0, 1}},
                                             ClipVertex{{1, 1, 0.5f, 1}, {1, 0}}, ClipVertex{{1, -1, 0.5f, 1}, {1, 1}}};

    DrawTriangles(vertices.data(), vertices.size(), kQuadIndices.data(), kQuadIndices.size(), FullViewport(target),
                  &texture.surface, test.sampler, kNoBlend, target.surface);

    for (UINT x = 0; x < 4; ++x) {
        // With u = 0.375 the sample lies at 0.75 texels, 0.25 past the centre of texel 0, so
        // bilinear gives a quarter of texel 1. At u = 0.125 it lies before that centre and
        // clamping leaves pure texel 0. Point sampling goes by the texel hit: 0.75 is in texel 0,
        // 1.25 in texel 1.
        EXPECT_NEAR(target.Read(x, 0).r, test.expected[x], 1e-5f) << x;
    }
}

// The sRGB row is scaled from this linear value. Filtering the codes first and decoding afterwards
// would give about 0.028 for the second pixel instead of 0.25 * 0.503 = 0.126.
const float kSrgb188 = SrgbToLinear(188);

INSTANTIATE_TEST_SUITE_P(
    Samplers, Sampling,
    testing::Values(SamplingCase{"BilinearClamp", DXGI_FORMAT_R8G8B8A8_UNORM, {0, 255}, kBilinear, {0, 0.25f, 0.75f, 1}},
                    SamplingCase{"Point", DXGI_FORMAT_R8G8B8A8_UNORM, {0, 255}, kPoint, {0, 0, 1, 1}},
                    // Decoded to linear before filtering.
                    SamplingCase{"BilinearThroughSrgbView",
                                 DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                                 {0, 188},
                                 kBilinear,
                                 {0, 0.25f * kSrgb188, 0.75f * kSrgb188, kSrgb188}}),
    CaseName<SamplingCase>);

// Above a million texels a texture is read texel by texel instead of being
// decoded once per draw; what is sampled must not change.
TEST(Raster, TextureTooLargeToKeepDecodedSamplesTheSameTexels) {
    constexpr UINT kTarget = 32;
    // 2048 x 1024 is about 2.1 million texels, well past the limit for decoding up front.
    Image texture(2048, 1024, DXGI_FORMAT_B8G8R8A8_UNORM);
    // Blocks of 64 x 32 texels, one per target pixel, named by their place.
    for (UINT y = 0; y < texture.surface.height; ++y) {
        for (UINT x = 0; x < texture.surface.width; ++x) {
            std::byte* texel = texture.At(x, y);
            // The bytes of this format run blue, green, red, alpha, while the target's run red,
            // green, blue. The column number stored in byte 2 must therefore come out in the
            // target's byte 0, which also tests the channel order.
            texel[0] = static_cast<std::byte>(255 - x / 64);
            texel[1] = static_cast<std::byte>(y / 32);
            texel[2] = static_cast<std::byte>(x / 64);
            texel[3] = std::byte{255};
        }
    }
    const std::array<ClipVertex, 4> vertices{AtScreen(0, 0, kTarget, 0, 0), AtScreen(0, kTarget, kTarget, 0, 1),
                                             AtScreen(kTarget, 0, kTarget, 1, 0),
                                             AtScreen(kTarget, kTarget, kTarget, 1, 1)};
    Image target(kTarget, kTarget, DXGI_FORMAT_R8G8B8A8_UNORM);

    const DrawStatistics statistics =
        DrawTriangles(vertices.data(), vertices.size(), kQuadIndices.data(), kQuadIndices.size(), FullViewport(target),
                      &texture.surface, kPoint, kNoBlend, target.surface);

    ASSERT_EQ(statistics.pixelsWritten, kTarget * kTarget);
    for (UINT y = 0; y < kTarget; ++y) {
        for (UINT x = 0; x < kTarget; ++x) {
            const std::byte* pixel = target.At(x, y);
            // Pixel (3, 5) samples texel (224, 176), the middle of its block, and 224 / 64 = 3 and
            // 176 / 32 = 5 give back the pixel's own place.
            ASSERT_EQ(std::to_integer<UINT>(pixel[0]), x) << x << ", " << y;
            ASSERT_EQ(std::to_integer<UINT>(pixel[1]), y) << x << ", " << y;
            ASSERT_EQ(std::to_integer<UINT>(pixel[2]), 255 - x) << x << ", " << y;
        }
    }
}

// A triangle this large is shared between threads, a band of rows each:
// every pixel is still written once, from its own texel. Additive blending
// would show a pixel written twice.
TEST(Raster, LargeTriangleSharedBetweenThreadsWritesEveryPixelOnce) {
    // Texture and target have the same size, so a pixel's centre falls on the centre of the texel
    // at the same place and the drawn image has to equal the texture.
    constexpr UINT kSize = 512;
    Image texture(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM);
    for (UINT y = 0; y < kSize; ++y) {
        for (UINT x = 0; x < kSize; ++x) {
            std::byte* texel = texture.At(x, y);
            texel[0] = static_cast<std::byte>(x % 256);
            texel[1] = static_cast<std::byte>(y % 256);
            // One byte can't count to 512, so this one carries the ninth bits of x and y. Texel
            // (300, 400) holds 44, 144 and 1 + 2 = 3, and no two texels have the same three bytes.
            texel[2] = static_cast<std::byte>(x / 256 + 2 * (y / 256));
            // Alpha is the write counter: under additive blending a second write turns this 1 into
            // 2, even at texel (0, 0), whose colour is 0.
            texel[3] = std::byte{1};
        }
    }
    const std::array<ClipVertex, 4> vertices{AtScreen(0, 0, kSize, 0, 0), AtScreen(0, kSize, kSize, 0, 1),
                                             AtScreen(kSize, 0, kSize, 1, 0), AtScreen(kSize, kSize, kSize, 1, 1)};
    Image target(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM);

    const DrawStatistics statistics =
        DrawTriangles(vertices.data(), vertices.size(), kQuadIndices.data(), kQuadIndices.size(), FullViewport(target),
                      &texture.surface, kPoint, kAdditive, target.surface);

    EXPECT_EQ(statistics.pixelsWritten, kSize * kSize);
    // Compares the raw bytes, so a band that was skipped, drawn twice or sampled from the wrong
    // rows shows up, as does a code that does not survive decoding and encoding.
    EXPECT_EQ(target.pixels, texture.pixels);
}

TEST(Raster, NullOrUnsampleableTextureSamplesTransparentBlack) {
    Image unsampleable(1, 1, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    // Fills the typeless texture with 0xff so that reading it after all would give white instead
    // of the expected zeros.
    std::fill(unsampleable.pixels.begin(), unsampleable.pixels.end(), std::byte{0xff});
    const Surface* textures[] = {nullptr, &unsampleable.surface};
    for (const Surface* texture : textures) {
        Image target(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
        // Starting from white tells transparent black that was written from pixels that were never
        // touched.
        target.Fill({1, 1, 1, 1});
        // The legs are twice the view's side, so the long edge runs along x + y = 4, past the
        // farthest pixel centre at (1.5, 1.5). One triangle thus covers the whole 2x2 target.
        const std::array<ClipVertex, 3> vertices{AtScreen(0, 0, 2), AtScreen(4, 0, 2), AtScreen(0, 4, 2)};
        const std::array<std::uint16_t, 3> indices{0, 1, 2};

        const DrawStatistics statistics = DrawTriangles(vertices.data(), vertices.size(), indices.data(), indices.size(),
                                                        FullViewport(target), texture, kPoint, kNoBlend, target.surface);

        EXPECT_EQ(statistics.pixelsWritten, 4u);
        EXPECT_EQ(target.pixels, std::vector<std::byte>(target.pixels.size()));
    }
}

TEST(Raster, ViewportWithoutAreaDrawsNothing) {
    // Zero width, negative height, a position that is not a number and an infinite width. None of
    // them may reach the pixel loops.
    const Viewport viewports[] = {{0, 0, 0, 4, 0, 1}, {0, 0, 4, -4, 0, 1}, {NAN, 0, 4, 4, 0, 1}, {0, 0, INFINITY, 4, 0, 1}};
    // Under a proper 4x4 viewport this triangle would cover the whole target, so an empty result
    // can come only from the viewport.
    const std::array<ClipVertex, 3> vertices{AtScreen(0, 0, 4), AtScreen(8, 0, 4), AtScreen(0, 8, 4)};
    const std::array<std::uint16_t, 3> indices{0, 1, 2};
    Image texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
    texture.Fill({1, 1, 1, 1});
    for (const Viewport& viewport : viewports) {
        Image target(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
        const DrawStatistics statistics = DrawTriangles(vertices.data(), vertices.size(), indices.data(), indices.size(),
                                                        viewport, &texture.surface, kPoint, kNoBlend, target.surface);
        EXPECT_EQ(statistics.pixelsWritten, 0u);
        EXPECT_EQ(target.pixels, std::vector<std::byte>(target.pixels.size()));
    }
}

// A blend state and target view, with the exact bytes expected after one draw of the fixed source
// over the fixed destination.
struct BlendCase {
    const char* name;
    BlendSettings blend;
    DXGI_FORMAT targetView;
    std::array<unsigned, 4> expected;  // bytes in R, G, B, A order
};

class Blending : public testing::TestWithParam<BlendCase> {};

// A half-transparent red texel over opaque mid blue (code 188: 0.737 as
// UNORM, 0.503 decoded as sRGB).
TEST_P(Blending, CombinesSourceAndDestinationInLinearSpace) {
    const BlendCase& test = GetParam();
    Image texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
    const std::array<std::byte, 4> texel{std::byte{255}, std::byte{0}, std::byte{0}, std::byte{128}};
    std::copy(texel.begin(), texel.end(), texture.At(0, 0));
    Image target(2, 2, test.targetView);
    // Raw bytes are copied into the target, so both views start from the same stored codes; they
    // differ in what the codes mean when blending reads them and writes the result back.
    const std::array<std::byte, 4> blue{std::byte{0}, std::byte{0}, std::byte{188}, std::byte{255}};
    for (UINT i = 0; i < 4; ++i) {
        std::copy(blue.begin(), blue.end(), target.At(i % 2, i / 2));
    }
    const std::array<ClipVertex, 3> vertices{AtScreen(0, 0, 2), AtScreen(4, 0, 2), AtScreen(0, 4, 2)};
    const std::array<std::uint16_t, 3> indices{0, 1, 2};

    DrawTriangles(vertices.data(), vertices.size(), indices.data(), indices.size(), FullViewport(target),
                  &texture.surface, kPoint, test.blend, target.surface);

    for (UINT i = 0; i < 4; ++i) {
        const std::byte* pixel = target.At(i % 2, i / 2);
        for (std::size_t channel = 0; channel < 4; ++channel) {
            // The four pixels get the same source and destination, so they must all hold the same
            // result. Comparing exact codes checks the rounding as well.
            EXPECT_EQ(std::to_integer<unsigned>(pixel[channel]), test.expected[channel]) << "channel " << channel;
        }
    }
}

// The source alpha is 128 / 255 = 0.502. SourceAlpha thus gives red 0.502 * 255 = 128 and blue
// 0.498 * 188 = 94, with alpha copied as 128. BlendFactor gives 0.25 * 255 = 64 and 0.75 * 188 =
// 141. Reverse subtraction takes source from destination, so red 0 - 255 is clamped to 0. In the
// mask, 0x1 is red and 0x8 is alpha; masked channels keep the destination's bytes. On the sRGB
// target alpha stays linear, so it is 128 there too.
INSTANTIATE_TEST_SUITE_P(
    Blends, Blending,
    testing::Values(
        BlendCase{"SourceAlpha", kQuadBlend, DXGI_FORMAT_R8G8B8A8_UNORM, {128, 0, 94, 128}},
        // Destination decoded to linear, result encoded: 0.502 and 0.250 linear.
        BlendCase{"SourceAlphaOnSrgbTarget", kQuadBlend, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {188, 0, 137, 128}},
        BlendCase{"BlendFactor",
                  {true, kBlendBlendFactor, kBlendInvBlendFactor, kBlendOpAdd, kBlendOne, kBlendZero, kBlendOpAdd,
                   kWriteMaskAll, {0.25f, 0.25f, 0.25f, 0.25f}},
                  DXGI_FORMAT_R8G8B8A8_UNORM,
                  {64, 0, 141, 128}},
        BlendCase{"WriteMaskRedOnly",
                  {true, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, kBlendOne, kBlendZero, kBlendOpAdd, 0x1,
                   {1, 1, 1, 1}},
                  DXGI_FORMAT_R8G8B8A8_UNORM,
                  {128, 0, 188, 255}},
        BlendCase{"ReverseSubtractClampsAtZero",
                  {true, kBlendOne, kBlendOne, kBlendOpRevSubtract, kBlendOne, kBlendZero, kBlendOpAdd, kWriteMaskAll,
                   {1, 1, 1, 1}},
                  DXGI_FORMAT_R8G8B8A8_UNORM,
                  {0, 0, 188, 128}},
        BlendCase{"Disabled", kNoBlend, DXGI_FORMAT_R8G8B8A8_UNORM, {255, 0, 0, 128}},
        // Colour and alpha over the destination: C + (1 - A)D and A + (1 - A)Ad.
        BlendCase{"PremultipliedOver",
                  {true, kBlendOne, kBlendInvSrcAlpha, kBlendOpAdd, kBlendOne, kBlendInvSrcAlpha, kBlendOpAdd,
                   kWriteMaskAll, {1, 1, 1, 1}},
                  DXGI_FORMAT_R8G8B8A8_UNORM,
                  {255, 0, 94, 255}},
        BlendCase{"PremultipliedOverOnSrgbTarget",
                  {true, kBlendOne, kBlendInvSrcAlpha, kBlendOpAdd, kBlendOne, kBlendInvSrcAlpha, kBlendOpAdd,
                   kWriteMaskAll, {1, 1, 1, 1}},
                  DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                  {255, 0, 137, 255}},
        BlendCase{"UnpremultipliedOver",
                  {true, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, kBlendOne, kBlendInvSrcAlpha, kBlendOpAdd,
                   kWriteMaskAll, {1, 1, 1, 1}},
                  DXGI_FORMAT_R8G8B8A8_UNORM,
                  {128, 0, 94, 255}},
        // The same weights through the general case: alpha's own factors differ from colour's.
        BlendCase{"AlphaFactorsApartFromColour",
                  {true, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, kBlendZero, kBlendInvSrcAlpha, kBlendOpAdd,
                   kWriteMaskAll, {1, 1, 1, 1}},
                  DXGI_FORMAT_R8G8B8A8_UNORM,
                  {128, 0, 94, 127}},
        BlendCase{"DisabledWritesAlphaOnly",
                  {false, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOne, kBlendZero, kBlendOpAdd, 0x8, {1, 1, 1, 1}},
                  DXGI_FORMAT_R8G8B8A8_UNORM,
                  {0, 0, 188, 128}}),
    CaseName<BlendCase>);

// One triangle in view space and what must become of it. The numbers in expected stand for
// triangles drawn, triangles culled, pixels written and triangles discarded, in that order.
struct ClipCase {
    const char* name;
    std::array<Vector, 3> viewSpace;  // eye looks down -z, 45 degrees on all sides
    std::array<std::uint16_t, 3> indices;
    DrawStatistics expected;          // pixelsWritten: 0 for none, 1 for some
    // Set where a wrongly projected vertex would show up above the horizon, which lies between
    // rows 7 and 8 of the 16-row target.
    bool lowerHalfOnly;
};

class Clipping : public testing::TestWithParam<ClipCase> {};

TEST_P(Clipping, KeepsWhatIsInsideTheViewVolume) {
    const ClipCase& test = GetParam();
    const Matrix viewproj = Projection(-kQuarterTurn, kQuarterTurn, kQuarterTurn, -kQuarterTurn);
    std::array<ClipVertex, 3> vertices{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Clip w is -z, so a vertex at z = 1 has w = -1. Dividing by it would swap the signs: the
        // floor point y = -1 would land at +1, the top of the view, which is why clipping has to
        // come first.
        const Vector clip = Transform(test.viewSpace[i], viewproj);
        vertices[i] = {{clip[0], clip[1], clip[2], clip[3]}, {0, 0}};
    }
    Image texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
    texture.Fill({1, 1, 1, 1});
    Image target(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);

    const DrawStatistics statistics =
        DrawTriangles(vertices.data(), vertices.size(), test.indices.data(), test.indices.size(), FullViewport(target),
                      &texture.surface, kPoint, kNoBlend, target.surface);

    EXPECT_EQ(statistics.trianglesDrawn, test.expected.trianglesDrawn);
    EXPECT_EQ(statistics.trianglesCulled, test.expected.trianglesCulled);
    EXPECT_EQ(statistics.trianglesDiscarded, test.expected.trianglesDiscarded);
    // An exact count is worth giving only where it is obvious. 0 and 1 stand for none and some,
    // and any other number, such as 256 for the full 16x16 target, must match exactly.
    if (test.expected.pixelsWritten == 0) {
        EXPECT_EQ(statistics.pixelsWritten, 0u);
    } else if (test.expected.pixelsWritten == 1) {
        EXPECT_GT(statistics.pixelsWritten, 0u);
    } else {
        EXPECT_EQ(statistics.pixelsWritten, test.expected.pixelsWritten);
    }
    if (test.lowerHalfOnly) {
        // Rows 0 to 7 are the upper half and must still hold the zeros they started with.
        for (UINT y = 0; y < 8; ++y) {
            for (UINT x = 0; x < 16; ++x) {
                ASSERT_EQ(target.Read(x, y).a, 0.0f) << x << ", " << y;
            }
        }
    }
}

// The view at distance d spans -d to d, so at z = -10 the triangle from -30 to 70 encloses it. A
// back face that crosses the near plane still counts as culled, not as discarded. Triangles wholly
// outside, with a NaN coordinate or with an index past the three vertices count as discarded, and
// the bad index must not lead to a read beyond the array.
INSTANTIATE_TEST_SUITE_P(
    Triangles, Clipping,
    testing::Values(
        // A floor triangle reaching behind the eye: the part in front lies
        // below the horizon; projecting the far vertex without clipping would
        // fling it into the upper half.
        ClipCase{"CrossesTheNearPlane", {{{-1, -1, -2, 1}, {1, -1, -2, 1}, {0, -1, 1, 1}}}, {0, 1, 2}, {1, 0, 1, 0}, true},
        ClipCase{"BackFaceCrossingTheNearPlane", {{{1, -1, -2, 1}, {-1, -1, -2, 1}, {0, -1, 1, 1}}}, {0, 1, 2}, {0, 1, 0, 0}, false},
        ClipCase{"BehindTheEye", {{{-1, -1, 2, 1}, {1, -1, 2, 1}, {0, 1, 2, 1}}}, {0, 1, 2}, {0, 0, 0, 1}, false},
        ClipCase{"BeyondTheFarPlane", {{{-1, 1, -200, 1}, {1, 1, -200, 1}, {0, -1, -200, 1}}}, {0, 1, 2}, {0, 0, 0, 1}, false},
        ClipCase{"LeftOfTheView", {{{-9, 1, -1, 1}, {-8, 1, -1, 1}, {-9, -1, -1, 1}}}, {0, 1, 2}, {0, 0, 0, 1}, false},
        // Far larger than the view: clipped to it, every pixel written once.
        ClipCase{"CoversTheWholeView", {{{-30, 30, -10, 1}, {70, 30, -10, 1}, {-30, -70, -10, 1}}}, {0, 1, 2}, {1, 0, 256, 0}, false},
        ClipCase{"NotANumber", {{{-1, 1, -1, 1}, {1, 1, -1, 1}, {-1, NAN, -1, 1}}}, {0, 1, 2}, {0, 0, 0, 1}, false},
        ClipCase{"IndexPastTheVertices", {{{-1, 1, -1, 1}, {1, 1, -1, 1}, {-1, -1, -1, 1}}}, {0, 1, 5}, {0, 0, 0, 1}, false}),
    CaseName<ClipCase>);

// Clip-space corners with values near the float range, found by fuzzing:
// clipping them gives crossings that are NaN, or a polygon that is not
// convex. Neither may reach the snap to integer pixel positions or run past
// the clipper's room for points.
struct FloatRangeCase {
    const char* name;
    // Given directly in clip space, without a projection, so that these exact values reach the
    // clipper.
    std::array<ClipVertex, 3> vertices;
};

class CornersNearTheFloatRange : public testing::TestWithParam<FloatRangeCase> {};

TEST_P(CornersNearTheFloatRange, DiscardTheTriangle) {
    const FloatRangeCase& test = GetParam();
    const std::array<std::uint16_t, 3> indices{0, 1, 2};
    Image texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
    texture.Fill({1, 1, 1, 1});
    Image target(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);

    const DrawStatistics statistics =
        DrawTriangles(test.vertices.data(), test.vertices.size(), indices.data(), indices.size(), FullViewport(target),
                      &texture.surface, kPoint, kNoBlend, target.surface);

    // The triangle must be counted once, as discarded: neither drawn nor culled, which the next
    // check confirms through the sum of the two.
    EXPECT_EQ(statistics.trianglesDiscarded, 1u);
    EXPECT_EQ(statistics.trianglesDrawn + statistics.trianglesCulled, 0u);
    EXPECT_EQ(statistics.pixelsWritten, 0u);
    // The target started out zeroed, so any stray write of the white texture would show here even
    // if the statistics missed it.
    EXPECT_EQ(target.pixels, std::vector<std::byte>(target.pixels.size()));
}

// The hexadecimal literals fix each float to the bit, and rewriting them as rounded decimals could
// lose the case. Floats end just below 2^128, so a product of two such coordinates, for instance
// 2^120 times 2^114, overflows to infinity, and subtracting two infinities gives NaN.
INSTANTIATE_TEST_SUITE_P(
    Fuzzed, CornersNearTheFloatRange,
    testing::Values(
        FloatRangeCase{"ClippedToNotANumber",
                       {{{{-0x1.37b8c8p+61f, 0x1.936534p+59f, 0x1.1aa988p+77f, -0x1.11b49ap+12f}, {0, 0}},
                         {{-0x1.3f1512p+72f, 0x1.d7dd5cp+68f, 0x1.0584b8p+114f, 0x1.0302dp+120f}, {0, 0}},
                         {{0x1.d856cp+63f, -0x1.5d4ce8p+92f, -0x1.7bd8bp+41f, -0x1.163f4p+125f}, {0, 0}}}}},
        FloatRangeCase{"ClippedToMorePointsThanAConvexPolygonHas",
                       {{{{-0x1.2dd438p+88f, -0x1.9c87a2p+61f, 0x1.4d528p+64f, 0x1.4b01p+75f}, {0, 0}},
                         {{0x1.209e9p+1f, 0x1.f0e6fp+51f, -0x1.06be28p+32f, 0x1.b90b38p+120f}, {0, 0}},
                         {{0x1.d08504p+68f, 0x1.9ef818p+32f, 0x1.8d668p+28f, 0x1.45c8c4p+2f}, {0, 0}}}}}),
    CaseName<FloatRangeCase>);

}  // namespace
