/*
 * Acts as an OpenXR application that runs on top of the layer. Construction makes the graphics
 * device, negotiates, creates the instance and looks up the layer's entries, and the later OpenXR
 * calls go through those entries. A test then creates the session, which takes its graphics
 * binding from ApplicationGraphics, and after that spaces and swapchains. EnumerateImages must run
 * before a swapchain is drawn to, because DrawImage finds the textures in the list it fills.
 * StereoProjection and QuadLayer build the layers that EndFrame submits.
 */
#include "support/test_application.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "standin/d3d11_control.h"
#include "standin/d3d12_control.h"
#include "dxgi_adapters.h"
#include "swapchain_setup.h"

namespace kestrovix_test {

using Microsoft::WRL::ComPtr;

const char* GraphicsApiName(GraphicsApi api) {
    switch (api) {
        case GraphicsApi::D3D11:
            return "D3D11";
        case GraphicsApi::D3D12:
            return "D3D12";
        case GraphicsApi::None:
            break;
    }
    return "None";
}

// Failures are recorded with EXPECT, since gtest's ASSERT macros return from the function and do
// not compile in a constructor. With None, no device is made and the bindings stay unfilled.
ApplicationGraphics::ApplicationGraphics(GraphicsApi api, const LUID& adapterLuid) : _api(api) {
    if (api == GraphicsApi::None) {
        return;
    }
    const ComPtr<IDXGIAdapter1> adapter = kestrovix_tools::AdapterByLuid(adapterLuid);
    EXPECT_NE(adapter, nullptr) << "no adapter of the LUID asked for";
    if (api == GraphicsApi::D3D11) {
        // The driver type must be UNKNOWN when an adapter is passed.
        EXPECT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    d3d11Device.GetAddressOf(), nullptr, d3d11Context.GetAddressOf()),
                  S_OK);
        // The binding holds a bare pointer; d3d11Device keeps the device alive, so the binding is
        // good for as long as this object is.
        d3d11Binding.device = d3d11Device.Get();
    } else if (api == GraphicsApi::D3D12) {
        EXPECT_EQ(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(d3d12Device.GetAddressOf())),
                  S_OK);
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        EXPECT_EQ(d3d12Device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(d3d12Queue.GetAddressOf())), S_OK);
        d3d12Binding.device = d3d12Device.Get();
        d3d12Binding.queue = d3d12Queue.Get();
    }
}

// The pointer leads into this object and goes into the next chain of the session's create info.
// Null, for None, makes a session request without a graphics binding.
const void* ApplicationGraphics::Binding() const {
    switch (_api) {
        case GraphicsApi::D3D11:
            return &d3d11Binding;
        case GraphicsApi::D3D12:
            return &d3d12Binding;
        case GraphicsApi::None:
            break;
    }
    return nullptr;
}

PixelPattern Solid(Rgba8 colour) {
    // The colour is captured by value, so the pattern may outlive the argument.
    return [colour](std::uint32_t, std::uint32_t) { return colour; };
}

XrPosef IdentityPose() { return PoseAt(0.0f, 0.0f, 0.0f); }

XrPosef PoseAt(float x, float y, float z) {
    XrPosef pose{};
    // A zeroed quaternion is no rotation at all; w = 1 makes it the identity.
    pose.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
    pose.position = {x, y, z};
    return pose;
}

XrFovf SymmetricFov(float halfAngleDegrees) {
    // OpenXR takes radians, with left and down negative: 45 degrees gives about -0.785, 0.785,
    // 0.785, -0.785 for left, right, up and down.
    const float angle = halfAngleDegrees * 3.14159265358979f / 180.0f;
    return XrFovf{-angle, angle, angle, -angle};
}

void LayerEntries::LookUp(const LoaderDriver& driver) {
// The list macro applies this to each function it names. For xrEndFrame it would read: xrEndFrame
// = driver.Lookup<PFN_xrEndFrame>("xrEndFrame"). A function added to the list is thus looked up
// with no change here.
#define KESTROVIX_LOOK_UP(name, parameters, arguments) name = driver.Lookup<PFN_##name>(#name);
    KESTROVIX_INTERCEPTED_FUNCTIONS(KESTROVIX_LOOK_UP)
#undef KESTROVIX_LOOK_UP
}

TestApplication::TestApplication(GraphicsApi api, const InstanceRequest& request, const LUID& adapter)
    : graphics(api, adapter) {
    // The order matters: negotiation supplies the entry that creates the instance, and the lookups
    // pass that instance along.
    EXPECT_EQ(driver.Negotiate(), XR_SUCCESS);
    EXPECT_EQ(driver.CreateInstance(request), XR_SUCCESS);
    entries.LookUp(driver);
}

