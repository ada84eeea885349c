/*
 * Gets the Vulkan device extensions and the timeline semaphore feature that the mirror needs into
 * the application's device, and remembers how that went. A physical device has to be recorded with
 * its VkInstance first, because both the extension query and the device creation look it up to ask
 * the driver what it supports. Additions are all or nothing: if one is missing, the application's
 * request goes on unchanged. A device refused with the additions is requested again without them,
 * and the reason is kept in its record. The records are shared by the whole process behind one
 * mutex, and lookups hand out copies.
 */
#include "layer/vulkan_devices.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "diagnostics/log.h"
#include "layer/vulkan_functions.h"

namespace layer_Kestrovix {
namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Written by the device hooks and read at session creation, never on the
// frame path.
struct VulkanRecords {
    // Guards all four maps. Each function holds it for its own access only, so two calls in a row
    // are not one atomic step.
    std::mutex mutex;
    std::map<VkPhysicalDevice, VkInstance> instanceOfPhysicalDevice;
    // Keyed by XrInstance because the extension query is given no physical device; the one
    // recorded last is taken.
    std::map<XrInstance, std::pair<VkInstance, VkPhysicalDevice>> lastPhysicalDevice;
    std::map<VkDevice, VulkanDeviceRecord> devices;
    // The wanted extensions that were unavailable when the list was written. An empty vector means
    // none was missing, which differs from having no entry.
    std::map<VkPhysicalDevice, std::vector<std::string>> handedOut;
};

// Built on first use, which C++ makes thread-safe, so callers do not depend on the order of static
// initialisation.
VulkanRecords& Records() {
    static VulkanRecords records;
    return records;
}

// Its feature comes with the extension: the copies signal timeline semaphores.
constexpr const char* kTimelineSemaphoreExtension = "VK_KHR_timeline_semaphore";

// Asks the driver through the core query or, failing that, its KHR twin. If neither can be
// reached, the answer is false, so the feature is not requested blindly.
bool SupportsTimelineSemaphores(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance,
                                VkPhysicalDevice physicalDevice) {
    if (getInstanceProcAddr == nullptr || instance == VK_NULL_HANDLE) {
        return false;
    }
    auto getFeatures =
        reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(getInstanceProcAddr(instance, "vkGetPhysicalDeviceFeatures2"));
    if (getFeatures == nullptr) {
        getFeatures = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(
            getInstanceProcAddr(instance, "vkGetPhysicalDeviceFeatures2KHR"));
    }
    if (getFeatures == nullptr) {
        return false;
    }
    // Starts zeroed, so the answer stays false if the driver does not recognise the structure and
    // leaves it alone.
    VkPhysicalDeviceTimelineSemaphoreFeatures timeline{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &timeline;
    getFeatures(physicalDevice, &features);
    return timeline.timelineSemaphore == VK_TRUE;
}

}  // namespace

// Looks for a structure that already decides the feature, and puts a new one in front if there is
// none: A, B becomes feature, A, B. The application's chain is not written to. The caller's
// feature object has to outlive each use of extendedChain, which may point to it.
TimelineSemaphoreFeature ChainWithTimelineSemaphores(const void* chain, VkPhysicalDeviceTimelineSemaphoreFeatures& feature,
                                                     const void*& extendedChain) {
    // Set first, so that both outcomes that add nothing return the original chain.
    extendedChain = chain;
    for (auto structure = static_cast<const VkBaseInStructure*>(chain); structure != nullptr;
         structure = structure->pNext) {
        VkBool32 enabled = VK_FALSE;
        if (structure->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES) {
            enabled = reinterpret_cast<const VkPhysicalDeviceTimelineSemaphoreFeatures*>(structure)->timelineSemaphore;
        } else if (structure->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES) {
            // The Vulkan 1.2 structure carries the same switch, and Vulkan forbids having both in
            // one chain, so finding either ends the search.
            enabled = reinterpret_cast<const VkPhysicalDeviceVulkan12Features*>(structure)->timelineSemaphore;
        } else {
            continue;
        }
        return enabled == VK_TRUE ? TimelineSemaphoreFeature::AlreadyOn : TimelineSemaphoreFeature::SwitchedOff;
    }
    feature = VkPhysicalDeviceTimelineSemaphoreFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
    // The cast only satisfies the member's type; nothing is written through the pointer.
    feature.pNext = const_cast<void*>(chain);
    feature.timelineSemaphore = VK_TRUE;
    extendedChain = &feature;
    return TimelineSemaphoreFeature::Added;
}

// An extension the application enabled itself counts as available even if the supported list is
// empty because the query failed. Wanted A, B, B with A supported and nothing enabled gives B
// once.
std::vector<std::string> UnsupportedExtensions(const std::vector<std::string>& wanted,
                                               const std::vector<std::string>& supported,
                                               const std::vector<std::string>& enabled) {
    std::vector<std::string> unsupported;
    for (const std::string& name : wanted) {
        if (!Contains(supported, name) && !Contains(enabled, name) && !Contains(unsupported, name)) {
            unsupported.push_back(name);
        }
    }
    return unsupported;
}

// Wanted A and B, both supported, with A enabled gives B. If B is not supported, the result is
// empty, even for other names that could be added. An empty result therefore has two meanings, and
// UnsupportedExtensions tells them apart.
std::vector<std::string> ExtensionsToAdd(const std::vector<std::string>& wanted,
                                         const std::vector<std::string>& supported,
                                         const std::vector<std::string>& enabled) {
    std::vector<std::string> added;
    if (!UnsupportedExtensions(wanted, supported, enabled).empty()) {
        return added;
    }
    for (const std::string& name : wanted) {
        if (!Contains(enabled, name) && !Contains(added, name)) {
            added.push_back(name);
        }
    }
    return added;
}

// Splits at spaces, and runs of them yield no empty names: "A  B " gives A and B. Null gives an
// empty list.
std::vector<std::string> SplitExtensionList(const char* list) {
    std::vector<std::string> names;
    if (list == nullptr) {
        return names;
    }
    const char* position = list;
    while (*position != '\0') {
        // Stops at a space or at the terminator, so the last name needs no space after it.
        const std::size_t length = std::strcspn(position, " ");
        if (length > 0) {
            names.emplace_back(position, length);
        }
        position += length;
        position += std::strspn(position, " ");
    }
    return names;
}

// Adds a space only where there is text before it, so an empty runtime list gives "A B" and not "
// A B".
std::string JoinExtensionList(const std::string& runtimeList, const std::vector<std::string>& added) {
    std::string joined = runtimeList;
    for (const std::string& name : added) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += name;
    }
    return joined;
}

