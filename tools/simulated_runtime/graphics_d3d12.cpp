// The Direct3D 12 binding: images are committed resources of the
// application's device.
#include <cstdio>

#include "d3d_formats.h"
#include "entry_points.h"
#include "headset_adapter.h"
#include "runtime.h"

namespace kestrovix_sim {

namespace {

using Microsoft::WRL::ComPtr;

// Long enough for any frame's work; a queue that takes longer has hung.
constexpr DWORD kQueueDrainTimeoutMilliseconds = 5000;

// Waits until the queue has carried out all work submitted to it so far.
void DrainQueue(ID3D12Device* device, ID3D12CommandQueue* queue) {
    // The fence starts at 0 and the queue is told to set it to 1. A queue carries out a signal
    // only after the work submitted before it, so with three command lists pending the value stays
    // 0 until the third has finished.
    ComPtr<ID3D12Fence> fence;
    if (FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))) ||
        FAILED(queue->Signal(fence.Get(), 1))) {
        std::fprintf(stderr, "Kestrovix Simulated Headset: cannot signal the application's queue before releasing "
                             "swapchain images\n");
        return;
    }
    // An idle queue has usually passed the signal already, which saves creating an event.
    if (fence->GetCompletedValue() >= 1) return;
    // An auto-reset event that starts unsignalled; only the fence sets it, on reaching 1.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return;
    // The wait is bounded, so a hung queue delays the release by five seconds at most. After a
    // timeout the message is printed and the function returns normally: callers get no sign that
    // the drain was incomplete.
    if (FAILED(fence->SetEventOnCompletion(1, event)) ||
        WaitForSingleObject(event, kQueueDrainTimeoutMilliseconds) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "Kestrovix Simulated Headset: the application's queue did not finish its work on the "
                             "swapchain images\n");
    }
    CloseHandle(event);
}

// Owns the resources together with the device and queue needed to drain them. The destructor body
// runs before any member is destroyed, so the wait comes before the resource references are
// dropped.
class D3D12SwapchainImages final : public SwapchainImages {
public:
    D3D12SwapchainImages(std::vector<ComPtr<ID3D12Resource>> resources, ComPtr<ID3D12Device> device,
                         ComPtr<ID3D12CommandQueue> queue)
        : _resources(std::move(resources)), _device(std::move(device)), _queue(std::move(queue)) {}

    // The application's last command lists on the images may still be
    // queued; releasing the images under them would crash the device.
    ~D3D12SwapchainImages() override { DrainQueue(_device.Get(), _queue.Get()); }

    uint32_t Count() const override { return static_cast<uint32_t>(_resources.size()); }

    // Follows the Direct3D 11 counterpart: check first, then cast, then hand out borrowed pointers
    // without adding references.
    XrResult Write(XrSwapchainImageBaseHeader* images, uint32_t count) const override {
        if (const XrResult result =
                CheckImageArray<XrSwapchainImageD3D12KHR>(images, count, XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR);
            XR_FAILED(result)) {
            return result;
        }
        auto* typed = reinterpret_cast<XrSwapchainImageD3D12KHR*>(images);
        for (uint32_t i = 0; i < count; ++i) typed[i].texture = _resources[i].Get();
        return XR_SUCCESS;
    }

private:
    std::vector<ComPtr<ID3D12Resource>> _resources;
    // Kept for the destructor, which creates its fence on this device. Holding references here
    // lets the images be drained even after the binding that made them is gone.
    ComPtr<ID3D12Device> _device;
    ComPtr<ID3D12CommandQueue> _queue;
};

class D3D12Binding final : public GraphicsBinding {
public:
    D3D12Binding(ID3D12Device* device, ID3D12CommandQueue* queue) : _device(device), _queue(queue) {}


    std::vector<int64_t> SwapchainFormats() const override { return OfferedD3DFormats(); }

