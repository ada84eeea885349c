// The OpenXR functions the simulated runtime implements, named as in the API
// without its "xr" prefix; runtime.cpp hands them out by name.
#pragma once

#include "openxr_headers.h"

namespace kestrovix_sim {

// instance.cpp
XRAPI_ATTR XrResult XRAPI_CALL EnumerateApiLayerProperties(uint32_t capacity, uint32_t* count,
                                                           XrApiLayerProperties* properties);
// Needs no instance, so an application can ask what is supported before it creates one. Like the
// other calls here with a capacity and a count, it follows the API's two-call pattern: capacity 0
// asks only for the number of elements, and a second call passes an array of that size. With 3
// elements and a capacity of 2, the API's answer is XR_ERROR_SIZE_INSUFFICIENT.
XRAPI_ATTR XrResult XRAPI_CALL EnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity,
                                                                    uint32_t* count, XrExtensionProperties* properties);
XRAPI_ATTR XrResult XRAPI_CALL CreateInstance(const XrInstanceCreateInfo* createInfo, XrInstance* instance);
XRAPI_ATTR XrResult XRAPI_CALL DestroyInstance(XrInstance instance);
XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProperties(XrInstance instance, XrInstanceProperties* properties);
// An empty queue is reported as XR_EVENT_UNAVAILABLE, which is a success code, so XR_SUCCEEDED
// alone does not tell a caller that eventData was filled. Event structures are written over the
// buffer, so its type has to be set again before the next poll.
XRAPI_ATTR XrResult XRAPI_CALL PollEvent(XrInstance instance, XrEventDataBuffer* eventData);
XRAPI_ATTR XrResult XRAPI_CALL ResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]);
XRAPI_ATTR XrResult XRAPI_CALL StructureTypeToString(XrInstance instance, XrStructureType value,
                                                     char buffer[XR_MAX_STRUCTURE_NAME_SIZE]);
// The id is a plain value rather than a handle, so there is nothing to destroy. Later system
// queries take it back together with the instance; GetD3D11GraphicsRequirementsKHR, for one,
// refuses any id other than kSystemId.
XRAPI_ATTR XrResult XRAPI_CALL GetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId);
XRAPI_ATTR XrResult XRAPI_CALL GetSystemProperties(XrInstance instance, XrSystemId systemId,
                                                   XrSystemProperties* properties);
XRAPI_ATTR XrResult XRAPI_CALL EnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId systemId,
                                                              XrViewConfigurationType viewConfigurationType,
                                                              uint32_t capacity, uint32_t* count,
                                                              XrEnvironmentBlendMode* modes);
XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurations(XrInstance instance, XrSystemId systemId, uint32_t capacity,
                                                           uint32_t* count, XrViewConfigurationType* types);
XRAPI_ATTR XrResult XRAPI_CALL GetViewConfigurationProperties(XrInstance instance, XrSystemId systemId,
                                                              XrViewConfigurationType viewConfigurationType,
                                                              XrViewConfigurationProperties* properties);
XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                               XrViewConfigurationType viewConfigurationType,
                                                               uint32_t capacity, uint32_t* count,
                                                               XrViewConfigurationView* views);
XRAPI_ATTR XrResult XRAPI_CALL StringToPath(XrInstance instance, const char* pathString, XrPath* path);
// The count includes the terminating null: /user/hand/left has 15 characters and so needs a
// capacity of 16.
XRAPI_ATTR XrResult XRAPI_CALL PathToString(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count,
                                            char* buffer);

// session.cpp
XRAPI_ATTR XrResult XRAPI_CALL CreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo,
                                             XrSession* session);
XRAPI_ATTR XrResult XRAPI_CALL DestroySession(XrSession session);
// Creating a session does not start it: the API expects this call once the READY state has been
// seen through PollEvent, and the frame calls below need a running session.
XRAPI_ATTR XrResult XRAPI_CALL BeginSession(XrSession session, const XrSessionBeginInfo* beginInfo);
XRAPI_ATTR XrResult XRAPI_CALL EndSession(XrSession session);
// Only asks for the exit. The application still polls until the STOPPING state and then calls
// EndSession, so this does not replace that call.
XRAPI_ATTR XrResult XRAPI_CALL RequestExitSession(XrSession session);
XRAPI_ATTR XrResult XRAPI_CALL EnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                                        XrReferenceSpaceType* spaces);
XRAPI_ATTR XrResult XRAPI_CALL CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                                    XrSpace* space);
XRAPI_ATTR XrResult XRAPI_CALL GetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType referenceSpaceType,
                                                           XrExtent2Df* bounds);
