// Vulkan, through XR_KHR_vulkan_enable2: the runtime makes the instance and
// the device; the pictures reach the swapchain images through a host-visible
// staging buffer, copied on the device's queue, which the demo waits for.
#include "vulkan_loader.h"

#define XR_USE_GRAPHICS_API_VULKAN
#include "graphics.h"

#include <cstring>
#include <vector>

namespace kestrovix_demo {

using namespace kestrovix_tools_vulkan;

namespace {

// Lets the OpenXR runtime create the Vulkan instance and device, then copies CPU-drawn pictures
// into swapchain images through a mapped buffer. Initialize runs a fixed chain in which each step
// needs the one before: entry points, loader, instance, instance functions, physical device, queue
// family, device, upload objects, binding. EnumerateImagesOfShape then gives each swapchain its
// own staging buffer. The image objects refer to the VulkanDevice inside VulkanGraphics, so they
// must be destroyed before it. They also share its one command buffer and one fence, so only one
// Upload may run at a time.
std::string VulkanError(const char* call, VkResult result) {
    return std::string(call) + " failed with VkResult " + std::to_string(static_cast<int>(result));
}

// The device, its queue, and the objects that every upload reuses.
struct VulkanDevice {
    // The handles start out null and are filled in as Initialize advances, which lets the
    // destructor clean up after a start that stopped halfway.
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t queueFamilyIndex = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    // Allocated from the pool and freed with it, so the destructor does not name it.
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    // Objects made from the device go before the device, and the device before the instance, as
    // Vulkan requires.
    ~VulkanDevice() {
        if (device != VK_NULL_HANDLE) {
            // Work may still be pending on the queue, and neither the fence nor the pool may be
            // destroyed while it is in use.
            vkDeviceWaitIdle(device);
            if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
            if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        // vkDestroyInstance is a loaded pointer, and it can still be null if the instance was made
        // but loading its functions failed.
        if (instance != VK_NULL_HANDLE && vkDestroyInstance != nullptr) vkDestroyInstance(instance, nullptr);
    }

    // Picks the first memory type that the resource allows and that has at least the required
    // properties. Bit i of `allowed` stands for type i: with allowed = 6 (binary 110), type 0 is
    // passed over and types 1 and 2 are tried in that order. When none fits, `index` is left as it
    // was.
    bool FindMemoryType(std::uint32_t allowed, VkMemoryPropertyFlags required, std::uint32_t& index) const {
        VkPhysicalDeviceMemoryProperties properties{};
        vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
        for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
            // Comparing with `required` demands all of its flags; a test for non-zero would accept
            // a type that is host-visible but not coherent. Vulkan has at most 32 memory types, so
            // the shift stays within 32 bits.
            if ((allowed & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & required) == required) {
                index = i;
                return true;
            }
        }
        return false;
    }
};

// All of mip 0 of the image's `slices` array layers.
VkImageMemoryBarrier LayoutChange(VkImage image, std::uint32_t slices, VkImageLayout from, VkImageLayout to,
                                  VkAccessFlags sourceAccess, VkAccessFlags destinationAccess) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = sourceAccess;
    barrier.dstAccessMask = destinationAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Ignoring both families means the image stays with its queue family and only its layout and
    // access change.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, slices};
    return barrier;
}

class VulkanSwapchainImages final : public SwapchainImages {
public:
    // Only a reference to the device is kept, and the destructor still uses it.
    VulkanSwapchainImages(VulkanDevice& device, std::vector<XrSwapchainImageVulkanKHR> images, const ImageShape& shape)
        : SwapchainImages(shape), _device(device), _images(std::move(images)) {}
    // Each handle is tested because MakeStagingBuffer can fail after any of its steps. The buffer
    // is destroyed before the memory bound to it is freed.
    ~VulkanSwapchainImages() override {
        if (_mapped != nullptr) vkUnmapMemory(_device.device, _memory);
        if (_buffer != VK_NULL_HANDLE) vkDestroyBuffer(_device.device, _buffer, nullptr);
        if (_memory != VK_NULL_HANDLE) vkFreeMemory(_device.device, _memory, nullptr);
    }
    // A copy would hold the same buffer and memory handles, and both destructors would free them.
    VulkanSwapchainImages(const VulkanSwapchainImages&) = delete;
    VulkanSwapchainImages& operator=(const VulkanSwapchainImages&) = delete;