    // Builds one description and creates each image from it as a committed resource, which brings
    // its own heap. The images object is made only once every resource exists, so a failure midway
    // releases the earlier ones without draining the queue, which has never seen them.
    XrResult CreateSwapchainImages(const XrSwapchainCreateInfo& createInfo, uint32_t imageCount,
                                   std::unique_ptr<SwapchainImages>& images) const override {
        const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                            D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
        D3D12_RESOURCE_DESC desc{};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        desc.Width = createInfo.width;
        desc.Height = createInfo.height;
        // For a 2D texture this field counts array slices, not depth; a swapchain with one slice
        // per eye has 2 here.
        desc.DepthOrArraySize = static_cast<UINT16>(createInfo.arraySize);
        desc.MipLevels = static_cast<UINT16>(createInfo.mipCount);
        desc.Format = ResourceFormat(createInfo.format);
        desc.SampleDesc = {createInfo.sampleCount, 0};
        desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
        desc.Flags = D3D12_RESOURCE_FLAG_NONE;
        // Colour images are handed out in the render-target state.
        D3D12_RESOURCE_STATES initialState = D3D12_RESOURCE_STATE_COMMON;
        // The flag and the state belong together: a resource can start in the render-target state
        // only if it allows render targets. A swapchain for unordered access alone starts in the
        // common state, while one with both usages starts as a render target.
        if ((createInfo.usageFlags & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) != 0) {
            desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
            initialState = D3D12_RESOURCE_STATE_RENDER_TARGET;
        }
        if ((createInfo.usageFlags & XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT) != 0) {
            desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
        }
        std::vector<ComPtr<ID3D12Resource>> resources(imageCount);
        for (ComPtr<ID3D12Resource>& resource : resources) {
            // The null argument after the state is the optimised clear value; none is given, so no
            // clear colour is favoured.
            const HRESULT result = _device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, initialState,
                                                                    nullptr, IID_PPV_ARGS(&resource));
            if (FAILED(result)) {
                std::fprintf(stderr,
                             "Kestrovix Simulated Headset: CreateCommittedResource of a %ux%u swapchain image failed with 0x%08x\n",
                             createInfo.width, createInfo.height, static_cast<unsigned>(result));
                return XR_ERROR_RUNTIME_FAILURE;
            }
        }
        // Device and queue are passed as copies of the ComPtrs, which adds references; the binding
        // keeps its own for the next swapchain.
        images = std::make_unique<D3D12SwapchainImages>(std::move(resources), _device, _queue);
        return XR_SUCCESS;
    }

private:
    ComPtr<ID3D12Device> _device;
    // The application's queue: its work on the images ends before they go.
    ComPtr<ID3D12CommandQueue> _queue;
};

}  // namespace

// Needs a queue as well as a device, since the images wait on it when they are released. The
// result is set only on success.
XrResult MakeD3D12Binding(const XrGraphicsBindingD3D12KHR& binding, std::unique_ptr<GraphicsBinding>& result) {
    if (binding.device == nullptr || binding.queue == nullptr) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    if (!IsOnHeadsetAdapter(binding.device)) {
        std::fprintf(stderr, "Kestrovix Simulated Headset: the Direct3D 12 device is not on the adapter that "
                             "xrGetD3D12GraphicsRequirementsKHR names\n");
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    }
    result = std::make_unique<D3D12Binding>(binding.device, binding.queue);
    return XR_SUCCESS;
}

// Same order of checks as for Direct3D 11: handle, system, then structure. The query is recorded
// under its own API value, so asking about one Direct3D version does not count for the other.
XRAPI_ATTR XrResult XRAPI_CALL GetD3D12GraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                                               XrGraphicsRequirementsD3D12KHR* requirements) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        InstanceObject* object = State().instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
        if (requirements == nullptr || requirements->type != XR_TYPE_GRAPHICS_REQUIREMENTS_D3D12_KHR) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        requirements->adapterLuid = HeadsetAdapterLuid();
        // Feature level 11_0 is a valid minimum for a Direct3D 12 device too: the feature level is
        // separate from the API version.
        requirements->minFeatureLevel = D3D_FEATURE_LEVEL_11_0;
        object->graphicsRequirementsQueried.insert(GraphicsApi::D3D12);
        return XR_SUCCESS;
    });
}

}  // namespace kestrovix_sim
