// Every creating, mapping, compiling, sharing and synchronisation call the
// layer makes, failing once and failing always, in a whole Direct3D 11 or 12
// session with a consumer: the application's results stay those of the
// runtime, nothing crashes, the failure is named once in the log, nothing is
// left alive at the end, and after a failure that passes the mirror comes
// back within the same instance.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "frame_fixture.h"
#include "diagnostics/failure_policy.h"
#include "support/live_counts.h"

namespace kestrovix_test {
namespace {

using D3D11Site = standin::d3d11::CallSite;
using D3D12Site = standin::d3d12::CallSite;

// A call a failure that lasts makes fail at every attempt.
constexpr UINT kAlways = 1000000;

// When the layer makes the call: building its mirror with the instance,
// preparing a swapchain's copies at image enumeration, or making the mirror
// textures and drawing at the first composed frame.
enum class Phase { Construction, Enumeration, Frame };
enum class Apis { Both, D3D11, D3D12 };

struct FailingCall {
    const char* name;
    Phase phase;
    Apis apis;
    std::function<void(UINT count)> inject;
    // A text of the log line that names the failure.
    const char* named;
    // Calls the application makes too fail only at the layer's first
    // attempt; the others stay failed for the whole session.
    bool onlyTheLayersAttempt = false;
    // Lines naming it when it always fails: one unless the layer makes the
    // call several times for different things.
    std::size_t linesWhenAlways = 1;
};

std::function<void(UINT)> D3D11(D3D11Site site, HRESULT result = E_OUTOFMEMORY) {
    return [site, result](UINT count) { standin::d3d11::FailNext(site, result, count); };
}

std::function<void(UINT)> D3D12(D3D12Site site, HRESULT result = E_OUTOFMEMORY) {
    return [site, result](UINT count) { standin::d3d12::FailNext(site, result, count); };
}

const FailingCall kFailingCalls[] = {
    {"D3D11CreateDevice", Phase::Construction, Apis::Both, D3D11(D3D11Site::CreateDevice),
     "init: D3D11CreateDevice failed", true},
    {"D3DCompile", Phase::Construction, Apis::Both, D3D11(D3D11Site::Compile), "Error: D3DCompile failed", false, 3},
    {"CreateVertexShader", Phase::Construction, Apis::Both, D3D11(D3D11Site::CreateVertexShader),
     "_d3d11MirrorDevice->CreateVertexShader("},
    {"CreatePixelShader", Phase::Construction, Apis::Both, D3D11(D3D11Site::CreatePixelShader),
     "_d3d11MirrorDevice->CreatePixelShader(", false, 2},
    {"CreateInputLayout", Phase::Construction, Apis::Both, D3D11(D3D11Site::CreateInputLayout),
     "_d3d11MirrorDevice->CreateInputLayout("},
    {"CreateBuffer", Phase::Construction, Apis::Both, D3D11(D3D11Site::CreateBuffer),
     "&qVertBufferDesc, &qVertBufferData"},
    {"CreateSamplerState", Phase::Construction, Apis::Both, D3D11(D3D11Site::CreateSamplerState),
     "_d3d11MirrorDevice->CreateSamplerState(", false, 2},
    {"CreateBlendState", Phase::Construction, Apis::Both, D3D11(D3D11Site::CreateBlendState),
     "_d3d11MirrorDevice->CreateBlendState(", false, 3},
    {"CreateFileMappingA", Phase::Construction, Apis::Both,
     [](UINT) { standin::kernel::FailNextCreateFileMapping(ERROR_NOT_ENOUGH_MEMORY); },
     "Could not create file mapping object (", true},
    {"MapViewOfFile", Phase::Construction, Apis::Both,
     [](UINT) { standin::kernel::FailNextMapViewOfFile(ERROR_NOT_ENOUGH_MEMORY); }, "Could not map view of file (",
     true},

    {"CopyTextureCreateTexture2D", Phase::Enumeration, Apis::D3D11, D3D11(D3D11Site::CreateTexture2D),
     "_d3d11Device->CreateTexture2D("},
    {"CopyTextureQueryInterface", Phase::Enumeration, Apis::D3D11, D3D11(D3D11Site::QueryDxgiResource),
     "tex->QueryInterface("},
    {"CopyTextureGetSharedHandle", Phase::Enumeration, Apis::D3D11, D3D11(D3D11Site::GetSharedHandle, E_NOTIMPL),
     "GetSharedHandle gave a swapchain's copy texture no handle"},
    {"OpenSharedResource", Phase::Enumeration, Apis::D3D11, D3D11(D3D11Site::OpenSharedResource),
     "_d3d11MirrorDevice->OpenSharedResource("},
    {"CreateShaderResourceView", Phase::Enumeration, Apis::Both, D3D11(D3D11Site::CreateShaderResourceView),
     "_d3d11MirrorDevice->CreateShaderResourceView("},
    {"CreateEventW", Phase::Enumeration, Apis::D3D12,
     [](UINT count) { standin::kernel::FailNextCreateEvent(ERROR_NOT_ENOUGH_MEMORY, count); },
     "CreateEventW(nullptr, FALSE, FALSE, nullptr) failed with error 8"},
    {"CreateFence", Phase::Enumeration, Apis::D3D12, D3D12(D3D12Site::CreateFence),
     "CreateFence(0, D3D12_FENCE_FLAG_NONE"},
    {"CreateCommandAllocator", Phase::Enumeration, Apis::D3D12, D3D12(D3D12Site::CreateCommandAllocator),
     "_d3d12Device->CreateCommandAllocator("},
    {"CreateCommandList", Phase::Enumeration, Apis::D3D12, D3D12(D3D12Site::CreateCommandList),
     "_d3d12Device->CreateCommandList("},
    {"CreateCommittedResource", Phase::Enumeration, Apis::D3D12, D3D12(D3D12Site::CreateCommittedResource),
     "_d3d12Device->CreateCommittedResource("},
    {"CreateSharedHandle", Phase::Enumeration, Apis::D3D12, D3D12(D3D12Site::CreateSharedHandle),
     "CreateSharedHandle(_copyTexture.Get()"},
    {"QueryDevice1", Phase::Enumeration, Apis::D3D12, D3D11(D3D11Site::QueryDevice1, E_NOINTERFACE),
     "_d3d11MirrorDevice->QueryInterface(IID_PPV_ARGS(&pDevice))"},
    {"OpenSharedResource1", Phase::Enumeration, Apis::D3D12, D3D11(D3D11Site::OpenSharedResource1),
     "pDevice->OpenSharedResource1("},
    {"QueryDevice5", Phase::Enumeration, Apis::D3D12, D3D11(D3D11Site::QueryDevice5, E_NOINTERFACE),
     "the mirror device lacks ID3D11Device5"},
    {"QueryContext4", Phase::Enumeration, Apis::D3D12, D3D11(D3D11Site::QueryContext4, E_NOINTERFACE),
     "the mirror device lacks ID3D11DeviceContext4"},
    {"OpenSharedFence", Phase::Enumeration, Apis::D3D12, D3D11(D3D11Site::OpenSharedFence),
     "_d3d11MirrorDevice5->OpenSharedFence("},

    {"MirrorTextureCreateTexture2D", Phase::Frame, Apis::Both, D3D11(D3D11Site::CreateTexture2D),
     "_d3d11MirrorDevice->CreateTexture2D("},
    {"MirrorTextureQueryInterface", Phase::Frame, Apis::Both, D3D11(D3D11Site::QueryDxgiResource),
     "_mirrorTexture->QueryInterface("},
    {"MirrorTextureGetSharedHandle", Phase::Frame, Apis::Both, D3D11(D3D11Site::GetSharedHandle, E_NOTIMPL),
     "GetSharedHandle gave the mirror texture no handle"},
    {"CreateRenderTargetView", Phase::Frame, Apis::Both, D3D11(D3D11Site::CreateRenderTargetView),
     "_d3d11MirrorDevice->CreateRenderTargetView("},
    {"Map", Phase::Frame, Apis::Both, D3D11(D3D11Site::Map), "_d3d11MirrorContext->Map("},
};

enum class Lasting { Once, Always };

using SweepCase = std::tuple<FailingCall, GraphicsApi, Lasting>;

void PrintTo(const FailingCall& call, std::ostream* stream) { *stream << call.name; }

std::string CaseName(const testing::TestParamInfo<SweepCase>& info) {
    const auto& [call, api, lasting] = info.param;
    return std::string(call.name) + GraphicsApiName(api) + (lasting == Lasting::Once ? "Once" : "Always");
}

class FaultSweepTest : public FrameTest, public testing::WithParamInterface<SweepCase> {
protected:
    const FailingCall& Call() const { return std::get<0>(GetParam()); }
    GraphicsApi Api() const { return std::get<1>(GetParam()); }
    bool Always() const { return std::get<2>(GetParam()) == Lasting::Always; }

