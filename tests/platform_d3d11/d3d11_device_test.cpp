// Device creation, reference counting, interfaces, failure injection,
// refusals and mapping rules of the stand-in's Direct3D 11 device.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "d3d11_fixture.h"
#include "standin/d3dcompiler.h"

namespace d3d11_test {
namespace {

using standin::d3d11::CallSite;

// An empty levels list is passed to D3D11CreateDevice as a null pointer, which asks for the
// default levels. The expected level is compared when the call succeeds, so in the refused cases
// its value does not matter.
struct CreateDeviceCase {
    const char* name;
    D3D_DRIVER_TYPE driverType;
    std::vector<D3D_FEATURE_LEVEL> levels;
    UINT sdkVersion;
    HRESULT expected;
    D3D_FEATURE_LEVEL expectedLevel;
};

TEST(CreateDevice, ChoosesTheFirstOfferedLevelAndRefusesBadRequests) {
    // The order of the offered levels matters. With 12_1 before 11_0 the unsupported first entry
    // is passed over and 11_0 is chosen; with 12_0 alone nothing is left, and the result is
    // DXGI_ERROR_UNSUPPORTED. Level 11_1 comes from asking for it, since a null list leads to
    // 11_0. A value that is no feature level at all gives E_INVALIDARG instead.
    const CreateDeviceCase cases[] = {
        {"mirror request", D3D_DRIVER_TYPE_HARDWARE, {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0},
         D3D11_SDK_VERSION, S_OK, D3D_FEATURE_LEVEL_11_1},
        {"default levels", D3D_DRIVER_TYPE_HARDWARE, {}, D3D11_SDK_VERSION, S_OK, D3D_FEATURE_LEVEL_11_0},
        {"12 only", D3D_DRIVER_TYPE_HARDWARE, {D3D_FEATURE_LEVEL_12_0}, D3D11_SDK_VERSION, DXGI_ERROR_UNSUPPORTED,
         D3D_FEATURE_LEVEL_11_0},
        {"12 then 11", D3D_DRIVER_TYPE_WARP, {D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_11_0}, D3D11_SDK_VERSION, S_OK,
         D3D_FEATURE_LEVEL_11_0},
        {"unknown level", D3D_DRIVER_TYPE_HARDWARE, {static_cast<D3D_FEATURE_LEVEL>(0x1234)}, D3D11_SDK_VERSION,
         E_INVALIDARG, D3D_FEATURE_LEVEL_11_0},
        {"wrong SDK", D3D_DRIVER_TYPE_HARDWARE, {}, D3D11_SDK_VERSION + 1, E_INVALIDARG, D3D_FEATURE_LEVEL_11_0},
        {"unknown driver without adapter", D3D_DRIVER_TYPE_UNKNOWN, {}, D3D11_SDK_VERSION, E_INVALIDARG,
         D3D_FEATURE_LEVEL_11_0},
        {"software without module", D3D_DRIVER_TYPE_SOFTWARE, {}, D3D11_SDK_VERSION, E_INVALIDARG,
         D3D_FEATURE_LEVEL_11_0},
    };
    for (const CreateDeviceCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ComPtr<ID3D11Device> device;
        ComPtr<ID3D11DeviceContext> context;
        D3D_FEATURE_LEVEL level{};
        // The adapter is null in each case, which is why the unknown driver type is refused here.
        // The list pointer is set to null by hand for an empty vector, as data() of an empty
        // vector need not be null.
        const HRESULT result = D3D11CreateDevice(
            nullptr, testCase.driverType, nullptr, 0, testCase.levels.empty() ? nullptr : testCase.levels.data(),
            static_cast<UINT>(testCase.levels.size()), testCase.sdkVersion, &device, &level, &context);
        EXPECT_EQ(result, testCase.expected);
        // Device and context have to come together: both on success, neither after a refusal.
        EXPECT_EQ(device != nullptr, SUCCEEDED(result));
        EXPECT_EQ(context != nullptr, SUCCEEDED(result));
        if (SUCCEEDED(result)) {
            EXPECT_EQ(level, testCase.expectedLevel);
            EXPECT_EQ(device->GetFeatureLevel(), testCase.expectedLevel);
        }
    }
    // The ComPtrs live inside the loop body, so by now each device and context has been released.
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 0u);
}

// With no place for a device or a context, the call is a query: S_FALSE says the request would
// have worked, the level is still filled in, and no object is left behind.
TEST(CreateDevice, WithoutOutputsOnlyReportsTheLevel) {
    D3D_FEATURE_LEVEL level{};
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, nullptr,
                                &level, nullptr),
              S_FALSE);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 0u);
}

