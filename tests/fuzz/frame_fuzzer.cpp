// libFuzzer over the layer's frame path, through its real entry points with
// the fake runtime below and a consumer alive in this process. Each input is
// one application run: an instance and a session with Direct3D 11 or 12,
// with or without a trace session listening, then a sequence of calls read
// from the input: swapchains made (and their
// images enumerated with any capacity) and destroyed, images acquired and
// released, views located with any capacity, frames begun and ended with
// whatever layers, views, rectangles, handles and indices the input says,
// and the session ended with its swapchains alive and begun anew.
// Handles are live, destroyed or made up; rectangles are taken as they come,
// unclipped. Structures that a call must be given are there (of any type),
// optional ones sometimes not, and count outputs are sometimes null. The
// instance goes at the end of each input, so an input that fails alone
// reproduces alone.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "standin/d3d11_control.h"
#include "standin/d3d12_control.h"
#include "standin/kernel_control.h"
#include "standin/tracing_control.h"
#include "support/fake_next_layer.h"
#include "support/mirror_consumer.h"
#include "support/test_application.h"
#include "support/trace_decoder.h"

namespace {

using kestrovix_test::FakeNextLayer;
using kestrovix_test::GraphicsApi;
using kestrovix_test::MirrorConsumer;
using kestrovix_test::TestApplication;

// Bounds that keep one input quick; what lies beyond them is more of the same.
constexpr std::size_t kMaxCalls = 48;
// Reaching this limit turns further creation calls into no-ops until a swapchain is destroyed.
constexpr std::size_t kMaxLiveSwapchains = 6;
constexpr uint32_t kMaxImageSize = 512;
constexpr uint32_t kMaxLayers = 6;
constexpr uint32_t kMaxViews = 4;
// Goes well past the two views the fake runtime locates, so capacities that are too small, exact
// and too large all occur.
constexpr uint32_t kMaxCapacity = 6;

// Formats the application's device can make images of, colour and depth.
constexpr DXGI_FORMAT kFormats[] = {
    DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8X8_UNORM,     DXGI_FORMAT_R10G10B10A2_UNORM,
    DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8_UNORM,
    DXGI_FORMAT_D32_FLOAT,
};

// Usage and format are picked independently, so a depth format can come with colour usage and the
// other way round.
constexpr XrSwapchainUsageFlags kUsages[] = {
    XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT,
    XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT,
    XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
    XR_SWAPCHAIN_USAGE_SAMPLED_BIT | XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT,
};

constexpr XrStructureType kLayerTypes[] = {
    XR_TYPE_COMPOSITION_LAYER_PROJECTION, XR_TYPE_COMPOSITION_LAYER_QUAD,     XR_TYPE_COMPOSITION_LAYER_CYLINDER_KHR,
    XR_TYPE_COMPOSITION_LAYER_CUBE_KHR,   XR_TYPE_COMPOSITION_LAYER_EQUIRECT_KHR,
};

// Room for any layer the input describes, whatever its type says.
union AnyLayer {
    // The layer structures begin with the same fields as the base header, so the type, flags and
    // space written through `header` are also those of the larger member, and a pointer to
    // `header` can stand for the whole layer.
    XrCompositionLayerBaseHeader header;
    XrCompositionLayerProjection projection;
    XrCompositionLayerQuad quad;
    XrCompositionLayerCylinderKHR cylinder;
    XrCompositionLayerCubeKHR cube;
    XrCompositionLayerEquirectKHR equirect;
};

template <class Value, std::size_t Count>
Value PickFrom(FuzzedDataProvider& input, const Value (&values)[Count]) {
    // The range includes both ends, hence Count - 1. Once the input is used up the draw gives its
    // minimum, so the first value is picked.
    return values[input.ConsumeIntegralInRange<std::size_t>(0, Count - 1)];
}

// Mostly the structure type asked for, sometimes another value of the type.
XrStructureType TypeOr(FuzzedDataProvider& input, XrStructureType wanted) {
    // About one draw in eight replaces the type. With the input used up, both draws give 0, so the
    // result is then XR_TYPE_UNKNOWN and not the wanted type.
    if (input.ConsumeIntegralInRange(0, 7) != 0) return wanted;
    return static_cast<XrStructureType>(input.ConsumeIntegralInRange<int32_t>(0, XR_STRUCTURE_TYPE_MAX_ENUM));
}

// Half of the poses are plain ones, so that runs get past checks on the pose; the others have any
// finite numbers and an orientation that is not normalised.
XrPosef FuzzedPose(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return kestrovix_test::PoseAt(0.0f, 0.0f, -1.0f);
    XrPosef pose;
    // Braced lists are evaluated from left to right, so the components are read from the input in
    // a fixed order. Function arguments would not give that guarantee.
    pose.orientation = {input.ConsumeFloatingPoint<float>(), input.ConsumeFloatingPoint<float>(),
                        input.ConsumeFloatingPoint<float>(), input.ConsumeFloatingPoint<float>()};
    pose.position = {input.ConsumeFloatingPoint<float>(), input.ConsumeFloatingPoint<float>(),
                     input.ConsumeFloatingPoint<float>()};
    return pose;
}

// The fuzzed angles are independent of one another, so left may exceed right and down may exceed
// up, and they may lie far outside what a view can have.
XrFovf FuzzedFov(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return kestrovix_test::SymmetricFov(45.0f);
    return {input.ConsumeFloatingPoint<float>(), input.ConsumeFloatingPoint<float>(),
            input.ConsumeFloatingPoint<float>(), input.ConsumeFloatingPoint<float>()};
}

class ApplicationRun {
public:
    ApplicationRun(FuzzedDataProvider& input, MirrorConsumer& consumer)
        : _input(input),
          _consumer(consumer),
          _application(input.ConsumeBool() ? GraphicsApi::D3D11 : GraphicsApi::D3D12) {
        if (_input.ConsumeBool()) _trace.emplace();
        StartSession();
    }

