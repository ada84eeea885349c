// The Vulkan functions the layer calls, looked up through the application's
// own loader: vkGetInstanceProcAddr on its instance, then
// vkGetDeviceProcAddr on its device. The layer makes no instance or device.
#pragma once

#include "platform_api.h"

namespace layer_Kestrovix {

#define KESTROVIX_VK_INSTANCE_FUNCTIONS(X) \
    X(vkGetDeviceProcAddr)                     \
    X(vkEnumerateDeviceExtensionProperties)    \
    X(vkGetPhysicalDeviceProperties)           \
    X(vkGetPhysicalDeviceMemoryProperties)

#define KESTROVIX_VK_DEVICE_FUNCTIONS(X) \
    X(vkGetDeviceQueue)                      \
    X(vkCreateCommandPool)                   \
    X(vkDestroyCommandPool)                  \
    X(vkAllocateCommandBuffers)              \
    X(vkBeginCommandBuffer)                  \
    X(vkEndCommandBuffer)                    \
    X(vkCmdPipelineBarrier)                  \
    X(vkCmdCopyImage)                        \
    X(vkCmdResolveImage)                     \
    X(vkCmdCopyImageToBuffer)                \
    X(vkQueueSubmit)                         \
    X(vkCreateFence)                         \
    X(vkDestroyFence)                        \
    X(vkResetFences)                         \
    X(vkWaitForFences)                       \
    X(vkGetFenceStatus)                      \
    X(vkCreateBuffer)                        \
    X(vkDestroyBuffer)                       \
    X(vkGetBufferMemoryRequirements)         \
    X(vkBindBufferMemory)                    \
    X(vkCreateImage)                         \
    X(vkDestroyImage)                        \
    X(vkGetImageMemoryRequirements)          \
    X(vkBindImageMemory)                     \
    X(vkAllocateMemory)                      \
    X(vkFreeMemory)                          \
    X(vkMapMemory)                           \
    X(vkUnmapMemory)                         \
    X(vkInvalidateMappedMemoryRanges)        \
    X(vkCreateSemaphore)                     \
    X(vkDestroySemaphore)

struct VulkanFunctions {
#define KESTROVIX_VULKAN_FUNCTION(name) PFN_##name name = nullptr;
    KESTROVIX_VK_INSTANCE_FUNCTIONS(KESTROVIX_VULKAN_FUNCTION)
    KESTROVIX_VK_DEVICE_FUNCTIONS(KESTROVIX_VULKAN_FUNCTION)
#undef KESTROVIX_VULKAN_FUNCTION

    // Looks every function up; false, with `missing` naming the first one
    // not found, when any is absent.
    bool Load(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance, VkDevice device,
              const char*& missing);
};

// The instance functions alone, for questions about a physical device
// before the application has a device.
bool LoadInstanceFunctions(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance,
                           VulkanFunctions& functions, const char*& missing);

// The application's Vulkan loader as the process has it loaded, or null
// when it has none.
PFN_vkGetInstanceProcAddr LoadedVulkanLoader();

}  // namespace layer_Kestrovix