    // Makes one buffer with room for the pictures of all slices and leaves it mapped until the
    // destructor, so that Upload only has to copy bytes into it. It is called once, before the
    // first Upload.
    bool MakeStagingBuffer(std::string& error) {
        VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        // One slice takes _pixels.size() bytes. At four bytes a pixel, a 1024 by 1024 picture
        // takes 4,194,304 bytes, and two slices take 8,388,608.
        bufferInfo.size = _pixels.size() * _shape.arraySize;
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VkResult result = vkCreateBuffer(_device.device, &bufferInfo, nullptr, &_buffer);
        if (result != VK_SUCCESS) {
            // The output handle has no dependable value after a failure, so it is set to null for
            // the destructor's test.
            _buffer = VK_NULL_HANDLE;
            error = VulkanError("vkCreateBuffer", result);
            return false;
        }
        VkMemoryRequirements requirements{};
        vkGetBufferMemoryRequirements(_device.device, _buffer, &requirements);
        VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        // The driver may ask for more than the buffer's own size, for instance to round it up, so
        // its figure is the one to allocate.
        allocateInfo.allocationSize = requirements.size;
        // Host-visible memory can be mapped, and coherent memory needs no flush after the CPU
        // writes to it; Upload makes no flush call.
        if (!_device.FindMemoryType(requirements.memoryTypeBits,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                    allocateInfo.memoryTypeIndex)) {
            error = "no host-visible, coherent memory for the staging buffer";
            return false;
        }
        result = vkAllocateMemory(_device.device, &allocateInfo, nullptr, &_memory);
        if (result != VK_SUCCESS) {
            _memory = VK_NULL_HANDLE;
            error = VulkanError("vkAllocateMemory", result);
            return false;
        }
        // The memory is bound at offset 0, so a byte offset in the mapping is the same offset in
        // the buffer.
        result = vkBindBufferMemory(_device.device, _buffer, _memory, 0);
        if (result == VK_SUCCESS) result = vkMapMemory(_device.device, _memory, 0, VK_WHOLE_SIZE, 0, &_mapped);
        if (result != VK_SUCCESS) {
            _mapped = nullptr;
            error = VulkanError("vkMapMemory", result);
            return false;
        }
        return true;
    }