using ReferenceCountTest = DeviceTest;

// The immediate context has no count of its own: AddRef and Release on either pointer move the
// device's count. The raw calls here have to balance, or the ComPtrs would release too often or
// too seldom at the end.
TEST_F(ReferenceCountTest, ReleaseReturnsTheNewCountAndTheContextSharesTheDevicesCount) {
    ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    // The ComPtr holds the first reference, so AddRef returns 2, and the Release below takes the
    // count back to the ComPtr's own 1.
    EXPECT_EQ(texture->AddRef(), 2u);
    EXPECT_EQ(texture->Release(), 1u);

    // One reference from _device, one from _context.
    EXPECT_EQ(_device->AddRef(), 3u);
    // Called on the raw pointer through the ComPtr, this gives back the reference that AddRef took
    // on the device, 3 to 2. Both members keep theirs and still release them later.
    EXPECT_EQ(_context->Release(), 2u);
    ComPtr<ID3D11DeviceContext> again;
    // GetImmediateContext adds a reference for its caller, so the count is 3 until Reset drops it
    // and returns 2.
    _device->GetImmediateContext(&again);
    EXPECT_EQ(again.Get(), _context.Get());
    EXPECT_EQ(again.Reset(), 2u);
}

// Shows who keeps whom alive: the binding on the context holds the view, the view holds the
// texture, and the end of the device lets go of the whole chain.
TEST_F(ReferenceCountTest, StateBoundOnTheContextDiesWithTheDevice) {
    ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    ComPtr<ID3D11ShaderResourceView> view;
    ASSERT_EQ(_device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    _context->PSSetShaderResources(0, 1, view.GetAddressOf());
    // The context holds the view, and the view its texture.
    EXPECT_EQ(view->AddRef(), 3u);
    // Gives back the AddRef made for the check. Without it the view, and the texture through it,
    // would outlive the device.
    view->Release();
    view.Reset();
    texture.Reset();
    // The test has let go of its own view and texture pointers, so the binding alone keeps those
    // two alive. The context is not counted separately from the device.
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 3u);  // device, view, texture
    // TearDown releases the device; nothing may survive it.
}

TEST_F(ReferenceCountTest, AForgottenReleaseShowsAsALiveObject) {
    // A raw pointer on purpose: no ComPtr releases it, so the texture stays alive until the
    // explicit Release at the end.
    ID3D11Texture2D* leaked = nullptr;
    const D3D11_TEXTURE2D_DESC desc = TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(_device->CreateTexture2D(&desc, nullptr, &leaked), S_OK);
    // Context and device share one count, so both members have to be reset before the device goes
    // away.
    _context.Reset();
    _device.Reset();
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 1u);
    ComPtr<ID3D11Device> orphanDevice;
    // A texture does not keep its device alive here, so GetDevice has to cope with a device that
    // is gone and hand back null, not a dangling pointer.
    leaked->GetDevice(&orphanDevice);
    EXPECT_EQ(orphanDevice, nullptr) << "the device is gone";
    // Drops the last reference, so that the test itself leaves no live object behind.
    leaked->Release();
}

using InterfaceTest = DeviceTest;

// COM asks that an object reached through different interfaces gives the same IUnknown pointer.
// The interface pointers themselves may differ, which is why identity is compared through
// IUnknown.
TEST_F(InterfaceTest, TextureAnswersForItsInterfacesWithOneIdentity) {
    ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    ComPtr<IDXGIResource> resource;
    ASSERT_EQ(texture->QueryInterface(IID_PPV_ARGS(&resource)), S_OK);
    ComPtr<ID3D11Texture2D> back;
    // The way back from the second interface has to lead to the same texture pointer, not to a
    // copy or a wrapper.
    ASSERT_EQ(resource->QueryInterface(IID_PPV_ARGS(&back)), S_OK);
    EXPECT_EQ(back.Get(), texture.Get());
    ComPtr<IUnknown> viaTexture;
    ComPtr<IUnknown> viaResource;
    ASSERT_EQ(texture->QueryInterface(IID_PPV_ARGS(&viaTexture)), S_OK);
    ASSERT_EQ(resource->QueryInterface(IID_PPV_ARGS(&viaResource)), S_OK);
    EXPECT_EQ(viaTexture.Get(), viaResource.Get());

    ComPtr<ID3D11Buffer> notABuffer;
    // An interface the object does not have gives E_NOINTERFACE, and the output has to be null so
    // that the caller releases nothing.
    EXPECT_EQ(texture->QueryInterface(IID_PPV_ARGS(&notABuffer)), E_NOINTERFACE);
    EXPECT_EQ(notABuffer, nullptr);

    ComPtr<ID3D11Device1> device1;
    ASSERT_EQ(_device->QueryInterface(IID_PPV_ARGS(&device1)), S_OK);
    // The newer interface is cast to its base before the comparison, so that both sides have the
    // same pointer type.
    EXPECT_EQ(static_cast<ID3D11Device*>(device1.Get()), _device.Get());
}

