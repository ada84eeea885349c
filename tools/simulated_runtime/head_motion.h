// The simulated head's motions, as functions of time alone.
#pragma once

#include <cmath>

#include "pose.h"

namespace kestrovix_sim {

enum class HeadMotion {
    // A slow sway from side to side: the demo's head.
    Sway,
    // A head as a real one moves: a slow pan, a tremor of a few degrees at 6
    // to 9 Hz and a rolling wobble, for judging a stabilised view.
    Restless,
};

namespace head_motion {

constexpr float TwoPi = 6.28318530718f;
constexpr float Degrees = TwoPi / 360.0f;

inline XrQuaternionf AxisRotation(float x, float y, float z, float radians) {
    const float s = std::sin(radians / 2.0f);
    return {x * s, y * s, z * s, std::cos(radians / 2.0f)};
}

inline XrPosef Sway(float seconds) {
    XrPosef head = IdentityPose();
    head.orientation = YawRotation(0.2f * std::sin(TwoPi * seconds / 8.0f));
    head.position = {0.03f * std::sin(TwoPi * seconds / 5.0f), 0.01f * std::sin(TwoPi * seconds / 3.0f), 0.0f};
    return head;
}

inline XrPosef Restless(float seconds) {
    // Pan: 25 degrees to either side over 12 seconds.
    const float yaw = 25.0f * Degrees * std::sin(TwoPi * seconds / 12.0f) +
                      2.0f * Degrees * std::sin(TwoPi * 7.0f * seconds) +
                      1.0f * Degrees * std::sin(TwoPi * 9.0f * seconds + 1.0f);
    const float pitch = 3.0f * Degrees * std::sin(TwoPi * seconds / 7.0f) +
                        1.5f * Degrees * std::sin(TwoPi * 6.0f * seconds + 2.0f);
    const float roll = 6.0f * Degrees * std::sin(TwoPi * 0.6f * seconds) +
                       1.0f * Degrees * std::sin(TwoPi * 8.0f * seconds + 0.5f);
    XrPosef head = IdentityPose();
    head.orientation = Multiply(Multiply(AxisRotation(0.0f, 1.0f, 0.0f, yaw), AxisRotation(1.0f, 0.0f, 0.0f, pitch)),
                                AxisRotation(0.0f, 0.0f, 1.0f, roll));
    head.position = {0.02f * std::sin(TwoPi * seconds / 6.0f), 0.005f * std::sin(TwoPi * 7.0f * seconds), 0.0f};
    return head;
}

}  // namespace head_motion

inline XrPosef HeadPoseAt(HeadMotion motion, double seconds) {
    const float time = static_cast<float>(seconds);
    return motion == HeadMotion::Restless ? head_motion::Restless(time) : head_motion::Sway(time);
}

}  // namespace kestrovix_sim
