// A programmable next layer: what the layer under test sees below itself.
// Every function records its call, returns a result a test may set, and
// hands out handles of its own; lookups fail on demand.
//
// Behind the session and swapchain functions it is a small runtime: it
// keeps sessions with their graphics binding, reference spaces, swapchains
// whose images it makes on the application's device, a primary stereo view
// configuration, views to locate and the frames it was given. A test
// replaces any of these defaults by setting the function's hook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform_api.h"

namespace kestrovix_test {

struct RecordedCall {
    std::string function;
    std::uint64_t handle;  // the first handle argument, 0 if none
};

// What the next layer received at instance creation, copied out.
struct ReceivedInstanceCreation {
    const XrInstanceCreateInfo* info = nullptr;  // the pointer passed
    const XrApiLayerCreateInfo* apiLayerInfo = nullptr;
    // The layers of the chain it was handed, from apiLayerInfo->nextInfo on.
    std::vector<std::string> nextLayerNames;
    const char* const* extensionNamesPointer = nullptr;
    std::vector<std::string> extensionNames;
    std::vector<std::string> apiLayerNames;
    std::string applicationName;
    const void* next = nullptr;
};

// A session the runtime made, with the graphics binding it found in the chain.
struct FakeSession {
    XrSession handle = XR_NULL_HANDLE;
    XrStructureType bindingType = XR_TYPE_UNKNOWN;
    ID3D11Device* d3d11Device = nullptr;
    ID3D12Device* d3d12Device = nullptr;
    ID3D12CommandQueue* d3d12Queue = nullptr;
};

struct FakeSwapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;
    XrSwapchainCreateInfo createInfo{};  // as received
    DXGI_FORMAT imageFormat = DXGI_FORMAT_UNKNOWN;  // of the images made, typeless when asked
    std::vector<Microsoft::WRL::ComPtr<ID3D11Texture2D>> d3d11Images;
    std::vector<Microsoft::WRL::ComPtr<ID3D12Resource>> d3d12Images;
    std::uint32_t imageCount = 0;
    std::uint32_t acquireCount = 0;  // the next acquire hands out acquireCount % imageCount
    std::uint32_t releaseCount = 0;
};

// A frame as the runtime received it.
struct ReceivedFrame {
    XrSession session = XR_NULL_HANDLE;
    std::vector<XrStructureType> layerTypes;
};

// Hooks replace a function's default behaviour; the call is recorded (and a
// programmed throw raised) before the hook runs.
struct FakeHooks {
    std::function<XrResult(const XrInstanceCreateInfo*, const XrApiLayerCreateInfo*, XrInstance*)>
        xrCreateApiLayerInstance;
    std::function<XrResult(XrInstance, XrInstanceProperties*)> xrGetInstanceProperties;
    std::function<XrResult(XrInstance, const XrSystemGetInfo*, XrSystemId*)> xrGetSystem;
    std::function<XrResult(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t, uint32_t*,
                           XrViewConfigurationView*)>
        xrEnumerateViewConfigurationViews;
    std::function<XrResult(XrInstance, const XrSessionCreateInfo*, XrSession*)> xrCreateSession;
    std::function<XrResult(XrSession)> xrDestroySession;
    std::function<XrResult(XrSession, const XrReferenceSpaceCreateInfo*, XrSpace*)> xrCreateReferenceSpace;
    std::function<XrResult(XrSession, const XrSwapchainCreateInfo*, XrSwapchain*)> xrCreateSwapchain;
    std::function<XrResult(XrSwapchain)> xrDestroySwapchain;
    std::function<XrResult(XrSwapchain, uint32_t, uint32_t*, XrSwapchainImageBaseHeader*)> xrEnumerateSwapchainImages;
    std::function<XrResult(XrSwapchain, const XrSwapchainImageAcquireInfo*, uint32_t*)> xrAcquireSwapchainImage;
    std::function<XrResult(XrSwapchain, const XrSwapchainImageReleaseInfo*)> xrReleaseSwapchainImage;
    std::function<XrResult(XrSession, const XrFrameBeginInfo*)> xrBeginFrame;
    std::function<XrResult(XrSession, const XrFrameEndInfo*)> xrEndFrame;
    std::function<XrResult(XrSession, const XrViewLocateInfo*, XrViewState*, uint32_t, uint32_t*, XrView*)>
        xrLocateViews;
    std::function<XrResult(XrInstance)> xrDestroyInstance;
};

// Two views of the primary stereo configuration.
XrViewConfigurationView StereoView(uint32_t recommendedWidth, uint32_t recommendedHeight, uint32_t maxWidth,
                                   uint32_t maxHeight);

class FakeNextLayer {
public:
    // One next layer per test process, as the layer object is one per process.
    static FakeNextLayer& Get();

    PFN_xrGetInstanceProcAddr GetInstanceProcAddr() const;
    PFN_xrCreateApiLayerInstance CreateApiLayerInstance() const;