using FailureInjectionTest = DeviceTest;

// Each case makes one call at its site and reports the result and whether
// the out-pointer was left null.
struct InjectionCase {
    const char* name;
    CallSite site;
    // Returns the HRESULT first, then true if the output stayed null. Setup calls inside go
    // unchecked, and they run at other sites than the one under test, so an injected failure is
    // not used up before the call that counts.
    std::function<std::pair<HRESULT, bool>(ID3D11Device*, ID3D11DeviceContext*)> call;
};

// One source with a pixel and a vertex entry point. The cases here compile ps_quad.
constexpr char kSource[] = "float4 ps_quad() : SV_TARGET { return 0; }\nfloat4 vs_quad(float4 p : POSITION) { return p; }";

std::vector<InjectionCase> InjectionCases() {
    return {
        {"D3D11CreateDevice", CallSite::CreateDevice,
         [](ID3D11Device*, ID3D11DeviceContext*) {
             ComPtr<ID3D11Device> device;
             const HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                      D3D11_SDK_VERSION, &device, nullptr, nullptr);
             return std::pair{result, device == nullptr};
         }},
        {"D3DCompile", CallSite::Compile,
         [](ID3D11Device*, ID3D11DeviceContext*) {
             ComPtr<ID3DBlob> code;
             ComPtr<ID3DBlob> errors;
             // The length leaves out the terminating zero, which sizeof counts for a char array.
             const HRESULT result = D3DCompile(kSource, sizeof kSource - 1, nullptr, nullptr, nullptr, "ps_quad",
                                               "ps_5_0", 0, 0, &code, &errors);
             // An injected failure must leave both blobs null. After a success the code blob alone
             // makes this false.
             return std::pair{result, code == nullptr && errors == nullptr};
         }},
        {"CreateTexture2D", CallSite::CreateTexture2D,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             const D3D11_TEXTURE2D_DESC desc = TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
             ComPtr<ID3D11Texture2D> texture;
             const HRESULT result = device->CreateTexture2D(&desc, nullptr, &texture);
             return std::pair{result, texture == nullptr};
         }},
        {"CreateBuffer", CallSite::CreateBuffer,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             const D3D11_BUFFER_DESC desc{128, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
             ComPtr<ID3D11Buffer> buffer;
             const HRESULT result = device->CreateBuffer(&desc, nullptr, &buffer);
             return std::pair{result, buffer == nullptr};
         }},
        {"CreateShaderResourceView", CallSite::CreateShaderResourceView,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             const D3D11_TEXTURE2D_DESC desc = TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
             ComPtr<ID3D11Texture2D> texture;
             // Needed as the view's resource. It runs at the CreateTexture2D site, which has no
             // failure waiting while this case is tested.
             device->CreateTexture2D(&desc, nullptr, &texture);
             ComPtr<ID3D11ShaderResourceView> view;
             const HRESULT result = device->CreateShaderResourceView(texture.Get(), nullptr, &view);
             return std::pair{result, view == nullptr};
         }},
        {"CreateRenderTargetView", CallSite::CreateRenderTargetView,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             const D3D11_TEXTURE2D_DESC desc = TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
             ComPtr<ID3D11Texture2D> texture;
             device->CreateTexture2D(&desc, nullptr, &texture);
             ComPtr<ID3D11RenderTargetView> view;
             const HRESULT result = device->CreateRenderTargetView(texture.Get(), nullptr, &view);
             return std::pair{result, view == nullptr};
         }},
        {"CreateSamplerState", CallSite::CreateSamplerState,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             D3D11_SAMPLER_DESC desc{};
             desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
             // Zero is not a valid address mode, and neither is it a valid comparison function, so
             // a zeroed description needs these fields filled in before the third call can
             // succeed.
             desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
             desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
             ComPtr<ID3D11SamplerState> sampler;
             const HRESULT result = device->CreateSamplerState(&desc, &sampler);
             return std::pair{result, sampler == nullptr};
         }},
        {"CreateBlendState", CallSite::CreateBlendState,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             // All zero means that blending is off, which is enough here: the case needs a
             // description the device accepts.
             const D3D11_BLEND_DESC desc{};
             ComPtr<ID3D11BlendState> blend;
             const HRESULT result = device->CreateBlendState(&desc, &blend);
             return std::pair{result, blend == nullptr};
         }},
        {"CreatePixelShader", CallSite::CreatePixelShader,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             ComPtr<ID3DBlob> code;
             // Compiling is its own site, so this call succeeds while CreatePixelShader is set to
             // fail. The blob it yields is used without a check below.
             D3DCompile(kSource, sizeof kSource - 1, nullptr, nullptr, nullptr, "ps_quad", "ps_5_0", 0, 0, &code,
                        nullptr);
             ComPtr<ID3D11PixelShader> shader;
             const HRESULT result =
                 device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &shader);
             return std::pair{result, shader == nullptr};
         }},
        {"QueryInterface for ID3D11Device1", CallSite::QueryDevice1,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             ComPtr<ID3D11Device1> device1;
             // The failure is tied to the interface asked for, not to QueryInterface as a whole:
             // the device, the context and the texture each have a site of their own for one
             // interface.
             const HRESULT result = device->QueryInterface(IID_PPV_ARGS(&device1));
             return std::pair{result, device1 == nullptr};
         }},
        {"QueryInterface for ID3D11DeviceContext4", CallSite::QueryContext4,
         [](ID3D11Device*, ID3D11DeviceContext* context) {
             ComPtr<ID3D11DeviceContext4> context4;
             const HRESULT result = context->QueryInterface(IID_PPV_ARGS(&context4));
             return std::pair{result, context4 == nullptr};
         }},
        {"QueryInterface for IDXGIResource", CallSite::QueryDxgiResource,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             const D3D11_TEXTURE2D_DESC desc = TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
             ComPtr<ID3D11Texture2D> texture;
             device->CreateTexture2D(&desc, nullptr, &texture);
             ComPtr<IDXGIResource> resource;
             const HRESULT result = texture->QueryInterface(IID_PPV_ARGS(&resource));
             return std::pair{result, resource == nullptr};
         }},
        {"OpenSharedResource", CallSite::OpenSharedResource,
         [](ID3D11Device* device, ID3D11DeviceContext*) {
             D3D11_TEXTURE2D_DESC desc = TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM);
             // The flag is needed for the shared handle below. The texture is opened on the device
             // that made it, so the adapter cannot be a reason to refuse.
             desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
             ComPtr<ID3D11Texture2D> texture;
             device->CreateTexture2D(&desc, nullptr, &texture);
             ComPtr<IDXGIResource> resource;
             texture->QueryInterface(IID_PPV_ARGS(&resource));
             HANDLE handle = nullptr;
             resource->GetSharedHandle(&handle);
             ComPtr<ID3D11Texture2D> opened;
             const HRESULT result = device->OpenSharedResource(handle, IID_PPV_ARGS(&opened));
             return std::pair{result, opened == nullptr};
         }},
        {"Map", CallSite::Map,
         [](ID3D11Device* device, ID3D11DeviceContext* context) {
             // WRITE_DISCARD needs a dynamic buffer that the CPU may write; with other flags the
             // third call would be refused instead of returning S_OK.
             const D3D11_BUFFER_DESC desc{96, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE,
                                          0, 0};
             ComPtr<ID3D11Buffer> buffer;
             device->CreateBuffer(&desc, nullptr, &buffer);
             // Starts zeroed, so a failed Map has to leave pData null for the check to hold.
             D3D11_MAPPED_SUBRESOURCE mapped{};
             const HRESULT result = context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
             // Unmapping what was not mapped is itself refused and counted, which would spoil the
             // check for zero refusals at the end of the test. After a success it leaves the
             // buffer unmapped before its release.
             if (SUCCEEDED(result)) context->Unmap(buffer.Get(), 0);
             return std::pair{result, mapped.pData == nullptr};
         }},
    };
}

