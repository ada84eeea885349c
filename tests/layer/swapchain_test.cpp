#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "layer_fixture.h"

namespace kestrovix_test {
namespace {

// The expected log lines are built with the same %p text that the layer's messages carry. A 64-bit
// address takes at most 2 + 16 characters and the terminator in the usual 0x form, well within 32;
// snprintf would cut a longer one.
std::string PointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

// This relies on 64-bit builds, where OpenXR handles are pointer types and convert to const void*
// without a cast.
std::string HandleText(XrSwapchain swapchain) { return PointerText(swapchain); }

class SwapchainTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        application = std::make_unique<TestApplication>(GraphicsApi::D3D11);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // missing session.
        ASSERT_EQ(application->CreateSession(), XR_SUCCESS);
    }

    // Copies on the application's device that one release made while the
    // consumer is alive.
    UINT64 CopiesMadeByRelease(XrSwapchain swapchain) {
        // The counter runs on across calls, so only the difference belongs to this release.
        // Without an earlier WakeConsumer the result is 0 even for a mirrored swapchain.
        const UINT64 before = standin::d3d11::GetCounters().copyResource;
        application->AcquireAndRelease(swapchain);
        return standin::d3d11::GetCounters().copyResource - before;
    }

    // The qualification is needed: inside the class this member hides the namespace function of
    // the same name, and an unqualified call with two arguments would not compile.
    void WakeConsumer() { kestrovix_test::WakeConsumer(*application, consumer); }

    // Members are destroyed in reverse order, so the application goes before the consumer, and
    // both go before the base fixture.
    MirrorConsumer consumer;
    std::unique_ptr<TestApplication> application;
};

// One row holds four inputs and the expected outcome, mirrored. The description is also the suffix
// of the test's name, so it must be unique and made of letters and digits.
struct MirroredCase {
    const char* description;
    bool knownSession;
    DXGI_FORMAT format;
    XrSwapchainUsageFlags usage;
    bool typelessImages;
    bool mirrored;
};

// GoogleTest finds this by argument-dependent lookup and prints the description in failures
// instead of the struct's raw bytes.
void PrintTo(const MirroredCase& value, std::ostream* stream) { *stream << value.description; }

class MirroredSwapchainTest : public SwapchainTest, public testing::WithParamInterface<MirroredCase> {};

TEST_P(MirroredSwapchainTest, GetsACopyTextureOnlyWhenItIsAColourSwapchainOfAtMostTenBits) {
    const MirroredCase& mirroredCase = GetParam();
    fake.typelessImages = mirroredCase.typelessImages;
    XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(32, 16, mirroredCase.format, mirroredCase.usage);
    XrSwapchain swapchain = XR_NULL_HANDLE;
    // 0x5eed stands for a session the layer never saw created. The call must still succeed and
    // reach the runtime, only without a record or a "Creating swapchain" line.
    const XrSession session =
        mirroredCase.knownSession ? application->session : reinterpret_cast<XrSession>(std::uintptr_t{0x5eed});
    ASSERT_EQ(application->entries.xrCreateSwapchain(session, &createInfo, &swapchain), XR_SUCCESS);
    const std::optional<XrSwapchainCreateInfo> received = fake.LastSwapchainCreateInfo();
    ASSERT_TRUE(received.has_value());
    // The comparison is bytewise, so it also covers the next pointer: the layer may not even chain
    // a structure of its own.
    EXPECT_EQ(std::memcmp(&*received, &createInfo, sizeof(createInfo)), 0) << "forwarded unchanged";
    EXPECT_EQ(CountMessagesStartingWith("Creating swapchain with dimensions="), mirroredCase.knownSession ? 1u : 0u);

    // Read after creation, so that only what the enumeration creates is counted: 2 for Colour8Bit,
    // 0 for Depth.
    const UINT64 resourcesBefore = standin::d3d11::GetCounters().resourcesCreated;
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated - resourcesBefore, mirroredCase.mirrored ? 2u : 0u)
        << "the copy texture and its opening in the mirror";
    // EnumerateImages makes two calls, one for the count and one for the array. A known session
    // gives 1 line even for formats that are not mirrored, such as Colour16Bit: its swapchain is
    // tracked all the same.
    EXPECT_EQ(CountMessagesStartingWith("Result 0"), mirroredCase.knownSession ? 1u : 2u)
        << "the count query passes through; the array call too for an untracked swapchain";

    WakeConsumer();
    EXPECT_EQ(CopiesMadeByRelease(swapchain), mirroredCase.mirrored ? 1u : 0u);
    // The application's release must reach the runtime exactly once, with or without a copy.
    EXPECT_EQ(fake.FindSwapchain(swapchain)->releaseCount, 1u);
}

// The bits are 0x1 and 0x20, together the 0x21 that the log test below expects as usage.
constexpr XrSwapchainUsageFlags kColour = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
constexpr XrSwapchainUsageFlags kDepth = XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

