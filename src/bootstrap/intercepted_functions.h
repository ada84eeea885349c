// The OpenXR functions the layer intercepts, written once. Each entry is
// X(name, parameters, arguments); the next layer's function table, the
// layer object's virtuals, the lookup's interception table and the entries
// handed to the loader are all made from these lists, so a new hook is one
// line here and its override.
#pragma once

// The ones an application calls in every frame.
#define KESTROVIX_FRAME_FUNCTIONS(X)                                                                               \
    X(xrAcquireSwapchainImage,                                                                                     \
      (XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo, uint32_t* index),                    \
      (swapchain, acquireInfo, index))                                                                             \
    X(xrReleaseSwapchainImage, (XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo),            \
      (swapchain, releaseInfo))                                                                                    \
    X(xrBeginFrame, (XrSession session, const XrFrameBeginInfo* frameBeginInfo), (session, frameBeginInfo))        \
    X(xrEndFrame, (XrSession session, const XrFrameEndInfo* frameEndInfo), (session, frameEndInfo))                \
    X(xrLocateViews,                                                                                               \
      (XrSession session, const XrViewLocateInfo* viewLocateInfo, XrViewState* viewState,                          \
       uint32_t viewCapacityInput, uint32_t* viewCountOutput, XrView* views),                                      \
      (session, viewLocateInfo, viewState, viewCapacityInput, viewCountOutput, views))

// Instance, session and swapchain lifetimes.
#define KESTROVIX_LIFETIME_FUNCTIONS(X)                                                                            \
    X(xrDestroyInstance, (XrInstance instance), (instance))                                                        \
    X(xrCreateSession, (XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session),           \
      (instance, createInfo, session))                                                                             \
    X(xrDestroySession, (XrSession session), (session))                                                            \
    X(xrCreateReferenceSpace,                                                                                      \
      (XrSession session, const XrReferenceSpaceCreateInfo* createInfo, XrSpace* space),                           \
      (session, createInfo, space))                                                                                \
    X(xrCreateSwapchain, (XrSession session, const XrSwapchainCreateInfo* createInfo, XrSwapchain* swapchain),     \
      (session, createInfo, swapchain))                                                                            \
    X(xrDestroySwapchain, (XrSwapchain swapchain), (swapchain))                                                    \
    X(xrEnumerateSwapchainImages,                                                                                  \
      (XrSwapchain swapchain, uint32_t imageCapacityInput, uint32_t* imageCountOutput,                             \
       XrSwapchainImageBaseHeader* images),                                                                        \
      (swapchain, imageCapacityInput, imageCountOutput, images))

// Where a Vulkan application learns its device and the extensions to enable
// on it, so that the device can take the mirror's copies.
#define KESTROVIX_VULKAN_DEVICE_FUNCTIONS(X)                                                                       \
    X(xrGetVulkanGraphicsDeviceKHR,                                                                                \
      (XrInstance instance, XrSystemId systemId, VkInstance vkInstance, VkPhysicalDevice* vkPhysicalDevice),       \
      (instance, systemId, vkInstance, vkPhysicalDevice))                                                          \
    X(xrGetVulkanGraphicsDevice2KHR,                                                                               \
      (XrInstance instance, const XrVulkanGraphicsDeviceGetInfoKHR* getInfo, VkPhysicalDevice* vulkanPhysicalDevice), \
      (instance, getInfo, vulkanPhysicalDevice))                                                                   \
    X(xrGetVulkanDeviceExtensionsKHR,                                                                              \
      (XrInstance instance, XrSystemId systemId, uint32_t bufferCapacityInput, uint32_t* bufferCountOutput,        \
       char* buffer),                                                                                              \
      (instance, systemId, bufferCapacityInput, bufferCountOutput, buffer))                                        \
    X(xrCreateVulkanDeviceKHR,                                                                                     \
      (XrInstance instance, const XrVulkanDeviceCreateInfoKHR* createInfo, VkDevice* vulkanDevice,                 \
       VkResult* vulkanResult),                                                                                    \
      (instance, createInfo, vulkanDevice, vulkanResult))

#define KESTROVIX_INTERCEPTED_FUNCTIONS(X) \
    KESTROVIX_LIFETIME_FUNCTIONS(X)        \
    KESTROVIX_VULKAN_DEVICE_FUNCTIONS(X)   \
    KESTROVIX_FRAME_FUNCTIONS(X)

// Not intercepted: called by the layer itself, resolved when the instance
// is created.
#define KESTROVIX_CALLED_FUNCTIONS(X)                                                                              \
    X(xrGetInstanceProperties, (XrInstance instance, XrInstanceProperties* instanceProperties),                    \
      (instance, instanceProperties))                                                                              \
    X(xrGetSystem, (XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId),                    \
      (instance, getInfo, systemId))                                                                               \
    X(xrGetSystemProperties, (XrInstance instance, XrSystemId systemId, XrSystemProperties* properties),           \
      (instance, systemId, properties))                                                                            \
    X(xrEnumerateViewConfigurationViews,                                                                           \
      (XrInstance instance, XrSystemId systemId, XrViewConfigurationType viewConfigurationType,                    \
       uint32_t viewCapacityInput, uint32_t* viewCountOutput, XrViewConfigurationView* views),                     \
      (instance, systemId, viewConfigurationType, viewCapacityInput, viewCountOutput, views))

// An entry's parenthesised arguments as a bare list, to follow others:
// Forward(next, KESTROVIX_ARGUMENTS arguments).
#define KESTROVIX_ARGUMENTS(...) __VA_ARGS__
