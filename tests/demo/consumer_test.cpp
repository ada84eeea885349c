// The consumer's parts in one process, against the stand-in: the format
// conversion, the reader's handling of good and bad handles, the block, the
// command line and the output folder.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "mirror/texture_descriptions.h"
#include "mirror_reader.h"
#include "options.h"
#include "pixel_conversion.h"
#include "platform.h"
#include "png_file.h"
#include "shared_block.h"

namespace kestrovix_consumer {
namespace {

using Microsoft::WRL::ComPtr;

// The size of `pixel` is also the expected bytes per pixel of `format`, since the test compares it
// with what DescribeFormat reports. `name` becomes part of the test's name, so it must be unique
// in the table and made of letters and digits.
struct ConversionCase {
    const char* name;
    DXGI_FORMAT format;
    std::vector<std::uint8_t> pixel;
    std::uint8_t expected[4];
};

// Splits the value low byte first, the way a packed 32-bit pixel lies in little-endian memory. The
// first 10-bit case packs to 0xE00003FF and gives the bytes FF 03 00 E0.
std::vector<std::uint8_t> Bytes32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Writes four half floats as eight bytes in the order R, G, B, A, each low byte first, so 0x3C00
// (1.0) becomes 00 3C.
std::vector<std::uint8_t> Halves(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t half : {r, g, b, a}) {
        bytes.push_back(static_cast<std::uint8_t>(half));
        bytes.push_back(static_cast<std::uint8_t>(half >> 8));
    }
    return bytes;
}

// Expected values follow from rounding to the nearest step: 10-bit 512 gives 512 * 255 / 1023 =
// 127.6, so 128, and 2-bit alpha 1 gives 255 / 3 = 85. Half-float colours are linear and get the
// sRGB curve, while alpha does not: 0.5 becomes 188 as a colour but 128 as alpha. The _SRGB
// formats hold encoded bytes already and pass through unchanged.
const ConversionCase kConversions[] = {
    {"Rgba8Typeless", DXGI_FORMAT_R8G8B8A8_TYPELESS, {10, 20, 30, 40}, {10, 20, 30, 40}},
    {"Rgba8Unorm", DXGI_FORMAT_R8G8B8A8_UNORM, {10, 20, 30, 40}, {10, 20, 30, 40}},
    {"Rgba8Srgb", DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {10, 20, 30, 40}, {10, 20, 30, 40}},
    {"Bgra8Typeless", DXGI_FORMAT_B8G8R8A8_TYPELESS, {10, 20, 30, 40}, {30, 20, 10, 40}},
    {"Bgra8Unorm", DXGI_FORMAT_B8G8R8A8_UNORM, {10, 20, 30, 40}, {30, 20, 10, 40}},
    {"Bgra8Srgb", DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, {10, 20, 30, 40}, {30, 20, 10, 40}},
    // The X byte holds anything; the picture is opaque.
    {"Bgrx8Unorm", DXGI_FORMAT_B8G8R8X8_UNORM, {10, 20, 30, 7}, {30, 20, 10, 255}},
    {"Rgb10A2Unorm", DXGI_FORMAT_R10G10B10A2_UNORM, Bytes32(1023u | 0u << 10 | 512u << 20 | 3u << 30),
     {255, 0, 128, 255}},
    {"Rgb10A2Typeless", DXGI_FORMAT_R10G10B10A2_TYPELESS, Bytes32(0u | 1023u << 10 | 0u << 20 | 1u << 30),
     {0, 255, 0, 85}},
    // Linear 1.0, 0.5 (sRGB 188), -1.0 clamped to 0, alpha 1.0.
    {"RgbaHalfFloat", DXGI_FORMAT_R16G16B16A16_FLOAT, Halves(0x3C00, 0x3800, 0xBC00, 0x3C00), {255, 188, 0, 255}},
    // Above 1.0 and NaN: clamped, NaN to 0.
    {"RgbaHalfOutOfRange", DXGI_FORMAT_R16G16B16A16_FLOAT, Halves(0x4400, 0x7E00, 0x7C00, 0x3800),
     {255, 0, 255, 128}},
};

// The parameterised tests register as Formats/ConversionTest, so the plain TEST further down can
// use the suite name ConversionTest with a different fixture class.
class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, GivesEightBitRgba) {
    const ConversionCase& c = GetParam();
    // Two rows of two pixels, the second pixel and the row padding of other bytes.
    const std::size_t pixelSize = c.pixel.size();
    // Three bytes of padding make the pitch differ from the packed row. With 4-byte pixels the
    // second row starts at byte 11, and a conversion that ignored the pitch would read it from
    // byte 8.
    const UINT rowPitch = static_cast<UINT>(pixelSize * 2 + 3);
    std::vector<std::uint8_t> rows(rowPitch * 2, 0x55);
    // The pixel under test goes to (0, 0) and (1, 1), which are pixels 0 and 3 of the packed
    // result. The other two keep the filler 0x55, so a mistake in the column step or in the row
    // step shows up as a wrong colour.
    for (std::size_t i = 0; i < pixelSize; ++i) {
        rows[i] = c.pixel[i];
        rows[rowPitch + pixelSize + i] = c.pixel[i];
    }
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(ConvertToRgba8(c.format, rows.data(), rowPitch, 2, 2, rgba));
    // The result is packed whatever the source pitch: 2 * 2 pixels of 4 bytes. The size has to be
    // asserted before the loop below indexes into it.
    ASSERT_EQ(rgba.size(), 16u);
    for (const std::size_t pixel : {0u, 3u}) {
        for (std::size_t channel = 0; channel < 4; ++channel) {
            EXPECT_EQ(rgba[pixel * 4 + channel], c.expected[channel]) << "pixel " << pixel << " channel " << channel;
        }
    }
    // DescribeFormat and ConvertToRgba8 must agree on each format, because a caller sizes its rows
    // by the one and reads them by the other.
    PixelLayout layout = {};
    ASSERT_TRUE(DescribeFormat(c.format, layout));
    EXPECT_EQ(layout.bytesPerPixel, pixelSize);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConversionTest, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<ConversionCase>& testCase) { return testCase.param.name; });