// Follows OpenXR's two-call pattern. "A B" needs 4 characters with its terminator: capacity 0
// reports 4 and succeeds, capacity 3 reports 4 and fails. The buffer is tested last, because a
// size query may pass null.
XrResult WriteExtensionString(const std::string& text, uint32_t capacity, uint32_t* countOutput, char* buffer) {
    if (countOutput == nullptr) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    const auto needed = static_cast<uint32_t>(text.size() + 1);
    *countOutput = needed;
    if (capacity == 0) {
        return XR_SUCCESS;
    }
    if (capacity < needed) {
        return XR_ERROR_SIZE_INSUFFICIENT;
    }
    if (buffer == nullptr) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    std::memcpy(buffer, text.c_str(), needed);
    return XR_SUCCESS;
}

// Returns an empty list for any failure. ExtensionsToAdd then adds nothing unless the wanted names
// are already enabled, so a failed query leaves the application's request as it was.
std::vector<std::string> SupportedDeviceExtensions(PFN_vkGetInstanceProcAddr getInstanceProcAddr,
                                                   VkInstance instance, VkPhysicalDevice physicalDevice) {
    std::vector<std::string> names;
    VulkanFunctions functions;
    const char* missing = nullptr;
    if (instance == VK_NULL_HANDLE || physicalDevice == VK_NULL_HANDLE ||
        !LoadInstanceFunctions(getInstanceProcAddr, instance, functions, missing)) {
        return names;
    }
    uint32_t count = 0;
    if (functions.vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr) != VK_SUCCESS) {
        return names;
    }
    std::vector<VkExtensionProperties> properties(count);
    // Only errors are negative. VK_INCOMPLETE is positive and passes, with the entries that were
    // written still usable.
    if (functions.vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, properties.data()) < 0) {
        return names;
    }
    // The second call may report fewer entries than the first; the blank ones at the end are cut
    // off.
    properties.resize(std::min<std::size_t>(count, properties.size()));
    for (const VkExtensionProperties& extension : properties) {
        names.emplace_back(extension.extensionName);
    }
    return names;
}

