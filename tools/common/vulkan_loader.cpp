/*
 * Fills the namespace's shared function pointers in two stages: the system's Vulkan library yields
 * vkGetInstanceProcAddr, and that entry then yields each function named in the header's two lists.
 * The second stage runs the first itself, so a caller that already has an instance needs only the
 * one call. A pointer may be called only after the stage that fills it has returned true.
 */
#include "vulkan_loader.h"

#if defined(_WIN32)
#include "platform.h"
#else
#include <dlfcn.h>
#endif

namespace kestrovix_tools_vulkan {

namespace {

// A library that opens but lacks the symbol gives null with `error` untouched, which is how the
// caller tells the two failures apart.
PFN_vkGetInstanceProcAddr FindLoaderEntry(std::string& error) {
#if defined(_WIN32)
    const HMODULE loader = LoadLibraryW(L"vulkan-1.dll");
    if (loader == nullptr) {
        error = "vulkan-1.dll cannot be loaded (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void*>(GetProcAddress(loader, "vkGetInstanceProcAddr")));
#else
    void* const loader = dlopen("libvulkan.so.1", RTLD_NOW);
    if (loader == nullptr) {
        // dlerror clears its message as it returns it, so it is called once and the result kept; a
        // null must not reach std::string.
        const char* const reason = dlerror();
        error = std::string("libvulkan.so.1 cannot be loaded: ") + (reason != nullptr ? reason : "no reason given");
        return nullptr;
    }
    return reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
#endif
}

}  // namespace

bool LoadVulkanLoader(std::string& error) {
    // The pointer doubles as the mark of a loaded library: later calls skip the opening, while a
    // failed one leaves it null and is tried again.
    if (vkGetInstanceProcAddr == nullptr) {
        vkGetInstanceProcAddr = FindLoaderEntry(error);
        if (vkGetInstanceProcAddr == nullptr) {
            if (error.empty()) error = "the Vulkan loader has no vkGetInstanceProcAddr";
            return false;
        }
    }
// The return leaves the enclosing function at the first missing name. For vkCreateInstance, the
// type becomes PFN_vkCreateInstance and the looked-up string "vkCreateInstance".
#define KESTROVIX_TOOLS_VULKAN_LOOK_UP(name)                                                       \
    name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));             \
    if (name == nullptr) {                                                                         \
        error = "the Vulkan loader gives no " #name;                                               \
        return false;                                                                              \
    }
    KESTROVIX_TOOLS_VULKAN_GLOBAL_FUNCTIONS(KESTROVIX_TOOLS_VULKAN_LOOK_UP)
#undef KESTROVIX_TOOLS_VULKAN_LOOK_UP
    return true;
}

bool LoadVulkanFunctions(VkInstance instance, std::string& error) {
    if (!LoadVulkanLoader(error)) return false;
#define KESTROVIX_TOOLS_VULKAN_LOOK_UP(name)                                                       \
    name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));                   \
    if (name == nullptr) {                                                                         \
        error = "the Vulkan loader gives no " #name;                                               \
        return false;                                                                              \
    }
    // Every call looks the whole list up again and overwrites the pointers; after a failure, those
    // ahead of the missing name are already replaced.
    KESTROVIX_TOOLS_VULKAN_INSTANCE_FUNCTIONS(KESTROVIX_TOOLS_VULKAN_LOOK_UP)
#undef KESTROVIX_TOOLS_VULKAN_LOOK_UP
    return true;
}

}  // namespace kestrovix_tools_vulkan
