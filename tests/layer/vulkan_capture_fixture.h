// The Vulkan capture on Mesa's software Vulkan driver, as the layer drives
// it: an application's device and images made here, the capture chosen from
// their binding, and one swapchain prepared with the mirror. A program built
// with KESTROVIX_VULKAN_VALIDATION runs every Vulkan command, the
// application's and the layer's, under the Khronos validation layer, which
// counts the errors it reports.
#pragma once

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "layer/swapchain_vulkan.h"
#include "mirror/mirror_surface.h"
#include "support/mirror_consumer.h"
#include "support/test_application.h"

namespace kestrovix_test {

// Width and height differ, so a copy that swaps the axes cannot pass unnoticed.
inline constexpr std::uint32_t kWidth = 64;
inline constexpr std::uint32_t kHeight = 32;
// MakeImages creates this many and Start hands over the same number, so the two stay in step
// through this constant.
inline constexpr std::uint32_t kImageCount = 3;
// An arbitrary handle that is not null. The tests use it as the key of the swapchain's entry in
// the mirror, and it is const and not constexpr because a reinterpret_cast is no constant
// expression.
inline const XrSwapchain kSwapchain = reinterpret_cast<XrSwapchain>(0x5c);

#ifdef KESTROVIX_VULKAN_VALIDATION
// A constant tested by ordinary conditions keeps the validation code compiled in both builds,
// while it runs in this one alone.
inline constexpr bool kUnderValidation = true;
#else
inline constexpr bool kUnderValidation = false;
#endif

// The application: an instance and a device with one graphics queue, and
// what it records its own clears with.
class VulkanApplication {
public:
    // A failure up to the creation of the device returns early and leaves the device null. The
    // constructor reports nothing itself; the fixture's Start checks the handle and fails the test
    // there.
    VulkanApplication() {
        VkApplicationInfo applicationInfo{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        applicationInfo.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instanceInfo.pApplicationInfo = &applicationInfo;
        const char* const validationLayer = "VK_LAYER_KHRONOS_validation";
        const char* const debugUtils = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
        // The layer reports its errors through the debug utils extension, so both are enabled
        // together. If either is missing, creating the instance fails and no device is made.
        if (kUnderValidation) {
            instanceInfo.enabledLayerCount = 1;
            instanceInfo.ppEnabledLayerNames = &validationLayer;
            instanceInfo.enabledExtensionCount = 1;
            instanceInfo.ppEnabledExtensionNames = &debugUtils;
        }
        if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS) return;
        // The messenger is in place before the device is created, so errors from that step on are
        // counted.
        if (kUnderValidation && !WatchValidation()) return;
        std::uint32_t count = 1;
        // With room for one device, a system that has more answers VK_INCOMPLETE. That code is
        // positive and means the first device was written, so only negative results count as
        // failures.
        if (vkEnumeratePhysicalDevices(instance, &count, &physicalDevice) < 0 || count == 0) return;
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = 0;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        if (vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &device) != VK_SUCCESS) return;
        // Family 0 here must match the one the device was created with. The command pool's family,
        // left at zero by its initialiser, has to agree too, or its buffers could not be submitted
        // to this queue.
        vkGetDeviceQueue(device, 0, 0, &queue);
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Lets Record begin the one command buffer again for each use, which resets it implicitly.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        vkCreateCommandPool(device, &poolInfo, nullptr, &pool);
        VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(device, &allocateInfo, &commands);
    }
    // Takes down in reverse what the constructor and MakeImages built: the device has to be idle
    // before its objects go, the objects go before the device, and the messenger before its
    // instance. The null checks cover a constructor that returned early. Destroying the pool frees
    // its command buffer.
    ~VulkanApplication() {
        if (device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(device);
            for (VkImage image : images) vkDestroyImage(device, image, nullptr);
            for (VkDeviceMemory memory : memories) vkFreeMemory(device, memory, nullptr);
            vkDestroyCommandPool(device, pool, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (messenger != VK_NULL_HANDLE) {
            const auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
            destroyMessenger(instance, messenger, nullptr);
        }
        if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    }
    // A copy would destroy the same handles a second time, and the messenger keeps the address of
    // this one object.
    VulkanApplication(const VulkanApplication&) = delete;
    VulkanApplication& operator=(const VulkanApplication&) = delete;

    // One per test program, never destroyed: Mesa's driver leaves caches
    // behind when the last instance unloads it, which LeakSanitizer cannot
    // tell from leaks once the driver's code is gone.
    static VulkanApplication& Shared() {
        static VulkanApplication* const application = new VulkanApplication;
        return *application;
    }

    // The queue family and queue index stay 0 from the initialiser, which names the queue the
    // constructor fetched.
    XrGraphicsBindingVulkanKHR Binding() const {
        XrGraphicsBindingVulkanKHR binding{XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR};
        binding.instance = instance;
        binding.physicalDevice = physicalDevice;
        binding.device = device;
        return binding;
    }

    // Images of `slices` array layers as a runtime makes them, handed out in
    // COLOR_ATTACHMENT_OPTIMAL.
    std::vector<XrSwapchainImageVulkanKHR> MakeImages(VkSampleCountFlagBits samples, std::uint32_t slices) {
        std::vector<XrSwapchainImageVulkanKHR> made;
        for (std::uint32_t i = 0; i < kImageCount; ++i) {
            VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
            imageInfo.imageType = VK_IMAGE_TYPE_2D;
            imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
            imageInfo.extent = {kWidth, kHeight, 1};
            imageInfo.mipLevels = 1;
            imageInfo.arrayLayers = slices;
            imageInfo.samples = samples;
            imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
            // The transfer usages are needed for copying out of the image and for the clears,
            // which Record makes as transfer commands.
            imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                              VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            VkImage image = VK_NULL_HANDLE;
            EXPECT_EQ(vkCreateImage(device, &imageInfo, nullptr, &image), VK_SUCCESS);
            // Kept in the members as well as returned: the application owns the images and their
            // memory until its destructor, and callers do not free them.
            images.push_back(image);
            VkMemoryRequirements requirements{};
            vkGetImageMemoryRequirements(device, image, &requirements);
            VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            allocateInfo.allocationSize = requirements.size;
            // Takes the lowest memory type the image allows: with the bits 0b100 the index goes
            // from 0 to 2. Vulkan sets at least one bit, so the loop ends.
            while ((requirements.memoryTypeBits & (1u << allocateInfo.memoryTypeIndex)) == 0) {
                ++allocateInfo.memoryTypeIndex;
            }
            VkDeviceMemory memory = VK_NULL_HANDLE;
            EXPECT_EQ(vkAllocateMemory(device, &allocateInfo, nullptr, &memory), VK_SUCCESS);
            memories.push_back(memory);
            EXPECT_EQ(vkBindImageMemory(device, image, memory, 0), VK_SUCCESS);
            made.push_back(XrSwapchainImageVulkanKHR{XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR, nullptr, image});
            // Without a colour this only moves the fresh image out of UNDEFINED, for all its
            // slices at once. Clear depends on it, since it names COLOR_ATTACHMENT_OPTIMAL as the
            // layout the slice is in.
            Record(image, VK_IMAGE_LAYOUT_UNDEFINED, nullptr, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, slices});
        }
        return made;
    }

    // Clears array layer `slice` of the image to `colour` and leaves it in
    // COLOR_ATTACHMENT_OPTIMAL, waiting until that is done, as a frame's
    // rendering would.
    void Clear(VkImage image, const VkClearColorValue& colour, std::uint32_t slice = 0) {
        // The range covers one array layer, so the other slices keep both their contents and their
        // layout.
        Record(image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, &colour, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, slice, 1});
    }