    // Once per test: a later instance starts without the failure.
    void InjectAt(Phase phase) {
        if (Call().phase == phase && !_injected) {
            Call().inject(Always() && !Call().onlyTheLayersAttempt ? kAlways : 1);
            _injected = true;
        }
    }

    // The fixture's application, step by step, with the failure injected
    // right before the layer's calls of its phase; every result the
    // application sees is checked against the runtime's.
    void StartSession() {
        fake.viewConfiguration = {StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize),
                                  StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize)};
        fake.locatedViews = LocatedStereoViews(IdentityPose(), SymmetricFov(45.0f));
        // Right after the runtime's instance, when the layer builds its
        // mirror, and after the application's own device.
        fake.hooks.xrCreateApiLayerInstance = [this](const XrInstanceCreateInfo*, const XrApiLayerCreateInfo*,
                                                     XrInstance* instance) {
            InjectAt(Phase::Construction);
            *instance = fake.instance;
            return XR_SUCCESS;
        };
        application = std::make_unique<TestApplication>(Api());
        ASSERT_NE(application->driver.instance, XR_NULL_HANDLE);
        ExpectRuntimesResult(application->CreateSession());
        local = application->CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
        projectionSwapchain = application->CreateSwapchain(2 * kEyeSize, kEyeSize);
        quadSwapchain = application->CreateSwapchain(kQuadImageSize, kQuadImageSize);
        ASSERT_NE(local, XR_NULL_HANDLE);
        ASSERT_NE(projectionSwapchain, XR_NULL_HANDLE);
        ASSERT_NE(quadSwapchain, XR_NULL_HANDLE);
        InjectAt(Phase::Enumeration);
        ExpectRuntimesResult(application->EnumerateImages(projectionSwapchain));
        ExpectRuntimesResult(application->EnumerateImages(quadSwapchain));
        consumer.Beat();
        ExpectRuntimesResult(application->EndFrame({}));
        InjectAt(Phase::Frame);
    }

