/*
 * Copies released Vulkan swapchain images into a copy target made with the mirror, passing through
 * a single-sampled resolve image when the swapchain is multisampled. The device is checked once
 * when the capture is built; after that, usage and format decide for each swapchain. Prepare() has
 * to make the images' command objects, the target and any resolve image before CopyReleasedImage()
 * accepts a release. That call only fills in the image's record and chooses the signal. Submit()
 * records the commands and puts them on the application's queue, and FinishRelease() then delivers
 * the slices if the target reported the copy complete.
 */
#include "layer/swapchain_vulkan.h"

#include <algorithm>
#include <string>
#include <utility>

#include "diagnostics/log.h"
#include "layer/vulkan_devices.h"
#include "mirror/format_table.h"

namespace layer_Kestrovix {
namespace {

// Lets the caller choose when replaced images are destroyed, since the last share of an image with
// a submitted copy waits for its fence.
class VulkanRetiredImages final : public RetiredImages {
public:
    explicit VulkanRetiredImages(std::vector<std::shared_ptr<VulkanImageCopy>> images) : _images(std::move(images)) {}

private:
    std::vector<std::shared_ptr<VulkanImageCopy>> _images;
};

// Why the device cannot take the copies, or empty when it can: its device
// functions, and the extensions the platform's copies need.
std::string DeviceFault(const XrGraphicsBindingVulkanKHR& binding, VulkanApplicationDevice& device) {
    VulkanDeviceRecord record;
    const bool madeThroughLayer = FindVulkanDevice(binding.device, record);
    // A device with a record is looked up through the function recorded for it, if there is one;
    // any other goes through LoadedVulkanLoader().
    const PFN_vkGetInstanceProcAddr getInstanceProcAddr =
        madeThroughLayer && record.getInstanceProcAddr != nullptr ? record.getInstanceProcAddr : LoadedVulkanLoader();
    const char* missingFunction = nullptr;
    // The functions are loaded before any extension is considered, because every later Vulkan call
    // on this device goes through them. On failure, missingFunction names the one for the message.
    if (!device._functions.Load(getInstanceProcAddr, binding.instance, binding.device, missingFunction)) {
        return std::string("its Vulkan loader gives no ") + missingFunction;
    }
    // Where the copies need no extensions, having the functions is enough.
    if (MirrorDeviceExtensions().empty()) {
        return std::string();
    }
    // The record already says what was wrong with the extensions, and is empty if nothing was.
    if (madeThroughLayer) {
        return record.extensionFault;
    }
    std::vector<std::string> unsupportedExtensions;
    // Without a record, the answer rests on what was handed out for the physical device. Nothing
    // handed out means the device is reported as made without the extensions; otherwise the
    // unsupported ones are named, and an empty list of those means no fault.
    if (!FindExtensionsHandedOut(binding.physicalDevice, unsupportedExtensions)) {
        return "it was made without " + JoinExtensionList(std::string(), MirrorDeviceExtensions());
    }
    return unsupportedExtensions.empty()
               ? std::string()
               : "its physical device lacks " + JoinExtensionList(std::string(), unsupportedExtensions);
}

}  // namespace

// Pairs formats whose bits lie alike in memory. Vulkan names packed formats from the highest bit
// down and DXGI from the lowest up, so A2B10G10R10 pairs with R10G10B10A2, and R5G6B5 with B5G6R5.
// DXGI_FORMAT_UNKNOWN is the answer for all other formats and makes the callers here leave the
// swapchain alone; a format added here becomes captured at once.
DXGI_FORMAT PairedDxgiFormat(std::int64_t vulkanFormat) {
    switch (static_cast<VkFormat>(vulkanFormat)) {
        case VK_FORMAT_R8G8B8A8_UNORM:
            return DXGI_FORMAT_R8G8B8A8_UNORM;
        case VK_FORMAT_R8G8B8A8_SRGB:
            return DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
        case VK_FORMAT_B8G8R8A8_UNORM:
            return DXGI_FORMAT_B8G8R8A8_UNORM;
        case VK_FORMAT_B8G8R8A8_SRGB:
            return DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
            return DXGI_FORMAT_R10G10B10A2_UNORM;
        case VK_FORMAT_R16G16B16A16_UNORM:
            return DXGI_FORMAT_R16G16B16A16_UNORM;
        case VK_FORMAT_R5G6B5_UNORM_PACK16:
            return DXGI_FORMAT_B5G6R5_UNORM;
        default:
            return DXGI_FORMAT_UNKNOWN;
    }
}

// Returns the first allowed type that has both the required and the preferred flags, or else the
// first that has the required ones. With allowedTypes 0b1010 and only type 3 preferred, type 1 is
// noted first and then replaced by 3. With preferred 0, the first match wins. If none fits,
// typeIndex is left as it was.
bool VulkanApplicationDevice::FindMemoryType(std::uint32_t allowedTypes, VkMemoryPropertyFlags required,
                                             VkMemoryPropertyFlags preferred, std::uint32_t& typeIndex) const {
    bool found = false;
    for (std::uint32_t i = 0; i < _memoryProperties.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags flags = _memoryProperties.memoryTypes[i].propertyFlags;
        // Bit i of the mask stands for memory type i. Vulkan has at most 32 types, so the shift
        // stays within the mask's width.
        if ((allowedTypes & (1u << i)) == 0 || (flags & required) != required) {
            continue;
        }
        if (!found || (flags & preferred) == preferred) {
            typeIndex = i;
            found = true;
        }
        if ((flags & preferred) == preferred) {
            return true;
        }
    }
    return found;
}

// The image goes before the memory it is bound to. Each handle is tested because Make() can stop
// after creating only the image.
VulkanResolveImage::~VulkanResolveImage() {
    const VulkanFunctions& vk = _device->_functions;
    if (_image != VK_NULL_HANDLE) {
        vk.vkDestroyImage(_device->_device, _image, nullptr);
    }
    if (_memory != VK_NULL_HANDLE) {
        vk.vkFreeMemory(_device->_device, _memory, nullptr);
    }
}

// Makes a full-size image with one layer and one mip. Slices pass through it one after another,
// and a region keeps the coordinates it has in the swapchain image. After a failure the object may
// be half made; its destructor frees whatever exists.
bool VulkanResolveImage::Make(const XrSwapchainCreateInfo& createInfo) {
    const VulkanFunctions& vk = _device->_functions;
    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    // A resolve needs the same format on both sides, so this is the swapchain's own and not the
    // DXGI pair.
    imageInfo.format = static_cast<VkFormat>(createInfo.format);
    imageInfo.extent = {createInfo.width, createInfo.height, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult result = vk.vkCreateImage(_device->_device, &imageInfo, nullptr, &_image);
    if (result != VK_SUCCESS) {
        Log("vkCreateImage for a swapchain's resolve image failed with VkResult %d\n", static_cast<int>(result));
        // A failed call need not leave a usable value, and the destructor destroys anything that
        // is not null. The other creation calls reset their handles for the same reason.
        _image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vk.vkGetImageMemoryRequirements(_device->_device, _image, &requirements);
    VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocateInfo.allocationSize = requirements.size;
    // Nothing is required and device-local memory is only preferred, so any type the image allows
    // will do if no such memory is offered.
    if (!_device->FindMemoryType(requirements.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                 allocateInfo.memoryTypeIndex)) {
        Log("No memory type holds a swapchain's resolve image\n");
        return false;
    }
    result = vk.vkAllocateMemory(_device->_device, &allocateInfo, nullptr, &_memory);
    // If the allocation succeeds but the binding fails, _memory keeps its handle so that the
    // destructor can free it.
    if (result == VK_SUCCESS) {
        result = vk.vkBindImageMemory(_device->_device, _image, _memory, 0);
    } else {
        _memory = VK_NULL_HANDLE;
    }
    if (result != VK_SUCCESS) {
        Log("Memory for a swapchain's resolve image failed with VkResult %d\n", static_cast<int>(result));
        return false;
    }
    return true;
}

VulkanImageCopy::~VulkanImageCopy() {
    const VulkanFunctions& vk = _device->_functions;
    // Only a fence that has been handed to the queue will ever be signalled; waiting for one that
    // was not would last until the time limit. The fence and the pool must not be destroyed while
    // the GPU still uses them, hence the wait comes first.
    if (_submitted) {
        vk.vkWaitForFences(_device->_device, 1, &_fence, VK_TRUE, kVulkanCopyWaitNanoseconds);
    }
    if (_fence != VK_NULL_HANDLE) {
        vk.vkDestroyFence(_device->_device, _fence, nullptr);
    }
    // Destroying the pool frees its command buffer.
    if (_pool != VK_NULL_HANDLE) {
        vk.vkDestroyCommandPool(_device->_device, _pool, nullptr);
    }
}

// Only the missing objects are made; an image without all three is not copied.
bool VulkanImageCopy::MakeCopyObjects(FailureReport& report) {
    const VulkanFunctions& vk = _device->_functions;
    if (_pool == VK_NULL_HANDLE) {
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // This flag lets vkBeginCommandBuffer() in Submit() reset the buffer implicitly, so the
        // same one can be recorded for each copy.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        // Command buffers can be submitted only to queues of their pool's family, so this has to
        // be the family that _queue was taken from.
        poolInfo.queueFamilyIndex = _device->_queueFamilyIndex;
        const VkResult result = vk.vkCreateCommandPool(_device->_device, &poolInfo, nullptr, &_pool);
        if (result != VK_SUCCESS) {
            _pool = VK_NULL_HANDLE;
            if (report.IsReporting()) {
                Log("vkCreateCommandPool failed with VkResult %d\n", static_cast<int>(result));
                report.Reported();
            }
        }
    }
    // The buffer comes out of the pool, so without a pool it is left for the next call, while the
    // fence below is still tried.
    if (_commands == VK_NULL_HANDLE && _pool != VK_NULL_HANDLE) {
        VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = _pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        const VkResult result = vk.vkAllocateCommandBuffers(_device->_device, &allocateInfo, &_commands);
        if (result != VK_SUCCESS) {
            _commands = VK_NULL_HANDLE;
            if (report.IsReporting()) {
                Log("vkAllocateCommandBuffers failed with VkResult %d\n", static_cast<int>(result));
                report.Reported();
            }
        }
    }
    if (_fence == VK_NULL_HANDLE) {
        // The fence starts unsignalled. That does not stall the first copy, as Submit() waits only
        // if _submitted is set.
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        const VkResult result = vk.vkCreateFence(_device->_device, &fenceInfo, nullptr, &_fence);
        if (result != VK_SUCCESS) {
            _fence = VK_NULL_HANDLE;
            if (report.IsReporting()) {
                Log("vkCreateFence failed with VkResult %d\n", static_cast<int>(result));
                report.Reported();
            }
        }
    }
    return HasCopyObjects();
}

// All slices go into one command buffer in order, which is what lets them share a single resolve
// image.
void VulkanImageCopy::Record() {
    for (const SliceCopy& copy : _copies) {
        RecordSlice(copy);
    }
}

// The slice is handed back in the layout it came in, which OpenXR names for
// a colour swapchain; the application's writes, of whatever stage, come
// before the copy's reads. A slice's resolve waits for the previous slice's
// copy out of the resolve image.
void VulkanImageCopy::RecordSlice(const SliceCopy& copy) {
    const VulkanFunctions& vk = _device->_functions;
    // The barrier names just the slice being copied, so the image's other slices stay in their
    // layout.
    const VkImageMemoryBarrier toSource =
        ColourBarrier(_image, copy.slice, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    vk.vkCmdPipelineBarrier(_commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                            nullptr, 0, nullptr, 1, &toSource);
    if (_resolve) {
        // The undefined old layout discards what the resolve image held. Nothing is lost by it,
        // because only the region resolved next is read from it.
        const VkImageMemoryBarrier toResolveTarget =
            ColourBarrier(_resolve->_image, 0, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        vk.vkCmdPipelineBarrier(_commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                nullptr, 0, nullptr, 1, &toResolveTarget);
        VkImageResolve resolve{};
        // The layer changes but the position does not: a region at (64, 32) in slice 1 is resolved
        // from layer 1 to layer 0, again at (64, 32). That lets the same region be given to the
        // target afterwards.
        resolve.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, copy.slice, 1};
        resolve.srcOffset = OffsetOf(copy.region);
        resolve.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        resolve.dstOffset = OffsetOf(copy.region);
        resolve.extent = ExtentOf(copy.region);
        vk.vkCmdResolveImage(_commands, _image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, _resolve->_image,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &resolve);
        // The copy into the target reads what the resolve has just written, so that write must be
        // finished and visible first.
        const VkImageMemoryBarrier resolvedToSource =
            ColourBarrier(_resolve->_image, 0, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_ACCESS_TRANSFER_READ_BIT);
        vk.vkCmdPipelineBarrier(_commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                nullptr, 0, nullptr, 1, &resolvedToSource);
        // The resolve image is read at its only layer, 0, while the direct copy below reads the
        // slice's own layer. The slice written in the target is the same in both cases.
        _target->RecordCopy(_commands, _resolve->_image, 0, copy.slice, copy.region);
    } else {
        _target->RecordCopy(_commands, _image, copy.slice, copy.slice, copy.region);
    }
    // The source access is 0 because the copy only read the image and has no writes to make
    // available. The stages still hold the application's later work back until the copy and the
    // layout change are done.
    const VkImageMemoryBarrier back =
        ColourBarrier(_image, copy.slice, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
    vk.vkCmdPipelineBarrier(_commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                            nullptr, 0, nullptr, 1, &back);
}

// A copy that cannot be submitted costs one mirrored frame; the signal the
// mirror may already wait for is given all the same.
void VulkanImageCopy::Submit() {
    const VulkanFunctions& vk = _device->_functions;
    // Cleared before anything can fail, or FinishRelease() would take the previous copy's result
    // for this one.
    _completed = false;
    // Each step below runs only while this is still VK_SUCCESS, so the first failure skips the
    // rest and reaches the one branch that cancels the signal.
    VkResult result = VK_SUCCESS;
    // The command buffer and the fence are reused, so the previous submission must have ended. A
    // wait that runs out gives VK_TIMEOUT, which counts as a failure here: this copy is skipped,
    // and _submitted stays true so that the next call waits again instead of resetting a fence in
    // use.
    if (_submitted) {
        result = vk.vkWaitForFences(_device->_device, 1, &_fence, VK_TRUE, kVulkanCopyWaitNanoseconds);
    }
    if (result == VK_SUCCESS) {
        // Once the fence is about to be reset, no submission stands behind it. If a later step
        // fails, the flag is already false and nobody waits for a signal that will not come.
        _submitted = false;
        result = vk.vkResetFences(_device->_device, 1, &_fence);
    }
    VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (result == VK_SUCCESS) {
        result = vk.vkBeginCommandBuffer(_commands, &beginInfo);
    }
    if (result == VK_SUCCESS) {
        Record();
        result = vk.vkEndCommandBuffer(_commands);
    }
    // The value is tied to the semaphore by position, so the count here matches
    // signalSemaphoreCount below. The structure is chained only when there is a semaphore;
    // otherwise the submission signals just the fence.
    VkTimelineSemaphoreSubmitInfo timelineInfo{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    timelineInfo.signalSemaphoreValueCount = 1;
    timelineInfo.pSignalSemaphoreValues = &_signal.value;
    VkSubmitInfo submitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &_commands;
    if (_signal.semaphore != VK_NULL_HANDLE) {
        submitInfo.pNext = &timelineInfo;
        submitInfo.signalSemaphoreCount = 1;
        submitInfo.pSignalSemaphores = &_signal.semaphore;
    }
    if (result == VK_SUCCESS) {
        // The fence is signalled when this submission ends, and that is what the next copy and the
        // destructor wait for.
        result = vk.vkQueueSubmit(_device->_queue, 1, &submitInfo, _fence);
    }
    if (result != VK_SUCCESS) {
        _target->CancelSignal(_signal);
        if (_submissionReport.IsReporting()) {
            Log("Copying a released Vulkan swapchain image failed with VkResult %d\n", static_cast<int>(result));
            _submissionReport.Reported();
        }
        _submissionReport.Failed();
        return;
    }
    // Set only after the queue has accepted the work, so that it always means a fence which is due
    // to be signalled.
    _submitted = true;
    // The target judges from the fence whether the copy is complete, and FinishRelease() acts on
    // its answer.
    _completed = _target->AfterSubmit(_fence);
    _submissionReport.Succeeded();
}

VulkanCapture::VulkanCapture(const XrGraphicsBindingVulkanKHR& binding)
    : _device(std::make_shared<VulkanApplicationDevice>()) {
    // The handles are stored even for a device that turns out to have a fault. _usable is set
    // last, once the functions are loaded and a queue is found, and both IsCaptured() and
    // CaptureSwapchain() test it first.
    VulkanApplicationDevice& device = *_device;
    device._instance = binding.instance;
    device._physicalDevice = binding.physicalDevice;
    device._device = binding.device;
    device._queueFamilyIndex = binding.queueFamilyIndex;
    const std::string fault = DeviceFault(binding, device);
    if (!fault.empty()) {
        Log("The Vulkan device %p is not mirrored: %s\n", static_cast<void*>(binding.device), fault.c_str());
        return;
    }
    // These pointers were filled in by DeviceFault(), so the calls cannot be moved ahead of it.
    device._functions.vkGetDeviceQueue(binding.device, binding.queueFamilyIndex, binding.queueIndex, &device._queue);
    device._functions.vkGetPhysicalDeviceMemoryProperties(binding.physicalDevice, &device._memoryProperties);
    device._usable = device._queue != VK_NULL_HANDLE;
}

// Tests the same conditions as CaptureSwapchain(), but without logging. The two have to change
// together, or a swapchain could be captured without the transfer usage its copies need.
bool VulkanCapture::IsCaptured(const XrSwapchainCreateInfo& createInfo) const {
    return _device->_usable && (createInfo.usageFlags & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) != 0 &&
           PairedDxgiFormat(createInfo.format) != DXGI_FORMAT_UNKNOWN;
}

// Copies read the images: they need to be transfer sources.
void VulkanCapture::AdjustSwapchainCreateInfo(XrSwapchainCreateInfo& createInfo) const {
    // The flag is added to the application's own and only for a swapchain that will be captured;
    // the others keep their usage as it was.
    if (IsCaptured(createInfo)) {
        createInfo.usageFlags |= XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT;
    }
}

std::unique_ptr<SwapchainCapture> VulkanCapture::CaptureSwapchain(const XrSwapchainCreateInfo& createInfo) {
    // Null means the swapchain is not captured. An unusable device or a swapchain without colour
    // usage is passed over in silence; only an unpaired format is logged.
    if (!_device->_usable || (createInfo.usageFlags & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) == 0) {
        return nullptr;
    }
    if (PairedDxgiFormat(createInfo.format) == DXGI_FORMAT_UNKNOWN) {
        Log("A swapchain of Vulkan format %lld is not mirrored: the format has no DXGI pair\n",
            static_cast<long long>(createInfo.format));
        return nullptr;
    }
    return std::make_unique<VulkanSwapchainCapture>(_device, createInfo);
}

// Makes no Vulkan objects yet: the target needs the mirror, which first comes with Prepare().
VulkanSwapchainCapture::VulkanSwapchainCapture(std::shared_ptr<VulkanApplicationDevice> device,
                                               const XrSwapchainCreateInfo& createInfo)
    : _device(std::move(device)), _createInfo(createInfo) {}

std::unique_ptr<RetiredImages> VulkanSwapchainCapture::AssignImages(const XrSwapchainImageBaseHeader* images,
                                                                    std::uint32_t imageCount) {
    // Only the images are replaced. The target and the resolve image are left in place, as they
    // are made from the create info and not from the images.
    std::unique_ptr<RetiredImages> retired = ForgetImages();
    const auto vulkanImages = reinterpret_cast<const XrSwapchainImageVulkanKHR*>(images);
    _images.reserve(imageCount);
    for (std::uint32_t i = 0; i < imageCount; ++i) {
        _images.push_back(std::make_shared<VulkanImageCopy>(_device, vulkanImages[i].image, ArraySize(_createInfo)));
    }
    return retired;
}

// The exchange leaves the list empty, so CopyReleasedImage() refuses each index until new images
// are assigned. Null tells the caller that nothing was retired.
std::unique_ptr<RetiredImages> VulkanSwapchainCapture::ForgetImages() {
    if (_images.empty()) {
        return nullptr;
    }
    return std::make_unique<VulkanRetiredImages>(std::exchange(_images, {}));
}

bool VulkanSwapchainCapture::Prepare(MirrorSurface& mirror, XrSwapchain swapchain) {
    // With no images there is nothing to make, which counts as prepared and leaves the failure
    // report as it is.
    if (_images.empty()) {
        return true;
    }
    FailureReport& report = _device->_copyPreparationReport;
    bool imageObjectsMade = true;
    for (const std::shared_ptr<VulkanImageCopy>& image : _images) {
        // The call stands left of the running result, so one image's failure does not keep the
        // others from getting their objects.
        imageObjectsMade = image->MakeCopyObjects(report) && imageObjectsMade;
    }
    if (IsMultisampled() && !_resolve) {
        // Built in a local and kept only when complete, so _resolve is either null or ready for
        // use. A failed one is destroyed here, and the next call tries again.
        auto resolve = std::make_shared<VulkanResolveImage>(_device);
        if (resolve->Make(_createInfo)) {
            _resolve = std::move(resolve);
        }
    }
    // An existing target is kept; one that could not be made stays null and is tried again at the
    // next call.
    if (!_target) {
        _target = VulkanCopyTarget::Make(_device, mirror, swapchain, _createInfo, PairedDxgiFormat(_createInfo.format));
    }
    // A missing resolve image matters only for a multisampled swapchain; a single-sampled one is
    // copied directly.
    const bool prepared = imageObjectsMade && _target && (_resolve || !IsMultisampled());
    if (prepared) {
        report.Succeeded();
    } else {
        report.Failed();
    }
    return prepared;
}

// A refusal leaves the image's record and the mirror's signal untouched. Returning true means a
// signal has been chosen, so the caller must go on to Submit(), which either submits it or cancels
// it.
bool VulkanSwapchainCapture::CopyReleasedImage(MirrorSurface& mirror, XrSwapchain swapchain, std::int32_t index,
                                               const SliceCopy* copies, std::uint32_t copyCount, PendingCopy& pending) {
    // An index outside the list (a release before any acquire) copies nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= _images.size() || !_target ||
        (IsMultisampled() && !_resolve) || copyCount == 0 || copyCount > ArraySize(_createInfo)) {
        return false;
    }
    const std::shared_ptr<VulkanImageCopy>& image = _images[static_cast<std::size_t>(index)];
    if (!image->HasCopyObjects() || image->_image == VK_NULL_HANDLE) {
        return false;
    }
    // The image takes its own shares, so the target and the resolve image outlive a running copy
    // even if the swapchain lets go of them.
    image->_target = _target;
    image->_resolve = _resolve;
    // The regions are copied out of the caller's array because they are read again later, by
    // Submit() to record and by FinishRelease() to deliver.
    image->_copies.assign(copies, copies + copyCount);
    // Chosen last, after every check that could refuse the release, so no signal is promised for a
    // copy that will not be tried.
    image->_signal = _target->ChooseSignal(mirror, swapchain);
    pending.queued = image;
    return true;
}

void VulkanSwapchainCapture::FinishRelease(const PendingCopy& pending) {
    // The image is looked up among the current ones, so a copy whose image was retired since the
    // release is not delivered. An empty pending copy finds no match either, as the list holds no
    // null entries.
    const auto current = std::find(_images.begin(), _images.end(), pending.queued);
    // False when the submission failed or the target did not report it complete; those slices are
    // not delivered here.
    if (current != _images.end() && (*current)->_completed) {
        for (const SliceCopy& copy : (*current)->_copies) {
            (*current)->_target->Deliver(copy.slice, copy.region);
        }
    }
}

}  // namespace layer_Kestrovix