TEST(ConversionTest, RefusesFormatsItCannotShow) {
    std::vector<std::uint8_t> rgba;
    // Sixteen bytes hold one pixel of the widest format in the list, four 32-bit floats, so a
    // conversion that wrongly accepted a format would fail the expectation and not read past the
    // array.
    const std::uint8_t pixel[16] = {};
    PixelLayout layout = {};
    for (const DXGI_FORMAT format : {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_UNORM,
                                     DXGI_FORMAT_UNKNOWN, static_cast<DXGI_FORMAT>(0x7777)}) {
        EXPECT_FALSE(ConvertToRgba8(format, pixel, 16, 1, 1, rgba)) << format;
        EXPECT_FALSE(DescribeFormat(format, layout)) << format;
    }
}

// Each test names its own shared objects, apart from tests running beside it.
class StandinNamespace : public ::testing::Test {
protected:
    // Processes that run at the same time have different process ids, so their named mappings and
    // shared handles do not meet. The variable must be set before the first shared object is made
    // or opened, which is why it is done in SetUp.
    void SetUp() override {
        const std::string name = "kestrovix-consumer-test-" + std::to_string(getpid());
        setenv("STANDIN_OBJECT_NAMESPACE", name.c_str(), 1);
    }
};

class MirrorReaderTest : public StandinNamespace {
protected:
    // GoogleTest calls just the most derived SetUp, so the base one is called by hand, and first,
    // before either device exists. The producer and the reader get separate devices, so a texture
    // has to pass between them through its shared handle.
    void SetUp() override {
        StandinNamespace::SetUp();
        ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                D3D11_SDK_VERSION, &_producer, nullptr, &_producerContext)));
        std::string error;
        ASSERT_TRUE(_reader.CreateDevice(error)) << error;
    }

    // A texture of the producer's device, shared the way the layer shares
    // the mirror texture, and its handle.
    std::uint64_t MakeShared(DXGI_FORMAT format, const std::vector<std::uint32_t>& pixels, UINT width, UINT height) {
        const D3D11_TEXTURE2D_DESC desc = layer_Kestrovix::MirrorTextureDescription(width, height, format);
        // The row pitch assumes four bytes per pixel. A test that uses a wider format has to pass
        // no pixels, as the 32-bit float case does.
        const D3D11_SUBRESOURCE_DATA data = {pixels.data(), width * 4, 0};
        // With an empty vector the texture is created without initial data. Taking the address of
        // `_shared` releases the texture it held, so a second call in one test ends the fixture's
        // hold on the first texture.
        EXPECT_TRUE(SUCCEEDED(_producer->CreateTexture2D(&desc, pixels.empty() ? nullptr : &data, &_shared)));
        ComPtr<IDXGIResource> resource;
        HANDLE handle = nullptr;
        // A failure on the way leaves the handle null and the function returns 0, which callers
        // can check before they open it.
        if (_shared && SUCCEEDED(_shared.As(&resource))) resource->GetSharedHandle(&handle);
        return reinterpret_cast<std::uintptr_t>(handle);
    }

    ComPtr<ID3D11Device> _producer;
    ComPtr<ID3D11DeviceContext> _producerContext;
    // Keeps the shared texture alive while the reader uses its handle: a handle from
    // GetSharedHandle holds no reference of its own. Tests also write through it to play the
    // producer.
    ComPtr<ID3D11Texture2D> _shared;
    MirrorReader _reader;
};

