// Rigid transforms of OpenXR poses: composition, inversion and rotation,
// enough to locate one space in another.
#pragma once

#include <cmath>

#include <openxr/openxr.h>

namespace kestrovix_sim {

inline XrQuaternionf Multiply(const XrQuaternionf& a, const XrQuaternionf& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline XrQuaternionf Conjugate(const XrQuaternionf& q) { return {-q.x, -q.y, -q.z, q.w}; }

inline XrVector3f Rotate(const XrQuaternionf& q, const XrVector3f& v) {
    const XrQuaternionf rotated = Multiply(Multiply(q, XrQuaternionf{v.x, v.y, v.z, 0.0f}), Conjugate(q));
    return {rotated.x, rotated.y, rotated.z};
}

inline XrVector3f Add(const XrVector3f& a, const XrVector3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// The pose of `inner` (given in the frame of `outer`) in the frame that
// `outer` is given in.
inline XrPosef Compose(const XrPosef& outer, const XrPosef& inner) {
    return {Multiply(outer.orientation, inner.orientation), Add(outer.position, Rotate(outer.orientation, inner.position))};
}

inline XrPosef Invert(const XrPosef& pose) {
    const XrQuaternionf inverse = Conjugate(pose.orientation);
    const XrVector3f position = Rotate(inverse, pose.position);
    return {inverse, {-position.x, -position.y, -position.z}};
}

inline XrPosef IdentityPose() { return {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}}; }

inline XrQuaternionf YawRotation(float radians) { return {0.0f, std::sin(radians / 2.0f), 0.0f, std::cos(radians / 2.0f)}; }

// OpenXR asks for unit quaternions; it leaves the tolerance to the runtime.
inline bool IsUnitQuaternion(const XrQuaternionf& q) {
    const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return std::isfinite(lengthSquared) && std::fabs(lengthSquared - 1.0f) < 1e-3f;
}

inline bool IsFinite(const XrVector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline bool IsValidPose(const XrPosef& pose) { return IsUnitQuaternion(pose.orientation) && IsFinite(pose.position); }

}  // namespace kestrovix_sim