XrResult TestApplication::CreateSession() {
    XrSessionCreateInfo createInfo{XR_TYPE_SESSION_CREATE_INFO};
    createInfo.next = graphics.Binding();
    createInfo.systemId = 7;
    return entries.xrCreateSession(driver.instance, &createInfo, &session);
}

XrSpace TestApplication::CreateReferenceSpace(XrReferenceSpaceType type, const XrPosef& pose) {
    XrReferenceSpaceCreateInfo createInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    createInfo.referenceSpaceType = type;
    createInfo.poseInReferenceSpace = pose;
    // Stays null when the creation fails, so the caller gets a null handle along with the recorded
    // failure.
    XrSpace space = XR_NULL_HANDLE;
    EXPECT_EQ(entries.xrCreateReferenceSpace(session, &createInfo, &space), XR_SUCCESS);
    return space;
}

XrSwapchainCreateInfo TestApplication::SwapchainInfo(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                                     XrSwapchainUsageFlags usage) {
    return kestrovix_tools::ColourSwapchainInfo(width, height, format, usage);
}

XrSwapchain TestApplication::CreateSwapchain(const XrSwapchainCreateInfo& createInfo) {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    EXPECT_EQ(entries.xrCreateSwapchain(session, &createInfo, &swapchain), XR_SUCCESS);
    return swapchain;
}

XrSwapchain TestApplication::CreateSwapchain(uint32_t width, uint32_t height, DXGI_FORMAT format) {
    return CreateSwapchain(SwapchainInfo(width, height, format));
}

// Uses OpenXR's two calls: capacity 0 asks for the count, then an array of that size is filled.
// The array's element type must match the session's graphics API, and each element needs its type
// set before the call.
XrResult TestApplication::EnumerateImages(XrSwapchain swapchain) {
    uint32_t count = 0;
    const XrResult countResult = entries.xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr);
    if (XR_FAILED(countResult)) {
        return countResult;
    }
    Images images;
    XrResult result = XR_SUCCESS;
    if (graphics.Api() == GraphicsApi::D3D12) {
        images.d3d12.assign(count, XrSwapchainImageD3D12KHR{XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR});
        result = entries.xrEnumerateSwapchainImages(
            swapchain, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.d3d12.data()));
    } else {
        images.d3d11.assign(count, XrSwapchainImageD3D11KHR{XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR});
        result = entries.xrEnumerateSwapchainImages(
            swapchain, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.d3d11.data()));
    }
    // Added at the end without removing an older entry for the same handle value; FindImages
    // relies on this order.
    _images.emplace_back(swapchain, std::move(images));
    return result;
}

const TestApplication::Images* TestApplication::FindImages(XrSwapchain swapchain) const {
    // Searched from the newest entry back, so a handle value used again for a later swapchain
    // finds the later images.
    for (auto image = _images.rbegin(); image != _images.rend(); ++image) {
        if (image->first == swapchain) {
            return &image->second;
        }
    }
    return nullptr;
}

// Calls the pattern once for each pixel and writes the whole image from the CPU. A fatal failure
// ends this method but not its caller, so AcquireDrawRelease still releases the image.
void TestApplication::DrawImage(XrSwapchain swapchain, uint32_t index, const PixelPattern& pattern) {
    const Images* images = FindImages(swapchain);
    ASSERT_NE(images, nullptr) << "the swapchain was never enumerated";
    if (graphics.Api() == GraphicsApi::D3D12) {
        ASSERT_LT(index, images->d3d12.size());
        ID3D12Resource* image = images->d3d12[index].texture;
        // Read for the image's size and byte count; the old picture itself is not used.
        const standin::d3d12::ResourcePixels current = standin::d3d12::ReadResourcePixels(image);
        ASSERT_EQ(current.bytesPerPixel, 4u);
        std::vector<std::byte> bytes(current.bytes.size());
        for (UINT y = 0; y < current.height; ++y) {
            for (UINT x = 0; x < current.width; ++x) {
                const Rgba8 colour = pattern(x, y);
                // Four bytes a pixel, rows without padding: with a width of 8, pixel (3, 1) starts
                // at byte (1 * 8 + 3) * 4 = 44.
                std::byte* pixel = &bytes[(std::size_t{y} * current.width + x) * 4];
                pixel[0] = std::byte{colour.r};
                pixel[1] = std::byte{colour.g};
                pixel[2] = std::byte{colour.b};
                pixel[3] = std::byte{colour.a};
            }
        }
        // Drawn on the CPU, the picture comes after the work already on the
        // queue, the layer's copy of the image's previous picture among it,
        // as a draw submitted to the queue would.
        ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(graphics.d3d12Queue.Get()));
        ASSERT_TRUE(standin::d3d12::WriteResourcePixels(image, bytes));
    } else {
        ASSERT_LT(index, images->d3d11.size());
        ID3D11Texture2D* image = images->d3d11[index].texture;
        D3D11_TEXTURE2D_DESC desc{};
        image->GetDesc(&desc);
        std::vector<Rgba8> pixels(std::size_t{desc.Width} * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y) {
            for (UINT x = 0; x < desc.Width; ++x) {
                pixels[std::size_t{y} * desc.Width + x] = pattern(x, y);
            }
        }
        // The last argument is the length of a row in bytes, four for each Rgba8.
        ASSERT_TRUE(standin::d3d11::WritePixels(image, pixels.data(), desc.Width * 4));
    }
}

