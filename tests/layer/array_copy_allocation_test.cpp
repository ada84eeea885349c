// Once a two-slice Direct3D swapchain is prepared, a release that copies
// both of its slices allocates nothing in the layer. Counts through the
// replaced global allocator, so it is a program of its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "layer/swapchain_capture.h"
#include "standin/d3d11_control.h"
#include "standin/d3d12_control.h"
#include "support/allocation_counter.h"
#include "support/fake_runtime_graphics.h"
#include "support/test_application.h"

namespace kestrovix_test {
namespace {

using Microsoft::WRL::ComPtr;

constexpr std::uint32_t kImageCount = 3;
const XrSwapchain kSwapchain = reinterpret_cast<XrSwapchain>(std::uintptr_t{0x51});
// Both eyes read whole, as the both and steady views read them.
const layer_Kestrovix::SliceCopy kBothEyes[2] = {{0, {{0, 0}, {64, 64}}}, {1, {{0, 0}, {64, 64}}}};

class ArrayCopyAllocationTest : public testing::TestWithParam<GraphicsApi> {
protected:
    void SetUp() override {
        createInfo = TestApplication::SwapchainInfo(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM);
        createInfo.arraySize = 2;
        graphics = std::make_unique<ApplicationGraphics>(GetParam(), standin::kDefaultAdapterLuid);
        const auto binding = static_cast<const XrBaseInStructure*>(graphics->Binding());
        capture = layer_Kestrovix::GraphicsCapture::ForBinding(*binding);
        ASSERT_NE(capture, nullptr);
        swapchain = capture->CaptureSwapchain(createInfo);
        ASSERT_NE(swapchain, nullptr);
        ASSERT_EQ(swapchain->CopiedSliceCount(), 2u);
        if (GetParam() == GraphicsApi::D3D11) {
            d3d11Images = CreateD3D11SwapchainImages(graphics->d3d11Device.Get(), createInfo,
                                                     DXGI_FORMAT_R8G8B8A8_UNORM, kImageCount);
            for (const ComPtr<ID3D11Texture2D>& image : d3d11Images) {
                d3d11Headers.push_back({XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR, nullptr, image.Get()});
            }
            swapchain->AssignImages(reinterpret_cast<const XrSwapchainImageBaseHeader*>(d3d11Headers.data()),
                                    kImageCount);
        } else {
            d3d12Images = CreateD3D12SwapchainImages(graphics->d3d12Device.Get(), createInfo,
                                                     DXGI_FORMAT_R8G8B8A8_UNORM, kImageCount);
            for (const ComPtr<ID3D12Resource>& image : d3d12Images) {
                d3d12Headers.push_back({XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR, nullptr, image.Get()});
            }
            swapchain->AssignImages(reinterpret_cast<const XrSwapchainImageBaseHeader*>(d3d12Headers.data()),
                                    kImageCount);
        }
        ASSERT_TRUE(swapchain->Prepare(mirror, kSwapchain));
    }

    // A release of image `index` that copies both slices; counts the
    // allocations of its part under the layer's lock. What is left for after
    // the lock (the Direct3D 12 submission) is the platform's work.
    std::uint64_t Release(std::uint32_t index) {
        layer_Kestrovix::PendingCopy pending;
        bool copied = false;
        const std::uint64_t allocations = CountAllocations([&] {
            copied = swapchain->CopyReleasedImage(mirror, kSwapchain, static_cast<std::int32_t>(index), kBothEyes, 2,
                                                  pending);
        });
        EXPECT_TRUE(copied);
        if (pending.queued) pending.queued->Submit();
        swapchain->FinishRelease(pending);
        return allocations;
    }

    XrSwapchainCreateInfo createInfo{};
    std::unique_ptr<ApplicationGraphics> graphics;
    layer_Kestrovix::MirrorSurface mirror;
    std::shared_ptr<layer_Kestrovix::GraphicsCapture> capture;
    std::unique_ptr<layer_Kestrovix::SwapchainCapture> swapchain;
    std::vector<ComPtr<ID3D11Texture2D>> d3d11Images;
    std::vector<ComPtr<ID3D12Resource>> d3d12Images;
    std::vector<XrSwapchainImageD3D11KHR> d3d11Headers;
    std::vector<XrSwapchainImageD3D12KHR> d3d12Headers;
};

TEST_P(ArrayCopyAllocationTest, CopyingBothSlicesAllocatesNothing) {
    for (std::uint32_t index = 0; index < kImageCount; ++index) {
        Release(index);
    }
    // The count is process-wide: the queue's first runs of these lists are
    // done before it starts, not on the queue's thread during a counted copy.
    if (graphics->d3d12Queue) {
        ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(graphics->d3d12Queue.Get()));
    }
    std::uint64_t allocations = 0;
    for (std::uint32_t frame = 0; frame < 30; ++frame) {
        allocations += Release(frame % kImageCount);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

INSTANTIATE_TEST_SUITE_P(Apis, ArrayCopyAllocationTest, testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                         [](const testing::TestParamInfo<GraphicsApi>& param) {
                             return std::string(GraphicsApiName(param.param));
                         });

}  // namespace
}  // namespace kestrovix_test
