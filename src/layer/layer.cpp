#include <memory>

#include "bootstrap/openxr_api.h"

namespace layer_Kestrovix {
namespace {

class OpenXrLayer final : public OpenXrApi {
public:
    XrResult xrCreateInstance(const XrInstanceCreateInfo* createInfo) override {
        if (createInfo->type != XR_TYPE_INSTANCE_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        return OpenXrApi::xrCreateInstance(createInfo);
    }
};

std::unique_ptr<OpenXrLayer> layerInstance;

}  // namespace

OpenXrApi* GetInstance() {
    if (!layerInstance) {
        layerInstance = std::make_unique<OpenXrLayer>();
    }
    return layerInstance.get();
}

void ResetInstance() {
    std::unique_ptr<OpenXrLayer> destroyed = std::move(layerInstance);
    destroyed.reset();
}

}  // namespace layer_Kestrovix