// Updates both maps under one lock. A later call for the same key replaces the earlier one.
void RecordVulkanPhysicalDevice(XrInstance instance, VkInstance vulkanInstance, VkPhysicalDevice physicalDevice) {
    VulkanRecords& records = Records();
    std::lock_guard<std::mutex> lock(records.mutex);
    records.instanceOfPhysicalDevice[physicalDevice] = vulkanInstance;
    records.lastPhysicalDevice[instance] = {vulkanInstance, physicalDevice};
}

// Null for a physical device that was never recorded, which the support queries treat as nothing
// supported.
VkInstance VulkanInstanceOf(VkPhysicalDevice physicalDevice) {
    VulkanRecords& records = Records();
    std::lock_guard<std::mutex> lock(records.mutex);
    const auto found = records.instanceOfPhysicalDevice.find(physicalDevice);
    return found != records.instanceOfPhysicalDevice.end() ? found->second : VK_NULL_HANDLE;
}

// Leaves both outputs untouched when it returns false; the extension query relies on its physical
// device staying null then.
bool LastVulkanPhysicalDevice(XrInstance instance, VkInstance& vulkanInstance, VkPhysicalDevice& physicalDevice) {
    VulkanRecords& records = Records();
    std::lock_guard<std::mutex> lock(records.mutex);
    const auto found = records.lastPhysicalDevice.find(instance);
    if (found == records.lastPhysicalDevice.end()) {
        return false;
    }
    vulkanInstance = found->second.first;
    physicalDevice = found->second.second;
    return true;
}

// A handle value that Vulkan uses again replaces the record of the earlier device.
void RecordVulkanDevice(VkDevice device, const VulkanDeviceRecord& record) {
    VulkanRecords& records = Records();
    std::lock_guard<std::mutex> lock(records.mutex);
    records.devices[device] = record;
}

bool FindVulkanDevice(VkDevice device, VulkanDeviceRecord& record) {
    VulkanRecords& records = Records();
    std::lock_guard<std::mutex> lock(records.mutex);
    const auto found = records.devices.find(device);
    if (found == records.devices.end()) {
        return false;
    }
    record = found->second;
    return true;
}

void RecordExtensionsHandedOut(VkPhysicalDevice physicalDevice, const std::vector<std::string>& unsupported) {
    VulkanRecords& records = Records();
    std::lock_guard<std::mutex> lock(records.mutex);
    records.handedOut[physicalDevice] = unsupported;
}

// False means no list was written for this device; true with an empty vector means nothing was
// missing from it.
bool FindExtensionsHandedOut(VkPhysicalDevice physicalDevice, std::vector<std::string>& unsupported) {
    VulkanRecords& records = Records();
    std::lock_guard<std::mutex> lock(records.mutex);
    const auto found = records.handedOut.find(physicalDevice);
    if (found == records.handedOut.end()) {
        return false;
    }
    unsupported = found->second;
    return true;
}

