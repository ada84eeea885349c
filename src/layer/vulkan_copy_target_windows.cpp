// Windows' Vulkan copy target: each array slice's copy texture is a shared
// texture of the mirror device with an NT handle, imported into the
// application's device with a dedicated allocation; a shared fence of the
// mirror device, imported as a timeline semaphore, is signalled after each
// release's copies, and the mirror context waits for it on the GPU before it
// reads any of the slices.
#include <utility>
#include <vector>

#include "diagnostics/check.h"
#include "diagnostics/log.h"
#include "layer/swapchain_capture.h"
#include "layer/vulkan_copy_target.h"
#include "layer/vulkan_devices.h"
#include "mirror/format_table.h"
#include "mirror/texture_descriptions.h"

// After the platform seam: it needs Windows' and Vulkan's own names first.
#include <vulkan/vulkan_win32.h>

namespace layer_Kestrovix {
namespace {

using Microsoft::WRL::ComPtr;

// Said once per run however many swapchains meet it.
FailureReport importReport{"Importing a swapchain's copy texture into Vulkan"};

// Reports a failed import step while importReport still lets messages through, and tells it that
// one was written. The VkResult may come from Vulkan or be picked by the caller for a step that
// has none, such as a missing function.
void LogImportFailure(const char* call, VkResult result) {
    if (importReport.IsReporting()) {
        Log("Vulkan swapchains are not mirrored: %s failed with VkResult %d\n", call, static_cast<int>(result));
        importReport.Reported();
    }
}

// One array slice's shared texture: its NT handle and its Vulkan image.
struct SharedSlice {
    // Belongs to this struct's target for its whole life. Importing an NT handle into Vulkan does
    // not take it over, so the destructor still has to close it.
    HANDLE textureHandle = nullptr;
    // Image and memory stay null until their creation succeeds, and a failed call puts null back,
    // so the destructor can tell how far the import got.
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
};

// Usable only once Make has returned true. A half-made target may still be destroyed, because each
// handle starts as null and is released only if it was set.
class SharedTextureTarget final : public VulkanCopyTarget {
public:
    // Shares ownership of the device wrapper, whose handle and function table the destructor still
    // needs.
    explicit SharedTextureTarget(std::shared_ptr<VulkanApplicationDevice> device) : _device(std::move(device)) {}
    // Releases whatever Make managed to create, each image before the memory bound to it. Nothing
    // here waits for the GPU, while Vulkan requires that submissions using the semaphore and the
    // images have finished, so the owner has to let go of the target only after that.
    ~SharedTextureTarget() override {
        const VulkanFunctions& vk = _device->_functions;
        if (_semaphore != VK_NULL_HANDLE) vk.vkDestroySemaphore(_device->_device, _semaphore, nullptr);
        for (const SharedSlice& slice : _slices) {
            if (slice.image != VK_NULL_HANDLE) vk.vkDestroyImage(_device->_device, slice.image, nullptr);
            if (slice.memory != VK_NULL_HANDLE) vk.vkFreeMemory(_device->_device, slice.memory, nullptr);
            if (slice.textureHandle != nullptr) CloseHandle(slice.textureHandle);
        }
        if (_fenceHandle != nullptr) CloseHandle(_fenceHandle);
    }
    SharedTextureTarget(const SharedTextureTarget&) = delete;
    SharedTextureTarget& operator=(const SharedTextureTarget&) = delete;

