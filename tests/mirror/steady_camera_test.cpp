/*
 * Feeds simulated head poses to a steady camera and measures the views that come back. EyeOf
 * derives two eye poses from a head pose, FollowHead passes them on with a display time, and
 * Project, RollOf and YawOf turn poses into pixels and angles that can be bounded. The camera
 * carries state from one call to the next, so each test that follows a head makes its own camera
 * and feeds it frames in rising time order. The field of view is tested separately, without a
 * camera.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "head_motion.h"
#include "mirror/steady_camera.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::SteadyCamera;
using layer_Kestrovix::SteadyCameraSettings;
using layer_Kestrovix::SteadyFieldOfView;
using layer_Kestrovix::SteadyView;

constexpr float kDegrees = 3.14159265f / 180.0f;
constexpr double kFrameSeconds = 1.0 / 90.0;
// The simulated headset's eyes.
constexpr XrFovf kLeftEyeFov = {-0.87f, 0.76f, 0.82f, -0.91f};
constexpr XrFovf kRightEyeFov = {-0.76f, 0.87f, 0.82f, -0.91f};
// In metres, measured from the middle of the head, so the eyes are 0.064 apart.
constexpr float kHalfEyeDistance = 0.032f;
constexpr std::uint32_t kEyeWidth = 1440;
constexpr std::uint32_t kEyeHeight = 1584;

// side is -1 for the left eye and 1 for the right. The offset is given in head space and composed
// with the head pose, so the eyes swing round as the head turns.
XrPosef EyeOf(const XrPosef& head, float side) {
    return kestrovix_sim::Compose(head, {{0.0f, 0.0f, 0.0f, 1.0f}, {side * kHalfEyeDistance, 0.0f, 0.0f}});
}

// XrTime counts nanoseconds. Rounding keeps a frame time such as 1/90 s at the nearest whole
// value, 11111111.
XrTime DisplayTime(double seconds) { return static_cast<XrTime>(std::llround(seconds * 1e9)); }

struct Pixel {
    double x;
    double y;
};

// Where a point of the world shows in the picture of a view.
Pixel Project(const XrVector3f& point, const XrPosef& pose, const XrFovf& fov, std::uint32_t width,
              std::uint32_t height) {
    // Subtracting the position and applying the conjugate, which inverts a unit rotation, brings
    // the world point into the view's own space.
    const XrVector3f relative{point.x - pose.position.x, point.y - pose.position.y, point.z - pose.position.z};
    const XrVector3f seen = kestrovix_sim::Rotate(kestrovix_sim::Conjugate(pose.orientation), relative);
    // Views look along -z, so dividing by -seen.z gives tangents. The point must lie in front of
    // the view; at seen.z = 0 the division breaks down.
    const double right = seen.x / -seen.z;
    const double up = seen.y / -seen.z;
    // Picture positions are linear in tangents, not in angles. A point on the left edge gives x =
    // 0 and one on the upper edge y = 0, so y grows downwards.
    return {(right - std::tan(fov.angleLeft)) / (std::tan(fov.angleRight) - std::tan(fov.angleLeft)) * width,
            (std::tan(fov.angleUp) - up) / (std::tan(fov.angleUp) - std::tan(fov.angleDown)) * height};
}

// How far the camera's picture is turned about its view axis.
float RollOf(const XrQuaternionf& orientation) {
    // A level camera keeps its right axis horizontal, so the height of that axis is 0 whatever the
    // yaw or pitch.
    const XrVector3f right = kestrovix_sim::Rotate(orientation, {1.0f, 0.0f, 0.0f});
    return std::asin(right.y);
}

// Both components are negated so that looking along -z gives 0 and a turn to the left is positive:
// a yaw of 30 degrees gives atan2(0.5, 0.866), which is 30 degrees again.
float YawOf(const XrQuaternionf& orientation) {
    const XrVector3f forward = kestrovix_sim::Rotate(orientation, {0.0f, 0.0f, -1.0f});
    return std::atan2(-forward.x, -forward.z);
}

SteadyView FollowHead(SteadyCamera& camera, const XrPosef& head, double seconds,
                      const SteadyCameraSettings& settings = {}) {
    return camera.Follow(EyeOf(head, -1.0f), kLeftEyeFov, EyeOf(head, 1.0f), kRightEyeFov, DisplayTime(seconds),
                         settings);
}

// The restless head over a whole pan, frame by frame: how far a marker fixed
// in the world, five metres ahead, moves in the left eye's picture and in
// the steady camera's, and the camera's largest roll.
TEST(SteadyCameraTest, AWorldFixedMarkerMovesFiveTimesLessThanInTheEyeAndTheHorizonStaysLevel) {
    const XrVector3f marker{0.0f, 0.0f, -5.0f};
    // The same settings go to the camera and to Project, so the pixels are measured in the picture
    // size the view was made for.
    const SteadyCameraSettings settings;
    SteadyCamera camera;
    double eyeTravel = 0.0;
    double steadyTravel = 0.0;
    float largestRoll = 0.0f;
    float largestHeadRoll = 0.0f;
    Pixel lastEye{};
    Pixel lastSteady{};
    for (int frame = 0; frame <= 12 * 90; ++frame) {
        const double seconds = frame * kFrameSeconds;
        const XrPosef head = kestrovix_sim::HeadPoseAt(kestrovix_sim::HeadMotion::Restless, seconds);
        const SteadyView view = FollowHead(camera, head, seconds, settings);
        const Pixel eye = Project(marker, EyeOf(head, -1.0f), kLeftEyeFov, kEyeWidth, kEyeHeight);
        const Pixel steady = Project(marker, view.pose, view.fov, settings.width, settings.height);
        // Frame 0 has no predecessor; counting it would add a false jump from the zeroed pixel at
        // the corner.
        if (frame > 0) {
            eyeTravel += std::hypot(eye.x - lastEye.x, eye.y - lastEye.y);
            steadyTravel += std::hypot(steady.x - lastSteady.x, steady.y - lastSteady.y);
        }
        lastEye = eye;
        lastSteady = steady;
        largestRoll = std::max(largestRoll, std::fabs(RollOf(view.pose.orientation)));
        largestHeadRoll = std::max(largestHeadRoll, std::fabs(RollOf(head.orientation)));
    }
    // The sums are path lengths, so shaking that returns to its starting point still counts.
    EXPECT_GE(eyeTravel, 5.0 * steadyTravel) << "pixels travelled: eye " << eyeTravel << ", steady " << steadyTravel;
    EXPECT_LE(largestRoll, 0.5f * kDegrees);
    // Keeps the roll limit above from passing merely because the head stayed level.
    EXPECT_GE(largestHeadRoll, 5.0f * kDegrees) << "the head itself rolls";
}

TEST(SteadyCameraTest, ATurnOfTheHeadIsFollowedWithoutOvershootAndAPauseStartsOver) {
    SteadyCamera camera;
    const XrPosef ahead = kestrovix_sim::IdentityPose();
    XrPosef turned = ahead;
    turned.orientation = kestrovix_sim::YawRotation(30.0f * kDegrees);
    turned.position = {0.1f, 1.6f, -0.2f};
    // This first frame settles the camera straight ahead, so the turned pose at frame 1 arrives as
    // a sudden step of 30 degrees.
    FollowHead(camera, ahead, 0.0);
    float largestYaw = 0.0f;
    SteadyView view{};
    double seconds = 0.0;
    for (int frame = 1; frame <= 3 * 90; ++frame) {
        seconds = frame * kFrameSeconds;
        view = FollowHead(camera, turned, seconds);
        // The maximum is taken over all frames because an overshoot that had settled by the end
        // would not show in the last view.
        largestYaw = std::max(largestYaw, YawOf(view.pose.orientation));
        if (frame == 9) {
            EXPECT_LT(YawOf(view.pose.orientation), 15.0f * kDegrees) << "a tenth of a second on, the turn is smoothed";
        }
    }
    EXPECT_NEAR(YawOf(view.pose.orientation), 30.0f * kDegrees, 0.5f * kDegrees);
    EXPECT_LE(largestYaw, 30.0f * kDegrees + 1e-4f);
    // The eye offsets of -0.032 and 0.032 cancel in the midpoint, which leaves the head's own
    // position.
    EXPECT_NEAR(view.pose.position.x, 0.1f, 1e-5f) << "the midpoint of the eyes";
    EXPECT_NEAR(view.pose.position.y, 1.6f, 1e-5f);
    EXPECT_NEAR(view.pose.position.z, -0.2f, 1e-5f);

    // Two seconds without frames: the camera looks where the head does.
    view = FollowHead(camera, ahead, seconds + 2.0);
    // A single call after the gap must already be at 0; any smoothing carried over from the 30
    // degree view would show here.
    EXPECT_NEAR(YawOf(view.pose.orientation), 0.0f, 1e-4f);
}

TEST(SteadyCameraTest, TheDefaultFieldOfViewStaysInsideWhatTheEyesCoverAndAChosenOneIsKept) {
    const SteadyCameraSettings settings;
    const XrFovf fov = SteadyFieldOfView(kLeftEyeFov, kRightEyeFov, settings);
    EXPECT_NEAR(fov.angleRight, -fov.angleLeft, 1e-6f);
    // Picture extents follow the tangents of the half angles, so their ratio must equal height to
    // width, 0.5625, for pixels to be square.
    EXPECT_NEAR(std::tan(fov.angleUp) / std::tan(fov.angleRight), 1080.0f / 1920.0f, 1e-4f) << "square pixels";
    // The right eye's outer edge is 0.87 rad, about 49.8 degrees, so the limit is about 44.8. As
    // the field is symmetric, this also bounds the left side against the left eye's -0.87.
    EXPECT_LE(fov.angleRight, kRightEyeFov.angleRight - 5.0f * kDegrees);
    // A lower bound is needed too, since a tiny field would satisfy the upper limits.
    EXPECT_GE(fov.angleRight, 30.0f * kDegrees);
    EXPECT_LE(fov.angleUp, kLeftEyeFov.angleUp - 5.0f * kDegrees);

    SteadyCameraSettings chosen;
    chosen.horizontalFovDegrees = 60.0f;
    chosen.width = 1000;
    chosen.height = 1000;
    const XrFovf narrow = SteadyFieldOfView(kLeftEyeFov, kRightEyeFov, chosen);
    // The chosen 60 degrees are the full width, so each side gets 30. With a square picture the
    // tangents match, and the upper angle is 30 as well.
    EXPECT_NEAR(narrow.angleRight, 30.0f * kDegrees, 1e-5f);
    EXPECT_NEAR(narrow.angleUp, 30.0f * kDegrees, 1e-5f);
}

}  // namespace
}  // namespace kestrovix_test
