// The stand-in's Vulkan copy target. The stand-in's textures cannot be
// imported into Vulkan, so each slice's copy goes to that slice's part of a
// host-visible buffer at the copy texture's row pitch, the CPU waits for the
// copies' fence, and the rows are written into the slice's copy texture on
// the mirror device. The CPU wait is the stand-in's alone: on Windows the
// mirror waits on the GPU.
#include <dlfcn.h>

#include <utility>
#include <vector>

#include "diagnostics/check.h"
#include "diagnostics/log.h"
#include "layer/swapchain_capture.h"
#include "layer/vulkan_copy_target.h"
#include "layer/vulkan_devices.h"
#include "mirror/format_table.h"
#include "mirror/texture_descriptions.h"

namespace layer_Kestrovix {
namespace {

using Microsoft::WRL::ComPtr;

// Mesa's software driver runs the copy, a multisampled resolve among them, on
// the CPU: in a sanitized build on a fully loaded machine it has taken more
// than a second. A copy not waited for is a mirrored frame lost, so the
// stand-in waits longer than the common bound; the bound still keeps a hung
// driver from holding the application for ever.
constexpr std::uint64_t kStandInCopyWaitNanoseconds = 20'000'000'000;

class StandInCopyTarget final : public VulkanCopyTarget {
public:
    explicit StandInCopyTarget(std::shared_ptr<VulkanApplicationDevice> device) : _device(std::move(device)) {}
    ~StandInCopyTarget() override {
        const VulkanFunctions& vk = _device->_functions;
        if (_mapped != nullptr) {
            vk.vkUnmapMemory(_device->_device, _memory);
        }
        if (_buffer != VK_NULL_HANDLE) {
            vk.vkDestroyBuffer(_device->_device, _buffer, nullptr);
        }
        if (_memory != VK_NULL_HANDLE) {
            vk.vkFreeMemory(_device->_device, _memory, nullptr);
        }
    }
    StandInCopyTarget(const StandInCopyTarget&) = delete;
    StandInCopyTarget& operator=(const StandInCopyTarget&) = delete;

    bool Make(MirrorSurface& mirror, XrSwapchain swapchain, const XrSwapchainCreateInfo& createInfo,
              DXGI_FORMAT format) {
        FormatDescription description{};
        if (!FormatInfo(format, description) || mirror._d3d11MirrorDevice == nullptr) {
            return false;
        }
        _width = createInfo.width;
        _height = createInfo.height;
        _bytesPerPixel = description.bitsPerPixel / 8;
        _rowPitch = createInfo.width * _bytesPerPixel;
        _sliceBytes = static_cast<VkDeviceSize>(_rowPitch) * _height;
        _textures.resize(ArraySize(createInfo));
        if (!MakeBuffer(_sliceBytes * _textures.size())) {
            return false;
        }
        const D3D11_TEXTURE2D_DESC desc = CopyTextureDescription(_width, _height, CopyTextureFormat(format));
        // The mirror's record of the swapchain starts afresh with slice 0.
        for (std::uint32_t slice = 0; slice < _textures.size(); ++slice) {
            ComPtr<ID3D11Texture2D>& texture = _textures[slice];
            CHECK_DX_REPORTED(_device->_copyPreparationReport, mirror._d3d11MirrorDevice->CreateTexture2D(&desc, nullptr, &texture));
            if (!texture || !mirror.ImportTextureD3D11(swapchain, texture.Get(), slice)) {
                return false;
            }
        }
        _context = mirror._d3d11MirrorContext;
        return true;
    }

    // The region lands where it lies in the whole image's rows.
    void RecordCopy(VkCommandBuffer commands, VkImage source, std::uint32_t sourceLayer, std::uint32_t slice,
                    const XrRect2Di& region) override {
        const VulkanFunctions& vk = _device->_functions;
        VkBufferImageCopy copy{};
        copy.bufferOffset = OffsetInBuffer(slice, region);
        copy.bufferRowLength = _width;
        copy.bufferImageHeight = _height;
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, sourceLayer, 1};
        copy.imageOffset = OffsetOf(region);
        copy.imageExtent = ExtentOf(region);
        vk.vkCmdCopyImageToBuffer(commands, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, _buffer, 1, &copy);
        VkBufferMemoryBarrier toHost{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toHost.buffer = _buffer;
        toHost.offset = _sliceBytes * slice;
        toHost.size = _sliceBytes;
        vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                                &toHost, 0, nullptr);
    }

    VulkanCopySignal ChooseSignal(MirrorSurface&, XrSwapchain) override { return VulkanCopySignal{}; }

