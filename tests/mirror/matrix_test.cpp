/*
 * Pins down the conventions of the matrix helpers: points are row vectors, translation sits in the
 * last row, the eye looks down -z and clip depth runs from 0 to 1. Most tests send known points
 * through a matrix and compare with results worked out by hand, while inversion is checked by
 * multiplying back to the identity. A change of convention in one helper shows up here as a
 * swapped sign or a moved component.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "mirror/matrix.h"

namespace layer_Kestrovix {
namespace {

constexpr float Tolerance = 1e-5f;

// Compares w as well, so a transform that spoils the w = 1 of a point fails even when x, y and z
// are right.
void ExpectNear(const Vector4& actual, const Vector4& expected) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], Tolerance) << "component " << i;
}

void ExpectIdentity(const Matrix4& matrix) {
    const Matrix4 identity = IdentityMatrix();
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            EXPECT_NEAR(matrix.m[row][column], identity.m[row][column], Tolerance) << row << "," << column;
        }
    }
}

TEST(Matrix, RotationFollowsTheRowVectorConvention) {
    // A quarter turn about +y carries +x to -z and +z to +x.
    const float half = std::sqrt(0.5f);
    // The arguments are a quaternion in the order x, y, z, w. Sine and cosine of 45 degrees are
    // both 0.7071, and a quaternion holds half the angle, so this is a 90 degree turn.
    const Matrix4 rotation = RotationMatrix(0.0f, half, 0.0f, half);
    ExpectNear(TransformPoint({1, 0, 0, 1}, rotation), {0, 0, -1, 1});
    ExpectNear(TransformPoint({0, 0, 1, 1}, rotation), {1, 0, 0, 1});
    // A half turn about x flips y and z.
    ExpectNear(TransformPoint({0.2f, 0.3f, 0.4f, 1}, RotationMatrix(1, 0, 0, 0)), {0.2f, -0.3f, -0.4f, 1});
}

TEST(Matrix, TranslationSitsInRowThreeAndAppliesAfterTheRotation) {
    const float half = std::sqrt(0.5f);
    const Matrix4 pose = WithTranslation(RotationMatrix(0.0f, half, 0.0f, half), 1, 2, 3);
    // The rotation takes (1, 0, 0) to (0, 0, -1), and adding (1, 2, 3) gives (1, 2, 2).
    // Translating first would give (3, 2, -2).
    ExpectNear(TransformPoint({1, 0, 0, 1}, pose), {1, 2, 2, 1});
    // With w = 0 the vector is a direction, which the translation row must not move.
    ExpectNear(TransformPoint({1, 0, 0, 0}, pose), {0, 0, -1, 0});
}

TEST(Matrix, InverseUndoesGeneralAndRigidMatrices) {
    const float half = std::sqrt(0.5f);
    const Matrix4 rigid = WithTranslation(RotationMatrix(0.1f, half, -0.3f, 0.6f), -4, 0.5f, 7);
    // The last column is not (0, 0, 0, 1), so an inverse that assumed an affine matrix would fail
    // on this one.
    const Matrix4 general = {{{2, 0.5f, 0, 1}, {0, 3, -1, 0}, {1, 0, 4, 0.25f}, {0.5f, -2, 0, 1}}};
    for (const Matrix4& matrix : {rigid, general, ScaleMatrix(2, -0.5f, 1)}) {
        Matrix4 inverse{};
        ASSERT_TRUE(Invert(matrix, inverse));
        ExpectIdentity(Multiply(matrix, inverse));
        ExpectIdentity(Multiply(inverse, matrix));
    }
}

TEST(Matrix, SingularMatrixHasNoInverseAndLeavesTheOutputAlone) {
    const Matrix4 flattened = ScaleMatrix(1, 0, 1);
    const Matrix4 repeatedRows = {{{1, 2, 3, 0}, {1, 2, 3, 0}, {0, 0, 1, 0}, {4, 5, 6, 1}}};
    for (const Matrix4& singular : {flattened, repeatedRows}) {
        // Filled with a recognisable value, so that a partial result written before the
        // singularity is noticed would show.
        Matrix4 inverse = ScaleMatrix(5, 5, 5);
        EXPECT_FALSE(Invert(singular, inverse));
        EXPECT_EQ(inverse.m[0][0], 5.0f);
        EXPECT_EQ(inverse.m[3][3], 1.0f);
    }
}

TEST(Matrix, PerspectiveMapsTheFrustumToClipSpaceWithDepthZeroToOne) {
    const float n = 0.05f;
    const float f = 100.0f;
    const Matrix4 projection = PerspectiveOffCenter(-n, n, -n, n, n, f);
    // These are f / (n - f) = 100 / -99.95 and n * f / (n - f) = 5 / -99.95.
    EXPECT_FLOAT_EQ(projection.m[2][2], -1.0005003f);
    EXPECT_FLOAT_EQ(projection.m[3][2], -0.050025016f);

    // Divides by w as the rasterizer would, and keeps the undivided w in the fourth component.
    const auto ndc = [&](const Vector4& point) {
        const Vector4 clip = TransformPoint(point, projection);
        return Vector4{clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3], clip[3]};
    };
    // Near plane at depth 0, far plane at 1, the eye looks down -z.
    EXPECT_NEAR(ndc({0, 0, -n, 1})[2], 0.0f, Tolerance);
    EXPECT_NEAR(ndc({0, 0, -f, 1})[2], 1.0f, Tolerance);
    // With 45 degrees each way, (0.5, 0.5) at one metre lands half-way out,
    // at depth 0.9505.
    const Vector4 corner = ndc({0.5f, 0.5f, -1, 1});
    EXPECT_NEAR(corner[0], 0.5f, Tolerance);
    EXPECT_NEAR(corner[1], 0.5f, Tolerance);
    // The expected value is rounded to four places. The exact depth is about 0.950475, which is
    // 0.000025 away and so outside Tolerance.
    EXPECT_NEAR(corner[2], 0.9505f, 1e-4f);
    // Off-centre: the window's left edge maps to -1.
    const Matrix4 asymmetric = PerspectiveOffCenter(-0.02f, 0.06f, -0.03f, 0.01f, n, f);
    // Dividing the near-plane edges by n carries them to z = -1, giving (-0.4, -0.6, -1), a point
    // on the same left and bottom planes.
    const Vector4 leftBottom = TransformPoint({-0.02f / n, -0.03f / n, -1, 1}, asymmetric);
    EXPECT_NEAR(leftBottom[0] / leftBottom[3], -1.0f, Tolerance);
    EXPECT_NEAR(leftBottom[1] / leftBottom[3], -1.0f, Tolerance);
}

TEST(Matrix, TransposeSwapsRowsAndColumns) {
    const Matrix4 matrix = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}};
    const Matrix4 transposed = Transpose(matrix);
    // The first four floats of the transposed matrix are the first column.
    EXPECT_EQ(transposed.m[0][0], 1.0f);
    EXPECT_EQ(transposed.m[0][1], 5.0f);
    EXPECT_EQ(transposed.m[0][2], 9.0f);
    EXPECT_EQ(transposed.m[0][3], 13.0f);
    // Comes from row 2, column 3 of the source, a place that the checks of the first row do not
    // reach.
    EXPECT_EQ(transposed.m[3][2], 12.0f);
}

}  // namespace
}  // namespace layer_Kestrovix