// Gives the pose of space relative to baseSpace at the given time. The location flags say which
// parts of the pose are valid, so a success result alone does not make it usable.
XRAPI_ATTR XrResult XRAPI_CALL LocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location);
XRAPI_ATTR XrResult XRAPI_CALL DestroySpace(XrSpace space);
// First step of the frame cycle, which runs WaitFrame, BeginFrame, EndFrame. The predicted display
// time it returns is what the application passes on to LocateViews and EndFrame, so that the poses
// and the submitted layers belong to the same moment.
XRAPI_ATTR XrResult XRAPI_CALL WaitFrame(XrSession session, const XrFrameWaitInfo* frameWaitInfo,
                                         XrFrameState* frameState);
XRAPI_ATTR XrResult XRAPI_CALL BeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo);
XRAPI_ATTR XrResult XRAPI_CALL EndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo);
XRAPI_ATTR XrResult XRAPI_CALL LocateViews(XrSession session, const XrViewLocateInfo* viewLocateInfo,
                                           XrViewState* viewState, uint32_t capacity, uint32_t* count, XrView* views);

// swapchain.cpp
XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                         int64_t* formats);
// The format has to be one that EnumerateSwapchainFormats offers. For Direct3D this matters
// because ResourceFormat answers DXGI_FORMAT_UNKNOWN for anything else.
XRAPI_ATTR XrResult XRAPI_CALL CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                               XrSwapchain* swapchain);
XRAPI_ATTR XrResult XRAPI_CALL DestroySwapchain(XrSwapchain swapchain);
// images points to an array of the graphics API's own structure, which is larger than the base
// header, so the elements cannot be stepped through as base headers. CheckImageArray casts first
// for this reason.
XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                                        XrSwapchainImageBaseHeader* images);
// Hands out an index, not permission to write: an image goes through acquire, wait and release in
// that order, and rendering belongs between the last two.
XRAPI_ATTR XrResult XRAPI_CALL AcquireSwapchainImage(XrSwapchain swapchain,
                                                     const XrSwapchainImageAcquireInfo* acquireInfo, uint32_t* index);
// A timeout yields XR_TIMEOUT_EXPIRED, a success code, and the image is then still not ready for
// writing.
XRAPI_ATTR XrResult XRAPI_CALL WaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* waitInfo);
XRAPI_ATTR XrResult XRAPI_CALL ReleaseSwapchainImage(XrSwapchain swapchain,
                                                     const XrSwapchainImageReleaseInfo* releaseInfo);

// actions.cpp
XRAPI_ATTR XrResult XRAPI_CALL CreateActionSet(XrInstance instance, const XrActionSetCreateInfo* createInfo,
                                               XrActionSet* actionSet);
XRAPI_ATTR XrResult XRAPI_CALL DestroyActionSet(XrActionSet actionSet);
XRAPI_ATTR XrResult XRAPI_CALL CreateAction(XrActionSet actionSet, const XrActionCreateInfo* createInfo,
                                            XrAction* action);
XRAPI_ATTR XrResult XRAPI_CALL DestroyAction(XrAction action);
// One call carries the whole set of bindings for an interaction profile, so a later call for the
// same profile replaces the earlier one. Suggestions have to come before AttachSessionActionSets;
// the API refuses them afterwards.
XRAPI_ATTR XrResult XRAPI_CALL SuggestInteractionProfileBindings(
    XrInstance instance, const XrInteractionProfileSuggestedBinding* suggestedBindings);
// Can be done once per session and freezes the attached sets, so their actions have to be created
// beforehand.
XRAPI_ATTR XrResult XRAPI_CALL AttachSessionActionSets(XrSession session,
                                                       const XrSessionActionSetsAttachInfo* attachInfo);
XRAPI_ATTR XrResult XRAPI_CALL GetCurrentInteractionProfile(XrSession session, XrPath topLevelUserPath,
                                                            XrInteractionProfileState* interactionProfile);
