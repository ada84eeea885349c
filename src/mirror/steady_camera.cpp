#include "mirror/steady_camera.h"

#include <algorithm>
#include <cmath>

namespace layer_Kestrovix {
namespace {

constexpr float Pi = 3.14159265358979f;
constexpr float DegreesToRadians = Pi / 180.0f;
// Room left between the camera's view and the edge of the eye images for
// the camera's lag behind a turning head: that of a pan of 20 degrees a
// second with the default time constant.
constexpr float LagMargin = 10.0f * DegreesToRadians;
constexpr float NarrowestDefaultHalfAngle = 20.0f * DegreesToRadians;
// Straight up or down the head's yaw is undefined; the camera stops short.
constexpr float SteepestPitch = 85.0f * DegreesToRadians;
// After a pause this long the camera no longer catches up but starts over.
constexpr double LongestFollowedGapSeconds = 1.0;

XrQuaternionf Normalised(XrQuaternionf q) {
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(length > 0.0f) || !std::isfinite(length)) return {0.0f, 0.0f, 0.0f, 1.0f};
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

// The head's orientation: halfway between the eyes' (which are the same on
// most headsets).
XrQuaternionf HeadOrientation(const XrQuaternionf& left, const XrQuaternionf& right) {
    const float dot = left.x * right.x + left.y * right.y + left.z * right.z + left.w * right.w;
    const float sign = dot < 0.0f ? -1.0f : 1.0f;
    return Normalised({left.x + sign * right.x, left.y + sign * right.y, left.z + sign * right.z,
                       left.w + sign * right.w});
}

// Where -z, the way an OpenXR view looks, points after the rotation q.
void Forward(const XrQuaternionf& q, float& x, float& y, float& z) {
    x = -2.0f * (q.x * q.z + q.w * q.y);
    y = -2.0f * (q.y * q.z - q.w * q.x);
    z = -(1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

// Turns about +y by yaw, then tilts about the turned x axis by pitch.
XrQuaternionf YawPitchOrientation(float yaw, float pitch) {
    const XrQuaternionf turn{0.0f, std::sin(yaw / 2.0f), 0.0f, std::cos(yaw / 2.0f)};
    const float tiltSin = std::sin(pitch / 2.0f);
    const float tiltCos = std::cos(pitch / 2.0f);
    return {turn.w * tiltSin, turn.y * tiltCos, -turn.y * tiltSin, turn.w * tiltCos};
}

float WrappedAngle(float angle) { return std::remainder(angle, 2.0f * Pi); }

float HalfAngleFromHorizontal(float horizontalHalf, const SteadyCameraSettings& settings) {
    const float aspect = static_cast<float>(settings.height) / static_cast<float>(settings.width);
    return std::atan(std::tan(horizontalHalf) * aspect);
}

}  // namespace

// The exact step of a critically damped spring towards a target that holds
// still over the step, so that any frame time is stable: with the offset
// e = angle - target, e(t) = (e0 + (v0 + w e0) t) exp(-w t).
void SteadyCamera::Follower::Follow(float target, float rate, float seconds) {
    const float offset = angle - target;
    const float carried = velocity + rate * offset;
    const float decay = std::exp(-rate * seconds);
    angle = target + (offset + carried * seconds) * decay;
    velocity = (velocity - rate * carried * seconds) * decay;
}

XrFovf SteadyFieldOfView(const XrFovf& leftFov, const XrFovf& rightFov, const SteadyCameraSettings& settings) {
    float horizontalHalf = settings.horizontalFovDegrees * DegreesToRadians / 2.0f;
    if (!(horizontalHalf > 0.0f)) {
        const float leftmost = std::min(leftFov.angleLeft, rightFov.angleLeft);
        const float rightmost = std::max(leftFov.angleRight, rightFov.angleRight);
        const float lowest = std::min(leftFov.angleDown, rightFov.angleDown);
        const float highest = std::max(leftFov.angleUp, rightFov.angleUp);
        const float coveredHalf = std::min(-leftmost, rightmost) - LagMargin;
        // The widest horizontal angle whose vertical one still fits, with the
        // same margin, inside what the eyes cover.
        const float aspect = static_cast<float>(settings.width) / static_cast<float>(settings.height);
        const float verticalHalf = std::min(-lowest, highest) - LagMargin;
        const float fittingHalf = std::atan(std::tan(std::max(verticalHalf, 0.0f)) * aspect);
        horizontalHalf = std::max(std::min(coveredHalf, fittingHalf), NarrowestDefaultHalfAngle);
    }
    const float verticalHalf = HalfAngleFromHorizontal(horizontalHalf, settings);
    return {-horizontalHalf, horizontalHalf, verticalHalf, -verticalHalf};
}

SteadyView SteadyCamera::Follow(const XrPosef& left, const XrFovf& leftFov, const XrPosef& right,
                                const XrFovf& rightFov, XrTime displayTime, const SteadyCameraSettings& settings) {
    float forwardX = 0.0f;
    float forwardY = 0.0f;
    float forwardZ = 0.0f;
    Forward(HeadOrientation(left.orientation, right.orientation), forwardX, forwardY, forwardZ);
    const float headYaw = std::atan2(-forwardX, -forwardZ);
    const float headPitch = std::clamp(std::asin(std::clamp(forwardY, -1.0f, 1.0f)), -SteepestPitch, SteepestPitch);

    const double elapsedSeconds = static_cast<double>(displayTime - _lastDisplayTime) * 1e-9;
    if (!_following || elapsedSeconds > LongestFollowedGapSeconds || elapsedSeconds < 0.0) {
        _yaw = {headYaw, 0.0f};
        _pitch = {headPitch, 0.0f};
        _following = true;
        _lastDisplayTime = displayTime;
    } else if (elapsedSeconds > 0.0) {
        const float rate = static_cast<float>(1.0 / std::max(settings.timeConstantSeconds, 1e-3));
        const float step = static_cast<float>(elapsedSeconds);
        _yaw.Follow(_yaw.angle - WrappedAngle(_yaw.angle - headYaw), rate, step);
        _yaw.angle = WrappedAngle(_yaw.angle);
        _pitch.Follow(headPitch, rate, step);
        _lastDisplayTime = displayTime;
    }

    SteadyView view{};
    view.pose.orientation = YawPitchOrientation(_yaw.angle, _pitch.angle);
    view.pose.position = {(left.position.x + right.position.x) / 2.0f, (left.position.y + right.position.y) / 2.0f,
                          (left.position.z + right.position.z) / 2.0f};
    view.fov = SteadyFieldOfView(leftFov, rightFov, settings);
    return view;
}

}  // namespace layer_Kestrovix