    // Loads the import functions, then makes and imports one texture per slice, and the fence
    // last. It stops at the first failure and leaves the partial work in the members for the
    // destructor to release.
    bool Make(MirrorSurface& mirror, XrSwapchain swapchain, const XrSwapchainCreateInfo& createInfo,
              DXGI_FORMAT format) {
        // Set before any texture is made: the D3D11 texture and the Vulkan image both take their
        // size from here and have to agree.
        _extent = {createInfo.width, createInfo.height, 1};
        const VkDevice device = _device->_device;
        const VulkanFunctions& vk = _device->_functions;
        // These are extension functions, so the lookup gives null when the device was created
        // without the extension they belong to.
        _importMemoryProperties = reinterpret_cast<PFN_vkGetMemoryWin32HandlePropertiesKHR>(
            vk.vkGetDeviceProcAddr(device, "vkGetMemoryWin32HandlePropertiesKHR"));
        _importSemaphore = reinterpret_cast<PFN_vkImportSemaphoreWin32HandleKHR>(
            vk.vkGetDeviceProcAddr(device, "vkImportSemaphoreWin32HandleKHR"));
        _signalSemaphore = reinterpret_cast<PFN_vkSignalSemaphore>(vk.vkGetDeviceProcAddr(device, "vkSignalSemaphore"));
        // The plain name exists from Vulkan 1.2 on; a device that has timeline semaphores through
        // the extension offers the KHR name instead.
        if (_signalSemaphore == nullptr) {
            _signalSemaphore =
                reinterpret_cast<PFN_vkSignalSemaphore>(vk.vkGetDeviceProcAddr(device, "vkSignalSemaphoreKHR"));
        }
        // Tested before anything is created, since the later steps call these pointers without
        // looking at them again.
        if (_importMemoryProperties == nullptr || _importSemaphore == nullptr || _signalSemaphore == nullptr) {
            LogImportFailure("vkGetDeviceProcAddr for the import functions", VK_ERROR_EXTENSION_NOT_PRESENT);
            return false;
        }
        // Sized once, before the loop, so the references to single slices taken below stay valid.
        // An array size of 2 gives two separate textures of one layer each, not one texture with
        // two layers.
        _slices.resize(ArraySize(createInfo));
        // The mirror's record of the swapchain starts afresh with slice 0;
        // the fence is opened once all slices are.
        for (std::uint32_t slice = 0; slice < _slices.size(); ++slice) {
            // The order matters: the import reads the handle that MakeSharedTexture stores in the
            // same slice, and is skipped if that failed.
            if (!MakeSharedTexture(mirror, swapchain, format, slice) || !ImportTexture(createInfo, _slices[slice])) {
                return false;
            }
        }
        return MakeSharedFence(mirror, swapchain);
    }

    // Records the copy of one region from layer sourceLayer of the application's image into the
    // texture of the given slice. The source must already be in the transfer source layout when
    // the commands run, as only the target gets barriers here. The region keeps its place: one at
    // offset (100, 50) lands at (100, 50) in the target.
    void RecordCopy(VkCommandBuffer commands, VkImage source, std::uint32_t sourceLayer, std::uint32_t slice,
                    const XrRect2Di& region) override {
        const VulkanFunctions& vk = _device->_functions;
        const VkImage target = _slices[slice].image;
        // The texture comes from, and goes back to, the mirror device; its
        // earlier contents are not kept: the mirror reads only the region
        // this copy writes.
        VkImageMemoryBarrier acquire = ColourBarrier(target, 0, VK_IMAGE_LAYOUT_UNDEFINED,
                                                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                     VK_ACCESS_TRANSFER_WRITE_BIT);
        // A queue family ownership transfer: the external family stands for users outside this
        // Vulkan device. The release after the copy names the same two families the other way
        // round.
        acquire.srcQueueFamilyIndex = VK_QUEUE_FAMILY_EXTERNAL;
        acquire.dstQueueFamilyIndex = _device->_queueFamilyIndex;
        // The source stage waits for no earlier work; the transfer stage as destination holds the
        // copy back until the layout change is done.
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                nullptr, 0, nullptr, 1, &acquire);
        VkImageCopy copy{};
        copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, sourceLayer, 1};
        copy.srcOffset = OffsetOf(region);
        // Always layer 0, because each target texture has a single layer whatever sourceLayer is.
        copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.dstOffset = OffsetOf(region);
        copy.extent = ExtentOf(region);
        vk.vkCmdCopyImage(commands, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        // Makes the copy's writes available and hands the texture back in the general layout. The
        // next copy does not depend on that layout, since its acquire starts from undefined.
        VkImageMemoryBarrier release = ColourBarrier(target, 0, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                     VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT, 0);
        release.srcQueueFamilyIndex = _device->_queueFamilyIndex;
        release.dstQueueFamilyIndex = VK_QUEUE_FAMILY_EXTERNAL;
        // Nothing later in the command buffer waits on this barrier. The order towards the
        // mirror's reads comes from the semaphore signalled with the submission.
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0,
                                nullptr, 0, nullptr, 1, &release);
    }