// This and the other state getters read the snapshot taken by the last SyncActions, so repeated
// calls between two syncs agree. A caller checks isActive before it relies on the value.
XRAPI_ATTR XrResult XRAPI_CALL GetActionStateBoolean(XrSession session, const XrActionStateGetInfo* getInfo,
                                                     XrActionStateBoolean* state);
XRAPI_ATTR XrResult XRAPI_CALL GetActionStateFloat(XrSession session, const XrActionStateGetInfo* getInfo,
                                                   XrActionStateFloat* state);
XRAPI_ATTR XrResult XRAPI_CALL GetActionStateVector2f(XrSession session, const XrActionStateGetInfo* getInfo,
                                                      XrActionStateVector2f* state);
XRAPI_ATTR XrResult XRAPI_CALL GetActionStatePose(XrSession session, const XrActionStateGetInfo* getInfo,
                                                  XrActionStatePose* state);
XRAPI_ATTR XrResult XRAPI_CALL SyncActions(XrSession session, const XrActionsSyncInfo* syncInfo);
XRAPI_ATTR XrResult XRAPI_CALL EnumerateBoundSourcesForAction(XrSession session,
                                                              const XrBoundSourcesForActionEnumerateInfo* enumerateInfo,
                                                              uint32_t capacity, uint32_t* count, XrPath* sources);
XRAPI_ATTR XrResult XRAPI_CALL GetInputSourceLocalizedName(XrSession session,
                                                           const XrInputSourceLocalizedNameGetInfo* getInfo,
                                                           uint32_t capacity, uint32_t* count, char* buffer);
XRAPI_ATTR XrResult XRAPI_CALL ApplyHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo,
                                                   const XrHapticBaseHeader* hapticFeedback);
XRAPI_ATTR XrResult XRAPI_CALL StopHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo);
XRAPI_ATTR XrResult XRAPI_CALL CreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* createInfo,
                                                 XrSpace* space);

// graphics_d3d11.cpp, graphics_d3d12.cpp
XRAPI_ATTR XrResult XRAPI_CALL GetD3D11GraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                                               XrGraphicsRequirementsD3D11KHR* requirements);
// As with Direct3D 11, the API wants the requirements query for the chosen graphics API made
// before CreateSession, even by an application that ignores the answer.
XRAPI_ATTR XrResult XRAPI_CALL GetD3D12GraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                                               XrGraphicsRequirementsD3D12KHR* requirements);

#if KESTROVIX_SIM_VULKAN
// graphics_vulkan.cpp
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanInstanceExtensionsKHR(XrInstance instance, XrSystemId systemId,
                                                              uint32_t capacity, uint32_t* count, char* buffer);
// The names come as one string separated by spaces, not as an array, so the count is in characters
// and includes the terminating null.
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanDeviceExtensionsKHR(XrInstance instance, XrSystemId systemId,
                                                            uint32_t capacity, uint32_t* count, char* buffer);
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsDeviceKHR(XrInstance instance, XrSystemId systemId,
                                                          VkInstance vkInstance, VkPhysicalDevice* vkPhysicalDevice);
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                                                XrGraphicsRequirementsVulkanKHR* requirements);
// Two results come back: the XrResult covers the OpenXR side and vulkanResult holds what Vulkan's
// own instance creation returned, so a caller has to check both.
XRAPI_ATTR XrResult XRAPI_CALL CreateVulkanInstanceKHR(XrInstance instance,
                                                       const XrVulkanInstanceCreateInfoKHR* createInfo,
                                                       VkInstance* vulkanInstance, VkResult* vulkanResult);
XRAPI_ATTR XrResult XRAPI_CALL CreateVulkanDeviceKHR(XrInstance instance, const XrVulkanDeviceCreateInfoKHR* createInfo,
                                                     VkDevice* vulkanDevice, VkResult* vulkanResult);
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsDevice2KHR(XrInstance instance,
                                                           const XrVulkanGraphicsDeviceGetInfoKHR* getInfo,
                                                           VkPhysicalDevice* vulkanPhysicalDevice);
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsRequirements2KHR(XrInstance instance, XrSystemId systemId,
                                                                 XrGraphicsRequirementsVulkanKHR* requirements);
#endif

}  // namespace kestrovix_sim
