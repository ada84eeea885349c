// The one per-platform piece of the Vulkan capture: where a released image's
// copies go and how the mirror learns that they are done. On Windows each
// array slice's copy texture is a shared texture of the mirror device
// imported into the application's device, all of them ordered by one shared
// fence the mirror waits for on the GPU; the stand-in copies through a
// host-visible buffer into its textures.
#pragma once

#include <cstdint>
#include <memory>

#include "diagnostics/failure_policy.h"
#include "layer/vulkan_functions.h"
#include "mirror/mirror_surface.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// The application's device and queue from its graphics binding, used
// without owning them; shared by the session's swapchains.
struct VulkanApplicationDevice {
    VkInstance _instance = VK_NULL_HANDLE;
    VkPhysicalDevice _physicalDevice = VK_NULL_HANDLE;
    VkDevice _device = VK_NULL_HANDLE;
    std::uint32_t _queueFamilyIndex = 0;
    VkQueue _queue = VK_NULL_HANDLE;
    VulkanFunctions _functions;
    VkPhysicalDeviceMemoryProperties _memoryProperties{};
    // The functions, the queue and the device's extensions are all there.
    bool _usable = false;
    // Rising over all the session's swapchains, as the shared fences expect.
    std::uint64_t _nextCopyValue = 1;
    FailureReport _copyPreparationReport{"Preparing a swapchain's copies"};

    // A memory type of `allowedTypes` with all of `required`, preferring
    // one that also has `preferred`; false when there is none.
    bool FindMemoryType(std::uint32_t allowedTypes, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                        std::uint32_t& typeIndex) const;
};

// The longest a release, a re-enumeration or a teardown waits for the copy
// last submitted from one image, in nanoseconds.
inline constexpr std::uint64_t kVulkanCopyWaitNanoseconds = 1'000'000'000;

// A rectangle of mip 0 as Vulkan's copies take it.
inline VkOffset3D OffsetOf(const XrRect2Di& region) { return {region.offset.x, region.offset.y, 0}; }
inline VkExtent3D ExtentOf(const XrRect2Di& region) {
    return {static_cast<std::uint32_t>(region.extent.width), static_cast<std::uint32_t>(region.extent.height), 1};
}

// A layout transition of one colour subresource: mip 0 of `arrayLayer`.
inline VkImageMemoryBarrier ColourBarrier(VkImage image, std::uint32_t arrayLayer, VkImageLayout oldLayout,
                                          VkImageLayout newLayout, VkAccessFlags sourceAccess,
                                          VkAccessFlags destinationAccess) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = sourceAccess;
    barrier.dstAccessMask = destinationAccess;
    barrier.oldLayout = oldLayout;
    barrier.newLayout = newLayout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, arrayLayer, 1};
    return barrier;
}

// What one copy's submission signals, chosen under the layer's lock.
struct VulkanCopySignal {
    VkSemaphore semaphore = VK_NULL_HANDLE;
    std::uint64_t value = 0;
};

// A swapchain's copy textures, one per array slice, on the mirror device,
// and their Vulkan side.
class VulkanCopyTarget {
public:
    // Makes both sides of every slice's texture and has the mirror device
    // open them; null, after a report, when any of it could not be made.
    static std::shared_ptr<VulkanCopyTarget> Make(std::shared_ptr<VulkanApplicationDevice> device, MirrorSurface& mirror,
                                                  XrSwapchain swapchain, const XrSwapchainCreateInfo& createInfo,
                                                  DXGI_FORMAT format);

    virtual ~VulkanCopyTarget() = default;

    // Records the copy of `region` of `source`, a one-sample image in
    // TRANSFER_SRC_OPTIMAL, from its mip 0 of `sourceLayer` to the same place
    // in the copy texture of `slice`.
    virtual void RecordCopy(VkCommandBuffer commands, VkImage source, std::uint32_t sourceLayer, std::uint32_t slice,
                            const XrRect2Di& region) = 0;
    // Under the lock at a release: what the submission of its copies
    // signals; the mirror is told the value it is to wait for.
    virtual VulkanCopySignal ChooseSignal(MirrorSurface& mirror, XrSwapchain swapchain) = 0;
    // After the copy is submitted with `fence`, outside the lock; false when
    // the copy did not complete.
    virtual bool AfterSubmit(VkFence fence) = 0;
    // Under the lock once the release returned, for a copy of `region` into
    // the texture of `slice` that completed.
    virtual void Deliver(std::uint32_t slice, const XrRect2Di& region) = 0;
    // The copy could not be submitted: whatever the mirror waits for is
    // released.
    virtual void CancelSignal(const VulkanCopySignal& signal) = 0;
};

}  // namespace layer_Kestrovix
