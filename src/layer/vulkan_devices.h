// What the layer learns of a Vulkan application's devices before its
// session exists: which physical device the runtime named, and whether the
// application's device was made with the extensions that the mirror's
// copies need, which the layer asks for on the application's behalf.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform_api.h"

namespace layer_Kestrovix {

// The extensions the platform's copies need on the application's device
// (defined beside the platform's copy target).
std::vector<std::string> MirrorDeviceExtensions();

// The names of `wanted` that are neither in `enabled` nor in `supported`,
// each once, in the order of `wanted`.
std::vector<std::string> UnsupportedExtensions(const std::vector<std::string>& wanted,
                                               const std::vector<std::string>& supported,
                                               const std::vector<std::string>& enabled);

// The names of `wanted` not yet in `enabled`, each once, in the order of
// `wanted`; none when one of them is unsupported: the copies need all of
// them, and the application's device gains nothing from the rest.
std::vector<std::string> ExtensionsToAdd(const std::vector<std::string>& wanted,
                                         const std::vector<std::string>& supported,
                                         const std::vector<std::string>& enabled);

// What a device create info's chain says of the timelineSemaphore feature,
// which the copies' timeline semaphores need beside their extension.
enum class TimelineSemaphoreFeature {
    // A structure of the chain switches it on: the chain stays as it is.
    AlreadyOn,
    // No structure names it: `feature`, switching it on, comes first.
    Added,
    // A structure of the chain switches it off, which the layer leaves so.
    SwitchedOff,
};
// The chain to create the device with, in `extendedChain`: `chain` itself,
// or `feature` in front of it.
TimelineSemaphoreFeature ChainWithTimelineSemaphores(const void* chain, VkPhysicalDeviceTimelineSemaphoreFeatures& feature,
                                                     const void*& extendedChain);

// The names of a space-separated list, as xrGetVulkanDeviceExtensionsKHR
// writes them.
std::vector<std::string> SplitExtensionList(const char* list);

// The string the application is to see: the runtime's list with `added`
// appended, space-separated.
std::string JoinExtensionList(const std::string& runtimeList, const std::vector<std::string>& added);

// Writes `text` the way OpenXR's two-call idiom for strings asks: the count
// includes the terminating null; a capacity of 0 asks for the count only;
// a smaller capacity is refused with XR_ERROR_SIZE_INSUFFICIENT.
XrResult WriteExtensionString(const std::string& text, uint32_t capacity, uint32_t* countOutput, char* buffer);

// The names a physical device supports, through the application's loader;
// empty when they cannot be listed.
std::vector<std::string> SupportedDeviceExtensions(PFN_vkGetInstanceProcAddr getInstanceProcAddr,
                                                   VkInstance instance, VkPhysicalDevice physicalDevice);

// Process-wide: the hooks that see device creation record here what the
// session's capture needs to know later.
void RecordVulkanPhysicalDevice(XrInstance instance, VkInstance vulkanInstance, VkPhysicalDevice physicalDevice);
// The Vulkan instance that the application named with the physical device.
VkInstance VulkanInstanceOf(VkPhysicalDevice physicalDevice);
// The physical device last named for an OpenXR instance, and its instance.
bool LastVulkanPhysicalDevice(XrInstance instance, VkInstance& vulkanInstance, VkPhysicalDevice& physicalDevice);

// The outcome of the layer's additions for one device: why the copies
// cannot use it (empty when every extension and feature they need is
// enabled), and the loader entry the application made it with (null when it
// made the device itself).
struct VulkanDeviceRecord {
    std::string extensionFault;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
};
void RecordVulkanDevice(VkDevice device, const VulkanDeviceRecord& record);
// The device's record; false when the layer saw no xrCreateVulkanDeviceKHR make it.
bool FindVulkanDevice(VkDevice device, VulkanDeviceRecord& record);
// xrGetVulkanDeviceExtensionsKHR, for this physical device, handed out the list
// with the mirror's extensions added, or without them as the physical device
// lacks `unsupported`; devices made from it are trusted to enable the list.
void RecordExtensionsHandedOut(VkPhysicalDevice physicalDevice, const std::vector<std::string>& unsupported);
bool FindExtensionsHandedOut(VkPhysicalDevice physicalDevice, std::vector<std::string>& unsupported);

// xrCreateVulkanDeviceKHR with the mirror's extensions, and the
// timelineSemaphore feature where the chain does not name it, added to a copy
// of the application's device create info; `next` makes the device. A device
// that Vulkan refuses with them is made again exactly as asked.
XrResult CreateVulkanDeviceForMirror(
    const XrVulkanDeviceCreateInfoKHR* createInfo, VkDevice* vulkanDevice, VkResult* vulkanResult,
    const std::function<XrResult(const XrVulkanDeviceCreateInfoKHR* createInfo)>& next);

// xrGetVulkanDeviceExtensionsKHR with the mirror's extensions appended to
// the runtime's list; `next` is the runtime's function.
XrResult GetVulkanDeviceExtensionsForMirror(
    XrInstance instance, uint32_t capacity, uint32_t* countOutput, char* buffer,
    const std::function<XrResult(uint32_t capacity, uint32_t* countOutput, char* buffer)>& next);

}  // namespace layer_Kestrovix
