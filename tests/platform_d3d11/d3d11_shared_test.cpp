// Shared textures: legacy handles opened on other devices and in another
// process, and NT handles opened through ID3D11Device1.
#include <cstdint>
#include <cstring>

#include "d3d11_fixture.h"
#include "support/forked_child.h"
#include "texture_storage.h"

namespace d3d11_test {
namespace {

// One texture's memory is reached through several openings: a second device, a forked process, or
// an NT handle made straight from a TextureStorage. The tests take a handle, open it, write a
// known value with Fill on one side and read it with FirstPixel on the other, which tells shared
// memory from a copy. They also check lifetimes: a legacy handle stops working once its textures
// are released, whereas an opened texture keeps the memory.
ComPtr<ID3D11Device> MakeDevice() {
    ComPtr<ID3D11Device> device;
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              S_OK);
    return device;
}

// Gives a null handle for a texture that is not shared, and the call still succeeds. The handle
// does not keep the texture alive, so the caller must hold a texture for as long as the handle is
// to be opened.
HANDLE SharedHandleOf(ID3D11Texture2D* texture) {
    ComPtr<IDXGIResource> resource;
    EXPECT_EQ(texture->QueryInterface(IID_PPV_ARGS(&resource)), S_OK);
    HANDLE handle = nullptr;
    EXPECT_EQ(resource->GetSharedHandle(&handle), S_OK);
    return handle;
}

void Fill(ID3D11Texture2D* texture, std::uint32_t value) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    std::vector<std::uint32_t> pixels(desc.Width * desc.Height, value);
    // The pitch of Width * 4 limits this to formats of 4 bytes per pixel. A failed assertion here
    // leaves Fill but not the calling test.
    ASSERT_TRUE(standin::d3d11::WritePixels(texture, pixels.data(), desc.Width * 4));
}

std::uint32_t FirstPixel(ID3D11Texture2D* texture) {
    std::uint32_t value = 0;
    // The temporary returned by ReadPixels lives until the end of this statement, so its bytes are
    // still valid during the copy.
    std::memcpy(&value, standin::d3d11::ReadPixels(texture).bytes.data(), 4);
    return value;
}

class SharedTextureTest : public DeviceTest {
protected:
    ComPtr<ID3D11Texture2D> MakeShared(UINT width, UINT height, DXGI_FORMAT format) {
        D3D11_TEXTURE2D_DESC desc = TextureDesc(width, height, format);
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        return MakeTexture(desc);
    }
};

TEST_F(SharedTextureTest, OnlySharedTexturesHaveAHandle) {
    ComPtr<ID3D11Texture2D> plain = MakeTexture(TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
    ComPtr<ID3D11Texture2D> shared = MakeShared(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    ComPtr<ID3D11Texture2D> another = MakeShared(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(SharedHandleOf(plain.Get()), nullptr);
    EXPECT_NE(SharedHandleOf(shared.Get()), nullptr);
    // Both textures are alive here, so their handles have to differ.
    EXPECT_NE(SharedHandleOf(shared.Get()), SharedHandleOf(another.Get()));
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(SharedHandleOf(shared.Get())), 0xFFFFFFFFu)
        << "shared handles fit in 32 bits, as the platform's do";
}

TEST_F(SharedTextureTest, AnotherDeviceOpensTheSameMemory) {
    ComPtr<ID3D11Texture2D> shared = MakeShared(16, 8, DXGI_FORMAT_B8G8R8A8_TYPELESS);
    ComPtr<ID3D11Device> mirror = MakeDevice();
    ComPtr<IDXGIResource> openedResource;
    // Opened first as a DXGI resource and then queried for the texture, so the opened object has
    // to support both interfaces.
    ASSERT_EQ(mirror->OpenSharedResource(SharedHandleOf(shared.Get()), IID_PPV_ARGS(&openedResource)), S_OK);
    ComPtr<ID3D11Texture2D> opened;
    ASSERT_EQ(openedResource->QueryInterface(IID_PPV_ARGS(&opened)), S_OK);

    D3D11_TEXTURE2D_DESC desc{};
    opened->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 8u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_TYPELESS);

    // Writing on one side and then on the other shows that neither texture is a snapshot of its
    // partner.
    Fill(shared.Get(), 0x12345678u);
    EXPECT_EQ(FirstPixel(opened.Get()), 0x12345678u);
    Fill(opened.Get(), 0x0BADF00Du);
    EXPECT_EQ(FirstPixel(shared.Get()), 0x0BADF00Du);

    // The opened texture keeps the memory after the creator lets go.
    shared.Reset();
    EXPECT_EQ(FirstPixel(opened.Get()), 0x0BADF00Du);
}

TEST_F(SharedTextureTest, AHandleNoLongerOpensOnceEveryTextureOfItIsReleased) {
    // The texture is a temporary, released at the end of this statement, so the handle is already
    // stale on the next line.
    HANDLE handle = SharedHandleOf(MakeShared(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM).Get());
    ComPtr<ID3D11Texture2D> opened;
    EXPECT_EQ(_device->OpenSharedResource(handle, IID_PPV_ARGS(&opened)), E_INVALIDARG);
    EXPECT_EQ(_device->OpenSharedResource(nullptr, IID_PPV_ARGS(&opened)), E_INVALIDARG);
    EXPECT_EQ(opened, nullptr);
    // The stale handle and the null handle each count as one refused call.
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 2u);
}

