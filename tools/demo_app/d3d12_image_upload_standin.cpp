// The stand-in's way: its control interface writes the picture straight into
// the image's memory, once the work already on the application's queue (the
// layer's copy of the image's previous picture among it) is done, as a copy
// submitted to the queue would come after it.
#include "d3d12_image_upload.h"
#include "standin/d3d12_control.h"

namespace kestrovix_demo {

namespace {

class StandinImageUpload final : public D3D12ImageUpload {
public:
    explicit StandinImageUpload(ID3D12CommandQueue* queue) : _queue(queue) {}

    bool Upload(ID3D12Resource* image, const std::vector<std::byte>& pixels) override {
        return standin::d3d12::WaitForQueueIdle(_queue.Get()) && standin::d3d12::WriteResourcePixels(image, pixels);
    }

private:
    Microsoft::WRL::ComPtr<ID3D12CommandQueue> _queue;
};

}  // namespace

std::unique_ptr<D3D12ImageUpload> CreateD3D12ImageUpload(ID3D12Device*, ID3D12CommandQueue* queue,
                                                         const D3D12_RESOURCE_DESC&, std::string&) {
    return std::make_unique<StandinImageUpload>(queue);
}

}  // namespace kestrovix_demo
