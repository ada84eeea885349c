// The steady view judged by its pixels: an application whose eyes follow the
// simulated headset's restless head renders a world of sky, ground and one
// red marker straight ahead; the mirror shows it first as the left eye, then
// through the steady camera.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "head_motion.h"
#include "mirror/mirror_frames_block.h"
#include "shared_block.h"

namespace kestrovix_test {
namespace {

constexpr double kPi = 3.14159265358979;
constexpr float kDegrees = static_cast<float>(kPi / 180.0);
constexpr double kFrameSeconds = 1.0 / 90.0;
// At 90 Hz these frames cover two seconds of head motion, the last one at 179 / 90 = 1.99 s.
constexpr int kFramesPerMode = 180;
// The simulated headset's eyes, at a size whose pixels, at the centre, span
// the same angle as those of the steady picture below: marker motions in
// pixels compare as angles.
constexpr XrFovf kLeftEyeFov = {-0.87f, 0.76f, 0.82f, -0.91f};
// Each eye sees farther outward (0.87) than towards the nose (0.76), so straight ahead is not the
// middle column: for an unturned left eye it falls near column 133 of 240.
constexpr XrFovf kRightEyeFov = {-0.76f, 0.87f, 0.82f, -0.91f};
constexpr std::uint32_t kEyeWidth = 240;
constexpr std::uint32_t kEyeHeight = 240;
constexpr std::uint32_t kSteadyWidth = 188;
constexpr std::uint32_t kSteadyHeight = 106;
constexpr float kHalfEyeDistance = 0.032f;
// An angle in radians; the marker is about 12 pixels wide at the centre of the left eye.
constexpr double kMarkerRadius = 3.0 * kPi / 180.0;

constexpr Rgba8 kSky{0, 0, 255, 255};
constexpr Rgba8 kGround{0, 255, 0, 255};
constexpr Rgba8 kMarker{255, 0, 0, 255};

// Needs a vector of non-zero length; the rays passed in start from z = -1, so theirs is at least
// 1.
XrVector3f Normalised(const XrVector3f& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// What an eye at `pose` with `fov` sees at pixel (x, y): the world lies at
// infinity, so only the eye's orientation matters.
Rgba8 WorldSeenAt(const XrPosef& pose, const XrFovf& fov, std::uint32_t x, std::uint32_t y) {
    // Pixel centres are spaced evenly between the tangents of the edge angles, not between the
    // angles, as on a flat image plane at z = -1. In the left eye the tangents run from -1.185 to
    // 0.950, so a column is about 0.0089 wide and column 0 lies at about -1.181. Rows count
    // downwards, so `up` shrinks as y grows.
    const float right = std::tan(fov.angleLeft) +
                        (static_cast<float>(x) + 0.5f) / kEyeWidth * (std::tan(fov.angleRight) - std::tan(fov.angleLeft));
    const float up = std::tan(fov.angleUp) -
                     (static_cast<float>(y) + 0.5f) / kEyeHeight * (std::tan(fov.angleUp) - std::tan(fov.angleDown));
    const XrVector3f ray = Normalised(kestrovix_sim::Rotate(pose.orientation, {right, up, -1.0f}));
    // Rounding can leave -ray.z a hair above 1, where acos gives NaN; the comparison would then
    // fail and leave a hole in the middle of the marker.
    if (std::acos(std::clamp(-ray.z, -1.0f, 1.0f)) < kMarkerRadius) return kMarker;
    return ray.y > 0.0f ? kSky : kGround;
}

// Takes texels that filtering blended at the marker's edge only if they are mostly marker: in a
// linear blend with sky or ground the other channel stays below 100 of 255 from about 61 % marker
// upwards.
bool IsMarker(const Rgba8& pixel) { return pixel.a > 0 && pixel.r > 128 && pixel.g < 100 && pixel.b < 100; }

// Averaging the positions of all marker pixels resolves motions smaller than a pixel. Without any
// marker pixel there is no centre, rather than a division of 0 by 0.
std::optional<std::pair<double, double>> MarkerCentre(const standin::d3d11::TexturePixels& pixels) {
    double sumX = 0.0;
    double sumY = 0.0;
    double count = 0.0;
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            if (IsMarker(PixelAt(pixels, x, y))) {
                sumX += x;
                sumY += y;
                count += 1.0;
            }
        }
    }
    if (count == 0.0) return std::nullopt;
    return std::pair{sumX / count, sumY / count};
}

// The horizon's tilt in degrees: a line fitted through the row, in each
// column the eyes covered, where sky turns to ground.
std::optional<double> HorizonTilt(const standin::d3d11::TexturePixels& pixels) {
    std::vector<double> xs;
    std::vector<double> ys;
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
        for (std::uint32_t y = 1; y < pixels.height; ++y) {
            const Rgba8 above = PixelAt(pixels, x, y - 1);
            const Rgba8 below = PixelAt(pixels, x, y);
            // Both texels must be opaque, so the border of the area the eyes covered is not taken
            // for the horizon. Where the marker lies between sky and ground, the two never touch
            // and the column adds no point.
            if (above.a == 255 && below.a == 255 && above.b > above.g && below.g > below.b) {
                xs.push_back(x);
                ys.push_back(y);
                break;
            }
        }
    }
    // A line through few columns would say little: a picture 188 wide needs at least 94 of them.
    if (xs.size() < pixels.width / 2) return std::nullopt;
    const double meanX = std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
    const double meanY = std::accumulate(ys.begin(), ys.end(), 0.0) / static_cast<double>(ys.size());
    double covariance = 0.0;
    double variance = 0.0;
    for (std::size_t index = 0; index < xs.size(); ++index) {
        covariance += (xs[index] - meanX) * (ys[index] - meanY);
        variance += (xs[index] - meanX) * (xs[index] - meanX);
    }
    // The least-squares slope in rows per column, as an angle: one row in 20 columns gives
    // atan(0.05), about 2.9 degrees.
    return std::atan(covariance / variance) * 180.0 / kPi;
}

