// A mirrored application for the frame tests: a session, a local space, a
// double-wide projection swapchain (left eye red, right eye blue) and a
// quad swapchain (green), with a consumer in this process that keeps the
// heartbeat moving. The eye sees 45 degrees to every side, so a 1 x 1 quad
// one metre ahead covers the middle half of the 100 x 100 eye image.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "layer_fixture.h"

namespace kestrovix_test {

inline constexpr int32_t kEyeSize = 100;
inline constexpr int32_t kQuadImageSize = 16;
inline constexpr Rgba8 kRed{255, 0, 0, 255};
inline constexpr Rgba8 kBlue{0, 0, 255, 255};
inline constexpr Rgba8 kGreen{0, 255, 0, 255};
inline constexpr Rgba8 kYellow{255, 255, 0, 255};
inline constexpr Rgba8 kTransparentBlack{0, 0, 0, 0};

// Left half red, right half blue, as an application renders both eyes side by side.
inline Rgba8 StereoPattern(std::uint32_t x, std::uint32_t) { return x < kEyeSize ? kRed : kBlue; }

inline void PrintTo(GraphicsApi api, std::ostream* stream) { *stream << GraphicsApiName(api); }

class FrameTest : public LayerTest {
protected:
    void StartApplication(GraphicsApi api, const LUID& adapter = standin::kDefaultAdapterLuid) {
        fake.viewConfiguration = {StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize),
                                  StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize)};
        fake.locatedViews = LocatedStereoViews(IdentityPose(), SymmetricFov(45.0f));
        application = std::make_unique<TestApplication>(api, InstanceRequest{}, adapter);
        StartSession();
    }

    // The application's session, its local space and its two swapchains.
    void StartSession() {
        ASSERT_EQ(application->CreateSession(), XR_SUCCESS);
        local = application->CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
        projectionSwapchain = application->CreateSwapchain(2 * kEyeSize, kEyeSize);
        ASSERT_EQ(application->EnumerateImages(projectionSwapchain), XR_SUCCESS);
        quadSwapchain = application->CreateSwapchain(kQuadImageSize, kQuadImageSize);
        ASSERT_EQ(application->EnumerateImages(quadSwapchain), XR_SUCCESS);
    }

    // The 1 x 1 quad one metre ahead of the origin, over the whole green image.
    XrCompositionLayerQuad AheadQuad(float y = 0.0f) const {
        return QuadLayer(local, quadSwapchain, kQuadImageSize, kQuadImageSize, PoseAt(0.0f, y, -1.0f), 1.0f, 1.0f);
    }

    // One frame as an application makes it: the consumer beats, views are
    // located, both swapchains rendered and the layers submitted.
    XrResult RenderFrame(const std::vector<const XrCompositionLayerBaseHeader*>& layers) {
        consumer.Beat();
        EXPECT_EQ(application->BeginFrame(), XR_SUCCESS);
        EXPECT_EQ(application->LocateViews(local), XR_SUCCESS);
        application->RenderImage(projectionSwapchain, StereoPattern);
        application->RenderImage(quadSwapchain, Solid(kGreen));
        return application->EndFrame(layers);
    }

    // Lets the application's Direct3D 12 queue carry out what it was given.
    void FinishApplicationQueue() {
        if (application->graphics.d3d12Queue) {
            ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(application->graphics.d3d12Queue.Get()));
        }
    }

    // A frame with the projection layer and the quad over it.
    void RenderProjectionAndQuad() {
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad = AheadQuad();
        EXPECT_EQ(RenderFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    }

    void WakeConsumer() { kestrovix_test::WakeConsumer(*application, consumer); }

    standin::d3d11::TexturePixels MirrorPixels() {
        return standin::d3d11::ReadPixels(consumer.OpenMirrorTexture().Get());
    }

    MirrorConsumer consumer;
    std::unique_ptr<TestApplication> application;
    XrSpace local = XR_NULL_HANDLE;
    XrSwapchain projectionSwapchain = XR_NULL_HANDLE;
    XrSwapchain quadSwapchain = XR_NULL_HANDLE;
};

}  // namespace kestrovix_test