    // Destroying the instance also ends the session, the space and the swapchains still alive, so
    // none of them is destroyed one by one. This body runs before the members go, so a trace
    // session is still listening at this point.
    ~ApplicationRun() { _application.entries.xrDestroyInstance(_application.driver.instance); }

    void Run() {
        for (std::size_t call = 0; call < kMaxCalls && _input.remaining_bytes() > 0; ++call) {
            switch (_input.ConsumeIntegralInRange(0, 7)) {
                case 0: CreateSwapchain(); break;
                case 1: DestroySwapchain(); break;
                case 2: AcquireImage(); break;
                case 3: ReleaseImage(); break;
                case 4: LocateViews(); break;
                case 5: BeginFrame(); break;
                case 6: EndFrame(); break;
                default: EndSession(); break;
            }
        }
    }

private:
    const kestrovix_test::LayerEntries& Entries() const { return _application.entries; }

    void StartSession() {
        if (_application.CreateSession() != XR_SUCCESS) return;
        XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
        spaceInfo.poseInReferenceSpace = kestrovix_test::IdentityPose();
        _application.entries.xrCreateReferenceSpace(_application.session, &spaceInfo, &_space);
    }

    // The session ends with its swapchains alive, which ends them too: from
    // then on they are destroyed handles. Mostly a new session follows; the
    // calls after one that does not still name the ended session.
    void EndSession() {
        if (XR_SUCCEEDED(Entries().xrDestroySession(_application.session))) {
            _destroyed.insert(_destroyed.end(), _live.begin(), _live.end());
            _live.clear();
        }
        if (_input.ConsumeIntegralInRange(0, 3) != 0) StartSession();
    }

    // Two of the four choices ask for a live handle, one for a destroyed handle and one for an
    // arbitrary 64-bit value. With nothing destroyed yet, the second kind falls back to a live
    // handle, and with nothing live the result is XR_NULL_HANDLE.
    XrSwapchain PickSwapchain() {
        switch (_input.ConsumeIntegralInRange(0, 3)) {
            case 0:
                if (!_destroyed.empty()) {
                    return _destroyed[_input.ConsumeIntegralInRange<std::size_t>(0, _destroyed.size() - 1)];
                }
                break;
            case 1:
                return reinterpret_cast<XrSwapchain>(static_cast<std::uintptr_t>(_input.ConsumeIntegral<uint64_t>()));
            default:
                break;
        }
        if (_live.empty()) return XR_NULL_HANDLE;
        return _live[_input.ConsumeIntegralInRange<std::size_t>(0, _live.size() - 1)];
    }

