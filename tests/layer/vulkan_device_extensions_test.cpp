// What the layer asks of a Vulkan application's device on the mirror's
// behalf: the extensions the copies need, each once, after the application's
// own, and none unless the physical device supports them all; and the
// runtime's list handed on with them in OpenXR's two-call idiom for strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer/vulkan_devices.h"

namespace {

using layer_Kestrovix::ExtensionsToAdd;
using layer_Kestrovix::JoinExtensionList;
using layer_Kestrovix::SplitExtensionList;
using layer_Kestrovix::UnsupportedExtensions;
using layer_Kestrovix::WriteExtensionString;
using Names = std::vector<std::string>;

struct AdditionCase {
    const char* name;
    Names wanted;
    Names supported;
    Names enabled;
    Names added;
    // What the log names as the physical device's lack.
    Names unsupported;
};

const AdditionCase kAdditionCases[] = {
    {"NothingWanted", {}, {"VK_A", "VK_B"}, {"VK_A"}, {}, {}},
    {"SupportedAndMissing", {"VK_A", "VK_B"}, {"VK_A", "VK_B"}, {}, {"VK_A", "VK_B"}, {}},
    {"AlreadyEnabledNotRepeated", {"VK_A", "VK_B"}, {"VK_A", "VK_B"}, {"VK_B"}, {"VK_A"}, {}},
    // The copies need both: a device without one gains nothing from the other.
    {"OneUnsupportedAddsNone", {"VK_A", "VK_B"}, {"VK_B"}, {}, {}, {"VK_A"}},
    {"UnsupportedButEnabledByTheApplication", {"VK_A", "VK_B"}, {"VK_B"}, {"VK_A"}, {"VK_B"}, {}},
    {"WantedTwiceAddedOnce", {"VK_A", "VK_A"}, {"VK_A"}, {}, {"VK_A"}, {}},
    {"NothingSupported", {"VK_A", "VK_A"}, {}, {}, {}, {"VK_A"}},
};

TEST(VulkanDeviceExtensions, ExtensionsToAdd) {
    for (const AdditionCase& additionCase : kAdditionCases) {
        EXPECT_EQ(ExtensionsToAdd(additionCase.wanted, additionCase.supported, additionCase.enabled),
                  additionCase.added)
            << additionCase.name;
        EXPECT_EQ(UnsupportedExtensions(additionCase.wanted, additionCase.supported, additionCase.enabled),
                  additionCase.unsupported)
            << additionCase.name;
    }
}

// The copies' timeline semaphores need the feature too: a chain that does
// not name it gets it switched on in front, one that names it is kept, and
// the application's "off" is not overruled.
TEST(VulkanDeviceExtensions, TimelineSemaphoreFeatureAddedUnlessTheChainNamesIt) {
    using layer_Kestrovix::ChainWithTimelineSemaphores;
    using layer_Kestrovix::TimelineSemaphoreFeature;
    VkPhysicalDeviceMultiviewFeatures unrelated{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES};
    VkPhysicalDeviceVulkan12Features vulkan12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceTimelineSemaphoreFeatures timeline{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
    struct ChainCase {
        const char* name;
        void* chain;
        void* afterUnrelated;
        VkBool32 namedFeature;  // the feature's value in the chain's structure that names it
        TimelineSemaphoreFeature outcome;
    };
    const ChainCase cases[] = {
        {"NoChain", nullptr, nullptr, VK_FALSE, TimelineSemaphoreFeature::Added},
        {"UnrelatedStructure", &unrelated, nullptr, VK_FALSE, TimelineSemaphoreFeature::Added},
        {"Vulkan12FeaturesOn", &vulkan12, nullptr, VK_TRUE, TimelineSemaphoreFeature::AlreadyOn},
        {"Vulkan12FeaturesOff", &vulkan12, nullptr, VK_FALSE, TimelineSemaphoreFeature::SwitchedOff},
        {"TimelineFeaturesOnAfterAnother", &unrelated, &timeline, VK_TRUE, TimelineSemaphoreFeature::AlreadyOn},
        {"TimelineFeaturesOffAfterAnother", &unrelated, &timeline, VK_FALSE, TimelineSemaphoreFeature::SwitchedOff},
    };
    for (const ChainCase& chainCase : cases) {
        vulkan12.timelineSemaphore = chainCase.namedFeature;
        timeline.timelineSemaphore = chainCase.namedFeature;
        unrelated.pNext = chainCase.afterUnrelated;
        VkPhysicalDeviceTimelineSemaphoreFeatures added{};
        const void* extended = nullptr;
        EXPECT_EQ(ChainWithTimelineSemaphores(chainCase.chain, added, extended), chainCase.outcome) << chainCase.name;
        if (chainCase.outcome == TimelineSemaphoreFeature::Added) {
            EXPECT_EQ(extended, &added) << chainCase.name;
            EXPECT_EQ(added.sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES) << chainCase.name;
            EXPECT_EQ(added.timelineSemaphore, VK_TRUE) << chainCase.name;
            EXPECT_EQ(added.pNext, chainCase.chain) << "the application's chain follows: " << chainCase.name;
        } else {
            EXPECT_EQ(extended, chainCase.chain) << chainCase.name;
        }
    }
}

TEST(VulkanDeviceExtensions, ListsSplitAndJoinAsTheRuntimeWritesThem) {
    EXPECT_EQ(SplitExtensionList("VK_A VK_B"), (Names{"VK_A", "VK_B"}));
    EXPECT_EQ(SplitExtensionList("  VK_A   VK_B "), (Names{"VK_A", "VK_B"}));
    EXPECT_EQ(SplitExtensionList(""), Names{});
    EXPECT_EQ(SplitExtensionList(nullptr), Names{});
    EXPECT_EQ(JoinExtensionList("VK_A", {"VK_B", "VK_C"}), "VK_A VK_B VK_C");
    // An empty runtime list gets no leading space.
    EXPECT_EQ(JoinExtensionList("", {"VK_B"}), "VK_B");
    EXPECT_EQ(JoinExtensionList("VK_A", {}), "VK_A");
}

TEST(VulkanDeviceExtensions, StringWrittenInTheTwoCallIdiom) {
    const std::string list = "VK_A VK_B";
    const auto needed = static_cast<uint32_t>(list.size() + 1);

    uint32_t count = 0;
    EXPECT_EQ(WriteExtensionString(list, 0, &count, nullptr), XR_SUCCESS);
    EXPECT_EQ(count, needed);

    char small[4] = {'x', 'x', 'x', 'x'};
    count = 0;
    EXPECT_EQ(WriteExtensionString(list, sizeof(small), &count, small), XR_ERROR_SIZE_INSUFFICIENT);
    EXPECT_EQ(count, needed);
    EXPECT_EQ(small[0], 'x') << "a refused call writes nothing";

    std::vector<char> buffer(needed + 3, 'x');
    count = 0;
    EXPECT_EQ(WriteExtensionString(list, static_cast<uint32_t>(buffer.size()), &count, buffer.data()), XR_SUCCESS);
    EXPECT_EQ(count, needed);
    EXPECT_EQ(std::string(buffer.data()), list);

    EXPECT_EQ(WriteExtensionString(list, needed, nullptr, buffer.data()), XR_ERROR_VALIDATION_FAILURE);
}

}  // namespace