// Works out the additions, tries the creation with them, falls back to the plain request if Vulkan
// refuses, and records the device. The callback gets only the create info, so it has to fill
// *vulkanDevice and *vulkanResult itself.
XrResult CreateVulkanDeviceForMirror(
    const XrVulkanDeviceCreateInfoKHR* createInfo, VkDevice* vulkanDevice, VkResult* vulkanResult,
    const std::function<XrResult(const XrVulkanDeviceCreateInfoKHR* createInfo)>& next) {
    const std::vector<std::string> wanted = MirrorDeviceExtensions();
    // Incomplete input goes on as it came, so the next layer or the runtime decides the error.
    // Nothing is recorded for such a call.
    if (createInfo == nullptr || createInfo->type != XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR ||
        createInfo->vulkanCreateInfo == nullptr || vulkanDevice == nullptr || vulkanResult == nullptr) {
        return next(createInfo);
    }
    const VkDeviceCreateInfo& deviceInfo = *createInfo->vulkanCreateInfo;
    std::vector<std::string> enabled;
    for (uint32_t i = 0; i < deviceInfo.enabledExtensionCount; ++i) {
        if (deviceInfo.ppEnabledExtensionNames != nullptr && deviceInfo.ppEnabledExtensionNames[i] != nullptr) {
            enabled.emplace_back(deviceInfo.ppEnabledExtensionNames[i]);
        }
    }
    // Without wanted extensions the driver is not asked at all, and every step below leaves the
    // request alone.
    const std::vector<std::string> supported =
        wanted.empty() ? std::vector<std::string>()
                       : SupportedDeviceExtensions(createInfo->pfnGetInstanceProcAddr,
                                                   VulkanInstanceOf(createInfo->vulkanPhysicalDevice),
                                                   createInfo->vulkanPhysicalDevice);
    std::vector<std::string> added = ExtensionsToAdd(wanted, supported, enabled);
    const std::vector<std::string> unsupported = UnsupportedExtensions(wanted, supported, enabled);
    std::string extensionFault;
    // In this case ExtensionsToAdd has returned nothing, so the fault text and an empty list go
    // together.
    if (!unsupported.empty()) {
        extensionFault = "its physical device lacks " + JoinExtensionList(std::string(), unsupported);
    }
    VkPhysicalDeviceTimelineSemaphoreFeatures timelineFeature{};
    const void* chain = deviceInfo.pNext;
    bool featureAdded = false;
    // The feature matters only if the extensions are all available and the platform's copies use
    // timeline semaphores.
    if (extensionFault.empty() && Contains(wanted, kTimelineSemaphoreExtension)) {
        if (!SupportsTimelineSemaphores(createInfo->pfnGetInstanceProcAddr,
                                        VulkanInstanceOf(createInfo->vulkanPhysicalDevice),
                                        createInfo->vulkanPhysicalDevice)) {
            extensionFault = "its physical device lacks the timelineSemaphore feature";
        } else {
            const TimelineSemaphoreFeature feature = ChainWithTimelineSemaphores(deviceInfo.pNext, timelineFeature, chain);
            featureAdded = feature == TimelineSemaphoreFeature::Added;
            if (feature == TimelineSemaphoreFeature::SwitchedOff) {
                extensionFault = "the application switched its timelineSemaphore feature off";
            }
        }
        // A missing or switched-off feature also withdraws the extensions, since the copies could
        // not work with half of the additions.
        if (!extensionFault.empty()) {
            added.clear();
            featureAdded = false;
            chain = deviceInfo.pNext;
        }
    }

    XrResult result = XR_SUCCESS;
    // True when the application already asked for everything, or when a fault was found;
    // extensionFault tells which.
    if (added.empty() && !featureAdded) {
        result = next(createInfo);
    } else {
        // Holds pointers only: the application's strings and those in added must stay alive until
        // the call returns.
        std::vector<const char*> names(deviceInfo.ppEnabledExtensionNames,
                                       deviceInfo.ppEnabledExtensionNames + deviceInfo.enabledExtensionCount);
        for (const std::string& name : added) {
            names.push_back(name.c_str());
        }
        // Works on shallow copies, so the application's structures stay as they were and can be
        // passed on again below.
        VkDeviceCreateInfo extendedDeviceInfo = deviceInfo;
        extendedDeviceInfo.pNext = chain;
        extendedDeviceInfo.enabledExtensionCount = static_cast<uint32_t>(names.size());
        extendedDeviceInfo.ppEnabledExtensionNames = names.data();
        XrVulkanDeviceCreateInfoKHR extendedInfo = *createInfo;
        extendedInfo.vulkanCreateInfo = &extendedDeviceInfo;
        result = next(&extendedInfo);
        // The call itself succeeded but Vulkan made no device, so the additions may be the cause.
        // A failed XrResult is returned without a second try.
        if (XR_SUCCEEDED(result) && *vulkanResult != VK_SUCCESS) {
            std::string additions = JoinExtensionList(std::string(), added);
            if (featureAdded) {
                additions += additions.empty() ? "the timelineSemaphore feature" : " and the timelineSemaphore feature";
            }
            Log("vkCreateDevice refused the mirror's extensions %s with VkResult %d: the device is made as the "
                "application asked\n",
                additions.c_str(), static_cast<int>(*vulkanResult));
            extensionFault = "it was made without " + additions;
            // Sets *vulkanResult anew, so the test below judges the device of this second attempt.
            result = next(createInfo);
        }
    }
    // Recorded only for a device that exists. An empty fault says that it has all the extensions
    // and the feature the mirror wants.
    if (XR_SUCCEEDED(result) && *vulkanResult == VK_SUCCESS) {
        VulkanDeviceRecord record;
        record.extensionFault = extensionFault;
        record.getInstanceProcAddr = createInfo->pfnGetInstanceProcAddr;
        RecordVulkanDevice(*vulkanDevice, record);
    }
    return result;
}

