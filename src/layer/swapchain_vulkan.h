// The Vulkan capture: per image a command pool, command buffer and fence of
// the layer's own on the application's device; per swapchain the copy
// target (a copy texture per array slice on the mirror device and their
// Vulkan side) and, for a multisampled swapchain, a one-sample image to
// resolve into; and the copy of each released image's slices on the
// application's queue, one submission per release.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "diagnostics/failure_policy.h"
#include "layer/swapchain_capture.h"
#include "layer/vulkan_copy_target.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// The DXGI format that holds a Vulkan format's pixels as they are, sRGB and
// linear apart; DXGI_FORMAT_UNKNOWN for a format without one.
DXGI_FORMAT PairedDxgiFormat(std::int64_t vulkanFormat);

// A one-sample image of the layer's own that a multisampled swapchain's
// images are resolved into, one slice after the other, before each slice's
// copy.
class VulkanResolveImage {
public:
    explicit VulkanResolveImage(std::shared_ptr<VulkanApplicationDevice> device) : _device(std::move(device)) {}
    ~VulkanResolveImage();
    VulkanResolveImage(const VulkanResolveImage&) = delete;
    VulkanResolveImage& operator=(const VulkanResolveImage&) = delete;

    bool Make(const XrSwapchainCreateInfo& createInfo);

    const std::shared_ptr<VulkanApplicationDevice> _device;
    VkImage _image = VK_NULL_HANDLE;
    VkDeviceMemory _memory = VK_NULL_HANDLE;
};

// One swapchain image and the objects of its copy. Waits for its last copy
// when destroyed.
class VulkanImageCopy final : public QueuedCopy {
public:
    // Room for a copy of each of `sliceCount` slices is made here, so that
    // a release allocates nothing.
    VulkanImageCopy(std::shared_ptr<VulkanApplicationDevice> device, VkImage image, std::uint32_t sliceCount)
        : _device(std::move(device)), _image(image) {
        _copies.reserve(sliceCount);
    }
    ~VulkanImageCopy() override;
    VulkanImageCopy(const VulkanImageCopy&) = delete;
    VulkanImageCopy& operator=(const VulkanImageCopy&) = delete;

    // Waits for the image's previous copy, then records and submits this one.
    void Submit() override;

    bool MakeCopyObjects(FailureReport& report);
    bool HasCopyObjects() const {
        return _pool != VK_NULL_HANDLE && _commands != VK_NULL_HANDLE && _fence != VK_NULL_HANDLE;
    }

    const std::shared_ptr<VulkanApplicationDevice> _device;
    const VkImage _image;
    VkCommandPool _pool = VK_NULL_HANDLE;
    VkCommandBuffer _commands = VK_NULL_HANDLE;
    VkFence _fence = VK_NULL_HANDLE;
    // The fence will be signalled by a submitted copy.
    bool _submitted = false;

    // Set under the lock at a release, read by Submit() on the same thread.
    std::shared_ptr<VulkanCopyTarget> _target;
    std::shared_ptr<VulkanResolveImage> _resolve;
    // The slices the release copies, each its region.
    std::vector<SliceCopy> _copies;
    VulkanCopySignal _signal;
    // Set by Submit() when the copy completed, read once the release returned.
    bool _completed = false;

private:
    void Record();
    void RecordSlice(const SliceCopy& copy);

    FailureReport _submissionReport{"Submitting a swapchain image's copy"};
};

class VulkanCapture final : public GraphicsCapture {
public:
    explicit VulkanCapture(const XrGraphicsBindingVulkanKHR& binding);

    DXGI_FORMAT MirrorFormat(std::int64_t format) const override { return PairedDxgiFormat(format); }
    void AdjustSwapchainCreateInfo(XrSwapchainCreateInfo& createInfo) const override;
    std::unique_ptr<SwapchainCapture> CaptureSwapchain(const XrSwapchainCreateInfo& createInfo) override;

private:
    bool IsCaptured(const XrSwapchainCreateInfo& createInfo) const;

    std::shared_ptr<VulkanApplicationDevice> _device;
};

class VulkanSwapchainCapture final : public SwapchainCapture {
public:
    VulkanSwapchainCapture(std::shared_ptr<VulkanApplicationDevice> device, const XrSwapchainCreateInfo& createInfo);
    ~VulkanSwapchainCapture() override = default;
    VulkanSwapchainCapture(const VulkanSwapchainCapture&) = delete;
    VulkanSwapchainCapture& operator=(const VulkanSwapchainCapture&) = delete;

    // The old images' copies may still run on the application's queue:
    // they are handed back, to go once the lock is given back.
    std::unique_ptr<RetiredImages> AssignImages(const XrSwapchainImageBaseHeader* images,
                                                std::uint32_t imageCount) override;
    std::unique_ptr<RetiredImages> ForgetImages() override;
    // The copy textures live on the mirror device: they go with it.
    void ForgetMirror() override { _target.reset(); }
    bool Prepare(MirrorSurface& mirror, XrSwapchain swapchain) override;
    bool HasCopyTexture() const override { return static_cast<bool>(_target); }
    // The copy target holds a texture per array slice.
    std::uint32_t CopiedSliceCount() const override { return ArraySize(_createInfo); }
    bool CopyReleasedImage(MirrorSurface& mirror, XrSwapchain swapchain, std::int32_t index, const SliceCopy* copies,
                           std::uint32_t copyCount, PendingCopy& pending) override;
    // Hands completed copies to the mirror, unless a re-enumeration in
    // between replaced the image.
    void FinishRelease(const PendingCopy& pending) override;

private:
    bool IsMultisampled() const { return _createInfo.sampleCount > 1; }

    std::shared_ptr<VulkanApplicationDevice> _device;
    XrSwapchainCreateInfo _createInfo;
    std::vector<std::shared_ptr<VulkanImageCopy>> _images;
    std::shared_ptr<VulkanCopyTarget> _target;
    std::shared_ptr<VulkanResolveImage> _resolve;
};

}  // namespace layer_Kestrovix