    // A frame ended on another thread reads the textures only after this
    // release's copies, however the two threads interleave.
    VulkanCopySignal ChooseSignal(MirrorSurface& mirror, XrSwapchain swapchain) override {
        // The counter belongs to the device and serves all its targets, so one target's semaphore
        // may see gaps, say 5 and then 8. Timeline semaphores allow gaps but need rising values,
        // and the fence starts at 0, so the counter has to be above 0 from the start.
        const std::uint64_t value = _device->_nextCopyValue++;
        // The mirror learns the value before the caller can submit the work that signals it. From
        // here on the value has to be reached, by the submission or by CancelSignal.
        mirror.RecordApplicationCopy(swapchain, value);
        return VulkanCopySignal{_semaphore, value};
    }

    // The fence is not needed: the mirror's wait on the shared semaphore already orders its reads
    // after the copies.
    bool AfterSubmit(VkFence) override { return true; }
    // Nothing to carry over, as the copy wrote straight into the texture that the mirror shares.
    void Deliver(std::uint32_t, const XrRect2Di&) override {}

    // Signals the value from the CPU in place of a submission. ChooseSignal has already recorded
    // it with the mirror, whose GPU wait would otherwise have nothing to end it.
    void CancelSignal(const VulkanCopySignal& signal) override {
        VkSemaphoreSignalInfo signalInfo{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
        signalInfo.semaphore = signal.semaphore;
        signalInfo.value = signal.value;
        _signalSemaphore(_device->_device, &signalInfo);
    }

private:
    // Creates the slice's texture on the mirror's D3D11 device, exports it as an NT handle and
    // passes that handle to the mirror's D3D12 import. The local texture pointer may go at the
    // end, because the open handle keeps the resource alive.
    bool MakeSharedTexture(MirrorSurface& mirror, XrSwapchain swapchain, DXGI_FORMAT format, std::uint32_t slice) {
        // A reference into _slices, so the destructor closes the handle even if the D3D12 import
        // below fails.
        HANDLE& textureHandle = _slices[slice].textureHandle;
        FailureReport& report = _device->_copyPreparationReport;
        D3D11_TEXTURE2D_DESC desc = CopyTextureDescription(_extent.width, _extent.height, CopyTextureFormat(format));
        // CreateSharedHandle needs the NT handle flag. There is no keyed mutex, so access is
        // ordered by the shared fence alone.
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
        ComPtr<ID3D11Texture2D> texture;
        CHECK_DX_REPORTED(report, mirror._d3d11MirrorDevice->CreateTexture2D(&desc, nullptr, &texture));
        if (!texture) return false;
        ComPtr<IDXGIResource1> resource;
        CHECK_DX_REPORTED(report, texture.As(&resource));
        if (!resource) return false;
        CHECK_DX_REPORTED(report, resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr, &textureHandle));
        return textureHandle != nullptr && mirror.ImportTextureD3D12(swapchain, textureHandle, slice);
    }