    bool AfterSubmit(VkFence fence) override {
        return _device->_functions.vkWaitForFences(_device->_device, 1, &fence, VK_TRUE,
                                                   kStandInCopyWaitNanoseconds) == VK_SUCCESS;
    }

    void Deliver(std::uint32_t slice, const XrRect2Di& region) override {
        if (!_coherent) {
            VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
            range.memory = _memory;
            range.offset = 0;
            range.size = VK_WHOLE_SIZE;
            _device->_functions.vkInvalidateMappedMemoryRanges(_device->_device, 1, &range);
        }
        const UINT left = static_cast<UINT>(region.offset.x);
        const UINT top = static_cast<UINT>(region.offset.y);
        const D3D11_BOX box{left, top, 0, left + static_cast<UINT>(region.extent.width),
                            top + static_cast<UINT>(region.extent.height), 1};
        _context->UpdateSubresource(_textures[slice].Get(), 0, &box,
                                    static_cast<const std::byte*>(_mapped) + OffsetInBuffer(slice, region), _rowPitch, 0);
    }

    void CancelSignal(const VulkanCopySignal&) override {}

private:
    VkDeviceSize OffsetInBuffer(std::uint32_t slice, const XrRect2Di& region) const {
        return _sliceBytes * slice + static_cast<VkDeviceSize>(region.offset.y) * _rowPitch +
               static_cast<VkDeviceSize>(region.offset.x) * _bytesPerPixel;
    }

    bool MakeBuffer(VkDeviceSize size) {
        const VulkanFunctions& vk = _device->_functions;
        VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bufferInfo.size = size;
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VkResult result = vk.vkCreateBuffer(_device->_device, &bufferInfo, nullptr, &_buffer);
        if (result != VK_SUCCESS) {
            _buffer = VK_NULL_HANDLE;
            Log("vkCreateBuffer for a swapchain's copies failed with VkResult %d\n", static_cast<int>(result));
            return false;
        }
        VkMemoryRequirements requirements{};
        vk.vkGetBufferMemoryRequirements(_device->_device, _buffer, &requirements);
        VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocateInfo.allocationSize = requirements.size;
        if (!_device->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                     VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                     allocateInfo.memoryTypeIndex)) {
            Log("No host-visible memory type holds a swapchain's copies\n");
            return false;
        }
        _coherent = (_device->_memoryProperties.memoryTypes[allocateInfo.memoryTypeIndex].propertyFlags &
                     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
        result = vk.vkAllocateMemory(_device->_device, &allocateInfo, nullptr, &_memory);
        if (result != VK_SUCCESS) {
            _memory = VK_NULL_HANDLE;
        } else {
            result = vk.vkBindBufferMemory(_device->_device, _buffer, _memory, 0);
        }
        if (result == VK_SUCCESS) {
            result = vk.vkMapMemory(_device->_device, _memory, 0, VK_WHOLE_SIZE, 0, &_mapped);
        }
        if (result != VK_SUCCESS) {
            _mapped = nullptr;
            Log("Memory for a swapchain's copies failed with VkResult %d\n", static_cast<int>(result));
            return false;
        }
        return true;
    }

    const std::shared_ptr<VulkanApplicationDevice> _device;
    std::uint32_t _width = 0;
    std::uint32_t _height = 0;
    UINT _bytesPerPixel = 0;
    UINT _rowPitch = 0;
    VkDeviceSize _sliceBytes = 0;
    VkBuffer _buffer = VK_NULL_HANDLE;
    VkDeviceMemory _memory = VK_NULL_HANDLE;
    void* _mapped = nullptr;
    bool _coherent = false;
    // One per array slice of the swapchain.
    std::vector<ComPtr<ID3D11Texture2D>> _textures;
    ComPtr<ID3D11DeviceContext> _context;
};

}  // namespace

std::shared_ptr<VulkanCopyTarget> VulkanCopyTarget::Make(std::shared_ptr<VulkanApplicationDevice> device,
                                                         MirrorSurface& mirror, XrSwapchain swapchain,
                                                         const XrSwapchainCreateInfo& createInfo, DXGI_FORMAT format) {
    auto target = std::make_shared<StandInCopyTarget>(std::move(device));
    if (!target->Make(mirror, swapchain, createInfo, format)) {
        return nullptr;
    }
    return target;
}

// Plain buffers, fences and copies: nothing beyond Vulkan 1.0.
std::vector<std::string> MirrorDeviceExtensions() { return {}; }

PFN_vkGetInstanceProcAddr LoadedVulkanLoader() {
    void* const loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (loader == nullptr) {
        return nullptr;
    }
    const auto getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
    // The application keeps the loader loaded; the lookup only borrowed it.
    dlclose(loader);
    return getInstanceProcAddr;
}

}  // namespace layer_Kestrovix