    void RenderFrames(int count) {
        for (int frame = 0; frame < count; ++frame) {
            consumer.Beat();
            ExpectRuntimesResult(application->BeginFrame());
            ExpectRuntimesResult(application->LocateViews(local));
            application->RenderImage(projectionSwapchain, StereoPattern);
            application->RenderImage(quadSwapchain, Solid(kGreen));
            // Without a shared fence the mirror reads without waiting: the
            // queue's work is let finish for a picture to check.
            FinishApplicationQueue();
            const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
            const XrCompositionLayerQuad quad = AheadQuad();
            ExpectRuntimesResult(application->EndFrame({projection.Header(), AsHeader(quad)}));
        }
        EXPECT_EQ(fake.FindSwapchain(projectionSwapchain)->releaseCount, fake.FindSwapchain(projectionSwapchain)->acquireCount);
    }

    // The fake runtime succeeds in everything asked of it here.
    static void ExpectRuntimesResult(XrResult result) { EXPECT_EQ(result, XR_SUCCESS); }

    bool _injected = false;

    // Read by a consumer of its own, whose device goes with it.
    static void ExpectMirrored() {
        MirrorConsumer reader;
        const standin::d3d11::TexturePixels pixels = standin::d3d11::ReadPixels(reader.OpenMirrorTexture().Get());
        EXPECT_EQ(PixelAt(pixels, 10, 10), kRed) << "the left eye";
        EXPECT_EQ(PixelAt(pixels, 50, 50), kGreen) << "the quad";
    }

    void EndSession() {
        FinishApplicationQueue();
        ExpectRuntimesResult(application->entries.xrDestroyInstance(application->driver.instance));
        application.reset();
    }
};

TEST_P(FaultSweepTest, TheApplicationRunsOnAndTheFailureIsNamedOnceAndLeavesNothingBehind) {
    const LiveCounts start = CountLiveObjects();
    StartSession();
    RenderFrames(10);
    // Long enough for the layer to try again, silently.
    std::this_thread::sleep_for(layer_Kestrovix::RetrySchedule::kFirstPause + std::chrono::milliseconds(100));
    RenderFrames(5);
    EXPECT_EQ(CountMessagesContaining(Call().named), Always() ? Call().linesWhenAlways : 1u);
    if (!Always()) {
        ExpectMirrored();
    }
    EndSession();

    if (!Always() && Call().phase == Phase::Construction) {
        // The next instance builds its own mirror at once.
        StartSession();
        RenderFrames(2);
        ExpectMirrored();
        EndSession();
    }

    standin::d3d11::ResetFailures();
    standin::d3d12::ResetFailures();
    EXPECT_EQ(CountLiveObjects(), start);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    for (const FailingCall& call : kFailingCalls) {
        for (const GraphicsApi api : {GraphicsApi::D3D11, GraphicsApi::D3D12}) {
            if ((call.apis == Apis::D3D11 && api != GraphicsApi::D3D11) ||
                (call.apis == Apis::D3D12 && api != GraphicsApi::D3D12)) {
                continue;
            }
            for (const Lasting lasting : {Lasting::Once, Lasting::Always}) {
                cases.emplace_back(call, api, lasting);
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweepTest, testing::ValuesIn(SweepCases()), CaseName);

}  // namespace
}  // namespace kestrovix_test