TEST_F(SharedTextureTest, AnotherProcessReadsAndWritesTheTextureByItsHandle) {
    ComPtr<ID3D11Texture2D> shared = MakeShared(32, 32, DXGI_FORMAT_R8G8B8A8_UNORM);
    Fill(shared.Get(), 0xCAFE0001u);
    // Taken before the fork, so the child gets the plain value by capture and has to open it on
    // its own device.
    const HANDLE handle = SharedHandleOf(shared.Get());

    // The consumer's side: a device of its own, the handle from elsewhere.
    kestrovix_test::ForkedChild child([&](kestrovix_test::ForkedChild&) {
        ComPtr<ID3D11Device> consumer;
        ComPtr<ID3D11Texture2D> opened;
        // The or stops at the first failure, so the consumer device is not used unless it was
        // created.
        if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                     &consumer, nullptr, nullptr)) ||
            FAILED(consumer->OpenSharedResource(handle, IID_PPV_ARGS(&opened)))) {
            return 1;
        }
        // The result is settled before the write below replaces the pixels it depends on.
        const int status = FirstPixel(opened.Get()) == 0xCAFE0001u ? 0 : 2;
        std::vector<std::uint32_t> pixels(32 * 32, 0xCAFE0002u);
        standin::d3d11::WritePixels(opened.Get(), pixels.data(), 32 * 4);
        return status;
    });
    // The child's outcome travels back as its exit status, and the pixel check below needs the
    // child's write to have happened first.
    EXPECT_EQ(child.ExitStatus(), 0) << "1: not opened, 2: other bytes read";
    // Ordinary memory is private to each process after a fork, so the parent sees the new value
    // just when the texture's storage is truly shared.
    EXPECT_EQ(FirstPixel(shared.Get()), 0xCAFE0002u);
}

TEST_F(SharedTextureTest, AnNtHandleOpensThroughDevice1AsTheSameMemory) {
    // The storage is created directly, without a D3D11 texture, which lets the test inspect the
    // bytes behind the opened texture.
    std::shared_ptr<standin::TextureStorage> storage =
        standin::TextureStorage::Create(8, 4, DXGI_FORMAT_R10G10B10A2_UNORM, false);
    ASSERT_NE(storage, nullptr);
    const HANDLE ntHandle = standin::CreateNtSharedHandle(storage);
    ComPtr<ID3D11Device1> device1;
    ASSERT_EQ(_device->QueryInterface(IID_PPV_ARGS(&device1)), S_OK);

    ComPtr<ID3D11Texture2D> opened;
    ASSERT_EQ(device1->OpenSharedResource1(ntHandle, IID_PPV_ARGS(&opened)), S_OK);
    D3D11_TEXTURE2D_DESC desc{};
    opened->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R10G10B10A2_UNORM);
    EXPECT_NE(desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE, 0u);
    Fill(opened.Get(), 0x3FF003FFu);
    std::uint32_t stored = 0;
    // Reads the storage itself rather than going through ReadPixels, so the write made through the
    // texture is confirmed from outside the device.
    std::memcpy(&stored, storage->Data(), 4);
    EXPECT_EQ(stored, 0x3FF003FFu);

    // A legacy open does not take an NT handle, and a closed one opens nothing.
    ComPtr<ID3D11Texture2D> wrongKind;
    EXPECT_EQ(_device->OpenSharedResource(ntHandle, IID_PPV_ARGS(&wrongKind)), E_INVALIDARG);
    // The test owns the NT handle and has to close it. Closing ends further opens but leaves the
    // texture already opened usable.
    ASSERT_TRUE(CloseHandle(ntHandle));
    EXPECT_EQ(device1->OpenSharedResource1(ntHandle, IID_PPV_ARGS(&wrongKind)), E_INVALIDARG);
    EXPECT_EQ(wrongKind, nullptr);
    EXPECT_EQ(FirstPixel(opened.Get()), 0x3FF003FFu) << "the opened texture keeps its memory";
}

}  // namespace
}  // namespace d3d11_test