TEST_F(MirrorReaderTest, ReadsTheSharedTextureAndSeesItChange) {
    const std::vector<std::uint32_t> pixels = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80808080u,
                                               0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};
    const std::uint64_t handle = MakeShared(DXGI_FORMAT_B8G8R8A8_UNORM, pixels, 4, 2);
    ASSERT_NE(handle, 0u);
    std::string error;
    ASSERT_TRUE(_reader.Open(handle, error)) << error;
    EXPECT_EQ(_reader.Description().Width, 4u);
    EXPECT_EQ(_reader.Description().Format, DXGI_FORMAT_B8G8R8A8_UNORM);

    std::uint64_t firstHash = 0;
    // Starts as the opposite of what is expected, so the check passes only if Read really sets it.
    bool blank = true;
    ASSERT_TRUE(_reader.Read(firstHash, blank, error)) << error;
    EXPECT_FALSE(blank);
    MirrorImage image;
    ASSERT_TRUE(_reader.Convert(image, error)) << error;
    ASSERT_EQ(image.rgba.size(), 4u * 2u * 4u);
    // 0xFF0000FF in BGRA byte order is blue 0xFF, green 0, red 0, alpha 0xFF.
    const std::uint8_t firstPixel[4] = {0x00, 0x00, 0xFF, 0xFF};
    // The last pixel is 0x0D0E0F10, in memory 10 0F 0E 0D, read as B, G, R, A. As RGBA that is 0E
    // 0F 10 0D. It is pixel 7 of the 4 x 2 image, hence the offset 28 below.
    const std::uint8_t lastPixel[4] = {0x0E, 0x0F, 0x10, 0x0D};
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(image.rgba[channel], firstPixel[channel]);
        EXPECT_EQ(image.rgba[28 + channel], lastPixel[channel]);
    }

    // Reading unchanged contents again must give the same hash, otherwise a differing hash could
    // not be taken as a sign of a new picture.
    std::uint64_t sameHash = 0;
    ASSERT_TRUE(_reader.Read(sameHash, blank, error));
    EXPECT_EQ(sameHash, firstHash);
    const std::uint32_t changed = 0xFFFFFFFFu;
    // Left, top, front, right, bottom, back, with the last three exclusive, so this is the single
    // pixel (3, 1). Changing the very last pixel shows that the hash covers the whole image.
    const D3D11_BOX onePixel = {3, 1, 0, 4, 2, 1};
    _producerContext->UpdateSubresource(_shared.Get(), 0, &onePixel, &changed, 4, 0);
    std::uint64_t changedHash = 0;
    ASSERT_TRUE(_reader.Read(changedHash, blank, error));
    EXPECT_NE(changedHash, firstHash);
}

TEST_F(MirrorReaderTest, TellsATextureNothingWasWrittenInto) {
    const std::uint64_t handle = MakeShared(DXGI_FORMAT_R8G8B8A8_UNORM, {}, 5, 3);
    std::string error;
    ASSERT_TRUE(_reader.Open(handle, error)) << error;
    std::uint64_t hash = 0;
    bool blank = false;
    ASSERT_TRUE(_reader.Read(hash, blank, error)) << error;
    EXPECT_TRUE(blank);
    // Red is 255 and alpha 0 in RGBA order. A blank check that looked at alpha alone would still
    // call this texture blank.
    const std::uint32_t transparentRed = 0x000000FFu;
    // Pixel (4, 2) is the last of the 5 x 3 texture, so the blank check has to reach the end of
    // the last row.
    const D3D11_BOX lastPixel = {4, 2, 0, 5, 3, 1};
    _producerContext->UpdateSubresource(_shared.Get(), 0, &lastPixel, &transparentRed, 4, 0);
    ASSERT_TRUE(_reader.Read(hash, blank, error)) << error;
    EXPECT_FALSE(blank);
}