    // The errors the validation layer reported so far, and the last one.
    std::uint32_t validationErrors = 0;
    std::string lastValidationError;

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;

private:
    // Returns false when the messenger cannot be made, and the constructor then stops before
    // creating a device. A validation build therefore fails its tests instead of running them
    // unwatched.
    bool WatchValidation() {
        // An extension's function is looked up through the instance, and the lookup gives null
        // when the extension is not enabled.
        const auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        if (createMessenger == nullptr) return false;
        VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        // A lambda without captures converts to the plain function pointer Vulkan wants, so the
        // application reaches it through the user pointer set below.
        messengerInfo.pfnUserCallback = [](VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                           const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) -> VkBool32 {
            auto& application = *static_cast<VulkanApplication*>(user);
            ++application.validationErrors;
            // Copied into a string, because the message need not outlive the callback.
            application.lastValidationError = data->pMessage;
            // VK_FALSE lets the Vulkan call that raised the message go on, so the error shows up
            // in the count and not as an aborted call.
            return VK_FALSE;
        };
        messengerInfo.pUserData = this;
        return createMessenger(instance, &messengerInfo, nullptr, &messenger) == VK_SUCCESS;
    }

    // Takes the range from the given layout to TRANSFER_DST_OPTIMAL, clears it if there is a
    // colour, and goes on to COLOR_ATTACHMENT_OPTIMAL. Starting from UNDEFINED discards what the
    // range held; starting from any other layout requires the range to be in it.
    void Record(VkImage image, VkImageLayout from, const VkClearColorValue* colour,
                const VkImageSubresourceRange& range) {
        VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        vkBeginCommandBuffer(commands, &beginInfo);
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        // Together with the ALL_COMMANDS stage this waits for whatever was submitted to the queue
        // before, such as a copy that still reads the image.
        barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.oldLayout = from;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = range;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
        if (colour != nullptr) {
            vkCmdClearColorImage(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, colour, 1,
                                 &barrier.subresourceRange);
        }
        // The same structure serves the second transition, so the image and the range carry over
        // and only the accesses and layouts change.
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
        vkEndCommandBuffer(commands);
        VkSubmitInfo submitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commands;
        EXPECT_EQ(vkQueueSubmit(queue, 1, &submitInfo, VK_NULL_HANDLE), VK_SUCCESS);
        // The one command buffer may not be begun again while it is pending, so each recording
        // ends with the queue idle. This also lets callers count on the clear being finished.
        EXPECT_EQ(vkQueueWaitIdle(queue), VK_SUCCESS);
    }

    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkDeviceMemory> memories;
};