uint32_t TestApplication::RenderImage(XrSwapchain swapchain, const PixelPattern& pattern) {
    return AcquireDrawRelease(swapchain, &pattern);
}

uint32_t TestApplication::AcquireAndRelease(XrSwapchain swapchain) { return AcquireDrawRelease(swapchain, nullptr); }

// A null pattern skips the drawing, so the image goes back with whatever it held. The drawing has
// to fall between acquire and release, while the application owns the image; the index returned
// tells the test which image that was.
uint32_t TestApplication::AcquireDrawRelease(XrSwapchain swapchain, const PixelPattern* pattern) {
    uint32_t index = 0;
    const XrSwapchainImageAcquireInfo acquireInfo{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    EXPECT_EQ(entries.xrAcquireSwapchainImage(swapchain, &acquireInfo, &index), XR_SUCCESS);
    if (pattern != nullptr) {
        DrawImage(swapchain, index, *pattern);
    }
    const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    EXPECT_EQ(entries.xrReleaseSwapchainImage(swapchain, &releaseInfo), XR_SUCCESS);
    return index;
}

XrResult TestApplication::LocateViews(XrSpace space, uint32_t viewCapacity) {
    XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
    locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locateInfo.space = space;
    XrViewState viewState{XR_TYPE_VIEW_STATE};
    // Each element must carry its type before the runtime fills it in.
    locatedViews.assign(viewCapacity, XrView{XR_TYPE_VIEW});
    uint32_t count = 0;
    const XrResult result = entries.xrLocateViews(session, &locateInfo, &viewState, viewCapacity, &count,
                                                  locatedViews.data());
    // Cut to the views actually written. After a failure the list is empty, so no pose from an
    // earlier call is taken for a new one.
    locatedViews.resize(XR_SUCCEEDED(result) ? count : 0);
    return result;
}

XrResult TestApplication::BeginFrame() {
    const XrFrameBeginInfo beginInfo{XR_TYPE_FRAME_BEGIN_INFO};
    return entries.xrBeginFrame(session, &beginInfo);
}

// The pointers are passed on as they are, so the layers must live until the call returns. An empty
// list ends the frame with no layers.
XrResult TestApplication::EndFrame(const std::vector<const XrCompositionLayerBaseHeader*>& layers) {
    XrFrameEndInfo endInfo{XR_TYPE_FRAME_END_INFO};
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    endInfo.layerCount = static_cast<uint32_t>(layers.size());
    endInfo.layers = layers.data();
    return entries.xrEndFrame(session, &endInfo);
}

StereoProjection::StereoProjection(XrSpace space, XrSwapchain swapchain, int32_t eyeWidth, int32_t eyeHeight,
                                   const std::vector<XrView>& located) {
    for (int eye = 0; eye < 2; ++eye) {
        XrCompositionLayerProjectionView& view = views[eye];
        view = XrCompositionLayerProjectionView{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
        // An eye without a located view keeps a zeroed pose and field of view, which lets a test
        // submit a projection without locating first.
        if (static_cast<std::size_t>(eye) < located.size()) {
            view.pose = located[static_cast<std::size_t>(eye)].pose;
            view.fov = located[static_cast<std::size_t>(eye)].fov;
        }
        view.subImage.swapchain = swapchain;
        // Both eyes share one image side by side: with an eye width of 100, the left starts at x =
        // 0 and the right at x = 100.
        view.subImage.imageRect.offset = {eye * eyeWidth, 0};
        view.subImage.imageRect.extent = {eyeWidth, eyeHeight};
    }
    layer.space = space;
    layer.viewCount = 2;
    // Points at this object's own views, so the layer must be submitted while the object is alive.
    layer.views = views;
}

XrCompositionLayerQuad QuadLayer(XrSpace space, XrSwapchain swapchain, int32_t imageWidth, int32_t imageHeight,
                                 const XrPosef& pose, float width, float height) {
    XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
    quad.space = space;
    quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    quad.subImage.swapchain = swapchain;
    // The offset stays zero, so the quad shows the image from its top left corner. The extent is
    // in pixels, while the size below is in metres.
    quad.subImage.imageRect.extent = {imageWidth, imageHeight};
    quad.pose = pose;
    quad.size = {width, height};
    return quad;
}

}  // namespace kestrovix_test
