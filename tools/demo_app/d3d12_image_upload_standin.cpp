// The stand-in's way: its control interface writes each subresource's
// picture straight into the image's memory, in every sample, once the work
// already on the application's queue (the layer's copy of the image's
// previous picture among it) is done, as a copy submitted to the queue
// would come after it.
#include "d3d12_image_upload.h"
#include "standin/d3d12_control.h"

namespace kestrovix_demo {

namespace {

class StandinImageUpload final : public D3D12ImageUpload {
public:
    explicit StandinImageUpload(ID3D12CommandQueue* queue) : _queue(queue) {}

    bool Upload(ID3D12Resource* image, SwapchainImages& pictures) override {
        if (!standin::d3d12::WaitForQueueIdle(_queue.Get())) return false;
        for (std::uint32_t subresource = 0; subresource < pictures.SubresourceCount(); ++subresource) {
            if (!standin::d3d12::WriteResourcePixels(image, pictures.SubresourcePixels(subresource), subresource)) {
                return false;
            }
        }
        return true;
    }

private:
    Microsoft::WRL::ComPtr<ID3D12CommandQueue> _queue;
};

}  // namespace

std::unique_ptr<D3D12ImageUpload> CreateD3D12ImageUpload(ID3D12Device*, ID3D12CommandQueue* queue,
                                                         const D3D12_RESOURCE_DESC&, const ImageShape&, std::string&) {
    return std::make_unique<StandinImageUpload>(queue);
}

}  // namespace kestrovix_demo