// Arms two failures per site, uses them up, then makes the same call a third time. The third call
// proves two things: that exactly two calls were affected, and that the case is valid in itself,
// so the earlier errors came from the injection.
TEST_F(FailureInjectionTest, TheNextCallsAtASiteFailWithTheChosenResultAndLeaveTheOutputNull) {
    constexpr HRESULT kInjected = DXGI_ERROR_DEVICE_REMOVED;
    for (const InjectionCase& testCase : InjectionCases()) {
        SCOPED_TRACE(testCase.name);
        // Armed anew for each case after the previous one ran down to zero, so that no failure
        // carries over between sites.
        standin::d3d11::FailNext(testCase.site, kInjected, 2);
        for (int failing = 0; failing < 2; ++failing) {
            const auto [result, outputNull] = testCase.call(_device.Get(), _context.Get());
            EXPECT_EQ(result, kInjected);
            EXPECT_TRUE(outputNull);
        }
        // Checked before the third call. A site that was passed more often or less often than once
        // per call would miss zero here or fail below.
        EXPECT_EQ(standin::d3d11::PendingFailures(testCase.site), 0u);
        const auto [result, outputNull] = testCase.call(_device.Get(), _context.Get());
        EXPECT_EQ(result, S_OK) << standin::d3d11::LastRejection();
        EXPECT_FALSE(outputNull);
    }
    // Injected failures are not refusals: the calls were valid, so the rejection count has to stay
    // at zero through all the cases.
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

// Two sites are armed, one of them with several failures, to show that the reset covers more than
// one site and more than one failure.
TEST_F(FailureInjectionTest, ResetClearsEveryPendingFailure) {
    standin::d3d11::FailNext(CallSite::CreateTexture2D, E_OUTOFMEMORY, 5);
    standin::d3d11::FailNext(CallSite::Map, E_FAIL);
    standin::d3d11::ResetFailures();
    EXPECT_EQ(standin::d3d11::PendingFailures(CallSite::CreateTexture2D), 0u);
    EXPECT_EQ(standin::d3d11::PendingFailures(CallSite::Map), 0u);
    // The counter could read zero while the site still failed, so one real call confirms that it
    // works again.
    EXPECT_NE(MakeTexture(TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM)), nullptr);
}