    // Programming.
    void SetResult(const std::string& function, XrResult result);
    XrResult ResultOf(const std::string& function) const;
    void FailLookup(const std::string& function, XrResult result = XR_ERROR_FUNCTION_UNSUPPORTED) {
        _failedLookups[function] = result;
    }
    // The function throws instead of returning (after recording its call).
    void Throw(const std::string& function, std::function<void()> thrower) { _throwers[function] = std::move(thrower); }
    std::string runtimeName = "Fake Runtime";
    XrVersion runtimeVersion = XR_MAKE_VERSION(1, 2, 3);

    // The runtime's side, read by the default behaviours. Set them before
    // the calls that use them.
    FakeHooks hooks;
    std::vector<XrViewConfigurationView> viewConfiguration{StereoView(64, 48, 128, 96), StereoView(64, 48, 128, 96)};
    std::vector<XrView> locatedViews;
    XrViewStateFlags locatedViewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    uint32_t swapchainImageCount = 3;
    // Images in the typeless variant of the requested format, as some runtimes make them.
    bool typelessImages = false;
    // The handle the next created swapchain gets, once; a value still in use may be given.
    std::optional<XrSwapchain> nextSwapchainHandle;

    // Recording.
    std::vector<RecordedCall> Calls() const;
    std::size_t CallCount(const std::string& function) const;
    std::vector<std::string> CallNames() const;
    const ReceivedInstanceCreation& ReceivedCreation() const { return _received; }
    std::vector<std::string> LookedUpNames() const { return _lookups; }
    // Drops what was recorded so far, for a caller that makes many more calls
    // than it reads back.
    void ForgetRecords();

    // The runtime's objects as they stand.
    std::optional<FakeSession> FindSession(XrSession session) const;
    std::optional<FakeSwapchain> FindSwapchain(XrSwapchain swapchain) const;
    std::optional<XrReferenceSpaceCreateInfo> FindSpace(XrSpace space) const;
    std::vector<ReceivedFrame> ReceivedFrames() const;
    // The create info of the latest swapchain creation, as received.
    std::optional<XrSwapchainCreateInfo> LastSwapchainCreateInfo() const;

    // Handles handed out.
    XrInstance instance = reinterpret_cast<XrInstance>(std::uintptr_t{0x1000});

    // Recording entry points used by the fake's functions.
    void Record(const char* function, std::uint64_t handle);
    void ThrowIfProgrammed(const std::string& function) const;
    void RecordLookup(const char* name) { _lookups.emplace_back(name); }
    XrResult LookupFailure(const char* name) const;
    void RecordCreation(const XrInstanceCreateInfo* info, const XrApiLayerCreateInfo* apiLayerInfo);

    // The default behaviours, called once a call is recorded and has not
    // been programmed to fail.
    XrResult DefaultCreateSession(const XrSessionCreateInfo* createInfo, XrSession* session);
    XrResult DefaultCreateReferenceSpace(const XrReferenceSpaceCreateInfo* createInfo, XrSpace* space);
    XrResult DefaultCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                    XrSwapchain* swapchain);
    XrResult DefaultDestroySwapchain(XrSwapchain swapchain);
    // A runtime ends a session's swapchains with it: their images go, and
    // later calls on their handles fail as on any invalid handle.
    XrResult DefaultDestroySession(XrSession session);
    XrResult DefaultEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                             XrSwapchainImageBaseHeader* images);
    XrResult DefaultAcquireSwapchainImage(XrSwapchain swapchain, uint32_t* index);
    XrResult DefaultReleaseSwapchainImage(XrSwapchain swapchain);
    XrResult DefaultEnumerateViewConfigurationViews(uint32_t capacity, uint32_t* count, XrViewConfigurationView* views);
    XrResult DefaultLocateViews(XrViewState* viewState, uint32_t capacity, uint32_t* count, XrView* views);
    void DefaultEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo);
    // A runtime ends the instance's sessions and swapchains with it.
    void DefaultDestroyInstance();

private:
    FakeNextLayer() = default;

    // The application may call from several threads at once.
    mutable std::mutex _mutex;
    std::map<std::string, XrResult> _results;
    std::map<std::string, XrResult> _failedLookups;
    std::map<std::string, std::function<void()>> _throwers;
    std::vector<RecordedCall> _calls;
    std::vector<std::string> _lookups;
    ReceivedInstanceCreation _received;

    std::uint64_t _nextHandleValue = 0x2000;
    std::map<XrSession, FakeSession> _sessions;
    std::map<XrSpace, XrReferenceSpaceCreateInfo> _spaces;
    std::map<XrSwapchain, FakeSwapchain> _swapchains;
    // Swapchains ended with their session, until a new one gets the handle.
    std::set<XrSwapchain> _endedSwapchains;
    std::optional<XrSwapchainCreateInfo> _lastSwapchainCreateInfo;
    std::vector<ReceivedFrame> _frames;
};

}  // namespace kestrovix_test