struct ModeRun {
    // Mean distance in pixels the marker moved from one frame to the next.
    double meanMarkerStep = 0.0;
    // In degrees, whichever way the horizon leans. Stays 0 if no frame had a horizon, so it means
    // something only together with framesWithoutHorizon.
    double largestTilt = 0.0;
    int framesWithoutMarker = 0;
    int framesWithoutHorizon = 0;
    UINT width = 0;
    UINT height = 0;
};

class SteadyViewTest : public FrameTest, public testing::WithParamInterface<GraphicsApi> {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        const std::filesystem::path folder = std::filesystem::path(logFolder.Path()) / "XR_APILAYER_NOVENDOR_Kestrovix";
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the application is created below.
        std::ofstream(folder / "settings.json")
            << R"({"steady": {"width": )" << kSteadyWidth << R"(, "height": )" << kSteadyHeight << "}}";

        fake.viewConfiguration = {StereoView(kEyeWidth, kEyeHeight, kEyeWidth, kEyeHeight),
                                  StereoView(kEyeWidth, kEyeHeight, kEyeWidth, kEyeHeight)};
        application = std::make_unique<TestApplication>(GetParam());
        ASSERT_EQ(application->CreateSession(), XR_SUCCESS);
        local = application->CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
        projectionSwapchain = application->CreateSwapchain(2 * kEyeWidth, kEyeHeight);
        ASSERT_EQ(application->EnumerateImages(projectionSwapchain), XR_SUCCESS);
        PlaceHead(0.0);
        WakeConsumer();
    }

    void PlaceHead(double seconds) {
        const XrPosef head = kestrovix_sim::HeadPoseAt(kestrovix_sim::HeadMotion::Restless, seconds);
        fake.locatedViews.assign(2, XrView{XR_TYPE_VIEW});
        for (int eye = 0; eye < 2; ++eye) {
            const float side = eye == 0 ? -1.0f : 1.0f;
            // The offset is given in the head's own frame, so the eyes swing with the head, 64 mm
            // apart.
            fake.locatedViews[eye].pose =
                kestrovix_sim::Compose(head, {{0.0f, 0.0f, 0.0f, 1.0f}, {side * kHalfEyeDistance, 0.0f, 0.0f}});
            fake.locatedViews[eye].fov = eye == 0 ? kLeftEyeFov : kRightEyeFov;
        }
    }

    // A frame shown at `seconds`: the eyes located and rendered where the
    // head is then.
    void RenderWorldFrame(double seconds) {
        // The head moves before the views are located, so the application is told the same poses
        // it then renders and submits.
        PlaceHead(seconds);
        consumer.Beat();
        ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
        const std::vector<XrView> views = fake.locatedViews;
        application->RenderImage(projectionSwapchain, [&views](std::uint32_t x, std::uint32_t y) {
            // Both eyes share one image side by side: x = 300 is column 60 of the right eye.
            const std::size_t eye = x < kEyeWidth ? 0 : 1;
            return WorldSeenAt(views[eye].pose, views[eye].fov, x % kEyeWidth, y);
        });
        const StereoProjection projection(local, projectionSwapchain, kEyeWidth, kEyeHeight, views);
        XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
        // Nanoseconds, following the head's motion: the frame at 1/90 s is shown at 100011111111.
        // The 100 seconds keep the first frame's time above 0, since OpenXR takes only positive
        // times as valid.
        endInfo.displayTime = static_cast<XrTime>(std::llround((100.0 + seconds) * 1e9));
        endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        const XrCompositionLayerBaseHeader* layers[] = {projection.Header()};
        endInfo.layerCount = 1;
        endInfo.layers = layers;
        ASSERT_EQ(application->entries.xrEndFrame(application->session, &endInfo), XR_SUCCESS);
        FinishApplicationQueue();
    }

    // The same stretch of the head's motion, as the mode asks: the frames
    // that still show the mode before (the request takes a frame) are left out.
    ModeRun Run(std::uint32_t mode) {
        // An ASSERT needs a function that returns void, so a failed open is recorded here and the
        // run goes on.
        EXPECT_TRUE(frames.Open(mode));
        RenderWorldFrame(0.0);
        ModeRun run;
        std::optional<std::pair<double, double>> last;
        double travelled = 0.0;
        int steps = 0;
        for (int frame = 0; frame < kFramesPerMode; ++frame) {
            RenderWorldFrame(frame * kFrameSeconds);
            const standin::d3d11::TexturePixels pixels = MirrorPixels();
            run.width = pixels.width;
            run.height = pixels.height;
            const auto centre = MarkerCentre(pixels);
            if (!centre) {
                ++run.framesWithoutMarker;
            } else {
                if (last) {
                    travelled += std::hypot(centre->first - last->first, centre->second - last->second);
                    ++steps;
                }
            }
            // Also cleared when the marker is missing, so no step is measured across a gap. With
            // the marker in all 180 frames there are 179 steps.
            last = centre;
            if (const auto tilt = HorizonTilt(pixels)) {
                run.largestTilt = std::max(run.largestTilt, std::fabs(*tilt));
            } else {
                ++run.framesWithoutHorizon;
            }
        }
        run.meanMarkerStep = steps > 0 ? travelled / steps : 0.0;
        return run;
    }

    kestrovix_consumer::FramesBlock frames;
};

