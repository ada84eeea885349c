// The consumer beside a layer from before the frames block: this test
// publishes a texture of its own device through the 16-byte block alone, as
// such a layer did, and the consumer still saves whole pictures of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "demo_pair.h"
#include "mirror_block.h"
#include "platform.h"

namespace kestrovix_demo_test {
namespace {

using Microsoft::WRL::ComPtr;

constexpr UINT kWidth = 8;
constexpr UINT kHeight = 4;

// Red sits in the lowest byte, as R8G8B8A8 stores it on a little-endian machine: red is y * 60,
// green is x * 30, blue is 0 and alpha is 255. The largest values, 180 and 210, fit their bytes,
// so none spills into the next channel. No two pixels are equal, so a flipped or shifted picture
// cannot pass. Pixel (7, 3) is 0xFF00D2B4.
std::uint32_t PatternPixel(UINT x, UINT y) { return 0xFF000000u | (x * 30u) << 8 | (y * 60u); }

TEST(OlderLayerTest, TheConsumerSaysOnceThatItReadsPicturesAgainAndSavesAWholeOne) {
    DemoEnvironment environment;
    ASSERT_FALSE(environment.Root().empty());
    // This process is the layer, in the consumer's namespace.
    setenv("STANDIN_OBJECT_NAMESPACE", environment.Root().filename().c_str(), 1);

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, &context),
              S_OK);
    std::vector<std::uint32_t> pixels;
    for (UINT y = 0; y < kHeight; ++y) {
        for (UINT x = 0; x < kWidth; ++x) pixels.push_back(PatternPixel(x, y));
    }
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // GetSharedHandle below works only on a texture created with this flag.
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    // The row pitch is 8 * 4 = 32 bytes, with no padding between rows. The slice pitch matters
    // only for 3D textures.
    const D3D11_SUBRESOURCE_DATA data = {pixels.data(), kWidth * 4, 0};
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    ComPtr<IDXGIResource> resource;
    ASSERT_EQ(texture.As(&resource), S_OK);
    HANDLE handle = nullptr;
    // This kind of handle keeps no reference to the texture, so `texture` has to outlive the
    // consumer's run.
    ASSERT_EQ(resource->GetSharedHandle(&handle), S_OK);

    // Backed by the paging file, a new mapping starts as zeros, so a heartbeat other than 0 at the
    // end was written during the test.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(layer_Kestrovix::MirrorBlock), layer_Kestrovix::MirrorBlockName);
    ASSERT_NE(mapping, nullptr);
    // Volatile, because another process writes to this memory while the test holds it.
    auto* block = static_cast<volatile layer_Kestrovix::MirrorBlock*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(layer_Kestrovix::MirrorBlock)));
    ASSERT_NE(block, nullptr);
    // Published before the consumer starts, so it finds the handle at its first look.
    block->mirrorTextureHandle = reinterpret_cast<std::uintptr_t>(handle);

    const std::string outputFolder = (environment.Root() / "mirror").string();
    const auto consumer = StartConsumer(environment, {"--once", "--seconds", "50", "--output", outputFolder});
    ASSERT_NE(consumer, nullptr);
    const ConsumerEnd end = WaitForConsumer(*consumer);
    EXPECT_EQ(end.exitCode, 0) << end.output;
    std::size_t said = 0;
    // Each search starts one past the last match, so the loop moves on and ends at npos.
    for (std::size_t at = end.output.find("No frames block"); at != std::string::npos;
         at = end.output.find("No frames block", at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 1u) << end.output;
    EXPECT_EQ(end.output.find("whole pictures by the frame sequence"), std::string::npos) << end.output;
    EXPECT_NE(block->heartbeat, 0u) << "the consumer beats as before";
    // Stops the test here if nothing was saved, since saved[0] is read next.
    ASSERT_EQ(end.saved.size(), 1u) << end.output;
    Picture picture;
    ASSERT_TRUE(LoadPng(end.saved[0], picture)) << end.saved[0];
    ASSERT_EQ(picture.width, static_cast<int>(kWidth));
    ASSERT_EQ(picture.height, static_cast<int>(kHeight));
    for (UINT y = 0; y < kHeight; ++y) {
        for (UINT x = 0; x < kWidth; ++x) {
            const std::uint32_t expected = PatternPixel(x, y);
            const std::uint8_t* pixel = picture.At(x, y);
            for (int channel = 0; channel < 4; ++channel) {
                // Channel 0 is the lowest byte: pixel (7, 3) must read 180, 210, 0, 255.
                EXPECT_EQ(pixel[channel], (expected >> (8 * channel)) & 0xFF) << x << ", " << y << " channel " << channel;
            }
        }
    }

    UnmapViewOfFile(const_cast<layer_Kestrovix::MirrorBlock*>(block));
    CloseHandle(mapping);
}

}  // namespace
}  // namespace kestrovix_demo_test