// The pairs of rows matter. SampledWithoutColourBit differs from Colour8Bit in usage alone, which
// isolates the colour bit. Both 16-bit formats have equally wide channels, but only the UNORM one
// is turned down for its depth; the float one is not in the table and is expected to be mirrored.
INSTANTIATE_TEST_SUITE_P(
    Swapchains, MirroredSwapchainTest,
    testing::Values(MirroredCase{"Colour8Bit", true, DXGI_FORMAT_R8G8B8A8_UNORM, kColour, false, true},
                    MirroredCase{"Colour8BitSrgbInTypelessImages", true, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, kColour,
                                 true, true},
                    MirroredCase{"Colour10Bit", true, DXGI_FORMAT_R10G10B10A2_UNORM, kColour, false, true},
                    MirroredCase{"Colour16Bit", true, DXGI_FORMAT_R16G16B16A16_UNORM, kColour, false, false},
                    MirroredCase{"FloatFormatOutsideTheTable", true, DXGI_FORMAT_R16G16B16A16_FLOAT, kColour, false,
                                 true},
                    MirroredCase{"Depth", true, DXGI_FORMAT_D32_FLOAT, kDepth, false, false},
                    MirroredCase{"SampledWithoutColourBit", true, DXGI_FORMAT_R8G8B8A8_UNORM,
                                 XR_SWAPCHAIN_USAGE_SAMPLED_BIT, false, false},
                    MirroredCase{"UnknownSession", false, DXGI_FORMAT_R8G8B8A8_UNORM, kColour, false, false}),
    [](const testing::TestParamInfo<MirroredCase>& value) { return std::string(value.param.description); });

// The 10 in the message is the numeric value of DXGI_FORMAT_R16G16B16A16_FLOAT. The format is
// reported but not refused, as the Float row above shows.
TEST_F(SwapchainTest, AFormatOutsideTheTableIsNamedWhenTheMirrorOpensIt) {
    const XrSwapchain swapchain = application->CreateSwapchain(32, 16, DXGI_FORMAT_R16G16B16A16_FLOAT);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    EXPECT_TRUE(logFolder.Contains("Unknown DXGI texture format 10"));
}

TEST_F(SwapchainTest, CreationAndTheTwoCallEnumerationLogExactlyTheirLines) {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    const XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(application->entries.xrCreateSwapchain(application->session, &createInfo, &swapchain), XR_SUCCESS);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);

    const std::string handle = HandleText(swapchain);
    // The whole list is compared, so an extra, missing or reordered line fails. The "inserted"
    // line carries the address of the application's output variable, not the handle. The array
    // call, with capacity 3, has no "Result 0" after it because the swapchain is tracked.
    EXPECT_EQ(MessagesFrom("xrCreateSwapchain"),
              (std::vector<std::string>{
                  "xrCreateSwapchain",
                  "Creating swapchain with dimensions=32x16, arraySize=1, mipCount=1, sampleCount=1, format=28, "
                  "usage=0x21",
                  PointerText(&swapchain) + " inserted: ",
                  "xrEnumerateSwapchainImages swapChain " + handle + " imageCapacityInput 0",
                  "Result 0",
                  "xrEnumerateSwapchainImages swapChain " + handle + " imageCapacityInput 3",
              }));
}