TEST_P(SteadyViewTest, TheMarkerMovesFiveTimesLessThanInTheLeftEyeAndTheHorizonStaysLevel) {
    const ModeRun left = Run(layer_Kestrovix::MirrorViewModeLeft);
    const ModeRun steady = Run(layer_Kestrovix::MirrorViewModeSteady);

    EXPECT_EQ(left.width, kEyeWidth);
    EXPECT_EQ(steady.width, kSteadyWidth);
    EXPECT_EQ(steady.height, kSteadyHeight);
    // A run that never saw the marker would report a mean step of 0, and a steady view without one
    // would pass the comparison below.
    EXPECT_EQ(left.framesWithoutMarker, 0);
    EXPECT_EQ(steady.framesWithoutMarker, 0);
    EXPECT_EQ(steady.framesWithoutHorizon, 0);
    // If the marker moves 2 pixels a frame in the left eye, the steady view may move it by 0.4 at
    // most.
    EXPECT_GE(left.meanMarkerStep, 5.0 * steady.meanMarkerStep)
        << "mean marker step: left " << left.meanMarkerStep << " px, steady " << steady.meanMarkerStep << " px";
    EXPECT_LE(steady.largestTilt, 0.5) << "degrees";
    // Had the motion no roll, any camera would pass the check for a level horizon above.
    EXPECT_GE(left.largestTilt, 3.0) << "degrees: the head's roll shows in the eye";
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

INSTANTIATE_TEST_SUITE_P(Apis, SteadyViewTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace kestrovix_test