// Threads calling one site at once take exactly the failures asked for,
// never one twice.
TEST_F(FailureInjectionTest, ThreadsCallingASiteAtOnceTakeExactlyTheFailuresAskedFor) {
    // Four threads of 1000 calls make 4000, more than the 3000 failures, so all failures are taken
    // and 1000 calls succeed. With fewer calls than failures, one handed out twice would be harder
    // to see in the total.
    constexpr UINT kFailures = 3000;
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 1000;
    // Made before the threads start and shared by reference, so the threads meet at one call site
    // on one object.
    const ComPtr<ID3D11Texture2D> texture = MakeTexture(TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM));
    standin::d3d11::FailNext(CallSite::QueryDxgiResource, E_OUTOFMEMORY, kFailures);
    // Atomic, because all the threads add to it.
    std::atomic<UINT> failed{0};
    std::vector<std::thread> callers;
    for (int thread = 0; thread < kThreads; ++thread) {
        callers.emplace_back([&] {
            for (int call = 0; call < kCallsPerThread; ++call) {
                ComPtr<IDXGIResource> resource;
                // E_OUTOFMEMORY is the injected result, so other outcomes are not counted as taken
                // failures. On success the ComPtr drops its reference at the end of each round.
                if (texture->QueryInterface(IID_PPV_ARGS(&resource)) == E_OUTOFMEMORY) ++failed;
            }
        });
    }
    // The threads use locals by reference, so they have to end before the totals are read and
    // before those locals go out of scope.
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failed, kFailures);
    EXPECT_EQ(standin::d3d11::PendingFailures(CallSite::QueryDxgiResource), 0u);
}

