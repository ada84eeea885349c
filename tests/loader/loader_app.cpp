// An OpenXR application reduced to its first and last call: it lists the API
// layers that the loader offers, creates an instance (optionally enabling
// layers by name), reads the runtime's properties and destroys the instance.
//
//   kestrovix_loader_app --application-name NAME [--enable-layer LAYER]...
#include <openxr/openxr.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Uses OpenXR's two-call pattern: capacity 0 asks for the count, then a buffer of that size is
// filled. Returns false after printing the result code if either call fails.
bool ListApiLayers() {
  uint32_t layerCount = 0;
  XrResult result = xrEnumerateApiLayerProperties(0, &layerCount, nullptr);
  if (XR_FAILED(result)) {
    std::printf("xrEnumerateApiLayerProperties failed: %d\n", result);
    return false;
  }
  // Every element needs its structure type before the second call, so the vector is filled with
  // copies of a prepared one.
  XrApiLayerProperties emptyLayer{};
  emptyLayer.type = XR_TYPE_API_LAYER_PROPERTIES;
  std::vector<XrApiLayerProperties> layers(layerCount, emptyLayer);
  // The call overwrites layerCount with the number of elements written, and the loop below relies
  // on that. Should the number of layers grow in between, the call fails for lack of space and the
  // listing counts as failed.
  result = xrEnumerateApiLayerProperties(layerCount, &layerCount, layers.data());
  if (XR_FAILED(result)) {
    std::printf("xrEnumerateApiLayerProperties failed: %d\n", result);
    return false;
  }
  for (uint32_t index = 0; index < layerCount; ++index) {
    std::printf("Available API layer: %s\n", layers[index].layerName);
  }
  return true;
}

int Run(const char* applicationName, const std::vector<const char*>& enabledLayers) {
  if (!ListApiLayers()) {
    return 1;
  }

  XrInstanceCreateInfo createInfo{};
  createInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
  // strncpy adds no terminator when it fills its limit. The zeroed struct and the limit of one
  // less than the array keep the last byte zero; a longer name is cut.
  std::strncpy(createInfo.applicationInfo.applicationName, applicationName, XR_MAX_APPLICATION_NAME_SIZE - 1);
  std::strncpy(createInfo.applicationInfo.engineName, "none", XR_MAX_ENGINE_NAME_SIZE - 1);
  createInfo.applicationInfo.applicationVersion = 1;
  createInfo.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  createInfo.enabledApiLayerCount = static_cast<uint32_t>(enabledLayers.size());
  // The pointers lead into argv, so they stay valid during the call. With no layers the count is 0
  // and the pointer is not read.
  createInfo.enabledApiLayerNames = enabledLayers.data();

  XrInstance instance = XR_NULL_HANDLE;
  XrResult result = xrCreateInstance(&createInfo, &instance);
  std::printf("xrCreateInstance: %d\n", result);
  if (XR_FAILED(result)) {
    return 1;
  }

  XrInstanceProperties properties{};
  properties.type = XR_TYPE_INSTANCE_PROPERTIES;
  result = xrGetInstanceProperties(instance, &properties);
  std::printf("xrGetInstanceProperties: %d\n", result);
  // A failure here is kept rather than returned, because the instance must still be destroyed. The
  // exit code is 0 only if both calls succeed.
  bool succeeded = XR_SUCCEEDED(result);
  if (succeeded) {
    std::printf("Runtime: %s %u.%u.%u\n", properties.runtimeName,
                static_cast<unsigned>(XR_VERSION_MAJOR(properties.runtimeVersion)),
                static_cast<unsigned>(XR_VERSION_MINOR(properties.runtimeVersion)),
                static_cast<unsigned>(XR_VERSION_PATCH(properties.runtimeVersion)));
  }

  result = xrDestroyInstance(instance);
  std::printf("xrDestroyInstance: %d\n", result);
  return succeeded && XR_SUCCEEDED(result) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* applicationName = nullptr;
  std::vector<const char*> enabledLayers;
  // Options come in pairs after the program name, so a valid argc is odd: one pair gives 3, while
  // a missing value gives 4 and the usage text.
  bool argumentsValid = argc % 2 == 1;
  for (int index = 1; argumentsValid && index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--application-name") == 0) {
      // A repeated name replaces the earlier one, whereas layers add up in the order given.
      applicationName = argv[index + 1];
    } else if (std::strcmp(argv[index], "--enable-layer") == 0) {
      enabledLayers.push_back(argv[index + 1]);
    } else {
      argumentsValid = false;
    }
  }
  if (!argumentsValid || applicationName == nullptr) {
    std::fprintf(stderr, "usage: %s --application-name NAME [--enable-layer LAYER]...\n", argv[0]);
    // Exit code 2 marks wrong usage, apart from the 1 that Run returns when an OpenXR call fails.
    return 2;
  }
  return Run(applicationName, enabledLayers);
}
