// The steady view's virtual camera: at the midpoint of the eyes, turned as
// the head is but never rolled, its yaw and pitch following the head's
// through a filter over the frames' predicted display times, so
// that the tremor of a head is gone and a pan stays a pan. The filter is a
// critically damped spring: it lags a steady pan by twice its time constant
// and passes a tremor of f Hz at 1 / (2 pi f T)^2 of its size.
#pragma once

#include <cstdint>

#include <openxr/openxr.h>

namespace layer_Kestrovix {

struct SteadyCameraSettings {
    // The filter's time constant T: the camera comes three quarters of the
    // way to a sudden turn of the head in 2.7 T.
    double timeConstantSeconds = 0.25;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    // 0: what the eye images cover, less a margin that the camera's lag
    // behind the head rarely uses up.
    float horizontalFovDegrees = 0.0f;
};

struct SteadyView {
    XrPosef pose;
    XrFovf fov;
};

class SteadyCamera {
public:
    // The camera for a frame whose eyes are located as `left` and `right`
    // (in the same space) and which is shown at displayTime.
    SteadyView Follow(const XrPosef& left, const XrFovf& leftFov, const XrPosef& right, const XrFovf& rightFov,
                      XrTime displayTime, const SteadyCameraSettings& settings);

    // The next frame places the camera where the head looks.
    void Reset() { _following = false; }

private:
    // An angle and its rate of change, in radians and radians a second.
    struct Follower {
        float angle;
        float velocity;
        void Follow(float target, float rate, float seconds);
    };

    bool _following = false;
    XrTime _lastDisplayTime = 0;
    Follower _yaw{};
    Follower _pitch{};
};

// The camera's field of view: the settings' horizontal angle, or the default
// from the eyes' fields of view, and the vertical one its picture's shape gives.
XrFovf SteadyFieldOfView(const XrFovf& leftFov, const XrFovf& rightFov, const SteadyCameraSettings& settings);

}  // namespace layer_Kestrovix