TEST_F(MirrorReaderTest, ReportsHandlesItCannotUseAndStaysClosed) {
    std::string error;
    for (const std::uint64_t bogus : {0x1ull, 0x40001234ull, 0xFFFFFFFFFFFFFFFFull}) {
        // Cleared on each pass, so that the text found below comes from this call and not from the
        // handle before it.
        error.clear();
        EXPECT_FALSE(_reader.Open(bogus, error)) << bogus;
        EXPECT_NE(error.find("OpenSharedResource failed"), std::string::npos) << error;
        EXPECT_FALSE(_reader.IsOpen());
    }
    // This handle is valid and the texture behind it can be shared; what must fail is the format.
    // Open has to refuse it itself and leave the reader closed, before a Read or Convert depends
    // on the format.
    const std::uint64_t floatHandle = MakeShared(DXGI_FORMAT_R32G32B32A32_FLOAT, {}, 2, 2);
    ASSERT_NE(floatHandle, 0u);
    EXPECT_FALSE(_reader.Open(floatHandle, error));
    EXPECT_NE(error.find("cannot be saved as 8-bit RGBA"), std::string::npos) << error;
    EXPECT_FALSE(_reader.IsOpen());
    std::uint64_t hash = 0;
    bool blank = false;
    EXPECT_FALSE(_reader.Read(hash, blank, error));
}

TEST_F(StandinNamespace, SharedBlockBeatsAndReadsThroughTheLayersLayout) {
    SharedBlock block;
    std::string error;
    ASSERT_TRUE(block.Open(error)) << error;
    // The layer's side: the same named mapping, seen through the block's layout.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16,
                                        layer_Kestrovix::MirrorBlockName);
    ASSERT_NE(mapping, nullptr);
    // CreateFileMappingA with a name already in use returns a handle to the existing mapping, so
    // this view and the block's show the same memory. Each side can therefore start first.
    auto* layerView = static_cast<layer_Kestrovix::MirrorBlock*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 16));
    ASSERT_NE(layerView, nullptr);
    // The system fills a new mapping with zeros, so the count starts at 0 and the two beats below
    // bring it to exactly 2.
    EXPECT_EQ(layerView->heartbeat, 0u);
    block.Beat();
    block.Beat();
    EXPECT_EQ(layerView->heartbeat, 2u);
    EXPECT_EQ(block.Heartbeat(), 2u);
    layerView->mirrorTextureHandle = 0x4000ABCDull;
    EXPECT_EQ(block.MirrorTextureHandle(), 0x4000ABCDull);
    // Sets the counter to its highest value so that one more beat overflows it. Unsigned
    // arithmetic makes that 0, and a layer that watches for a change, not for growth, still sees a
    // beat.
    layerView->heartbeat = 0xFFFFFFFFu;
    block.Beat();
    EXPECT_EQ(layerView->heartbeat, 0u);  // wraps: still a change
    UnmapViewOfFile(layerView);
    CloseHandle(mapping);
}

