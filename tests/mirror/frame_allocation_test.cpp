// The frame path of the mirror takes no heap allocation once its textures
// exist. Counts through the replaced global allocator, so it is a program of
// its own.
#include "mirror_fixture.h"
#include "support/allocation_counter.h"

namespace kestrovix_test {
namespace {

using FrameAllocationTest = MirrorTest;

TEST_F(FrameAllocationTest, TheCounterSeesAnAllocation) {
    EXPECT_GT(CountAllocations([] { delete new int(1); }), 0u);
}

TEST_F(FrameAllocationTest, LivenessChecksAndQuadDrawsAllocateNothing) {
    layer_Kestrovix::MirrorSurface surface;
    ApplicationDevice application;
    const ComPtr<ID3D11Texture2D> quadCopy = application.CreateSharedTexture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
    const XrSwapchain swapchain = reinterpret_cast<XrSwapchain>(0x91);
    surface.ImportTextureD3D11(swapchain, quadCopy.Get());

    XrCompositionLayerProjectionView view = {};
    view.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW;
    view.pose.orientation.w = 1;
    view.fov = {-0.7f, 0.7f, 0.7f, -0.7f};
    view.subImage.imageRect.extent = {64, 64};
    XrCompositionLayerQuad quad = {};
    quad.type = XR_TYPE_COMPOSITION_LAYER_QUAD;
    quad.subImage.swapchain = swapchain;
    quad.subImage.imageRect.extent = {8, 8};
    quad.pose = {{0, 0, 0, 1}, {0, 0, -1}};
    quad.size = {1, 1};
    // The first draw makes the composition textures; later frames reuse them.
    surface.DrawQuadLayer(view, quad, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(standin::d3d11::GetCounters().drawIndexed, 1u);

    const std::uint64_t frameAllocations = CountAllocations([&] {
        for (int frame = 0; frame < 20; ++frame) {
            surface.CheckConsumerAlive();
            surface.DrawQuadLayer(view, quad, DXGI_FORMAT_R8G8B8A8_UNORM);
        }
    });
    EXPECT_EQ(frameAllocations, 0u);
    EXPECT_EQ(standin::d3d11::GetCounters().drawIndexed, 21u);
}

}  // namespace
}  // namespace kestrovix_test
