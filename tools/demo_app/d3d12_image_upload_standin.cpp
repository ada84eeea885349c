// The stand-in's way: its control interface writes the picture straight into
// the image's memory.
#include "d3d12_image_upload.h"
#include "standin/d3d12_control.h"

namespace kestrovix_demo {

namespace {

class StandinImageUpload final : public D3D12ImageUpload {
public:
    bool Upload(ID3D12Resource* image, const std::vector<std::byte>& pixels) override {
        return standin::d3d12::WriteResourcePixels(image, pixels);
    }
};

}  // namespace

std::unique_ptr<D3D12ImageUpload> CreateD3D12ImageUpload(ID3D12Device*, ID3D12CommandQueue*,
                                                         const D3D12_RESOURCE_DESC&, std::string&) {
    return std::make_unique<StandinImageUpload>();
}

}  // namespace kestrovix_demo