    void CreateSwapchain() {
        if (_live.size() >= kMaxLiveSwapchains) return;
        // One statement each: the order in which an input is read must not
        // depend on the compiler.
        const uint32_t width = _input.ConsumeIntegralInRange<uint32_t>(1, kMaxImageSize);
        const uint32_t height = _input.ConsumeIntegralInRange<uint32_t>(1, kMaxImageSize);
        const DXGI_FORMAT format = PickFrom(_input, kFormats);
        const XrSwapchainUsageFlags usage = PickFrom(_input, kUsages);
        XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(width, height, format, usage);
        createInfo.type = TypeOr(_input, XR_TYPE_SWAPCHAIN_CREATE_INFO);
        // One or two slices, while SubImage picks array indices from 0 to 3, so layers also name
        // slices that do not exist.
        createInfo.arraySize = _input.ConsumeIntegralInRange<uint32_t>(1, 2);
        XrSwapchain swapchain = XR_NULL_HANDLE;
        // Only a handle from a successful call enters `_live`; the rest of the class takes what is
        // in there as created.
        if (XR_FAILED(Entries().xrCreateSwapchain(_application.session, &createInfo, &swapchain))) return;
        _live.push_back(swapchain);
        // Skipping this leaves a swapchain whose images the application never asked for, yet which
        // it may still acquire from and submit.
        if (_input.ConsumeBool()) EnumerateImages(swapchain);
    }

    // The two-call idiom, with any capacity the second time.
    void EnumerateImages(XrSwapchain swapchain) {
        uint32_t count = 0;
        uint32_t* countOutput = _input.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : &count;
        // A refused first call ends the enumeration, as with a null count output, so `count` is
        // used below only after a success.
        if (XR_FAILED(Entries().xrEnumerateSwapchainImages(swapchain, 0, countOutput, nullptr))) return;
        // Half the time this is the count just reported, as a correct application would pass.
        // Otherwise it is 0 to 6, so with three images a capacity of 2 is too small and 5 leaves
        // entries over.
        const uint32_t capacity = _input.ConsumeBool() ? count : _input.ConsumeIntegralInRange<uint32_t>(0, kMaxCapacity);
        // Both arrays are made, but only the one for the application's API is passed. They must
        // live until the second call returns, because `images` points into one of them.
        std::vector<XrSwapchainImageD3D11KHR> d3d11(capacity, {XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR});
        std::vector<XrSwapchainImageD3D12KHR> d3d12(capacity, {XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR});
        auto* images = _application.graphics.Api() == GraphicsApi::D3D12
                           ? reinterpret_cast<XrSwapchainImageBaseHeader*>(d3d12.data())
                           : reinterpret_cast<XrSwapchainImageBaseHeader*>(d3d11.data());
        // Only the first element's type may be changed. At capacity 0 there is no element to read,
        // so both this line and the call avoid the pointer.
        if (capacity > 0) images->type = TypeOr(_input, images->type);
        Entries().xrEnumerateSwapchainImages(swapchain, capacity, countOutput, capacity > 0 ? images : nullptr);
    }

    void DestroySwapchain() {
        if (_live.empty()) return;
        const std::size_t index = _input.ConsumeIntegralInRange<std::size_t>(0, _live.size() - 1);
        const XrSwapchain swapchain = _live[index];
        // The handle leaves `_live` whatever the call returns, but joins `_destroyed` only on
        // success. One whose destruction failed is in neither list and is not picked from them
        // again.
        _live.erase(_live.begin() + static_cast<std::ptrdiff_t>(index));
        if (XR_SUCCEEDED(Entries().xrDestroySwapchain(swapchain))) _destroyed.push_back(swapchain);
    }

    void AcquireImage() {
        const XrSwapchain swapchain = PickSwapchain();
        XrSwapchainImageAcquireInfo acquireInfo{TypeOr(_input, XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO)};
        uint32_t index = 0;
        // The index is dropped and nothing pairs this call with a release, so images can be
        // acquired repeatedly, or released without having been acquired.
        Entries().xrAcquireSwapchainImage(swapchain, _input.ConsumeBool() ? &acquireInfo : nullptr, &index);
    }

    void ReleaseImage() {
        const XrSwapchain swapchain = PickSwapchain();
        XrSwapchainImageReleaseInfo releaseInfo{TypeOr(_input, XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO)};
        // The info structure is optional in OpenXR, so null is a valid argument here. Its type is
        // drawn even when null is passed, which keeps the reading of the input the same in both
        // cases.
        Entries().xrReleaseSwapchainImage(swapchain, _input.ConsumeBool() ? &releaseInfo : nullptr);
    }

