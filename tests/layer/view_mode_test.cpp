/*
 * Puts a view mode in place through the environment, the settings file or a consumer's request,
 * runs whole application frames, and compares the mirror's pixels, the frames block and the log
 * with what that mode should give. Tables of probe pixels describe the one-eye pictures, and the
 * two-eye picture is built from them. A mode set before the application starts shows in its first
 * picture, whereas a file changed later has to be waited for through the log. Two parameterised
 * suites also compare call counters read before and after one frame. The tests at the end call the
 * settings parser directly, without an application.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "frame_fixture.h"
#include "layer/layer_settings.h"
#include "mirror/mirror_frames_block.h"
#include "shared_block.h"

namespace kestrovix_test {
namespace {

using layer_Kestrovix::LayerSettings;
using layer_Kestrovix::MirrorFramesBlock;
using layer_Kestrovix::ParseLayerSettings;
using layer_Kestrovix::ViewMode;

// The right eye stands a quarter metre right of the left one: the quad one
// metre ahead lies over pixels 25 to 75 of the left eye's image and 12 to
// 62 of the right eye's.
constexpr float kRightEyeOffset = 0.25f;

// One pixel whose colour is known in advance, counted from the picture's left and top edges.
struct Probe {
    std::uint32_t x;
    std::uint32_t y;
    Rgba8 colour;
};

// The size is asserted before the probes are looked up, because coordinates meant for a picture
// two eyes wide make no sense in a narrower one. A failed assertion leaves this helper only, and
// the calling test goes on.
void ExpectPixels(const standin::d3d11::TexturePixels& pixels, UINT width, UINT height,
                  const std::vector<Probe>& probes) {
    ASSERT_EQ(pixels.width, width);
    ASSERT_EQ(pixels.height, height);
    for (const Probe& probe : probes) {
        EXPECT_EQ(PixelAt(pixels, probe.x, probe.y), probe.colour) << "at (" << probe.x << ", " << probe.y << ")";
    }
}

// On row 50 the probes stand five pixels to either side of the quad's edges at 25 and 75 (20 and
// 30, 70 and 80), so blending along an edge does not reach them. The corner probes check that the
// eye's own picture fills the rest.
const std::vector<Probe> kLeftEyeWithQuad = {{2, 2, kRed}, {20, 50, kRed}, {30, 50, kGreen}, {70, 50, kGreen},
                                             {80, 50, kRed}, {97, 97, kRed}};
// The same pattern around the edges at 12 and 62, four pixels off: 8 and 66 show the eye, 16 and
// 58 the quad.
const std::vector<Probe> kRightEyeWithQuad = {{2, 2, kBlue}, {8, 50, kBlue}, {16, 50, kGreen}, {58, 50, kGreen},
                                              {66, 50, kBlue}, {97, 97, kBlue}};

// The right eye's picture stands directly beside the left one, so its probe at x 16 is looked for
// at kEyeSize + 16, with y unchanged.
std::vector<Probe> BothEyesWithQuad() {
    std::vector<Probe> probes = kLeftEyeWithQuad;
    for (Probe probe : kRightEyeWithQuad) {
        probe.x += kEyeSize;
        probes.push_back(probe);
    }
    return probes;
}

// The frames block's fields as the layer last wrote them.
MirrorFramesBlock ReadFramesBlock() {
    // Zeroed fields are what a caller gets when the mapping or the view cannot be opened. Their
    // view count of 0 then fails ExpectLayout's comparison as well, instead of leaving it to
    // compare random memory.
    MirrorFramesBlock fields{};
    const HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, layer_Kestrovix::MirrorFramesBlockName);
    EXPECT_NE(mapping, nullptr);
    if (mapping == nullptr) return fields;
    // A length of 0 maps everything from the offset to the end of the mapping.
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    EXPECT_NE(view, nullptr);
    if (view != nullptr) {
        // The fields are copied out because the view is unmapped before they are returned.
        std::memcpy(&fields, view, sizeof(fields));
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return fields;
}

// One part of the picture as the frames block describes it.
struct BlockView {
    // 0 is the left eye and 1 the right, also where the right eye is the only part shown.
    std::uint32_t eye;
    // The part's left edge in the mirror picture: kEyeSize for the right eye when both are shown,
    // 0 when it stands alone. There is no y or height here, since ExpectLayout expects 0 and
    // kEyeSize for each part.
    std::uint32_t x;
    std::uint32_t width;
};

void ExpectLayout(std::uint32_t viewMode, const std::vector<BlockView>& views) {
    const MirrorFramesBlock fields = ReadFramesBlock();
    EXPECT_EQ(fields.viewMode, viewMode);
    // A differing count ends the check here, so the loop does not index past the end of the
    // expected parts.
    ASSERT_EQ(fields.viewCount, views.size());
    for (std::size_t index = 0; index < views.size(); ++index) {
        EXPECT_EQ(fields.views[index].eye, views[index].eye) << "view " << index;
        EXPECT_EQ(fields.views[index].x, views[index].x) << "view " << index;
        EXPECT_EQ(fields.views[index].y, 0u) << "view " << index;
        EXPECT_EQ(fields.views[index].width, views[index].width) << "view " << index;
        EXPECT_EQ(fields.views[index].height, static_cast<std::uint32_t>(kEyeSize)) << "view " << index;
    }
}

class ViewModeTest : public FrameTest {
protected:
    // The environment belongs to the whole process and wins over the settings file, so a mode left
    // set would decide the picture of the tests that run afterwards.
    void TearDown() override { unsetenv("KESTROVIX_VIEW_MODE"); }

    std::filesystem::path SettingsPath() const {
        return std::filesystem::path(logFolder.Path()) / "XR_APILAYER_NOVENDOR_Kestrovix" / "settings.json";
    }

    // The text goes to a neighbouring name first and is then renamed over the real one, so the
    // layer's watcher finds either the old file or the complete new one, not a half-written one.
    void WriteSettings(const std::string& text) const {
        std::filesystem::create_directories(SettingsPath().parent_path());
        const std::filesystem::path written = SettingsPath().string() + ".new";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the rename below.
        std::ofstream(written, std::ios::binary | std::ios::trunc) << text;
        std::filesystem::rename(written, SettingsPath());
    }

    // The application of the frame tests, with the right eye moved aside.
    void Start(GraphicsApi api) {
        StartApplication(api);
        // Without this shift both eyes would see the quad over the same pixels, and the right
        // eye's probe at x 16 would find the background instead of the quad.
        fake.locatedViews[1].pose.position.x = kRightEyeOffset;
        // The consumer comes last. A test that has to look at the layer before that takes the
        // steps above by itself instead of calling Start.
        WakeConsumer();
    }

    // The application's queue is finished before the picture is read, since work submitted to a
    // queue may still be running when the frame calls have returned.
    standin::d3d11::TexturePixels MirrorAfterAFrame() {
        RenderProjectionAndQuad();
        FinishApplicationQueue();
        return MirrorPixels();
    }

    // The watcher looks at the file once a second: a generous bound for a
    // loaded machine.
    bool WaitForMessage(const std::string& message, std::size_t count = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // The count covers the whole log and not just the lines since the call. To wait for a
            // message that has already appeared once, pass 2.
            if (CountMessagesStartingWith(message) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

struct ModeCase {
    // Used three ways: as the value of the environment variable, as the text expected in the log,
    // and as the end of the test's name.
    const char* mode;
    UINT width;
    std::vector<Probe> probes;
    // Per frame on the mirror device: the draws (each eye texel for texel,
    // the quad seen from each eye), and no copy.
    UINT64 draws;
    // The mode's value in the frames block, checked there apart from the name in the log.
    std::uint32_t blockMode;
    std::vector<BlockView> blockViews;
};

// GoogleTest finds this overload by argument lookup and prints the mode's name in place of the
// struct's raw bytes.
void PrintTo(const ModeCase& mode, std::ostream* stream) { *stream << mode.mode; }

class ModePictureTest : public ViewModeTest,
                        public testing::WithParamInterface<std::tuple<GraphicsApi, ModeCase>> {};

// The variable is set before Start so that the first picture already has the chosen mode. The
// picture, the counters, the log and the frames block are all taken from the same run.
TEST_P(ModePictureTest, ShowsTheChosenEyesWithTheQuadSeenFromEachAtTheCostOfItsCopiesAndDraws) {
    const auto& [api, mode] = GetParam();
    setenv("KESTROVIX_VIEW_MODE", mode.mode, 1);
    Start(api);
    // This frame runs before the counters are read, which keeps work done for a first frame alone
    // out of the differences.
    RenderProjectionAndQuad();
    FinishApplicationQueue();

    const standin::d3d11::Counters before = standin::d3d11::GetCounters();
    const standin::d3d11::TexturePixels pixels = MirrorAfterAFrame();
    const standin::d3d11::Counters after = standin::d3d11::GetCounters();
    ExpectPixels(pixels, mode.width, kEyeSize, mode.probes);
    // With a Direct3D 11 application the copies made on its device land in the same counters, so
    // zero can be expected only when the application uses Direct3D 12.
    if (api == GraphicsApi::D3D12) {
        // The Direct3D 11 counts are the mirror device's alone.
        EXPECT_EQ(after.copySubresourceRegion - before.copySubresourceRegion, 0u);
        EXPECT_EQ(after.copyResource - before.copyResource, 0u);
    }
    EXPECT_EQ(after.drawIndexed - before.drawIndexed, mode.draws);
    EXPECT_TRUE(logFolder.Contains(std::string("View mode: ") + mode.mode));
    ExpectLayout(mode.blockMode, mode.blockViews);
    // These are totals, not differences, so a call rejected during the set-up or the first frame
    // fails the test too.
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

// Two APIs times three modes give six tests. A single eye costs two draws, its image and the quad
// over it; both eyes cost 2 * 2 = 4.
INSTANTIATE_TEST_SUITE_P(
    ApisAndModes, ModePictureTest,
    testing::Combine(testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                     testing::Values(ModeCase{"left", kEyeSize, kLeftEyeWithQuad, 2,
                                              layer_Kestrovix::MirrorViewModeLeft, {{0, 0, kEyeSize}}},
                                     ModeCase{"right", kEyeSize, kRightEyeWithQuad, 2,
                                              layer_Kestrovix::MirrorViewModeRight, {{1, 0, kEyeSize}}},
                                     ModeCase{"both", 2 * kEyeSize, BothEyesWithQuad(), 4,
                                              layer_Kestrovix::MirrorViewModeBoth,
                                              {{0, 0, kEyeSize}, {1, kEyeSize, kEyeSize}}})),
    [](const testing::TestParamInfo<std::tuple<GraphicsApi, ModeCase>>& param) {
        // GoogleTest wants names that are unique within the suite and made of letters, digits and
        // underscores, which the API's name and the mode joined by an underscore give.
        return std::string(GraphicsApiName(std::get<0>(param.param))) + "_" + std::get<1>(param.param).mode;
    });

// The shape most engines submit: both eyes in one swapchain of two slices,
// the left eye (red) in slice 0 and the right eye (blue) in slice 1.
class ArraySwapchainTest : public ViewModeTest {
protected:
    XrSwapchain CreateArraySwapchain() {
        XrSwapchainCreateInfo createInfo = TestApplication::SwapchainInfo(kEyeSize, kEyeSize, DXGI_FORMAT_R8G8B8A8_UNORM);
        // With both eyes in one swapchain, the array index in the projection's views is what tells
        // them apart.
        createInfo.arraySize = 2;
        const XrSwapchain swapchain = application->CreateSwapchain(createInfo);
        EXPECT_EQ(application->EnumerateImages(swapchain), XR_SUCCESS);
        return swapchain;
    }

    // Acquires the next image, fills each slice with its eye's colour and
    // releases it.
    void RenderSlices(XrSwapchain swapchain) {
        // The pixels below are written straight into the image and not through the queue, so
        // earlier work that may still read the image has to be over first.
        FinishApplicationQueue();
        const std::optional<FakeSwapchain> record = fake.FindSwapchain(swapchain);
        ASSERT_TRUE(record.has_value());
        uint32_t index = 0;
        const XrSwapchainImageAcquireInfo acquireInfo{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
        ASSERT_EQ(application->entries.xrAcquireSwapchainImage(swapchain, &acquireInfo, &index), XR_SUCCESS);
        for (UINT slice = 0; slice < 2; ++slice) {
            const std::vector<Rgba8> pixels(std::size_t{kEyeSize} * kEyeSize, slice == 0 ? kRed : kBlue);
            if (application->graphics.Api() == GraphicsApi::D3D12) {
                // The Direct3D 12 call takes raw bytes, four for each pixel, where the Direct3D 11
                // call takes the pixels and the length of a row.
                std::vector<std::byte> bytes(pixels.size() * 4);
                std::memcpy(bytes.data(), pixels.data(), bytes.size());
                ASSERT_TRUE(standin::d3d12::WriteResourcePixels(record->d3d12Images.at(index).Get(), bytes, slice, 0));
            } else {
                ASSERT_TRUE(standin::d3d11::WritePixels(record->d3d11Images.at(index).Get(), pixels.data(),
                                                        kEyeSize * 4, slice, 0));
            }
        }
        const XrSwapchainImageReleaseInfo releaseInfo{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
        // The layer makes its copies for a released image, so both slices have to be filled before
        // this call.
        ASSERT_EQ(application->entries.xrReleaseSwapchainImage(swapchain, &releaseInfo), XR_SUCCESS);
    }

    // A frame of the array swapchain's eyes with the quad over them.
    void RenderArrayFrame(XrSwapchain eyes) {
        consumer.Beat();
        ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application->LocateViews(local), XR_SUCCESS);
        // The eyes' image and the quad's are released one after the other. These are the two
        // releases behind the two submissions and two signals the test below expects.
        RenderSlices(eyes);
        application->RenderImage(quadSwapchain, Solid(kGreen));
        // The projection is built from the same located views that Start shifted, so the eyes are
        // submitted where the runtime placed them.
        StereoProjection projection(local, eyes, kEyeSize, kEyeSize, fake.locatedViews);
        for (uint32_t eye = 0; eye < 2; ++eye) {
            // Both rectangles start at the corner of their slice, and the slice index equals the
            // eye's index.
            projection.views[eye].subImage.imageRect.offset = {0, 0};
            projection.views[eye].subImage.imageArrayIndex = eye;
        }
        const XrCompositionLayerQuad quad = AheadQuad();
        // OpenXR composes layers in the order given, so the quad has to follow the projection to
        // lie over it.
        ASSERT_EQ(application->EndFrame({projection.Header(), AsHeader(quad)}), XR_SUCCESS);
    }
};

struct ArrayModeCase {
    const char* mode;
    // Not looked at when there are no probes, so the steady case can give 0.
    UINT width;
    // Empty for the steady view, whose picture the steady view tests check.
    std::vector<Probe> probes;
    // Per frame on the application's Direct3D 12 queue: one submission and
    // one signal per released image, and a copy of each slice the picture
    // reads (the eyes' whole images) beside the quad's.
    UINT64 copies;
    // Tells whole slices from smaller regions, which the number of copies alone cannot do.
    UINT64 bytesCopied;
    // Per frame with Direct3D 11: the application's region copies of the
    // slices read (the quad's single-slice image is copied whole); the
    // mirror copies nothing.
    UINT64 d3d11RegionCopies;
};

void PrintTo(const ArrayModeCase& mode, std::ostream* stream) { *stream << mode.mode; }

class ArraySwapchainModeTest : public ArraySwapchainTest,
                               public testing::WithParamInterface<std::tuple<GraphicsApi, ArrayModeCase>> {};

// Runs until the copies have settled, then measures exactly one frame. The counters of both APIs
// are read in either case, and the application's API decides which of them are compared.
TEST_P(ArraySwapchainModeTest, ShowsEachEyeFromItsSliceAndCopiesOnlyTheSlicesItReads) {
    const auto& [api, mode] = GetParam();
    setenv("KESTROVIX_VIEW_MODE", mode.mode, 1);
    Start(api);
    const XrSwapchain eyes = CreateArraySwapchain();
    // The first frame names the slices that the releases after it copy.
    for (int frame = 0; frame < 3; ++frame) {
        RenderArrayFrame(eyes);
    }
    FinishApplicationQueue();
    const standin::d3d12::Counters before = standin::d3d12::GetCounters();
    const standin::d3d11::Counters before11 = standin::d3d11::GetCounters();
    RenderArrayFrame(eyes);
    FinishApplicationQueue();
    const standin::d3d12::Counters after = standin::d3d12::GetCounters();
    const standin::d3d11::Counters after11 = standin::d3d11::GetCounters();
    if (!mode.probes.empty()) {
        ExpectPixels(MirrorPixels(), mode.width, kEyeSize, mode.probes);
    }
    if (api == GraphicsApi::D3D12) {
        // The releases of the eyes and of the quad make 2, whatever the mode. With both eyes shown
        // there are three copies but still two submissions, because the two slices of one image
        // share a list.
        EXPECT_EQ(after.listsExecuted - before.listsExecuted, 2u);
        EXPECT_EQ(after.signalsExecuted - before.signalsExecuted, 2u);
        EXPECT_EQ(after.copiesExecuted - before.copiesExecuted, mode.copies);
        EXPECT_EQ(after.bytesCopied - before.bytesCopied, mode.bytesCopied);
    } else {
        EXPECT_EQ(after11.copySubresourceRegion - before11.copySubresourceRegion, mode.d3d11RegionCopies);
    }
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

// Four bytes a pixel, multiplied in 64 bits from the first factor on.
constexpr UINT64 kEyeBytes = UINT64{kEyeSize} * kEyeSize * 4;
constexpr UINT64 kQuadBytes = UINT64{kQuadImageSize} * kQuadImageSize * 4;

// One eye takes its slice and the quad's image, 2 copies. Both eyes take 2 + 1 = 3, and the steady
// view has the same figures because it reads both slices too. The last number leaves the quad out,
// as Direct3D 11 copies that image whole and not by region.
INSTANTIATE_TEST_SUITE_P(
    ApisAndModes, ArraySwapchainModeTest,
    testing::Combine(testing::Values(GraphicsApi::D3D11, GraphicsApi::D3D12),
                     testing::Values(ArrayModeCase{"left", kEyeSize, kLeftEyeWithQuad, 2, kEyeBytes + kQuadBytes, 1},
                                     ArrayModeCase{"right", kEyeSize, kRightEyeWithQuad, 2, kEyeBytes + kQuadBytes, 1},
                                     ArrayModeCase{"both", 2 * kEyeSize, BothEyesWithQuad(), 3,
                                                   2 * kEyeBytes + kQuadBytes, 2},
                                     ArrayModeCase{"steady", 0, {}, 3, 2 * kEyeBytes + kQuadBytes, 2})),
    [](const testing::TestParamInfo<std::tuple<GraphicsApi, ArrayModeCase>>& param) {
        return std::string(GraphicsApiName(std::get<0>(param.param))) + "_" + std::get<1>(param.param).mode;
    });

// Holds only while KESTROVIX_VIEW_MODE is unset, since the variable would win over the default.
TEST_F(ViewModeTest, WithoutSettingsTheMirrorIsTheLeftEyeAsBefore) {
    Start(GraphicsApi::D3D11);
    ExpectPixels(MirrorAfterAFrame(), kEyeSize, kEyeSize, kLeftEyeWithQuad);
    EXPECT_TRUE(logFolder.Contains("View mode: left"));
}

// The file is there before the application starts, so the first picture follows it and no wait for
// the watcher is needed.
TEST_F(ViewModeTest, TheSettingsFileChoosesTheMode) {
    WriteSettings(R"({"viewMode": "right"})");
    Start(GraphicsApi::D3D11);
    ExpectPixels(MirrorAfterAFrame(), kEyeSize, kEyeSize, kRightEyeWithQuad);
}

// Neither source names the default: a left picture would mean that both were ignored, and a right
// one that the file had won.
TEST_F(ViewModeTest, TheEnvironmentWinsOverTheSettingsFile) {
    WriteSettings(R"({"viewMode": "right"})");
    setenv("KESTROVIX_VIEW_MODE", "both", 1);
    Start(GraphicsApi::D3D11);
    ExpectPixels(MirrorAfterAFrame(), 2 * kEyeSize, kEyeSize, BothEyesWithQuad());
}

TEST_F(ViewModeTest, AChangedSettingsFileIsTakenOverWhileTheApplicationRuns) {
    Start(GraphicsApi::D3D12);
    ExpectPixels(MirrorAfterAFrame(), kEyeSize, kEyeSize, kLeftEyeWithQuad);

    WriteSettings(R"({"viewMode": "both"})");
    // The mode changes when the watcher has read the file, not with the next frame, so the picture
    // is taken after the log reports it.
    ASSERT_TRUE(WaitForMessage("View mode: both"));
    ExpectPixels(MirrorAfterAFrame(), 2 * kEyeSize, kEyeSize, BothEyesWithQuad());
    EXPECT_NE(consumer.MirrorTextureHandle(), 0u) << "the wider texture is published";

    std::filesystem::remove(SettingsPath());
    // The start already logged the left view once, so the return to it after the file's removal is
    // the second such line.
    ASSERT_TRUE(WaitForMessage("View mode: left", 2));
    ExpectPixels(MirrorAfterAFrame(), kEyeSize, kEyeSize, kLeftEyeWithQuad);
}

// On Linux /proc/self/task holds one directory for each thread of the process, so the number of
// entries is the number of threads, including those started by libraries.
std::size_t ThreadCount() {
    std::size_t count = 0;
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        static_cast<void>(thread);
        ++count;
    }
    return count;
}

// A process of one thread takes its locks without atomic instructions: the
// layer adds no thread of its own before a consumer comes, and the file
// changed meanwhile is taken over then.
TEST_F(ViewModeTest, UntilAConsumerComesTheLayerKeepsNoThreadAndThenTakesOverTheChangedFile) {
    // Counted before the application starts, so a thread begun by the start itself would show in
    // the comparison below.
    const std::size_t threadsBefore = ThreadCount();
    StartApplication(GraphicsApi::D3D11);
    // The steps of Start without waking the consumer, which this test puts off until the threads
    // have been counted.
    fake.locatedViews[1].pose.position.x = kRightEyeOffset;
    // Written after the start, so that the mode read at the start cannot account for the right
    // eye's picture at the end.
    WriteSettings(R"({"viewMode": "right"})");
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(application->BeginFrame(), XR_SUCCESS);
        ASSERT_EQ(application->EndFrame({}), XR_SUCCESS);
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);

    WakeConsumer();
    ASSERT_TRUE(WaitForMessage("View mode: right"));
    ExpectPixels(MirrorAfterAFrame(), kEyeSize, kEyeSize, kRightEyeWithQuad);
}

// The file asks for the right eye and the consumer for both. When the request is withdrawn the
// file's choice has to return, and not the default left view.
TEST_F(ViewModeTest, TheConsumersRequestWinsOverTheSettingsFileUntilItIsWithdrawn) {
    WriteSettings(R"({"viewMode": "right"})");
    Start(GraphicsApi::D3D12);
    ExpectPixels(MirrorAfterAFrame(), kEyeSize, kEyeSize, kRightEyeWithQuad);

    kestrovix_consumer::FramesBlock frames;
    ASSERT_TRUE(frames.Open(layer_Kestrovix::MirrorViewModeBoth));
    ASSERT_TRUE(frames.TakesViewModeRequests());
    // No wait here: unlike a changed file, the request shows in the very next frame.
    ExpectPixels(MirrorAfterAFrame(), 2 * kEyeSize, kEyeSize, BothEyesWithQuad());
    ExpectLayout(layer_Kestrovix::MirrorViewModeBoth, {{0, 0, kEyeSize}, {1, kEyeSize, kEyeSize}});
    EXPECT_TRUE(logFolder.Contains("View mode: both, as the consumer asks"));

    // Opened again for the new texture, the block keeps the request.
    ASSERT_TRUE(frames.Open(layer_Kestrovix::MirrorViewModeBoth));
    ExpectPixels(MirrorAfterAFrame(), 2 * kEyeSize, kEyeSize, BothEyesWithQuad());

    frames.WithdrawViewModeRequest();
    ExpectPixels(MirrorAfterAFrame(), kEyeSize, kEyeSize, kRightEyeWithQuad);
    ExpectLayout(layer_Kestrovix::MirrorViewModeRight, {{1, 0, kEyeSize}});
}

// One fault per file.
const char* const kBadSettingsFiles[] = {
    R"({"viewMode": "right")",
    R"(["right"])",
    R"({"viewMode": "upside-down"})",
    R"({"viewMode": 1})",
    R"({"view_mode": "right"})",
    R"({"viewMode": "right", "steady": {"width": 0}})",
    R"({"viewMode": "right", "steady": {"timeConstantSeconds": -1}})",
    R"({"viewMode": "right", "steady": {"zoom": 2}})",
    R"({"viewMode": "right", "steady": []})",
};

class BadSettingsFileTest : public ViewModeTest, public testing::WithParamInterface<const char*> {};

// Several of the files name the right eye correctly and have their fault elsewhere. The left
// picture shows that one fault drops the whole file, including the members that could be read.
TEST_P(BadSettingsFileTest, GivesOneLogLineAndTheDefaultView) {
    WriteSettings(GetParam());
    Start(GraphicsApi::D3D11);
    ExpectPixels(MirrorAfterAFrame(), kEyeSize, kEyeSize, kLeftEyeWithQuad);
    // A second frame with the same faulty file, so the counts below also show that the complaint
    // is not repeated for each frame.
    MirrorAfterAFrame();
    EXPECT_EQ(CountMessagesStartingWith("Settings file " + SettingsPath().string() + " is not used: "), 1u)
        << logFolder.Text();
    EXPECT_EQ(CountMessagesContaining("the mirror shows the default view, left"), 1u);
}

INSTANTIATE_TEST_SUITE_P(OneFaultEach, BadSettingsFileTest, testing::ValuesIn(kBadSettingsFiles));

// The first text sets all four steady values to something other than their defaults. The second is
// an empty object, which is valid and leaves the left view with a time constant of 0.25 seconds
// and a size of 1920 by 1080.
TEST(LayerSettingsParseTest, TakesEverySteadySettingAndKeepsTheDefaultsOfTheMissingOnes) {
    std::string fault;
    const std::optional<LayerSettings> full = ParseLayerSettings(
        R"({"viewMode": "steady", "steady": {"timeConstantSeconds": 0.5, "width": 1280, "height": 720,
            "horizontalFovDegrees": 75}})",
        fault);
    ASSERT_TRUE(full) << fault;
    EXPECT_EQ(full->viewMode, ViewMode::Steady);
    EXPECT_DOUBLE_EQ(full->steady.timeConstantSeconds, 0.5);
    EXPECT_EQ(full->steady.width, 1280u);
    EXPECT_EQ(full->steady.height, 720u);
    EXPECT_FLOAT_EQ(full->steady.horizontalFovDegrees, 75.0f);

    const std::optional<LayerSettings> empty = ParseLayerSettings("{}", fault);
    ASSERT_TRUE(empty) << fault;
    EXPECT_EQ(empty->viewMode, ViewMode::Left);
    EXPECT_DOUBLE_EQ(empty->steady.timeConstantSeconds, 0.25);
    EXPECT_EQ(empty->steady.width, 1920u);
    EXPECT_EQ(empty->steady.height, 1080u);
}

// The messages are compared in full: the member with its path, the value found and the values
// accepted, here 99999 against an upper bound of 16384. Both parses write to the same string, so
// the second comparison also shows that the earlier text was replaced.
TEST(LayerSettingsParseTest, AFaultNamesTheMemberAndItsValue) {
    std::string fault;
    EXPECT_FALSE(ParseLayerSettings(R"({"steady": {"height": 99999}})", fault));
    EXPECT_EQ(fault, "\"steady\".\"height\" is 99999, not a whole number from 1 to 16384");
    EXPECT_FALSE(ParseLayerSettings(R"({"viewMode": "sideways"})", fault));
    EXPECT_EQ(fault, "\"viewMode\" is \"sideways\", not one of \"left\", \"right\", \"both\" or \"steady\"");
}

}  // namespace
}  // namespace kestrovix_test