    // Creates the image first, because the dedicated allocation names it and its memory
    // requirements limit the memory type. The memory is then imported from the slice's handle and
    // bound.
    bool ImportTexture(const XrSwapchainCreateInfo& createInfo, SharedSlice& slice) {
        const VkDevice device = _device->_device;
        const VulkanFunctions& vk = _device->_functions;
        VkExternalMemoryImageCreateInfo externalInfo{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
        // The image has to declare the handle type at creation, or it could not be bound to memory
        // imported from such a handle.
        externalInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT;
        VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        imageInfo.pNext = &externalInfo;
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        // In a Vulkan session the swapchain's format number is a VkFormat. The DXGI format given
        // to MakeSharedTexture has to describe the same texels, since both views share one memory.
        imageInfo.format = static_cast<VkFormat>(createInfo.format);
        imageInfo.extent = _extent;
        imageInfo.mipLevels = 1;
        imageInfo.arrayLayers = 1;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
        imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkResult result = vk.vkCreateImage(device, &imageInfo, nullptr, &slice.image);
        if (result != VK_SUCCESS) {
            // The handle's content is not to be relied on after a failure, and the destructor
            // destroys whatever is not null.
            slice.image = VK_NULL_HANDLE;
            LogImportFailure("vkCreateImage of the shared copy texture", result);
            return false;
        }
        VkMemoryWin32HandlePropertiesKHR handleProperties{VK_STRUCTURE_TYPE_MEMORY_WIN32_HANDLE_PROPERTIES_KHR};
        result = _importMemoryProperties(device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT, slice.textureHandle,
                                         &handleProperties);
        if (result != VK_SUCCESS) {
            LogImportFailure("vkGetMemoryWin32HandlePropertiesKHR", result);
            return false;
        }
        VkMemoryRequirements requirements{};
        vk.vkGetImageMemoryRequirements(device, slice.image, &requirements);
        VkMemoryDedicatedAllocateInfo dedicatedInfo{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
        dedicatedInfo.image = slice.image;
        VkImportMemoryWin32HandleInfoKHR importInfo{VK_STRUCTURE_TYPE_IMPORT_MEMORY_WIN32_HANDLE_INFO_KHR};
        importInfo.pNext = &dedicatedInfo;
        importInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT;
        importInfo.handle = slice.textureHandle;
        VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocateInfo.pNext = &importInfo;
        allocateInfo.allocationSize = requirements.size;
        // The type must suit both the image and the handle: masks 0b0110 and 0b0011 leave 0b0010,
        // so only memory type 1 remains.
        if (!_device->FindMemoryType(requirements.memoryTypeBits & handleProperties.memoryTypeBits, 0,
                                     VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, allocateInfo.memoryTypeIndex)) {
            LogImportFailure("Finding a memory type for the shared copy texture", VK_ERROR_FORMAT_NOT_SUPPORTED);
            return false;
        }
        result = vk.vkAllocateMemory(device, &allocateInfo, nullptr, &slice.memory);
        if (result != VK_SUCCESS) {
            slice.memory = VK_NULL_HANDLE;
            LogImportFailure("vkAllocateMemory importing the shared copy texture", result);
            return false;
        }
        // A dedicated allocation holds this one image, so the offset has to be 0.
        result = vk.vkBindImageMemory(device, slice.image, slice.memory, 0);
        if (result != VK_SUCCESS) {
            LogImportFailure("vkBindImageMemory of the shared copy texture", result);
            return false;
        }
        return true;
    }

    // Creates the fence on the mirror's device, gives its handle to the mirror, and then makes a
    // Vulkan semaphore that shares the fence's counter.
    bool MakeSharedFence(MirrorSurface& mirror, XrSwapchain swapchain) {
        FailureReport& report = _device->_copyPreparationReport;
        ComPtr<ID3D11Device5> device5;
        // CreateFence first appears in this interface, so a system without it ends the preparation
        // here.
        CHECK_DX_REPORTED(report, mirror._d3d11MirrorDevice.As(&device5));
        if (!device5) return false;
        ComPtr<ID3D11Fence> fence;
        CHECK_DX_REPORTED(report, device5->CreateFence(0, D3D11_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence)));
        if (!fence) return false;
        CHECK_DX_REPORTED(report, fence->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &_fenceHandle));
        if (_fenceHandle == nullptr) return false;
        mirror.ImportCopyFence(swapchain, _fenceHandle);

        const VulkanFunctions& vk = _device->_functions;
        VkSemaphoreTypeCreateInfo typeInfo{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
        // A D3D11 fence is a 64-bit counter, which only a timeline semaphore can represent; a
        // binary one could not import it.
        typeInfo.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        typeInfo.initialValue = 0;
        VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        semaphoreInfo.pNext = &typeInfo;
        VkResult result = vk.vkCreateSemaphore(_device->_device, &semaphoreInfo, nullptr, &_semaphore);
        if (result != VK_SUCCESS) {
            _semaphore = VK_NULL_HANDLE;
            LogImportFailure("vkCreateSemaphore of the copy fence", result);
            return false;
        }
        VkImportSemaphoreWin32HandleInfoKHR importInfo{VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_WIN32_HANDLE_INFO_KHR};
        importInfo.semaphore = _semaphore;
        importInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_D3D11_FENCE_BIT;
        importInfo.handle = _fenceHandle;
        // From here the semaphore and the fence are one counter: when Vulkan signals 7, the D3D
        // side sees the fence reach 7.
        result = _importSemaphore(_device->_device, &importInfo);
        if (result != VK_SUCCESS) {
            LogImportFailure("vkImportSemaphoreWin32HandleKHR of the copy fence", result);
            return false;
        }
        // Reached only when all slices and the fence are ready, as this is the last step of Make.
        importReport.Succeeded();
        return true;
    }

    const std::shared_ptr<VulkanApplicationDevice> _device;
    VkExtent3D _extent{};
    // Make loads these three and fails if one is null, so the other methods call them untested.
    PFN_vkGetMemoryWin32HandlePropertiesKHR _importMemoryProperties = nullptr;
    PFN_vkImportSemaphoreWin32HandleKHR _importSemaphore = nullptr;
    PFN_vkSignalSemaphore _signalSemaphore = nullptr;
    // One per array slice of the swapchain.
    std::vector<SharedSlice> _slices;
    // Stays owned here after the semaphore import, which leaves an NT handle with its owner.
    HANDLE _fenceHandle = nullptr;
    VkSemaphore _semaphore = VK_NULL_HANDLE;
};

}  // namespace