    void LocateViews() {
        XrViewLocateInfo locateInfo{TypeOr(_input, XR_TYPE_VIEW_LOCATE_INFO)};
        locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        locateInfo.displayTime = 1;
        locateInfo.space = _input.ConsumeBool() ? _space : XR_NULL_HANDLE;
        XrViewState viewState{TypeOr(_input, XR_TYPE_VIEW_STATE)};
        // Capacity 0 asks only for the count and goes with a null array. With the fake's two
        // views, 1 is too small and 3 to 6 leave views over.
        const uint32_t capacity = _input.ConsumeIntegralInRange<uint32_t>(0, kMaxCapacity);
        std::vector<XrView> views(capacity, {XR_TYPE_VIEW});
        uint32_t count = 0;
        uint32_t* countOutput = _input.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : &count;
        Entries().xrLocateViews(_application.session, &locateInfo, &viewState, capacity, countOutput,
                                capacity > 0 ? views.data() : nullptr);
    }

    void BeginFrame() {
        XrFrameBeginInfo beginInfo{TypeOr(_input, XR_TYPE_FRAME_BEGIN_INFO)};
        Entries().xrBeginFrame(_application.session, &beginInfo);
    }

    XrSwapchainSubImage SubImage() {
        XrSwapchainSubImage subImage{};
        subImage.swapchain = PickSwapchain();
        // Offsets and extents span the full signed range, so they can be negative, zero or huge.
        // An offset of 2147483647 with an extent of 1 has an end that no longer fits in 32 bits.
        subImage.imageRect.offset = {_input.ConsumeIntegral<int32_t>(), _input.ConsumeIntegral<int32_t>()};
        subImage.imageRect.extent = {_input.ConsumeIntegral<int32_t>(), _input.ConsumeIntegral<int32_t>()};
        subImage.imageArrayIndex = _input.ConsumeIntegralInRange<uint32_t>(0, 3);
        return subImage;
    }

