// Applications whose device is on the second adapter, as on laptops whose
// headset hangs on the discrete GPU: the mirror device follows the adapter
// of each session's device, and a consumer finds the mirror on it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "shared_block.h"
#include "standin/dxgi_control.h"

namespace kestrovix_test {
namespace {

struct AdapterCase {
    const char* name;
    GraphicsApi api;
    // The adapter of each session's device, one session after the other.
    std::vector<LUID> sessionAdapters;
};

void PrintTo(const AdapterCase& adapterCase, std::ostream* stream) { *stream << adapterCase.name; }

class SessionAdapterTest : public FrameTest, public testing::WithParamInterface<AdapterCase> {};

TEST_P(SessionAdapterTest, TheMirrorShowsEachSessionFromTheAdapterOfItsDevice) {
    const AdapterCase& adapterCase = GetParam();
    StartApplication(adapterCase.api, adapterCase.sessionAdapters.front());
    std::uint64_t previousHandle = 0;
    for (std::size_t index = 0; index < adapterCase.sessionAdapters.size(); ++index) {
        const LUID& adapter = adapterCase.sessionAdapters[index];
        SCOPED_TRACE("session " + std::to_string(index + 1));
        if (index > 0) {
            ASSERT_EQ(application->entries.xrDestroySession(application->session), XR_SUCCESS);
            application->graphics = ApplicationGraphics(adapterCase.api, adapter);
            StartSession();
        }
        WakeConsumer();
        RenderProjectionAndQuad();

        const std::uint64_t handle = consumer.MirrorTextureHandle();
        ASSERT_NE(handle, 0u) << "no mirror texture published";
        // A texture of another adapter is another texture: consumers open
        // the new handle on the adapter the frames block names.
        EXPECT_NE(handle, previousHandle);
        previousHandle = handle;
        kestrovix_consumer::FramesBlock frames;
        ASSERT_TRUE(frames.Open());
        EXPECT_TRUE(standin::IsSameLuid(frames.AdapterLuid(), adapter));

        const standin::d3d11::TexturePixels pixels = MirrorPixels();
        ASSERT_EQ(pixels.width, static_cast<UINT>(kEyeSize));
        EXPECT_EQ(PixelAt(pixels, 20, 50), kRed) << "the left eye";
        EXPECT_EQ(PixelAt(pixels, 50, 50), kGreen) << "the quad";
        EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, SessionAdapterTest,
    testing::Values(AdapterCase{"D3D11OnTheSecondAdapter", GraphicsApi::D3D11, {standin::kSecondAdapterLuid}},
                    AdapterCase{"D3D12OnTheSecondAdapter", GraphicsApi::D3D12, {standin::kSecondAdapterLuid}},
                    AdapterCase{"D3D11FromTheDefaultAdapterToTheSecond",
                                GraphicsApi::D3D11,
                                {standin::kDefaultAdapterLuid, standin::kSecondAdapterLuid}},
                    AdapterCase{"D3D12FromTheSecondAdapterToTheDefault",
                                GraphicsApi::D3D12,
                                {standin::kSecondAdapterLuid, standin::kDefaultAdapterLuid}}),
    [](const testing::TestParamInfo<AdapterCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrovix_test