// Fetches the runtime's full list even for a mere size query, because the size reported has to
// include the additions: "A B" with C added needs 6, not 4.
XrResult GetVulkanDeviceExtensionsForMirror(
    XrInstance instance, uint32_t capacity, uint32_t* countOutput, char* buffer,
    const std::function<XrResult(uint32_t capacity, uint32_t* countOutput, char* buffer)>& next) {
    const std::vector<std::string> wanted = MirrorDeviceExtensions();
    if (wanted.empty() || countOutput == nullptr) {
        return next(capacity, countOutput, buffer);
    }
    uint32_t runtimeCount = 0;
    XrResult result = next(0, &runtimeCount, nullptr);
    if (XR_FAILED(result)) {
        return result;
    }
    // At least one character, so that data() and back() are valid even if the runtime reports a
    // size of 0.
    std::vector<char> runtimeList(std::max<uint32_t>(runtimeCount, 1), '\0');
    result = next(runtimeCount, &runtimeCount, runtimeList.data());
    if (XR_FAILED(result)) {
        return result;
    }
    // Guarantees a terminator for the string functions below, whatever the runtime wrote.
    runtimeList.back() = '\0';
    const std::vector<std::string> listed = SplitExtensionList(runtimeList.data());
    VkInstance vulkanInstance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    std::vector<std::string> supported;
    // With no physical device recorded yet, nothing counts as supported, and the runtime's list is
    // passed on without additions.
    if (LastVulkanPhysicalDevice(instance, vulkanInstance, physicalDevice)) {
        supported = SupportedDeviceExtensions(LoadedVulkanLoader(), vulkanInstance, physicalDevice);
    }
    const std::vector<std::string> added = ExtensionsToAdd(wanted, supported, listed);
    const XrResult written =
        WriteExtensionString(JoinExtensionList(runtimeList.data(), added), capacity, countOutput, buffer);
    // Recorded only when the list itself was written. A size query or a buffer that is too small
    // has given the application no names yet.
    if (written == XR_SUCCESS && capacity > 0 && physicalDevice != VK_NULL_HANDLE) {
        RecordExtensionsHandedOut(physicalDevice, UnsupportedExtensions(wanted, supported, listed));
    }
    return written;
}

}  // namespace layer_Kestrovix