// The layer's side of the frames block: a mapping of `size` bytes whose
// header says `declaredSize` and `version`, and the sequence it stands at.
class LayerFramesBlock {
public:
    // `size` is what is really mapped and `declaredSize` what the header claims; they are separate
    // so that a test can make them disagree. On failure `_view` stays null, so tests check
    // IsMapped before they use the setters, which write without a check.
    LayerFramesBlock(DWORD size, std::uint32_t declaredSize, std::uint32_t version) {
        _mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                      layer_Kestrovix::MirrorFramesBlockName);
        if (_mapping != nullptr) _view = static_cast<std::uint8_t*>(MapViewOfFile(_mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
        if (_view == nullptr) return;
        std::memcpy(_view + offsetof(layer_Kestrovix::MirrorFramesBlock, size), &declaredSize, 4);
        std::memcpy(_view + offsetof(layer_Kestrovix::MirrorFramesBlock, version), &version, 4);
    }
    // A named mapping disappears with its last handle and view. Releasing both here lets the next
    // block be created with its own size and zeroed contents.
    ~LayerFramesBlock() {
        if (_view != nullptr) UnmapViewOfFile(_view);
        if (_mapping != nullptr) CloseHandle(_mapping);
    }
    // A copy would unmap the same view and close the same handle a second time.
    LayerFramesBlock(const LayerFramesBlock&) = delete;
    LayerFramesBlock& operator=(const LayerFramesBlock&) = delete;

    bool IsMapped() const { return _view != nullptr; }
    void SetSequence(std::uint64_t sequence) {
        std::memcpy(_view + offsetof(layer_Kestrovix::MirrorFramesBlock, frameSequence), &sequence, 8);
    }
    void SetHandle(std::uint64_t handle) {
        std::memcpy(_view + offsetof(layer_Kestrovix::MirrorFramesBlock, mirrorTextureHandle), &handle, 8);
    }

private:
    HANDLE _mapping = nullptr;
    std::uint8_t* _view = nullptr;
};

TEST_F(StandinNamespace, FramesBlockIsReadOnlyInVersionsItKnowsAndNeverMadeByTheConsumer) {
    constexpr std::uint32_t kVersion1Size = sizeof(layer_Kestrovix::MirrorFramesBlock);
    // Each temporary is gone at the end of its statement. The second line repeats the attempt to
    // catch a first one that created the mapping where it should just have looked for it.
    EXPECT_FALSE(FramesBlock().Open()) << "no layer holds a frames block";
    EXPECT_FALSE(FramesBlock().Open()) << "a failed open left a block behind";
    struct Case {
        const char* what;
        DWORD mappingSize;
        std::uint32_t declaredSize;
        std::uint32_t version;
        bool opens;
    };
    const Case cases[] = {
        {"version 1", kVersion1Size, kVersion1Size, 1, true},
        {"a later version, larger, with version 1's fields first", kVersion1Size + 64, kVersion1Size + 64, 2, true},
        {"a block whose layer has not yet written its size", kVersion1Size, 0, 1, false},
        {"a size below version 1's", 64, 64, 1, false},
        {"version 0", kVersion1Size, kVersion1Size, 0, false},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop. If it outlasted the pass, the next case would open this
        // mapping, with the wrong size, in place of a new one.
        const LayerFramesBlock layer(c.mappingSize, c.declaredSize, c.version);
        ASSERT_TRUE(layer.IsMapped()) << c.what;
        EXPECT_EQ(FramesBlock().Open(), c.opens) << c.what;
    }
}

TEST_F(StandinNamespace, FramesBlockCallsAReadWholeOnlyWhenTheSequenceStayedEven) {
    LayerFramesBlock layer(sizeof(layer_Kestrovix::MirrorFramesBlock), sizeof(layer_Kestrovix::MirrorFramesBlock), 1);
    ASSERT_TRUE(layer.IsMapped());
    layer.SetHandle(0x4000ABCDull);
    // An even sequence means that no copy is under way and an odd one that the layer is writing.
    // BeginRead notes the sequence, and EndRead accepts the read only if it is still the same.
    layer.SetSequence(6);
    FramesBlock frames;
    ASSERT_TRUE(frames.Open());
    FramesSnapshot snapshot;
    ASSERT_TRUE(frames.BeginRead(snapshot));
    EXPECT_EQ(snapshot.sequence, 6u);
    EXPECT_EQ(snapshot.mirrorTextureHandle, 0x4000ABCDull);
    EXPECT_TRUE(frames.EndRead(snapshot));
    // The layer began its next copy during the read, or began and finished it.
    for (const std::uint64_t during : {7u, 8u}) {
        // 7 means a copy is in progress. 8 is even again but differs from the 6 noted at the
        // start, so testing for evenness alone would let a mixed picture through.
        layer.SetSequence(during);
        EXPECT_FALSE(frames.EndRead(snapshot)) << "sequence " << during;
    }
    layer.SetSequence(9);
    EXPECT_FALSE(frames.BeginRead(snapshot)) << "odd: the layer is writing";
}

struct OptionsCase {
    std::vector<std::string> arguments;
    // Empty for a valid command line; otherwise what the error must name.
    std::string wrong;
};

TEST(OptionsTest, AcceptsWhatTheUsageNamesAndNamesWhatIsWrongWithTheRest) {
    const OptionsCase cases[] = {
        {{}, ""},
        {{"--heartbeat-hz", "30", "--seconds", "2.5", "--save-every", "10", "--output", "out"}, ""},
        {{"--once"}, ""},
        {{"--window", "--save-every", "5"}, ""},
        {{"--once", "--save-every", "2"}, "--once and --save-every"},
        {{"--once", "--window"}, "--once and --window"},
        {{"--frame", "150"}, ""},
        {{"--frame", "0"}, "--frame takes a whole number from 1, not 0"},
        {{"--frame", "3", "--once"}, "--frame excludes --once and --save-every"},
        {{"--heartbeat-hz", "0"}, "--heartbeat-hz takes a rate from 1 to 1000, not 0"},
        {{"--heartbeat-hz", "fast"}, "not fast"},
        {{"--seconds", "-1"}, "--seconds takes a positive duration, not -1"},
        {{"--save-every", "1.5"}, "--save-every takes a whole number from 1, not 1.5"},
        {{"--output"}, "--output needs a value"},
        {{"--output", ""}, "--output takes a folder"},
        {{"--everything"}, "unknown option --everything"},
        {{"--mode", "steady"}, ""},
        {{"--mode", "upside-down"}, "--mode takes left, right, both or steady, not upside-down"},
        {{"--mode"}, "--mode needs a value"},
    };
    for (const OptionsCase& c : cases) {
        // Fresh for each case, so that an option set by one command line cannot affect the check
        // of the next.
        Options options;
        std::string error;
        const std::string first = c.arguments.empty() ? std::string("(none)") : c.arguments[0];
        EXPECT_EQ(ParseOptions(c.arguments, options, error), c.wrong.empty()) << first << " " << error;
        // Searching for an empty string succeeds at position 0 whatever the text, so this check
        // has effect just for the cases that name an error.
        EXPECT_NE(error.find(c.wrong), std::string::npos) << first << ": " << error;
    }
    Options options;
    std::string error;
    EXPECT_EQ(options.viewMode, 0u) << "without --mode the layer's settings choose";
    ASSERT_TRUE(ParseOptions({"--heartbeat-hz", "30", "--seconds", "2.5", "--save-every", "10", "--output", "out",
                              "--window", "--mode", "both"},
                             options, error));
    EXPECT_EQ(options.viewMode, layer_Kestrovix::MirrorViewModeBoth);
    // Exact comparison is sound here because 30.0 and 2.5 are represented exactly in binary.
    EXPECT_EQ(options.heartbeatHz, 30.0);
    EXPECT_EQ(options.seconds, 2.5);
    EXPECT_EQ(options.saveEvery, 10u);
    EXPECT_EQ(options.outputFolder, "out");
    EXPECT_TRUE(options.window);
}

class OutputFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrovix-png-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string's own buffer and creates the folder, so
        // afterwards `pattern` holds the real path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        _root = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed clean-up cannot fail a test
        // that has passed.
        std::error_code ignored;
        std::filesystem::remove_all(_root, ignored);
    }

    std::filesystem::path _root;
};

