// The Vulkan binding (XR_KHR_vulkan_enable and XR_KHR_vulkan_enable2):
// images are VkImages of the application's device, with memory of their own,
// handed out in the layout that OpenXR promises for their usage.
#include <cstdio>
#include <string>
#include <utility>

#include "entry_points.h"
#include "runtime.h"

namespace kestrovix_sim {

using namespace kestrovix_tools_vulkan;

namespace {

// The range GetRequirements reports, packed as XrVersion. Vulkan packs its own version numbers
// differently, so these cannot be compared directly with a VK_MAKE_VERSION value.
constexpr XrVersion kMinVulkanVersion = XR_MAKE_VERSION(1, 0, 0);
constexpr XrVersion kMaxVulkanVersion = XR_MAKE_VERSION(1, 3, 0);

// In order of preference.
constexpr VkFormat kCandidateFormats[] = {
    VK_FORMAT_R8G8B8A8_SRGB,       VK_FORMAT_B8G8R8A8_SRGB,
    VK_FORMAT_R8G8B8A8_UNORM,      VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
    VK_FORMAT_D32_SFLOAT,          VK_FORMAT_D24_UNORM_S8_UINT,
    VK_FORMAT_D16_UNORM,
};

// Must name every depth format in kCandidateFormats. A depth format added there but not here would
// be tested for colour attachment support and given the colour aspect in barriers.
bool IsDepthFormat(VkFormat format) {
    return format == VK_FORMAT_D32_SFLOAT || format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D16_UNORM;
}

// The combined format is handled first because its barriers have to cover both aspects. So
// D24_UNORM_S8_UINT gives depth and stencil, D32_SFLOAT gives depth alone, and R8G8B8A8_SRGB gives
// colour.
VkImageAspectFlags AspectOf(VkFormat format) {
    if (format == VK_FORMAT_D24_UNORM_S8_UINT) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    return IsDepthFormat(format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Translates OpenXR usage bits to Vulkan ones, always with the sampled bit. A colour swapchain
// that is also a transfer destination gets SAMPLED, COLOR_ATTACHMENT and TRANSFER_DST. The bits
// fix which layouts an image may take, so this must stay in step with HandOutLayout.
VkImageUsageFlags ImageUsage(XrSwapchainUsageFlags usage) {
    // The compositor samples every image.
    VkImageUsageFlags flags = VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((usage & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) != 0) flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if ((usage & XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0) {
        flags |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    }
    if ((usage & XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT) != 0) flags |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Read back only when a test asks for the left eye; otherwise a copy
    // from an image of the application's needs the application's usage.
    if ((usage & XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT) != 0 || !GetSettings().leftEyeFile.empty()) {
        flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    }
    if ((usage & XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT) != 0) flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    return flags;
}

// The layout an acquired image is in, by the swapchain's usage.
VkImageLayout HandOutLayout(XrSwapchainUsageFlags usage) {
    // The order decides when several bits are set: colour wins over depth, and depth over
    // unordered access. Colour with unordered access is thus handed out as
    // COLOR_ATTACHMENT_OPTIMAL, not GENERAL. With none of the three, such as transfer usage alone,
    // the read-only layout applies, which the ever-present sampled usage permits.
    if ((usage & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) != 0) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    if ((usage & XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0) {
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    }
    if ((usage & XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT) != 0) return VK_IMAGE_LAYOUT_GENERAL;
    return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

void ReportVulkanFailure(const char* call, VkResult result) {
    std::fprintf(stderr, "Kestrovix Simulated Headset: %s failed with VkResult %d\n", call, static_cast<int>(result));
}

// The runtime calls Vulkan through the loader in the application's process.
bool FindVulkanFunctions(VkInstance instance) {
    // On failure the loader's own text is printed and the caller gets only false.
    // MakeVulkanBinding and FirstPhysicalDevice both come through here before their first Vulkan
    // call.
    std::string error;
    if (LoadVulkanFunctions(instance, error)) return true;
    std::fprintf(stderr, "Kestrovix Simulated Headset: %s\n", error.c_str());
    return false;
}

// Owns the images and their memory but only borrows the device, which must still exist when this
// object is destroyed. CreateSwapchainImages fills it step by step, so it may be destroyed half
// filled.
class VulkanSwapchainImages final : public SwapchainImages {
public:
    explicit VulkanSwapchainImages(VkDevice device) : _device(device) {}
    ~VulkanSwapchainImages() override {
        // Images go first, so that none is left bound to freed memory. The two lists can differ in
        // length: if the second image's allocation fails, there are two images and one memory to
        // release.
        for (VkImage image : _images) vkDestroyImage(_device, image, nullptr);
        for (VkDeviceMemory memory : _memories) vkFreeMemory(_device, memory, nullptr);
    }
    // A copy would hold the same handles and destroy them a second time.
    VulkanSwapchainImages(const VulkanSwapchainImages&) = delete;
    VulkanSwapchainImages& operator=(const VulkanSwapchainImages&) = delete;

    uint32_t Count() const override { return static_cast<uint32_t>(_images.size()); }

    // The handles written out stay owned by this object; the application must not destroy them.
    XrResult Write(XrSwapchainImageBaseHeader* images, uint32_t count) const override {
        if (const XrResult result =
                CheckImageArray<XrSwapchainImageVulkanKHR>(images, count, XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR);
            XR_FAILED(result)) {
            return result;
        }
        auto* typed = reinterpret_cast<XrSwapchainImageVulkanKHR*>(images);
        for (uint32_t i = 0; i < count; ++i) typed[i].image = _images[i];
        return XR_SUCCESS;
    }

    // Each is added as soon as it exists, so that the destructor releases it.
    void AddImage(VkImage image) { _images.push_back(image); }
    void AddMemory(VkDeviceMemory memory) { _memories.push_back(memory); }
    // Lends the handles to the binding for its layout barriers and pixel reads. The reference is
    // valid only while this object lives.
    const std::vector<VkImage>& Images() const { return _images; }

private:
    VkDevice _device;
    std::vector<VkImage> _images;
    // In a completed set, entry i backs image i. Nothing looks memory up by index, though; the
    // list exists for the destructor.
    std::vector<VkDeviceMemory> _memories;
};

// Creates swapchain images and reads them back, working through the device and queue that the
// application named. Work for the GPU goes through SubmitAndWait, which returns once the queue is
// idle, so no command buffer outlives the call that recorded it.
class VulkanBinding final : public GraphicsBinding {
public:
    // Settles the format list once, since a physical device's format support does not change. The
    // Vulkan functions must be loaded beforehand, which MakeVulkanBinding sees to.
    explicit VulkanBinding(const XrGraphicsBindingVulkanKHR& binding) : _binding(binding) {
        for (VkFormat format : kCandidateFormats) {
            VkFormatProperties properties{};
            vkGetPhysicalDeviceFormatProperties(_binding.physicalDevice, format, &properties);
            // Optimal tiling is the one that matters because CreateSwapchainImages uses no other.
            // Formats that fail are left out and the rest keep their order of preference: without
            // D24_UNORM_S8_UINT support, D32_SFLOAT is followed directly by D16_UNORM.
            const VkFormatFeatureFlags needed = IsDepthFormat(format) ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                                      : VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
            if ((properties.optimalTilingFeatures & needed) == needed) _formats.push_back(format);
        }
    }

    std::vector<int64_t> SwapchainFormats() const override { return _formats; }

    // Makes each image, gives it memory, binds the two, then moves all of them to their hand-out
    // layout in one submission. Every early return destroys the local set and what it holds so
    // far; the caller's pointer changes only at the very end.
    XrResult CreateSwapchainImages(const XrSwapchainCreateInfo& createInfo, uint32_t imageCount,
                                   std::unique_ptr<SwapchainImages>& images) const override {
        VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        // Lets the application create views in another compatible format, for instance a UNORM
        // view of an sRGB image.
        imageInfo.flags = (createInfo.usageFlags & XR_SWAPCHAIN_USAGE_MUTABLE_FORMAT_BIT) != 0
                              ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT
                              : 0;
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        imageInfo.format = static_cast<VkFormat>(createInfo.format);
        imageInfo.extent = {createInfo.width, createInfo.height, 1};
        imageInfo.mipLevels = createInfo.mipCount;
        imageInfo.arrayLayers = createInfo.arraySize;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
        imageInfo.usage = ImageUsage(createInfo.usageFlags);
        imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // New images have no contents worth keeping; the transition after the loop brings them to
        // a usable layout.
        imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

        auto made = std::make_unique<VulkanSwapchainImages>(_binding.device);
        for (uint32_t i = 0; i < imageCount; ++i) {
            VkImage image = VK_NULL_HANDLE;
            if (const VkResult result = vkCreateImage(_binding.device, &imageInfo, nullptr, &image); result != VK_SUCCESS) {
                ReportVulkanFailure("vkCreateImage", result);
                return XR_ERROR_RUNTIME_FAILURE;
            }
            made->AddImage(image);
            VkMemoryRequirements requirements{};
            // The size comes from the driver because tiling and alignment can make an image larger
            // than width times height times bytes per pixel.
            vkGetImageMemoryRequirements(_binding.device, image, &requirements);
            VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            allocateInfo.allocationSize = requirements.size;
            // Requires no property, so any type the image allows will do; FindMemoryType still
            // prefers device-local memory.
            if (!FindMemoryType(requirements.memoryTypeBits, 0, allocateInfo.memoryTypeIndex)) {
                std::fprintf(stderr, "Kestrovix Simulated Headset: no memory type for a swapchain image\n");
                return XR_ERROR_RUNTIME_FAILURE;
            }
            VkDeviceMemory memory = VK_NULL_HANDLE;
            if (const VkResult result = vkAllocateMemory(_binding.device, &allocateInfo, nullptr, &memory);
                result != VK_SUCCESS) {
                ReportVulkanFailure("vkAllocateMemory", result);
                return XR_ERROR_RUNTIME_FAILURE;
            }
            made->AddMemory(memory);
            // Offset 0 because each image has an allocation to itself.
            if (const VkResult result = vkBindImageMemory(_binding.device, image, memory, 0); result != VK_SUCCESS) {
                ReportVulkanFailure("vkBindImageMemory", result);
                return XR_ERROR_RUNTIME_FAILURE;
            }
        }
        // Has to come after the loop: an image needs memory bound to it before a barrier may use
        // it.
        if (const XrResult result = TransitionToHandOutLayout(*made, createInfo); XR_FAILED(result)) return result;
        images = std::move(made);
        return XR_SUCCESS;
    }

    // Copies a rectangle of one array slice, mip level 0, into tightly packed RGBA bytes, top row
    // first as the image stores it. The image is borrowed from its hand-out layout and put back,
    // so the application sees no change. On failure it returns false and leaves the pixels as they
    // were.
    bool ReadPixels(const SwapchainImages& images, const XrSwapchainCreateInfo& createInfo, uint32_t index,
                    const XrRect2Di& rect, uint32_t arraySlice, std::vector<uint8_t>& pixels) const override {
        const auto format = static_cast<VkFormat>(createInfo.format);
        const bool bgra = format == VK_FORMAT_B8G8R8A8_SRGB || format == VK_FORMAT_B8G8R8A8_UNORM;
        // Only formats with four 8-bit channels pass. The size computed below and the red and blue
        // swap at the end both count on four bytes per pixel.
        if (!bgra && format != VK_FORMAT_R8G8B8A8_SRGB && format != VK_FORMAT_R8G8B8A8_UNORM) {
            std::fprintf(stderr, "Kestrovix Simulated Headset: images of VkFormat %d cannot be read\n",
                         static_cast<int>(format));
            return false;
        }
        // The cast is unchecked: the images must come from this class's CreateSwapchainImages.
        const auto& vulkanImages = static_cast<const VulkanSwapchainImages&>(images).Images();
        // Declared before anything that can fail, so its destructor releases the buffer and memory
        // on each way out.
        StagingBuffer staging(_binding.device);
        // Widened before multiplying. A rectangle of 32768 by 32768 needs 4294967296 bytes, one
        // more than 32 bits can hold.
        const auto size = static_cast<VkDeviceSize>(rect.extent.width) * static_cast<VkDeviceSize>(rect.extent.height) * 4;
        // The index is tested first, so a bad one costs no buffer.
        if (index >= vulkanImages.size() || !MakeStagingBuffer(size, staging)) return false;
        // The buffer row length and image height stay 0, which tells Vulkan that rows are packed
        // to the width of the extent. That matches the size above, with no padding to skip later.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, arraySlice, 1};
        region.imageOffset = {rect.offset.x, rect.offset.y, 0};
        region.imageExtent = {static_cast<uint32_t>(rect.extent.width), static_cast<uint32_t>(rect.extent.height), 1};
        const VkImage image = vulkanImages[index];
        // Takes the image to be in the layout it was handed out in. If CreateSwapchainImages and
        // this read disagreed on the layout, the barrier would start from a wrong one and the
        // contents could be lost.
        const VkImageLayout layout = HandOutLayout(createInfo.usageFlags);
        const XrResult submitted = SubmitAndWait([&](VkCommandBuffer commands) {
            // Makes earlier writes visible to the copy and changes the layout, for the one mip
            // level and array slice that is read. The other slices keep their layout throughout.
            VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.oldLayout = layout;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, arraySlice, 1};
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
            vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &region);
            // The same barrier in reverse: it waits for the copy, then restores the hand-out
            // layout and makes the image ready for whatever access comes next.
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.newLayout = layout;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
            // Waiting for the queue does not by itself make the copied bytes visible to the CPU;
            // this barrier does. Host-coherent memory only spares the explicit invalidate after
            // mapping.
            VkBufferMemoryBarrier toHost{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
            toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            toHost.buffer = staging.buffer;
            toHost.size = VK_WHOLE_SIZE;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr,
                                 1, &toHost, 0, nullptr);
        });
        if (XR_FAILED(submitted)) return false;
        void* mapped = nullptr;
        if (const VkResult result = vkMapMemory(_binding.device, staging.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
            result != VK_SUCCESS) {
            ReportVulkanFailure("vkMapMemory", result);
            return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        // Copies the bytes out while the memory is still mapped; the pointer is invalid after the
        // unmap. Uses the requested size, since the allocation may be larger.
        pixels.assign(bytes, bytes + size);
        vkUnmapMemory(_binding.device, staging.memory);
        // Swaps the first and third byte of each pixel, so callers get RGBA for every readable
        // format: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
        if (bgra) {
            for (std::size_t pixel = 0; pixel < pixels.size(); pixel += 4) std::swap(pixels[pixel], pixels[pixel + 2]);
        }
        return true;
    }

private:
    // A host-visible, coherent buffer that a read copies into.
    struct StagingBuffer {
        explicit StagingBuffer(VkDevice owner) : device(owner) {}
        // Copes with a buffer that was only partly made, as when MakeStagingBuffer fails between
        // creating the buffer and allocating memory.
        ~StagingBuffer() {
            if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer, nullptr);
            if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
        }
        // Two copies would release the same handles twice.
        StagingBuffer(const StagingBuffer&) = delete;
        StagingBuffer& operator=(const StagingBuffer&) = delete;

        // Borrowed from the binding, and used only to release the two handles below.
        VkDevice device;
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };

    // Fills in the caller's StagingBuffer as it goes. On failure it releases nothing itself;
    // whatever was already stored is left to that object's destructor.
    bool MakeStagingBuffer(VkDeviceSize size, StagingBuffer& staging) const {
        VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bufferInfo.size = size;
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (const VkResult result = vkCreateBuffer(_binding.device, &bufferInfo, nullptr, &staging.buffer);
            result != VK_SUCCESS) {
            // The handle is not to be relied on after a failed call, so it is reset to null for
            // the destructor to skip.
            staging.buffer = VK_NULL_HANDLE;
            ReportVulkanFailure("vkCreateBuffer", result);
            return false;
        }
        VkMemoryRequirements requirements{};
        vkGetBufferMemoryRequirements(_binding.device, staging.buffer, &requirements);
        VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocateInfo.allocationSize = requirements.size;
        // Host-visible so that it can be mapped, coherent so that ReadPixels needs no invalidate
        // call before reading.
        if (!FindMemoryType(requirements.memoryTypeBits,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                            allocateInfo.memoryTypeIndex)) {
            std::fprintf(stderr, "Kestrovix Simulated Headset: no host-visible memory type for reading an image\n");
            return false;
        }
        if (const VkResult result = vkAllocateMemory(_binding.device, &allocateInfo, nullptr, &staging.memory);
            result != VK_SUCCESS) {
            // Reset for the same reason as the buffer handle; the buffer itself exists by now and
            // will be destroyed.
            staging.memory = VK_NULL_HANDLE;
            ReportVulkanFailure("vkAllocateMemory", result);
            return false;
        }
        if (const VkResult result = vkBindBufferMemory(_binding.device, staging.buffer, staging.memory, 0);
            result != VK_SUCCESS) {
            ReportVulkanFailure("vkBindBufferMemory", result);
            return false;
        }
        return true;
    }

    // Finds a memory type that the resource allows and that has all the required properties,
    // preferring device-local memory. Say types 1 and 2 both qualify and only 2 is device-local: 1
    // is noted first, then 2 replaces it and ends the search. Without a device-local match the
    // first match stands. When nothing matches, the result is false and typeIndex is untouched.
    bool FindMemoryType(uint32_t allowedTypes, VkMemoryPropertyFlags required, uint32_t& typeIndex) const {
        VkPhysicalDeviceMemoryProperties properties{};
        vkGetPhysicalDeviceMemoryProperties(_binding.physicalDevice, &properties);
        bool found = false;
        for (uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
            // Bit i of the mask stands for memory type i: a mask of 6 allows types 1 and 2. With
            // no required properties the second test rejects nothing.
            if ((allowedTypes & (1u << i)) == 0 || (properties.memoryTypes[i].propertyFlags & required) != required) {
                continue;
            }
            const bool deviceLocal = (properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0;
            // Accepts the first match as a fallback; after that only a device-local type may
            // replace it.
            if (!found || deviceLocal) {
                typeIndex = i;
                found = true;
            }
            if (deviceLocal) return true;
        }
        return found;
    }

    // Moves every new image out of the undefined layout before the application sees it. One
    // pipeline barrier command carries an image barrier for each.
    XrResult TransitionToHandOutLayout(const VulkanSwapchainImages& images,
                                       const XrSwapchainCreateInfo& createInfo) const {
        return SubmitAndWait([&](VkCommandBuffer commands) {
            std::vector<VkImageMemoryBarrier> barriers;
            for (VkImage image : images.Images()) {
                VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
                // Coming from UNDEFINED discards the contents, which is right only because nothing
                // has been drawn yet. Used on an image already in use, this would lose its
                // picture.
                barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
                barrier.newLayout = HandOutLayout(createInfo.usageFlags);
                barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                barrier.image = image;
                // Covers all mip levels and array slices, so that no part of the image is left
                // behind in the undefined layout.
                barrier.subresourceRange = {AspectOf(static_cast<VkFormat>(createInfo.format)), 0,
                                            createInfo.mipCount, 0, createInfo.arraySize};
                barriers.push_back(barrier);
            }
            // The images are new, so there is no earlier work to wait for, hence the top-of-pipe
            // source stage and empty access masks. The array's address is taken only here, since
            // push_back may move the elements while the list grows.
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                                 0, nullptr, 0, nullptr, static_cast<uint32_t>(barriers.size()), barriers.data());
        });
    }

    // One submission on the application's queue, waited for at once: it runs
    // only at swapchain creation and when a test reads an image.
    template <class Record>
    XrResult SubmitAndWait(const Record& record) const {
        // Each call makes a pool and destroys it again, so nothing is kept between calls and no
        // command buffer needs resetting.
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        // A command buffer may be submitted only to queues of its pool's family, so this has to be
        // the family that RecordAndSubmit takes its queue from.
        poolInfo.queueFamilyIndex = _binding.queueFamilyIndex;
        VkCommandPool pool = VK_NULL_HANDLE;
        if (const VkResult result = vkCreateCommandPool(_binding.device, &poolInfo, nullptr, &pool); result != VK_SUCCESS) {
            ReportVulkanFailure("vkCreateCommandPool", result);
            return XR_ERROR_RUNTIME_FAILURE;
        }
        // The steps that can fail sit in a function of their own, so that success and failure both
        // come back here and the pool is destroyed in one place.
        const XrResult result = RecordAndSubmit(pool, record);
        // Frees the command buffer along with the pool. That is allowed only once the GPU has
        // finished with it, which the wait in RecordAndSubmit ensures on success.
        vkDestroyCommandPool(_binding.device, pool, nullptr);
        return result;
    }

    // Allocates a command buffer, lets the caller's function fill it, submits it and waits. The
    // first failing step is reported with its Vulkan result and ends the sequence; callers see
    // just a runtime failure.
    template <class Record>
    XrResult RecordAndSubmit(VkCommandPool pool, const Record& record) const {
        VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        VkCommandBuffer commands = VK_NULL_HANDLE;
        if (const VkResult result = vkAllocateCommandBuffers(_binding.device, &allocateInfo, &commands);
            result != VK_SUCCESS) {
            ReportVulkanFailure("vkAllocateCommandBuffers", result);
            return XR_ERROR_RUNTIME_FAILURE;
        }
        VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &beginInfo);
        // Called right here, before the submission, so the lambdas passed in may capture local
        // variables by reference.
        record(commands);
        // Errors met during recording surface at this call, as the vkCmd functions return nothing.
        if (const VkResult result = vkEndCommandBuffer(commands); result != VK_SUCCESS) {
            ReportVulkanFailure("vkEndCommandBuffer", result);
            return XR_ERROR_RUNTIME_FAILURE;
        }
        VkQueue queue = VK_NULL_HANDLE;
        // Fetched by index on each call; MakeVulkanBinding has checked both indices against the
        // physical device. Vulkan expects use of a queue to be serialised, so the application must
        // not submit to it from another thread meanwhile.
        vkGetDeviceQueue(_binding.device, _binding.queueFamilyIndex, _binding.queueIndex, &queue);
        VkSubmitInfo submitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commands;
        if (const VkResult result = vkQueueSubmit(queue, 1, &submitInfo, VK_NULL_HANDLE); result != VK_SUCCESS) {
            ReportVulkanFailure("vkQueueSubmit", result);
            return XR_ERROR_RUNTIME_FAILURE;
        }
        // Takes the place of a fence. It waits for everything on the queue, including the
        // application's own earlier submissions, so a call can take longer than its few commands
        // need.
        if (const VkResult result = vkQueueWaitIdle(queue); result != VK_SUCCESS) {
            ReportVulkanFailure("vkQueueWaitIdle", result);
            return XR_ERROR_RUNTIME_FAILURE;
        }
        return XR_SUCCESS;
    }

    // A copy of the application's structure. The handles in it are borrowed: the instance,
    // physical device and device must outlive this binding.
    XrGraphicsBindingVulkanKHR _binding;
    // Filled by the constructor and not changed afterwards. Stored as int64_t, the type OpenXR
    // uses for swapchain formats of any graphics API.
    std::vector<int64_t> _formats;
};

// The first physical device of the instance: the simulated headset is
// plugged into whichever GPU the Vulkan loader lists first.
XrResult FirstPhysicalDevice(VkInstance vulkanInstance, VkPhysicalDevice& physicalDevice) {
    if (!FindVulkanFunctions(vulkanInstance)) return XR_ERROR_RUNTIME_FAILURE;
    // Room for a single device. With two GPUs Vulkan fills in the first and returns VK_INCOMPLETE,
    // which therefore counts as success below. With no GPU the call can succeed with a count of 0,
    // so the count is tested as well.
    uint32_t count = 1;
    const VkResult result = vkEnumeratePhysicalDevices(vulkanInstance, &count, &physicalDevice);
    if ((result != VK_SUCCESS && result != VK_INCOMPLETE) || count == 0) {
        ReportVulkanFailure("vkEnumeratePhysicalDevices", result);
        return XR_ERROR_RUNTIME_FAILURE;
    }
    return XR_SUCCESS;
}

// Shared by the entry points of both Vulkan extensions, which call it inside Guarded. The checks
// run in the order handle, system, structure, and nothing is written before all have passed.
XrResult GetRequirements(XrInstance instance, XrSystemId systemId, XrGraphicsRequirementsVulkanKHR* requirements) {
    InstanceObject* object = State().instances.Find(instance);
    if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    if (requirements == nullptr || requirements->type != XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN_KHR) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    requirements->minApiVersionSupported = kMinVulkanVersion;
    requirements->maxApiVersionSupported = kMaxVulkanVersion;
    // Both extensions set the same mark, so the query counts whichever of them the application
    // uses.
    object->graphicsRequirementsQueried.insert(GraphicsApi::Vulkan);
    return XR_SUCCESS;
}

// The extensions the runtime needs of the application's Vulkan: none.
XrResult GetNoExtensions(XrInstance instance, XrSystemId systemId, uint32_t capacity, uint32_t* count, char* buffer) {
    // Handle and system are still checked, so a bad call gets its error even though the answer is
    // always the empty string. Capacity, count and buffer are passed on to WriteString, whose
    // result is returned.
    if (State().instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    return WriteString(std::string(), capacity, count, buffer);
}

}  // namespace

// Rejects null handles, loads the Vulkan functions, then checks the queue indices. The loading has
// to come before the queue query here and before the constructor's format queries. The result is
// set only if everything passes.
XrResult MakeVulkanBinding(const XrGraphicsBindingVulkanKHR& binding, std::unique_ptr<GraphicsBinding>& result) {
    if (binding.instance == VK_NULL_HANDLE || binding.physicalDevice == VK_NULL_HANDLE ||
        binding.device == VK_NULL_HANDLE) {
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    }
    if (!FindVulkanFunctions(binding.instance)) return XR_ERROR_RUNTIME_FAILURE;
    uint32_t familyCount = 0;
    // The usual pair of calls: the first gets the number of families, the second fills the list
    // sized from it.
    vkGetPhysicalDeviceQueueFamilyProperties(binding.physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(binding.physicalDevice, &familyCount, families.data());
    // The family is tested first because it indexes the list in the second test. In a family of 16
    // queues, indices 0 to 15 pass and 16 fails.
    if (binding.queueFamilyIndex >= familyCount || binding.queueIndex >= families[binding.queueFamilyIndex].queueCount) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    result = std::make_unique<VulkanBinding>(binding);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetVulkanInstanceExtensionsKHR(XrInstance instance, XrSystemId systemId,
                                                              uint32_t capacity, uint32_t* count, char* buffer) {
    return Guarded([&](std::unique_lock<std::mutex>&) { return GetNoExtensions(instance, systemId, capacity, count, buffer); });
}

XRAPI_ATTR XrResult XRAPI_CALL GetVulkanDeviceExtensionsKHR(XrInstance instance, XrSystemId systemId,
                                                            uint32_t capacity, uint32_t* count, char* buffer) {
    return Guarded([&](std::unique_lock<std::mutex>&) { return GetNoExtensions(instance, systemId, capacity, count, buffer); });
}

// Part of the older extension, where the application creates its Vulkan instance itself and asks
// which GPU to use. It ends in the same FirstPhysicalDevice as the newer call, so both name the
// same GPU for the same instance.
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsDeviceKHR(XrInstance instance, XrSystemId systemId,
                                                          VkInstance vkInstance, VkPhysicalDevice* vkPhysicalDevice) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        InstanceObject* object = State().instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
        if (vkInstance == VK_NULL_HANDLE || vkPhysicalDevice == nullptr) return XR_ERROR_VALIDATION_FAILURE;
        // Kept on the instance object, where CreateVulkanDeviceKHR looks for it.
        object->vulkanInstance = vkInstance;
        return FirstPhysicalDevice(vkInstance, *vkPhysicalDevice);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                                                XrGraphicsRequirementsVulkanKHR* requirements) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        return GetRequirements(instance, systemId, requirements);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsRequirements2KHR(XrInstance instance, XrSystemId systemId,
                                                                 XrGraphicsRequirementsVulkanKHR* requirements) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        return GetRequirements(instance, systemId, requirements);
    });
}

// Creates the Vulkan instance on the application's behalf, with its own create info and allocator
// passed on unchanged. The new instance is not recorded here; that happens when the application
// passes it to GetVulkanGraphicsDevice2KHR.
XRAPI_ATTR XrResult XRAPI_CALL CreateVulkanInstanceKHR(XrInstance instance,
                                                       const XrVulkanInstanceCreateInfoKHR* createInfo,
                                                       VkInstance* vulkanInstance, VkResult* vulkanResult) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
        // The null tests come first, so the structure is read only once it is known to exist. The
        // flags must be 0.
        if (createInfo == nullptr || vulkanInstance == nullptr || vulkanResult == nullptr ||
            createInfo->type != XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR || createInfo->createFlags != 0 ||
            createInfo->pfnGetInstanceProcAddr == nullptr || createInfo->vulkanCreateInfo == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (createInfo->systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
        // Vulkan lets vkCreateInstance be looked up without an instance, hence the null handle.
        // The application's own lookup function is used, so the call goes through whatever loader
        // the application chose.
        const auto createVulkanInstance =
            reinterpret_cast<PFN_vkCreateInstance>(createInfo->pfnGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
        if (createVulkanInstance == nullptr) return XR_ERROR_RUNTIME_FAILURE;
        // A Vulkan failure is the application's to see in vulkanResult.
        *vulkanResult = createVulkanInstance(createInfo->vulkanCreateInfo, createInfo->vulkanAllocator, vulkanInstance);
        // Returned even when Vulkan refused: with *vulkanResult at VK_ERROR_INCOMPATIBLE_DRIVER,
        // say, this is still XR_SUCCESS. Callers have to look at both results before using the
        // instance.
        return XR_SUCCESS;
    });
}

// The newer form of GetVulkanGraphicsDeviceKHR, with its inputs in a structure. It has to be
// called before CreateVulkanDeviceKHR, which depends on the Vulkan instance stored here.
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsDevice2KHR(XrInstance instance,
                                                           const XrVulkanGraphicsDeviceGetInfoKHR* getInfo,
                                                           VkPhysicalDevice* vulkanPhysicalDevice) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        InstanceObject* object = State().instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (getInfo == nullptr || vulkanPhysicalDevice == nullptr ||
            getInfo->type != XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR || getInfo->vulkanInstance == VK_NULL_HANDLE) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (getInfo->systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
        object->vulkanInstance = getInfo->vulkanInstance;
        return FirstPhysicalDevice(getInfo->vulkanInstance, *vulkanPhysicalDevice);
    });
}

// Creates the device with the application's create info passed on unchanged; the runtime adds no
// extensions of its own, in line with the empty lists from GetNoExtensions. The application owns
// the device and later passes it in through its graphics binding.
XRAPI_ATTR XrResult XRAPI_CALL CreateVulkanDeviceKHR(XrInstance instance, const XrVulkanDeviceCreateInfoKHR* createInfo,
                                                     VkDevice* vulkanDevice, VkResult* vulkanResult) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        const InstanceObject* object = State().instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (createInfo == nullptr || vulkanDevice == nullptr || vulkanResult == nullptr ||
            createInfo->type != XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR || createInfo->createFlags != 0 ||
            createInfo->pfnGetInstanceProcAddr == nullptr || createInfo->vulkanPhysicalDevice == VK_NULL_HANDLE ||
            createInfo->vulkanCreateInfo == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (createInfo->systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
        // The device must be one that xrGetVulkanGraphicsDevice2KHR gave out.
        if (object->vulkanInstance == VK_NULL_HANDLE) return XR_ERROR_VALIDATION_FAILURE;
        // Unlike vkCreateInstance, this function has to be looked up on an instance. The structure
        // carries none, so the one remembered from the graphics device query is used.
        const auto createDevice = reinterpret_cast<PFN_vkCreateDevice>(
            createInfo->pfnGetInstanceProcAddr(object->vulkanInstance, "vkCreateDevice"));
        if (createDevice == nullptr) return XR_ERROR_RUNTIME_FAILURE;
        *vulkanResult = createDevice(createInfo->vulkanPhysicalDevice, createInfo->vulkanCreateInfo,
                                     createInfo->vulkanAllocator, vulkanDevice);
        // As with instance creation, this says only that the call was made; whether there is a
        // device is told by vulkanResult.
        return XR_SUCCESS;
    });
}

}  // namespace kestrovix_sim
