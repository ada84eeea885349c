// Rigid poses and the eye's projection, enough for the demo to place its
// panel in front of the head and for tests to know where a point of the
// panel lands in an eye's picture.
#pragma once

#include <cmath>
#include <cstdint>

#include <openxr/openxr.h>

namespace kestrovix_demo {

inline XrQuaternionf Multiply(const XrQuaternionf& a, const XrQuaternionf& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline XrVector3f Rotate(const XrQuaternionf& q, const XrVector3f& v) {
    const XrQuaternionf conjugate = {-q.x, -q.y, -q.z, q.w};
    const XrQuaternionf rotated = Multiply(Multiply(q, XrQuaternionf{v.x, v.y, v.z, 0.0f}), conjugate);
    return {rotated.x, rotated.y, rotated.z};
}

// A point given in the frame of `pose`, in the frame that `pose` is given in.
inline XrVector3f Transform(const XrPosef& pose, const XrVector3f& point) {
    const XrVector3f rotated = Rotate(pose.orientation, point);
    return {rotated.x + pose.position.x, rotated.y + pose.position.y, rotated.z + pose.position.z};
}

// The inverse: a point of the outer frame, in the frame of `pose`.
inline XrVector3f InverseTransform(const XrPosef& pose, const XrVector3f& point) {
    const XrQuaternionf& q = pose.orientation;
    const XrVector3f offset = {point.x - pose.position.x, point.y - pose.position.y, point.z - pose.position.z};
    return Rotate({-q.x, -q.y, -q.z, q.w}, offset);
}

inline XrQuaternionf YawRotation(float radians) {
    return {0.0f, std::sin(radians / 2.0f), 0.0f, std::cos(radians / 2.0f)};
}

// Where a point lands in the picture of an eye at `eye` with field of view
// `fov`, in pixels of a width x height image; false behind the eye.
inline bool ProjectToImage(const XrPosef& eye, const XrFovf& fov, const XrVector3f& point, std::uint32_t width,
                           std::uint32_t height, float& x, float& y) {
    const XrVector3f inEye = InverseTransform(eye, point);
    if (inEye.z >= 0.0f) return false;
    const float tangentX = inEye.x / -inEye.z;
    const float tangentY = inEye.y / -inEye.z;
    const float left = std::tan(fov.angleLeft);
    const float right = std::tan(fov.angleRight);
    const float up = std::tan(fov.angleUp);
    const float down = std::tan(fov.angleDown);
    x = (tangentX - left) / (right - left) * static_cast<float>(width);
    y = (up - tangentY) / (up - down) * static_cast<float>(height);
    return true;
}

}  // namespace kestrovix_demo