TEST_F(OutputFolderTest, MakesMissingFoldersAndLeavesNothingButThePictures) {
    const std::filesystem::path folder = _root / "a" / "b";
    std::string error;
    ASSERT_TRUE(PrepareOutputFolder(folder.string(), error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Whatever PrepareOutputFolder does to find out whether the folder takes files, it must leave
    // nothing behind in it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    MirrorImage image;
    image.width = 2;
    image.height = 1;
    image.rgba = {255, 0, 0, 255, 0, 0, 255, 0};
    ASSERT_TRUE(WritePng((folder / "two.png").string(), image, error)) << error;
    EXPECT_GT(std::filesystem::file_size(folder / "two.png"), 0u);
}

TEST_F(OutputFolderTest, SaysWhyAFolderCannotTakePictures) {
    // An ordinary file stands where a folder is wanted. Below, it is first the parent of the
    // requested folder, which gives "Not a directory", and then the requested path itself.
    const std::filesystem::path file = _root / "file";
    std::FILE* stream = std::fopen(file.string().c_str(), "w");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    std::string error;
    EXPECT_FALSE(PrepareOutputFolder((file / "sub").string(), error));
    EXPECT_NE(error.find("cannot create it: Not a directory"), std::string::npos) << error;
    EXPECT_FALSE(PrepareOutputFolder(file.string(), error));
    EXPECT_NE(error.find("cannot create it"), std::string::npos) << error;

    MirrorImage image;
    image.width = 1;
    image.height = 1;
    image.rgba = {1, 2, 3, 4};
    // WritePng does not create missing folders; that is left to PrepareOutputFolder. Its error is
    // the bare system text without the path, hence the exact comparison.
    EXPECT_FALSE(WritePng((_root / "missing" / "one.png").string(), image, error));
    EXPECT_EQ(error, "No such file or directory");
    // Width and height still say 1 x 1 while the pixel data is empty. WritePng must refuse and
    // leave no file, not even an empty one.
    image.rgba.clear();
    EXPECT_FALSE(WritePng((_root / "empty.png").string(), image, error));
    EXPECT_FALSE(std::filesystem::exists(_root / "empty.png"));
}

}  // namespace
}  // namespace kestrovix_consumer