TEST_F(SwapchainTest, AnotherStructureTypeIsRefusedWithOnlyItsFirstLine) {
    XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Only the type is wrong; the other fields would make a valid request. The refusal must come
    // from the layer itself, before the runtime call and before the line with the dimensions.
    createInfo.type = XR_TYPE_SESSION_CREATE_INFO;
    XrSwapchain swapchain = XR_NULL_HANDLE;
    EXPECT_EQ(application->entries.xrCreateSwapchain(application->session, &createInfo, &swapchain),
              XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(fake.CallCount("xrCreateSwapchain"), 0u);
    EXPECT_EQ(MessagesFrom("xrCreateSwapchain"),
              (std::vector<std::string>{"xrCreateSwapchain", "xrCreateSwapchain failed with XR_ERROR_VALIDATION_FAILURE"}));
}

TEST_F(SwapchainTest, NoCreateInfoIsRefusedWithoutReachingTheRuntime) {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    EXPECT_EQ(application->entries.xrCreateSwapchain(application->session, nullptr, &swapchain),
              XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(fake.CallCount("xrCreateSwapchain"), 0u);
}

TEST_F(SwapchainTest, AFailedCreationMakesNoRecord) {
    fake.SetResult("xrCreateSwapchain", XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED);
    XrSwapchain swapchain = XR_NULL_HANDLE;
    const XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(application->entries.xrCreateSwapchain(application->session, &createInfo, &swapchain),
              XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED);
    // The request is logged whatever the runtime answers, while the record's line depends on
    // success.
    EXPECT_EQ(CountMessagesStartingWith("Creating swapchain with dimensions=32x16"), 1u);
    // The address is the common start of the "inserted" and "assigned" lines, so one count rules
    // out both.
    EXPECT_EQ(CountMessagesStartingWith(PointerText(&swapchain)), 0u) << "neither inserted nor assigned";
}

TEST_F(SwapchainTest, AFailedEnumerationStopsTheCopiesUntilALaterOneSucceeds) {
    const XrSwapchain swapchain = application->CreateSwapchain(32, 16);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    WakeConsumer();
    ASSERT_EQ(CopiesMadeByRelease(swapchain), 1u);

    fake.SetResult("xrEnumerateSwapchainImages", XR_ERROR_SESSION_LOST);
    // Three elements match the runtime's three images, and each carries its structure type, as
    // OpenXR requires of the caller.
    std::vector<XrSwapchainImageD3D11KHR> images(3, XrSwapchainImageD3D11KHR{XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR});
    uint32_t count = 0;
    // An unchanged live count here, with no new resources after the later success, shows that the
    // record keeps its copy texture and merely stops using it.
    const std::size_t liveBefore = standin::d3d11::LiveObjectCount();
    EXPECT_EQ(application->entries.xrEnumerateSwapchainImages(
                  swapchain, 3, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
              XR_ERROR_SESSION_LOST);
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), liveBefore) << "the copy texture stays";
    WakeConsumer();
    EXPECT_EQ(CopiesMadeByRelease(swapchain), 0u);

    fake.SetResult("xrEnumerateSwapchainImages", XR_SUCCESS);
    const UINT64 resourcesBefore = standin::d3d11::GetCounters().resourcesCreated;
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    EXPECT_EQ(standin::d3d11::GetCounters().resourcesCreated, resourcesBefore) << "no new copy texture or import";
    WakeConsumer();
    EXPECT_EQ(CopiesMadeByRelease(swapchain), 1u);
}

TEST_F(SwapchainTest, AHandleValueStillTrackedIsAssignedAFreshRecord) {
    const XrSwapchain swapchain = application->CreateSwapchain(32, 16);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);

    // Makes the fake hand out the same handle value again although the first swapchain was never
    // destroyed, so the layer meets a key it already holds.
    fake.nextSwapchainHandle = swapchain;
    XrSwapchain again = XR_NULL_HANDLE;
    const XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(application->entries.xrCreateSwapchain(application->session, &createInfo, &again), XR_SUCCESS);
    ASSERT_EQ(again, swapchain);
    // "assigned" instead of "inserted" tells that an existing entry was overwritten. The address
    // is that of the new output variable.
    EXPECT_TRUE(logFolder.Contains(PointerText(&again) + " assigned: "));

    WakeConsumer();
    EXPECT_EQ(CopiesMadeByRelease(swapchain), 0u) << "the new record has no images yet";
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    WakeConsumer();
    EXPECT_EQ(CopiesMadeByRelease(swapchain), 1u);
}

TEST_F(SwapchainTest, AFailedDestroyKeepsTheRecordAndASuccessfulOneErasesIt) {
    const XrSwapchain swapchain = application->CreateSwapchain(32, 16);
    ASSERT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
    // The expected line shows the handle cut to 32 bits and read as a signed decimal: 0x7777 would
    // appear as 30583, and a value with bit 31 set as a negative number.
    const std::string destroyLine =
        "xrDestroySwapchain " + std::to_string(static_cast<int32_t>(reinterpret_cast<std::uintptr_t>(swapchain)));

    fake.SetResult("xrDestroySwapchain", XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(application->entries.xrDestroySwapchain(swapchain), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(MessagesFrom(destroyLine),
              (std::vector<std::string>{destroyLine, "xrDestroySwapchain failed with XR_ERROR_HANDLE_INVALID"}));
    WakeConsumer();
    // The copy shows that the record survived the refused destroy; erasing it before asking the
    // runtime would give 0 here.
    EXPECT_EQ(CopiesMadeByRelease(swapchain), 1u);

    fake.SetResult("xrDestroySwapchain", XR_SUCCESS);
    // Read after the refused destroy, so the drop of six belongs to the successful one alone.
    const std::size_t liveBefore = standin::d3d11::LiveObjectCount();
    EXPECT_EQ(application->entries.xrDestroySwapchain(swapchain), XR_SUCCESS);
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), liveBefore - 6)
        << "the copy texture, the runtime's three images, and the mirror's opened texture and view go";
    EXPECT_EQ(fake.CallCount("xrDestroySwapchain"), 2u);

    // A handle without a record must still be forwarded, which takes the runtime's call count from
    // 2 to 3.
    const XrSwapchain untracked = reinterpret_cast<XrSwapchain>(std::uintptr_t{0x7777});
    EXPECT_EQ(application->entries.xrDestroySwapchain(untracked), XR_SUCCESS);
    EXPECT_EQ(fake.CallCount("xrDestroySwapchain"), 3u);
}

}  // namespace
}  // namespace kestrovix_test
