// The Vulkan functions the tools call, looked up at run time in the Vulkan
// loader of the process (libvulkan.so.1, vulkan-1.dll) as the layer does: a
// tool built with Vulkan starts, and serves Direct3D, where no Vulkan loader
// is installed.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <string>

#define KESTROVIX_TOOLS_VULKAN_GLOBAL_FUNCTIONS(X) X(vkCreateInstance)

#define KESTROVIX_TOOLS_VULKAN_INSTANCE_FUNCTIONS(X) \
    X(vkDestroyInstance)                             \
    X(vkEnumeratePhysicalDevices)                    \
    X(vkGetPhysicalDeviceFormatProperties)           \
    X(vkGetPhysicalDeviceMemoryProperties)           \
    X(vkGetPhysicalDeviceQueueFamilyProperties)      \
    X(vkCreateDevice)                                \
    X(vkDestroyDevice)                               \
    X(vkDeviceWaitIdle)                              \
    X(vkGetDeviceQueue)                              \
    X(vkQueueSubmit)                                 \
    X(vkQueueWaitIdle)                               \
    X(vkCreateCommandPool)                           \
    X(vkDestroyCommandPool)                          \
    X(vkAllocateCommandBuffers)                      \
    X(vkBeginCommandBuffer)                          \
    X(vkEndCommandBuffer)                            \
    X(vkCmdPipelineBarrier)                          \
    X(vkCmdCopyBufferToImage)                        \
    X(vkCmdCopyImageToBuffer)                        \
    X(vkCreateFence)                                 \
    X(vkDestroyFence)                                \
    X(vkResetFences)                                 \
    X(vkWaitForFences)                               \
    X(vkCreateBuffer)                                \
    X(vkDestroyBuffer)                               \
    X(vkGetBufferMemoryRequirements)                 \
    X(vkBindBufferMemory)                            \
    X(vkCreateImage)                                 \
    X(vkDestroyImage)                                \
    X(vkGetImageMemoryRequirements)                  \
    X(vkBindImageMemory)                             \
    X(vkAllocateMemory)                              \
    X(vkFreeMemory)                                  \
    X(vkMapMemory)                                   \
    X(vkUnmapMemory)

// Called unqualified, as the Vulkan API names them, by code that uses this
// namespace.
namespace kestrovix_tools_vulkan {

#define KESTROVIX_TOOLS_VULKAN_POINTER(name) inline PFN_##name name = nullptr;
inline PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
KESTROVIX_TOOLS_VULKAN_GLOBAL_FUNCTIONS(KESTROVIX_TOOLS_VULKAN_POINTER)
KESTROVIX_TOOLS_VULKAN_INSTANCE_FUNCTIONS(KESTROVIX_TOOLS_VULKAN_POINTER)
#undef KESTROVIX_TOOLS_VULKAN_POINTER

// Loads the Vulkan loader, kept loaded for the life of the process, and
// looks up vkGetInstanceProcAddr and the functions needing no instance;
// false, with `error` saying why, when there is no loader.
bool LoadVulkanLoader(std::string& error);

// Looks the other functions up through `instance`. The loader's entries
// dispatch on the handle they are given, so those of one instance serve every
// instance of the process.
bool LoadVulkanFunctions(VkInstance instance, std::string& error);

}  // namespace kestrovix_tools_vulkan
