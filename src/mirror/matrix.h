// 4x4 matrices of 32-bit floats in the row-vector convention: a point p, as
// a row vector, maps to p * M, and translation sits in row 3.
#pragma once

#include <array>
#include <cmath>

namespace layer_Kestrovix {

// Stored row by row: m[row][column], so m[3][0] to m[3][2] hold the translation. The struct has no
// default values, so a plain local Matrix4 is uninitialised until it is filled or
// brace-initialised.
struct Matrix4 {
    float m[4][4];
};

using Vector4 = std::array<float, 4>;

constexpr Matrix4 IdentityMatrix() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

// With row vectors p * (a * b) equals (p * a) * b, so a takes effect first: a scale followed by a
// move is Multiply(scale, move).
constexpr Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 product{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[row][k] * b.m[k][column];
            product.m[row][column] = sum;
        }
    }
    return product;
}

constexpr Matrix4 Transpose(const Matrix4& matrix) {
    Matrix4 transposed{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) transposed.m[column][row] = matrix.m[row][column];
    }
    return transposed;
}

// The result is not divided by its fourth component, so after a projection the caller has to
// divide by result[3]. A w of 1 picks up the translation and a w of 0 ignores it: (1, 2, 3, 1)
// moved by 10 along x gives x = 1 * 1 + 1 * 10 = 11.
constexpr Vector4 TransformPoint(const Vector4& point, const Matrix4& matrix) {
    Vector4 result{};
    for (int column = 0; column < 4; ++column) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) sum += point[k] * matrix.m[k][column];
        result[column] = sum;
    }
    return result;
}

constexpr Matrix4 ScaleMatrix(float x, float y, float z) { return {{{x, 0, 0, 0}, {0, y, 0, 0}, {0, 0, z, 0}, {0, 0, 0, 1}}}; }

// Rotation by the quaternion (x, y, z, w), taken as given (not normalised).
constexpr Matrix4 RotationMatrix(float x, float y, float z, float w) {
    // The terms assume unit length; any other length skews the matrix. A quarter turn about z has
    // z * z = z * w = 0.5, so row 0 becomes (0, 1, 0, 0) and the x axis maps to +y.
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0},
             {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0},
             {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0},
             {0, 0, 0, 1}}};
}

// Works on its own copy and replaces row 3 instead of adding to it, so an earlier translation is
// lost while rows 0 to 2 stay as they were.
constexpr Matrix4 WithTranslation(Matrix4 matrix, float x, float y, float z) {
    matrix.m[3][0] = x;
    matrix.m[3][1] = y;
    matrix.m[3][2] = z;
    matrix.m[3][3] = 1;
    return matrix;
}

// Right-handed off-centre perspective projection with depth mapped to 0..1;
// left, right, bottom and top lie on the near plane.
constexpr Matrix4 PerspectiveOffCenter(float left, float right, float bottom, float top, float nearZ,
                                       float farZ) {
    // The -1 in row 2 makes w = -z, as the view looks down -z. With near 1 and far 3 the scale is
    // -1.5: z = -1 gives 0 / 1 = 0 and z = -3 gives 3 / 3 = 1. Opposite planes must differ, or a
    // divisor is zero.
    const float depthScale = farZ / (nearZ - farZ);
    return {{{2 * nearZ / (right - left), 0, 0, 0},
             {0, 2 * nearZ / (top - bottom), 0, 0},
             {(left + right) / (right - left), (top + bottom) / (top - bottom), depthScale, -1},
             {0, 0, nearZ * depthScale, 0}}};
}

// General inverse by cofactors; false, with inverse untouched, when the
// matrix is singular or not finite.
inline bool Invert(const Matrix4& matrix, Matrix4& inverse) {
    const auto& a = matrix.m;
    // 2x2 minors of the two upper rows and of the two lower rows.
    const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

    // Each upper minor is paired with the lower minor of the two other columns, hence s0 with c5
    // and so on down to s5 with c0.
    const float determinant = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Only an exact zero counts as singular, with no tolerance: a uniform scale of 0.01 has a
    // determinant near 1e-6 and is still inverted.
    if (determinant == 0.0f || !std::isfinite(determinant)) return false;
    const float d = 1.0f / determinant;

    // Built apart from the output because a still refers to the input, and a caller may pass the
    // same object as both.
    Matrix4 result{};
    auto& b = result.m;
    b[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * d;
    b[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * d;
    b[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * d;
    b[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * d;
    b[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * d;
    b[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * d;
    b[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * d;
    b[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * d;
    b[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * d;
    b[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * d;
    b[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * d;
    b[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * d;
    b[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * d;
    b[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * d;
    b[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * d;
    b[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * d;
    inverse = result;
    return true;
}

}  // namespace layer_Kestrovix
