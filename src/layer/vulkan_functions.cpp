/*
 * Fills a table of Vulkan function pointers by name in two steps: the instance step yields
 * vkGetDeviceProcAddr, through which the device step then looks up the device functions.
 */
#include "layer/vulkan_functions.h"

namespace layer_Kestrovix {

bool LoadInstanceFunctions(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance,
                           VulkanFunctions& functions, const char*& missing) {
    missing = nullptr;
    if (getInstanceProcAddr == nullptr) {
        missing = "vkGetInstanceProcAddr";
        return false;
    }
// The remaining names are still looked up after one fails, so the table is filled as far as
// possible, while `missing` keeps the first failure and makes the result false.
#define KESTROVIX_LOAD_INSTANCE_FUNCTION(name)                                                          \
    functions.name = reinterpret_cast<PFN_##name>(getInstanceProcAddr(instance, #name));                \
    if (functions.name == nullptr && missing == nullptr) missing = #name;
    KESTROVIX_VK_INSTANCE_FUNCTIONS(KESTROVIX_LOAD_INSTANCE_FUNCTION)
#undef KESTROVIX_LOAD_INSTANCE_FUNCTION
    return missing == nullptr;
}

bool VulkanFunctions::Load(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance, VkDevice device,
                           const char*& missing) {
    // Returning here keeps the device lookups below from calling a null vkGetDeviceProcAddr.
    if (!LoadInstanceFunctions(getInstanceProcAddr, instance, *this, missing)) {
        return false;
    }
#define KESTROVIX_LOAD_DEVICE_FUNCTION(name)                                              \
    name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));              \
    if (name == nullptr && missing == nullptr) missing = #name;
    KESTROVIX_VK_DEVICE_FUNCTIONS(KESTROVIX_LOAD_DEVICE_FUNCTION)
#undef KESTROVIX_LOAD_DEVICE_FUNCTION
    return missing == nullptr;
}

}  // namespace layer_Kestrovix