// Returns null if any step fails. The unfinished target dies with the local pointer, which
// releases the slices made so far.
std::shared_ptr<VulkanCopyTarget> VulkanCopyTarget::Make(std::shared_ptr<VulkanApplicationDevice> device,
                                                         MirrorSurface& mirror, XrSwapchain swapchain,
                                                         const XrSwapchainCreateInfo& createInfo, DXGI_FORMAT format) {
    auto target = std::make_shared<SharedTextureTarget>(std::move(device));
    if (!target->Make(mirror, swapchain, createInfo, format)) {
        importReport.Failed();
        return nullptr;
    }
    return target;
}

// ExtensionsToAdd enables these together or not at all. The timeline semaphore name also makes
// CreateVulkanDeviceForMirror check and switch on the matching feature.
std::vector<std::string> MirrorDeviceExtensions() {
    return {"VK_KHR_get_memory_requirements2", "VK_KHR_dedicated_allocation",     "VK_KHR_external_memory",
            "VK_KHR_external_memory_win32",    "VK_KHR_external_semaphore",       "VK_KHR_external_semaphore_win32",
            "VK_KHR_timeline_semaphore"};
}

// Finds the Vulkan loader only if the process has already loaded it, and adds no reference to it.
// Null means there is no loader or it lacks the function.
PFN_vkGetInstanceProcAddr LoadedVulkanLoader() {
    const HMODULE loader = GetModuleHandleW(L"vulkan-1.dll");
    if (loader == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void*>(GetProcAddress(loader, "vkGetInstanceProcAddr")));
}

}  // namespace layer_Kestrovix