// Describes the images MakeImages creates and has to agree with it in size, format, samples and
// slices. OpenXR gives swapchain formats as the graphics API's own numbers, so the DXGI value
// passed to the helper is replaced by a Vulkan one.
inline XrSwapchainCreateInfo SwapchainInfo(std::uint32_t samples, std::uint32_t slices = 1) {
    XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(kWidth, kHeight, DXGI_FORMAT_UNKNOWN);
    createInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    createInfo.sampleCount = samples;
    createInfo.arraySize = slices;
    return createInfo;
}

inline constexpr XrRect2Di kWholeImage{{0, 0}, {kWidth, kHeight}};

// The test parameter is the sample count of the images, so a test runs once for each count its
// suite is instantiated with.
class VulkanCaptureTest : public testing::TestWithParam<VkSampleCountFlagBits> {
protected:
    // Single-slice images are the usual case; Start takes the slice count for a test that needs
    // array images.
    void SetUp() override { Start(1); }

    void Start(std::uint32_t slices) {
        ASSERT_NE(application.device, VK_NULL_HANDLE) << "no Vulkan device on Mesa's software driver";
        // The binding is passed by its common header, whose type field says which graphics API it
        // belongs to.
        capture = layer_Kestrovix::GraphicsCapture::ForBinding(
            *reinterpret_cast<const XrBaseInStructure*>(&binding));
        ASSERT_NE(capture, nullptr);
        images = application.MakeImages(GetParam(), slices);
        swapchain = capture->CaptureSwapchain(SwapchainInfo(GetParam(), slices));
        ASSERT_NE(swapchain, nullptr);
        // The images have to be assigned before Prepare. The cast relies on the Vulkan image
        // structure starting with the same type and next fields as the base header.
        swapchain->AssignImages(reinterpret_cast<const XrSwapchainImageBaseHeader*>(images.data()), kImageCount);
        ASSERT_TRUE(swapchain->Prepare(mirror, kSwapchain));
    }

    void TearDown() override {
        // The application is shared by the whole program, so the count is set back to 0 and one
        // test's errors are not charged to the next. Without the validation layer it stays 0.
        EXPECT_EQ(application.validationErrors, 0u) << application.lastValidationError;
        application.validationErrors = 0;
    }

    // A release of image `index` as the layer makes it, copying `copies`:
    // under the lock, outside it, and once the runtime returned.
    bool Release(std::uint32_t index, const layer_Kestrovix::SliceCopy* copies, std::uint32_t copyCount) {
        layer_Kestrovix::PendingCopy pending;
        const bool copied = swapchain->CopyReleasedImage(mirror, kSwapchain, static_cast<std::int32_t>(index), copies,
                                                         copyCount, pending);
        // Submitted only if the copy was made, whereas FinishRelease below runs whenever something
        // was queued, even when the result is false.
        if (copied && pending.queued) pending.queued->Submit();
        if (pending.queued) swapchain->FinishRelease(pending);
        return copied;
    }

    // A release copying `region` of slice 0.
    bool Release(std::uint32_t index, const XrRect2Di& region = kWholeImage) {
        // The copy's description is a local that this call passes by address, so it lives until
        // the three-step release above has returned.
        const layer_Kestrovix::SliceCopy copy{0, region};
        return Release(index, &copy, 1);
    }

    Rgba8 MirrorCopyPixel(std::uint32_t x, std::uint32_t y, std::uint32_t slice = 0) {
        // Looking up a swapchain the mirror has no entry for throws. A slice without a copy
        // texture is reported as a failure and read as a default pixel instead of through a null
        // pointer.
        layer_Kestrovix::SharedTextureData* const copy = mirror._sharedTextures.at(kSwapchain).Slice(slice);
        EXPECT_NE(copy, nullptr) << "slice " << slice << " has no copy texture";
        if (copy == nullptr) return Rgba8{};
        return PixelAt(standin::d3d11::ReadPixels(copy->_mirrorTexture.Get()), x, y);
    }

    // Declared ahead of the binding because members are initialised in this order and the binding
    // is made from the application.
    VulkanApplication& application = VulkanApplication::Shared();
    XrGraphicsBindingVulkanKHR binding = application.Binding();
    layer_Kestrovix::MirrorSurface mirror;
    std::shared_ptr<layer_Kestrovix::GraphicsCapture> capture;
    std::vector<XrSwapchainImageVulkanKHR> images;
    // Declared last and so destroyed first, while the capture, the images and the mirror it was
    // prepared with still exist.
    std::unique_ptr<layer_Kestrovix::SwapchainCapture> swapchain;
};

}  // namespace kestrovix_test