// A refusal's count and reason change together: a thread that reads the
// count and then the reason never finds the reason of an earlier refusal.
TEST_F(FailureInjectionTest, ARefusalsReasonIsThereOnceItIsCounted) {
    // One thread makes refusals whose reasons can be put in order, while the test's own thread
    // reads count and reason over and over. The large number gives the two many chances to meet in
    // the middle of an update.
    constexpr UINT kRefusals = 20000;
    constexpr UINT kFirstWidth = 16385;  // one above the largest texture
    std::atomic<bool> refusing{true};
    std::thread refuser([&] {
        for (UINT refusal = 0; refusal < kRefusals; ++refusal) {
            // Each refusal asks for a width one larger than the last, so the reason text tells
            // which refusal it belongs to: the first names 16385, the second 16386.
            const D3D11_TEXTURE2D_DESC desc = TextureDesc(kFirstWidth + refusal, 1, DXGI_FORMAT_R8G8B8A8_UNORM);
            ComPtr<ID3D11Texture2D> texture;
            _device->CreateTexture2D(&desc, nullptr, &texture);
        }
        // Set after the last refusal, which ends the reading loop below.
        refusing = false;
    });
    // Mismatches are counted and the first is kept as text, so a failure gives one message instead
    // of one for each round of the loop.
    UINT64 reasonsBehind = 0;
    std::string firstBehind;
    while (refusing) {
        // The count has to be read first. More refusals may come in between, so the reason may
        // then be newer than the count, which is fine; read the other way round, an older reason
        // would be normal and the test would prove nothing.
        const UINT64 counted = standin::d3d11::RejectedCallCount();
        const std::string reason = standin::d3d11::LastRejection();
        UINT width = 0;
        // Skips rounds that cannot be compared: before the first refusal, or when the reason does
        // not have the expected form. In those width holds no usable number.
        if (counted == 0 || std::sscanf(reason.c_str(), "CreateTexture2D: size %ux1", &width) != 1) continue;
        // The n-th refusal names width kFirstWidth + n - 1.
        if (width - kFirstWidth + 1 < counted) {
            // With a count of 5 and a reason naming width 16387, the reason belongs to refusal
            // 16387 - 16385 + 1 = 3, which is behind. A reason from refusal 5 or later passes.
            if (reasonsBehind++ == 0) firstBehind = reason + " read after count " + std::to_string(counted);
        }
    }
    // Joined before the checks, so that the final count is complete and the thread no longer uses
    // the locals and the device.
    refuser.join();
    EXPECT_EQ(reasonsBehind, 0u) << firstBehind;
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), kRefusals);
}

using CreationTest = DeviceTest;

TEST_F(CreationTest, TexturesTheStandInCannotHoldAreRefused) {
    struct Case {
        const char* name;
        // Spoils a description that starts out as 8 x 8 RGBA, so each case states just what makes
        // it invalid.
        std::function<void(D3D11_TEXTURE2D_DESC&)> change;
    };
    // Some limits are worked out from the size: an 8 x 8 texture has the levels 8, 4, 2 and 1, so
    // a fifth one is too many. 16385 is one above the largest side. A case that changes several
    // fields does so because the rule is about the combination.
    const Case cases[] = {
        {"zero width", [](D3D11_TEXTURE2D_DESC& d) { d.Width = 0; }},
        {"too tall", [](D3D11_TEXTURE2D_DESC& d) { d.Height = 16385; }},
        {"more mips than 8 x 8 has", [](D3D11_TEXTURE2D_DESC& d) { d.MipLevels = 5; }},
        {"no slice", [](D3D11_TEXTURE2D_DESC& d) { d.ArraySize = 0; }},
        {"three samples", [](D3D11_TEXTURE2D_DESC& d) { d.SampleDesc.Count = 3; }},
        {"sample quality", [](D3D11_TEXTURE2D_DESC& d) { d.SampleDesc = {4, 1}; }},
        {"multisampled mip chain",
         [](D3D11_TEXTURE2D_DESC& d) {
             d.SampleDesc.Count = 4;
             d.MipLevels = 2;
         }},
        {"multisampled, not a render target",
         [](D3D11_TEXTURE2D_DESC& d) {
             d.SampleDesc.Count = 4;
             // Replaces the bind flags, so that the render target flag is gone while the texture
             // can still be read by shaders.
             d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
         }},
        {"shared array",
         [](D3D11_TEXTURE2D_DESC& d) {
             d.ArraySize = 2;
             d.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
         }},
        {"unknown format", [](D3D11_TEXTURE2D_DESC& d) { d.Format = DXGI_FORMAT_UNKNOWN; }},
        {"default with CPU access", [](D3D11_TEXTURE2D_DESC& d) { d.CPUAccessFlags = D3D11_CPU_ACCESS_READ; }},
        {"staging with bind flags",
         [](D3D11_TEXTURE2D_DESC& d) {
             // The bind flags from TextureDesc stay in place and CPU read access is given, so the
             // flags are what is wrong with this staging texture.
             d.Usage = D3D11_USAGE_STAGING;
             d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
         }},
        {"immutable without data", [](D3D11_TEXTURE2D_DESC& d) { d.Usage = D3D11_USAGE_IMMUTABLE; }},
        {"shared staging",
         [](D3D11_TEXTURE2D_DESC& d) {
             d.Usage = D3D11_USAGE_STAGING;
             // Clears the bind flags, unlike the staging case above, so that sharing is the one
             // thing left to refuse.
             d.BindFlags = 0;
             d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
             d.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
         }},
        {"keyed mutex", [](D3D11_TEXTURE2D_DESC& d) { d.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX; }},
    };
    UINT64 rejected = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh description for each case, so that no change leaks into the next.
        D3D11_TEXTURE2D_DESC desc = TextureDesc(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
        testCase.change(desc);
        ComPtr<ID3D11Texture2D> texture;
        EXPECT_EQ(_device->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG);
        EXPECT_EQ(texture, nullptr);
        // Each case has to add exactly one refusal. A refusal counted twice, or not at all, shows
        // at the case that caused it.
        EXPECT_EQ(standin::d3d11::RejectedCallCount(), ++rejected);
    }
    EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated, 0u);
}

