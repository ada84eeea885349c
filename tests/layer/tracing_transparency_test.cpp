// Tracing never changes what the layer does: the same application run, once
// with a trace session listening and once without, gives the same results,
// the same calls reaching the runtime in the same order, the same log and the
// same mirror picture. Each run is a child process that starts from the same
// state, since the layer keeps process-wide state.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "frame_fixture.h"
#include "support/forked_child.h"
#include "support/trace_decoder.h"

namespace kestrovix_test {
namespace {

// Addresses and handle values differ from run to run; nothing else may.
std::string WithoutAddresses(const std::string& text) {
    static const std::regex address(R"(\b(0x)+[0-9a-fA-F]+)");
    return std::regex_replace(text, address, "0x?");
}

struct RunRecord {
    std::string behaviour;  // compared between the runs
    std::size_t eventCount = 0;
};

// What one application run leaves that a user can see.
RunRecord RunApplication(bool traced) {
    TemporaryLogFolder logFolder;
    std::unique_ptr<TraceSession> session = traced ? std::make_unique<TraceSession>(5) : nullptr;
    FakeNextLayer& fake = FakeNextLayer::Get();
    fake.viewConfiguration = {StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize),
                              StereoView(kEyeSize, kEyeSize, 2 * kEyeSize, 2 * kEyeSize)};
    fake.locatedViews = LocatedStereoViews(IdentityPose(), SymmetricFov(45.0f));
    MirrorConsumer consumer;

    std::ostringstream behaviour;
    TestApplication application(GraphicsApi::D3D11);
    behaviour << "session " << application.CreateSession() << "\n";
    const XrSpace local = application.CreateReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const XrSwapchain projectionSwapchain = application.CreateSwapchain(2 * kEyeSize, kEyeSize);
    behaviour << "images " << application.EnumerateImages(projectionSwapchain) << "\n";
    const XrSwapchain quadSwapchain = application.CreateSwapchain(kQuadImageSize, kQuadImageSize);
    behaviour << "images " << application.EnumerateImages(quadSwapchain) << "\n";
    // Outputs the runtime refuses: the layer must not read them either.
    XrSwapchainImageD3D11KHR images[3] = {};
    const auto imageArray = reinterpret_cast<XrSwapchainImageBaseHeader*>(images);
    for (const uint32_t capacity : {0u, 3u}) {
        behaviour << "null count " << capacity << " "
                  << application.entries.xrEnumerateSwapchainImages(projectionSwapchain, capacity, nullptr, imageArray)
                  << "\n";
    }

    for (int frame = 0; frame < 14; ++frame) {
        // A failing runtime and an exception below the layer on the way.
        fake.SetResult("xrEndFrame", frame == 5 ? XR_ERROR_SESSION_LOST : XR_SUCCESS);
        if (frame == 9) {
            fake.Throw("xrBeginFrame", [] { throw std::runtime_error("runtime gone for a frame"); });
        }
        consumer.Beat();
        behaviour << "begin " << application.BeginFrame() << " locate " << application.LocateViews(local) << "\n";
        fake.Throw("xrBeginFrame", [] {});
        application.RenderImage(projectionSwapchain, StereoPattern);
        application.RenderImage(quadSwapchain, Solid(kGreen));
        const StereoProjection projection(local, projectionSwapchain, kEyeSize, kEyeSize, fake.locatedViews);
        const XrCompositionLayerQuad quad =
            QuadLayer(local, quadSwapchain, kQuadImageSize, kQuadImageSize, PoseAt(0.0f, 0.0f, -1.0f), 1.0f, 1.0f);
        behaviour << "end " << application.EndFrame({projection.Header(), AsHeader(quad)}) << "\n";
    }

    const standin::d3d11::TexturePixels mirror = standin::d3d11::ReadPixels(consumer.OpenMirrorTexture().Get());
    std::uint64_t pixelSum = 0;
    for (std::size_t i = 0; i < mirror.bytes.size(); ++i) {
        pixelSum = pixelSum * 31 + static_cast<std::uint8_t>(mirror.bytes[i]);
    }
    behaviour << "mirror " << mirror.width << "x" << mirror.height << " " << pixelSum << "\n";
    behaviour << "destroy " << application.entries.xrDestroyInstance(application.driver.instance) << "\n";

    for (const std::string& call : fake.CallNames()) {
        behaviour << "runtime " << call << "\n";
    }
    for (const std::string& message : logFolder.Messages()) {
        behaviour << "log " << WithoutAddresses(message) << "\n";
    }
    RunRecord record;
    record.behaviour = behaviour.str();
    record.eventCount = session ? session->TakeEvents().size() : 0;
    return record;
}

// Runs the application in a child process and returns what it saw.
RunRecord RunInChild(bool traced) {
    ForkedChild child([traced](ForkedChild& parent) {
        const RunRecord record = RunApplication(traced);
        return parent.SendText(std::to_string(record.eventCount) + "\n" + record.behaviour) ? 0 : 2;
    });
    const std::string text = child.ReceiveRest();
    EXPECT_EQ(child.ExitStatus(), 0) << "the run did not finish";

    RunRecord record;
    const std::size_t firstLineEnd = text.find('\n');
    if (firstLineEnd != std::string::npos) {
        record.eventCount = std::stoul(text.substr(0, firstLineEnd));
        record.behaviour = text.substr(firstLineEnd + 1);
    }
    return record;
}

TEST(TracingTransparencyTest, ATracedRunBehavesExactlyLikeAnUntracedOne) {
    const RunRecord untraced = RunInChild(false);
    const RunRecord traced = RunInChild(true);

    ASSERT_FALSE(untraced.behaviour.empty());
    EXPECT_EQ(untraced.eventCount, 0u);
    EXPECT_GT(traced.eventCount, 100u) << "the traced run wrote its events";
    EXPECT_NE(untraced.behaviour.find("begin -2"), std::string::npos) << "the exception below became a failure";
    EXPECT_NE(untraced.behaviour.find("end -17"), std::string::npos) << "the runtime's failure came back";
    EXPECT_NE(untraced.behaviour.find("mirror 100x100"), std::string::npos) << "the run mirrored";
    EXPECT_NE(untraced.behaviour.find("null count 0 -1\nnull count 3 -1\n"), std::string::npos)
        << "the runtime's refusal came back";
    EXPECT_EQ(traced.behaviour, untraced.behaviour);
}

}  // namespace
}  // namespace kestrovix_test