    // Fills one layer to match the type it finally got, so the fields belong to the structure that
    // the type announces. The layer keeps a pointer into `views`, which the caller owns and must
    // keep unchanged until the frame has ended.
    void FillLayer(AnyLayer& layer, std::vector<XrCompositionLayerProjectionView>& views) {
        layer = AnyLayer{};
        // The type may be replaced by one that none of the branches below handles; such a layer
        // has only its header filled in.
        const XrStructureType type = TypeOr(_input, PickFrom(_input, kLayerTypes));
        layer.header.type = type;
        layer.header.layerFlags = _input.ConsumeIntegral<uint8_t>();
        layer.header.space = _input.ConsumeBool() ? _space : XR_NULL_HANDLE;
        if (type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
            const uint32_t viewCount = _input.ConsumeIntegralInRange<uint32_t>(0, kMaxViews);
            // The vector gets its full size before its address is taken, since growing it later
            // would leave the layer with a dangling pointer.
            views.assign(viewCount, {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW});
            for (XrCompositionLayerProjectionView& view : views) {
                view.type = TypeOr(_input, XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
                view.pose = FuzzedPose(_input);
                view.fov = FuzzedFov(_input);
                view.subImage = SubImage();
            }
            layer.projection.viewCount = viewCount;
            layer.projection.views = viewCount > 0 ? views.data() : nullptr;
        } else if (type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
            // Values 0 to 2 are both eyes, left and right; 3 is not a defined visibility.
            layer.quad.eyeVisibility = static_cast<XrEyeVisibility>(_input.ConsumeIntegralInRange(0, 3));
            layer.quad.subImage = SubImage();
            layer.quad.pose = FuzzedPose(_input);
            layer.quad.size = {_input.ConsumeFloatingPoint<float>(), _input.ConsumeFloatingPoint<float>()};
        } else if (type == XR_TYPE_COMPOSITION_LAYER_CYLINDER_KHR) {
            layer.cylinder.subImage = SubImage();
        } else if (type == XR_TYPE_COMPOSITION_LAYER_EQUIRECT_KHR) {
            layer.equirect.subImage = SubImage();
        } else if (type == XR_TYPE_COMPOSITION_LAYER_CUBE_KHR) {
            // A cube layer names its swapchain directly and has no sub-image, so no rectangle is
            // drawn for it.
            layer.cube.swapchain = PickSwapchain();
        }
    }

    void EndFrame() {
        // The consumer beats or stays still, so that mirroring comes and goes.
        if (_input.ConsumeBool()) _consumer.Beat();
        const uint32_t layerCount = _input.ConsumeIntegralInRange<uint32_t>(0, kMaxLayers);
        // Both vectors have their final size before the loop, because `headers` and the layers
        // hold addresses inside them. Adding elements one at a time could move the earlier ones
        // and break those addresses.
        std::vector<AnyLayer> layers(layerCount);
        std::vector<std::vector<XrCompositionLayerProjectionView>> views(layerCount);
        std::vector<const XrCompositionLayerBaseHeader*> headers;
        for (uint32_t i = 0; i < layerCount; ++i) {
            FillLayer(layers[i], views[i]);
            headers.push_back(&layers[i].header);
        }
        XrFrameEndInfo endInfo{TypeOr(_input, XR_TYPE_FRAME_END_INFO)};
        endInfo.displayTime = 1;
        endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        endInfo.layerCount = layerCount;
        // Taken after the loop, when `headers` has stopped growing. All three vectors outlive the
        // call below, which follows these pointers.
        endInfo.layers = layerCount > 0 ? headers.data() : nullptr;
        Entries().xrEndFrame(_application.session, &endInfo);
    }

    FuzzedDataProvider& _input;
    MirrorConsumer& _consumer;
    // Members are initialised in this order, so the application takes the first draw from the
    // input. They are destroyed in reverse, so the trace session goes before the application does.
    TestApplication _application;
    // Tracing must not change what any call does.
    std::optional<kestrovix_test::TraceSession> _trace;
    XrSpace _space = XR_NULL_HANDLE;
    std::vector<XrSwapchain> _live;
    std::vector<XrSwapchain> _destroyed;
};

// A runtime refuses a null count output, and a frame end of another type,
// before it writes or reads anything.
void RefuseNullOutputs(FakeNextLayer& fake) {
    // Replaces three of the fake's entry points with stricter ones that pass acceptable calls on
    // to its default behaviour. The hooks stay in place for the whole process, so they are
    // installed once.
    fake.hooks.xrEnumerateSwapchainImages = [&fake](XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                                    XrSwapchainImageBaseHeader* images) {
        if (count == nullptr || (capacity > 0 && images == nullptr)) return XR_ERROR_VALIDATION_FAILURE;
        return fake.DefaultEnumerateSwapchainImages(swapchain, capacity, count, images);
    };
    fake.hooks.xrLocateViews = [&fake](XrSession, const XrViewLocateInfo*, XrViewState* viewState,
                                       uint32_t capacity, uint32_t* count, XrView* views) {
        if (count == nullptr || (capacity > 0 && views == nullptr)) return XR_ERROR_VALIDATION_FAILURE;
        return fake.DefaultLocateViews(viewState, capacity, count, views);
    };
    fake.hooks.xrEndFrame = [&fake](XrSession session, const XrFrameEndInfo* endInfo) {
        // The type is checked before anything else is read, so the layers of a mistyped frame end
        // are not followed.
        if (endInfo->type != XR_TYPE_FRAME_END_INFO) return XR_ERROR_VALIDATION_FAILURE;
        fake.DefaultEndFrame(session, endInfo);
        return XR_SUCCESS;
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The log goes to the debugger output only, which each input clears;
    // named objects stay among this process's own.
    unsetenv("LOCALAPPDATA");
    // The process id keeps fuzzers that run side by side from meeting in the same named objects.
    setenv("STANDIN_OBJECT_NAMESPACE", ("kestrovix-fuzz-" + std::to_string(getpid())).c_str(), 1);
    FakeNextLayer& fake = FakeNextLayer::Get();
    // Two identical views stand for the eyes, which is the number a stereo configuration has.
    fake.locatedViews.assign(2, XrView{XR_TYPE_VIEW, nullptr, kestrovix_test::IdentityPose(),
                                       kestrovix_test::SymmetricFov(45.0f)});
    RefuseNullOutputs(fake);
    // Events are counted, not kept.
    standin::tracing::KeepWrittenEvents(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Created at the first input, after the initialiser has set the environment, and then kept for
    // all later inputs.
    static MirrorConsumer consumer;
    FuzzedDataProvider input(data, size);
    {
        // The inner block ends the run, and with it the instance, before the records and counters
        // below are cleared, so whatever the teardown adds is cleared too.
        ApplicationRun run(input, consumer);
        run.Run();
    }
    // These are process-wide and would otherwise carry over from one input to the next and grow
    // during a long run.
    FakeNextLayer::Get().ForgetRecords();
    standin::kernel::ClearDebugOutput();
    standin::d3d11::ResetCounters();
    standin::d3d12::ResetCounters();
    return 0;
}