// Without an output pointer CreateTexture2D checks the description and makes nothing: S_FALSE
// means it would have worked, and a bad description is still refused with E_INVALIDARG.
TEST_F(CreationTest, ANullOutPointerValidatesOnly) {
    const D3D11_TEXTURE2D_DESC good = TextureDesc(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
    D3D11_TEXTURE2D_DESC bad = good;
    bad.ArraySize = 0;
    EXPECT_EQ(_device->CreateTexture2D(&good, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(_device->CreateTexture2D(&bad, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 1u);  // the device alone
}

TEST_F(CreationTest, BufferAndStateRulesOfTheRuntime) {
    struct Case {
        const char* name;
        D3D11_BUFFER_DESC desc;
        bool withData;
        HRESULT expected;
    };
    // The refused cases differ from a sound buffer in one respect each. A constant buffer's size
    // has to be a multiple of 16, which 128 is and 100 is not, lying between 96 and 112. A dynamic
    // buffer needs CPU write access, and an immutable one needs its data at creation, since it
    // cannot be written later.
    const Case cases[] = {
        {"quad vertex buffer", {96, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0}, true,
         S_OK},
        {"quad constants", {128, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0}, false, S_OK},
        {"constants not a multiple of 16", {100, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0}, false,
         E_INVALIDARG},
        {"constants with another bind flag",
         {128, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, false,
         E_INVALIDARG},
        {"dynamic without CPU write", {96, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, false,
         E_INVALIDARG},
        {"immutable without data", {12, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0}, false, E_INVALIDARG},
        {"empty", {0, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0}, false, E_INVALIDARG},
    };
    // Has to be at least as large as the buffer it fills, as CreateBuffer reads the buffer's full
    // size from it: the case with data uses 96 of the 128 bytes.
    const std::byte data[128] = {};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The two zeros are the row and slice pitch, which have no meaning for a buffer.
        const D3D11_SUBRESOURCE_DATA initial{data, 0, 0};
        ComPtr<ID3D11Buffer> buffer;
        EXPECT_EQ(_device->CreateBuffer(&testCase.desc, testCase.withData ? &initial : nullptr, &buffer),
                  testCase.expected);
        EXPECT_EQ(buffer != nullptr, SUCCEEDED(testCase.expected));
    }

    D3D11_BLEND_DESC blend{};
    // The first three factors and operations are for colour, the next three for alpha. Colour is
    // blended by the source's alpha, while ONE and ZERO take the alpha value over from the source
    // as it is.
    blend.RenderTarget[0] = {TRUE,
                             D3D11_BLEND_SRC_ALPHA,
                             D3D11_BLEND_INV_SRC_ALPHA,
                             D3D11_BLEND_OP_ADD,
                             D3D11_BLEND_ONE,
                             D3D11_BLEND_ZERO,
                             D3D11_BLEND_OP_ADD,
                             D3D11_COLOR_WRITE_ENABLE_ALL};
    ComPtr<ID3D11BlendState> blendState;
    EXPECT_EQ(_device->CreateBlendState(&blend, &blendState), S_OK);
    // One field of a description that was just accepted changes, so the refusal has to come from
    // the colour factor in the alpha slot.
    blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_SRC_COLOR;
    EXPECT_EQ(_device->CreateBlendState(&blend, &blendState), E_INVALIDARG) << "alpha may not read colour";
}

using MapTest = DeviceTest;

// Follows a discard from start to end: the memory handed out does not show the old contents, what
// is written there is the buffer's contents after Unmap, and a second discard gives memory at
// another address.
TEST_F(MapTest, WriteDiscardGivesFreshMemoryThatTheBufferThenHolds) {
    // None of the values is zero, so neither zeroed nor otherwise filled memory could pass for the
    // old contents below.
    const float initial[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const D3D11_BUFFER_DESC desc{sizeof initial, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE,
                                 0, 0};
    const D3D11_SUBRESOURCE_DATA data{initial, 0, 0};
    ComPtr<ID3D11Buffer> buffer;
    ASSERT_EQ(_device->CreateBuffer(&desc, &data, &buffer), S_OK);

    D3D11_MAPPED_SUBRESOURCE first{};
    ASSERT_EQ(_context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &first), S_OK);
    EXPECT_NE(std::memcmp(first.pData, initial, sizeof initial), 0) << "discarded memory keeps no old contents";
    const float written[4] = {5.0f, 6.0f, 7.0f, 8.0f};
    std::memcpy(first.pData, written, sizeof written);
    // Ends the mapping before the contents are read back, as the written data counts as the
    // buffer's from here on. It also allows the second Map.
    _context->Unmap(buffer.Get(), 0);

    const std::vector<std::byte> contents = standin::d3d11::BufferContents(buffer.Get());
    ASSERT_EQ(contents.size(), sizeof written);
    EXPECT_EQ(std::memcmp(contents.data(), written, sizeof written), 0);

    D3D11_MAPPED_SUBRESOURCE second{};
    ASSERT_EQ(_context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &second), S_OK);
    // The first pointer is compared as an address and not read through, because it stopped being
    // valid at Unmap.
    EXPECT_NE(second.pData, first.pData);
    _context->Unmap(buffer.Get(), 0);
    EXPECT_EQ(standin::d3d11::GetCounters().mapWriteDiscard, 2u);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u);
}

TEST_F(MapTest, ReadOfAStagingTextureReportsItsRowPitch) {
    const std::uint32_t pixels[2 * 3] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    D3D11_TEXTURE2D_DESC desc = StagingDesc(2, 3, DXGI_FORMAT_R8G8B8A8_UNORM);
    // The source rows are packed, 2 pixels of 4 bytes each, so the pitch given here is 8 whatever
    // pitch the mapped memory has.
    ComPtr<ID3D11Texture2D> staging = MakeTexture(desc, pixels, 2 * sizeof(std::uint32_t));
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(_context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // Two pixels need 8 bytes, but a row may be padded beyond that, so the exact pitch is left
    // open.
    EXPECT_GE(mapped.RowPitch, 8u);
    for (UINT y = 0; y < 3; ++y) {
        for (UINT x = 0; x < 2; ++x) {
            std::uint32_t value = 0;
            // Rows are stepped by the reported pitch and not by the width. Pixel (1, 2) lies at 2
            // * RowPitch + 4 and has to hold pixels[5], which is 0x66.
            std::memcpy(&value, static_cast<const std::byte*>(mapped.pData) + y * mapped.RowPitch + x * 4, 4);
            EXPECT_EQ(value, pixels[y * 2 + x]) << x << "," << y;
        }
    }
    _context->Unmap(staging.Get(), 0);
    // The counter follows the mapping for reading, not the rows or pixels read from it.
    EXPECT_EQ(standin::d3d11::GetCounters().readbacks, 1u);
}

// The four Map calls fail for different reasons: a texture without CPU access, a discard on
// something not dynamic, a write without CPU write access, and a subresource that does not exist.
TEST_F(MapTest, ResourcesThatCannotBeMappedAreRefusedAndCounted) {
    ComPtr<ID3D11Texture2D> gpuOnly = MakeTexture(TextureDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM));
    ComPtr<ID3D11Texture2D> staging = MakeTexture(StagingDesc(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM));
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(_context->Map(gpuOnly.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
    EXPECT_EQ(_context->Map(staging.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
    EXPECT_EQ(_context->Map(staging.Get(), 0, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG) << "no CPU write access";
    EXPECT_EQ(_context->Map(staging.Get(), 1, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
    // Checked once after all four calls: had one of them filled the output, the pointer could have
    // remained set.
    EXPECT_EQ(mapped.pData, nullptr);
    _context->Unmap(staging.Get(), 0);  // not mapped
    // Four refused Map calls and the Unmap without a mapping make 5. Unmap returns nothing, so the
    // count is the one sign that it was refused.
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 5u);
    EXPECT_EQ(standin::d3d11::GetCounters().readbacks, 0u);
}

}  // namespace
}  // namespace d3d11_test