    // The image is acquired in COLOR_ATTACHMENT_OPTIMAL and released in it,
    // as OpenXR has it for a colour swapchain.
    bool Upload(std::uint32_t imageIndex) override {
        if (imageIndex >= _images.size()) return false;
        // This must match the slice size used to dimension the buffer; the writes below and the
        // copy regions both step by it.
        const std::size_t sliceBytes = _pixels.size();
        for (std::uint32_t slice = 0; slice < _shape.arraySize; ++slice) {
            // Overwriting is possible here because the Upload before it waited for its own copy.
            // Submitting to the queue makes these CPU writes visible to the device, so no barrier
            // for the buffer is recorded.
            std::memcpy(static_cast<std::uint8_t*>(_mapped) + slice * sliceBytes, Pixels(slice, 0), sliceBytes);
        }
        const VkImage image = _images[imageIndex].image;
        VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        // Beginning a command buffer that was recorded before resets it implicitly, which works
        // only because the pool is created with the reset flag.
        if (vkBeginCommandBuffer(_device.commands, &beginInfo) != VK_SUCCESS) return false;
        // The old layout is named, and not given as undefined, so it has to be the layout the
        // image is really in. The copy command needs the image in TRANSFER_DST_OPTIMAL.
        const VkImageMemoryBarrier toDestination =
            LayoutChange(image, _shape.arraySize, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_ACCESS_MEMORY_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        // The copy waits for all earlier commands on the queue, whichever stage they use.
        vkCmdPipelineBarrier(_device.commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                             0, nullptr, 0, nullptr, 1, &toDestination);
        for (std::uint32_t slice = 0; slice < _shape.arraySize; ++slice) {
            // Row length and image height stay zero, which tells Vulkan that the rows in the
            // buffer are tightly packed at the width of the extent.
            VkBufferImageCopy region{};
            // Slice 1 of the 1024 by 1024 example is read from byte 4,194,304, just where the
            // memcpy above put it.
            region.bufferOffset = slice * sliceBytes;
            // In order: the colour aspect, mip 0, the first layer, and a count of one layer, so
            // each region fills a single slice.
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, slice, 1};
            region.imageExtent = {_width, _height, 1};
            vkCmdCopyBufferToImage(_device.commands, _buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        }
        const VkImageMemoryBarrier back =
            LayoutChange(image, _shape.arraySize, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                         VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
        // Later commands wait for the transfer and then see its result in the restored layout, so
        // the image can be released in the state the runtime expects.
        vkCmdPipelineBarrier(_device.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                             0, nullptr, 0, nullptr, 1, &back);
        if (vkEndCommandBuffer(_device.commands) != VK_SUCCESS) return false;
        VkSubmitInfo submitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &_device.commands;
        // A fence must be unsignalled when it is submitted, and the previous Upload left it
        // signalled. On the first Upload it is already unsignalled, and resetting it then changes
        // nothing.
        if (vkResetFences(_device.device, 1, &_device.fence) != VK_SUCCESS ||
            vkQueueSubmit(_device.queue, 1, &submitInfo, _device.fence) != VK_SUCCESS) {
            return false;
        }
        // The staging buffer is written again for the next image.
        return vkWaitForFences(_device.device, 1, &_device.fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
    }

private:
    // Belongs to VulkanGraphics, which must outlive this object.
    VulkanDevice& _device;
    std::vector<XrSwapchainImageVulkanKHR> _images;
    VkBuffer _buffer = VK_NULL_HANDLE;
    VkDeviceMemory _memory = VK_NULL_HANDLE;
    // Stays mapped from MakeStagingBuffer to the destructor; null means that there is nothing to
    // unmap.
    void* _mapped = nullptr;
};

// The function type is deduced from the variable passed in, so that variable must be declared with
// the PFN type that matches `name`. The lookup succeeds only if the instance was created with the
// extension that supplies the function. `error` is written only on failure.
template <class Function>
bool LookUp(XrInstance instance, const char* name, Function& function, std::string& error) {
    const XrResult result = xrGetInstanceProcAddr(instance, name, reinterpret_cast<PFN_xrVoidFunction*>(&function));
    if (XR_FAILED(result)) error = std::string("xrGetInstanceProcAddr(") + name + "): " + ResultText(instance, result);
    return XR_SUCCEEDED(result);
}

class VulkanGraphics final : public Graphics {
public:
    const char* ExtensionName() const override { return XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME; }

    std::vector<std::int64_t> ColourFormats() const override {
        // These formats all take four bytes a pixel. A BGRA format added here must also be added
        // to IsBgraFormat, or its red and blue channels would be reported in the wrong order.
        return {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM};
    }
    // vkCmdCopyBufferToImage may write only to images created with transfer-destination usage, so
    // the swapchain has to be created with this flag.
    XrSwapchainUsageFlags UploadUsage() const override { return XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT; }
    bool IsBgraFormat(std::int64_t format) const override {
        return format == VK_FORMAT_B8G8R8A8_SRGB || format == VK_FORMAT_B8G8R8A8_UNORM;
    }

    bool Initialize(XrInstance instance, XrSystemId system, std::string& error) override {
        _instance = instance;
        XrGraphicsRequirementsVulkanKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR};
        PFN_xrCreateVulkanInstanceKHR createInstance = nullptr;
        PFN_xrGetVulkanGraphicsDevice2KHR getDevice = nullptr;
        PFN_xrCreateVulkanDeviceKHR createDevice = nullptr;
        // The chain stops at the first failure, so `error` describes that one. Asking for the
        // requirements is also a duty in OpenXR before a session can be created.
        if (!GetGraphicsRequirements<PFN_xrGetVulkanGraphicsRequirements2KHR>(
                instance, system, "xrGetVulkanGraphicsRequirements2KHR", requirements, error) ||
            !LookUp(instance, "xrCreateVulkanInstanceKHR", createInstance, error) ||
            !LookUp(instance, "xrGetVulkanGraphicsDevice2KHR", getDevice, error) ||
            !LookUp(instance, "xrCreateVulkanDeviceKHR", createDevice, error)) {
            return false;
        }
        // The loader supplies vkGetInstanceProcAddr, which is handed to the runtime below and so
        // must be loaded by now.
        if (!LoadVulkanLoader(error)) return false;
        VkApplicationInfo applicationInfo{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        applicationInfo.pApplicationName = "kestrovix_demo_app";
        applicationInfo.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instanceInfo.pApplicationInfo = &applicationInfo;
        XrVulkanInstanceCreateInfoKHR xrInstanceInfo{XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR};
        xrInstanceInfo.systemId = system;
        xrInstanceInfo.pfnGetInstanceProcAddr = vkGetInstanceProcAddr;
        xrInstanceInfo.vulkanCreateInfo = &instanceInfo;
        VkResult vulkanResult = VK_SUCCESS;
        // Two results come back: the OpenXR one tells whether the runtime handled the call, the
        // Vulkan one whether vkCreateInstance worked. The first can succeed while the second
        // fails, so both are tested.
        XrResult result = createInstance(instance, &xrInstanceInfo, &_device.instance, &vulkanResult);
        if (XR_FAILED(result) || vulkanResult != VK_SUCCESS) {
            error = "xrCreateVulkanInstanceKHR: " + ResultText(instance, result) + ", " +
                    VulkanError("vkCreateInstance", vulkanResult);
            return false;
        }
        // Instance-level functions are looked up through an instance, so this cannot come earlier;
        // the physical device queries below need them.
        if (!LoadVulkanFunctions(_device.instance, error)) return false;
        XrVulkanGraphicsDeviceGetInfoKHR getInfo{XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR};
        getInfo.systemId = system;
        getInfo.vulkanInstance = _device.instance;
        // The runtime chooses the physical device, since the session must run on the one its
        // headset uses. Picking another from Vulkan's own list could make session creation fail.
        result = getDevice(instance, &getInfo, &_device.physicalDevice);
        if (XR_FAILED(result)) {
            error = "xrGetVulkanGraphicsDevice2KHR: " + ResultText(instance, result);
            return false;
        }
        if (!FindGraphicsQueueFamily(error)) return false;
        // The queue description keeps a pointer to this variable, so it must live until
        // createDevice returns.
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = _device.queueFamilyIndex;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        XrVulkanDeviceCreateInfoKHR xrDeviceInfo{XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR};
        xrDeviceInfo.systemId = system;
        xrDeviceInfo.pfnGetInstanceProcAddr = vkGetInstanceProcAddr;
        xrDeviceInfo.vulkanPhysicalDevice = _device.physicalDevice;
        xrDeviceInfo.vulkanCreateInfo = &deviceInfo;
        // The runtime creates the device from this description and can add the extensions it needs
        // itself, so none are listed here.
        result = createDevice(instance, &xrDeviceInfo, &_device.device, &vulkanResult);
        if (XR_FAILED(result) || vulkanResult != VK_SUCCESS) {
            error = "xrCreateVulkanDeviceKHR: " + ResultText(instance, result) + ", " +
                    VulkanError("vkCreateDevice", vulkanResult);
            return false;
        }
        // One queue was requested from the family, so index 0 is the only valid one; the binding
        // repeats it as queueIndex.
        vkGetDeviceQueue(_device.device, _device.queueFamilyIndex, 0, &_device.queue);
        if (!MakeUploadObjects(error)) return false;
        // These must be the handles made above through the runtime, since the session is tied to
        // them and uploads go to the same queue. The binding is filled last, after every step has
        // succeeded.
        _binding.instance = _device.instance;
        _binding.physicalDevice = _device.physicalDevice;
        _binding.device = _device.device;
        _binding.queueFamilyIndex = _device.queueFamilyIndex;
        _binding.queueIndex = 0;
        return true;
    }

    const void* Binding() const override { return &_binding; }

    std::unique_ptr<SwapchainImages> EnumerateImages(XrSwapchain swapchain, std::uint32_t width, std::uint32_t height,
                                                     std::string& error) override {
        return EnumerateImagesOfShape(swapchain, ImageShape{width, height}, error);
    }

    // Slices of one mip and one sample: each slice's picture is uploaded.
    std::unique_ptr<SwapchainImages> EnumerateImagesOfShape(XrSwapchain swapchain, const ImageShape& shape,
                                                            std::string& error) override {
        std::vector<XrSwapchainImageVulkanKHR> images;
        if (!EnumerateImageStructures(_instance, swapchain, XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR, images, error)) {
            return nullptr;
        }
        auto made = std::make_unique<VulkanSwapchainImages>(_device, std::move(images), shape);
        // If this fails, `made` is destroyed on return and frees whatever part of the staging
        // buffer exists.
        if (!made->MakeStagingBuffer(error)) return nullptr;
        return made;
    }

private:
    bool FindGraphicsQueueFamily(std::string& error) {
        std::uint32_t count = 0;
        // The first call, with a null array, only yields the count; the second fills an array of
        // that size.
        vkGetPhysicalDeviceQueueFamilyProperties(_device.physicalDevice, &count, nullptr);
        std::vector<VkQueueFamilyProperties> families(count);
        vkGetPhysicalDeviceQueueFamilyProperties(_device.physicalDevice, &count, families.data());
        for (std::uint32_t i = 0; i < count; ++i) {
            // The first family with graphics is taken. Vulkan guarantees that such a family can
            // also do transfers, so the upload copies need no queue of their own.
            if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
                _device.queueFamilyIndex = i;
                return true;
            }
        }
        error = "the runtime's physical device has no graphics queue";
        return false;
    }

    // Makes the pool, command buffer and fence that all image objects share. It runs after the
    // device exists and the queue family is known, because the pool is tied to that family.
    bool MakeUploadObjects(std::string& error) {
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Without this flag the command buffer could not be recorded again on its own, and the
        // second Upload would break Vulkan's rules at vkBeginCommandBuffer.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = _device.queueFamilyIndex;
        VkResult result = vkCreateCommandPool(_device.device, &poolInfo, nullptr, &_device.pool);
        if (result != VK_SUCCESS) {
            _device.pool = VK_NULL_HANDLE;
            error = VulkanError("vkCreateCommandPool", result);
            return false;
        }
        VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = _device.pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        result = vkAllocateCommandBuffers(_device.device, &allocateInfo, &_device.commands);
        // The fence is attempted only once the command buffer exists, so `result` holds the first
        // failure of the two.
        if (result == VK_SUCCESS) {
            VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            result = vkCreateFence(_device.device, &fenceInfo, nullptr, &_device.fence);
        }
        if (result != VK_SUCCESS) {
            _device.fence = VK_NULL_HANDLE;
            error = VulkanError("vkAllocateCommandBuffers or vkCreateFence", result);
            return false;
        }
        return true;
    }

    XrInstance _instance = XR_NULL_HANDLE;
    // Destroyed with this object, taking the Vulkan device and instance with it, so the session
    // and the image objects have to be gone by then.
    VulkanDevice _device;
    XrGraphicsBindingVulkan2KHR _binding{XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR};
};

}  // namespace

std::unique_ptr<Graphics> CreateVulkanGraphics() { return std::make_unique<VulkanGraphics>(); }

}  // namespace kestrovix_demo
