// The stand-in's two adapters: listed by the DXGI factory, remembered by the
// devices made on them, and kept apart as Direct3D keeps them: a shared
// texture opens only on a device of its own adapter.
#include <cstring>
#include <string>

#include "d3d11_fixture.h"
#include "standin/dxgi_control.h"

namespace d3d11_test {
namespace {

// Walks the factory's list from index 0 until a LUID matches or EnumAdapters1 fails, which it does
// past the last adapter. With no match it records a test failure that does not stop the caller and
// returns null, which MakeDeviceOn then treats like a request for the default adapter.
ComPtr<IDXGIAdapter1> AdapterOf(const LUID& luid) {
    ComPtr<IDXGIFactory1> factory;
    EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    ComPtr<IDXGIAdapter1> adapter;
    // EXPECT_EQ above lets the function go on after a failure, so a null factory has to end the
    // loop here. ReleaseAndGetAddressOf drops the adapter of the previous round before the next
    // one is stored.
    for (UINT index = 0; factory && SUCCEEDED(factory->EnumAdapters1(index, adapter.ReleaseAndGetAddressOf()));
         ++index) {
        DXGI_ADAPTER_DESC1 desc{};
        EXPECT_EQ(adapter->GetDesc1(&desc), S_OK);
        if (standin::IsSameLuid(desc.AdapterLuid, luid)) return adapter;
    }
    ADD_FAILURE() << "the factory lists no adapter " << luid.HighPart << ":" << luid.LowPart;
    return nullptr;
}

// A device on that adapter; without one, on the default adapter as
// applications make it.
ComPtr<ID3D11Device> MakeDeviceOn(const LUID* luid) {
    ComPtr<IDXGIAdapter1> adapter = luid != nullptr ? AdapterOf(*luid) : nullptr;
    ComPtr<ID3D11Device> device;
    // The driver type has to follow the adapter: Direct3D takes an explicit adapter with
    // D3D_DRIVER_TYPE_UNKNOWN, and a null adapter with a real driver type such as HARDWARE. Mixing
    // them gives E_INVALIDARG.
    EXPECT_EQ(D3D11CreateDevice(adapter.Get(), adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, nullptr),
              S_OK);
    return device;
}

// Goes from the device through its IDXGIDevice to the adapter behind it, so the LUID comes from
// the device's own record and not from the adapter the test asked for.
LUID DeviceAdapterLuid(ID3D11Device* device) {
    ComPtr<IDXGIDevice> dxgiDevice;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc{};
    EXPECT_EQ(device->QueryInterface(IID_PPV_ARGS(&dxgiDevice)), S_OK);
    EXPECT_EQ(dxgiDevice->GetAdapter(&adapter), S_OK);
    EXPECT_EQ(adapter->GetDesc(&desc), S_OK);
    return desc.AdapterLuid;
}

class AdapterTest : public ::testing::Test {
protected:
    // Runs after the test body's ComPtr locals are gone, so a count above zero means that a
    // device, texture or other counted object kept a reference.
    void TearDown() override { EXPECT_EQ(standin::d3d11::LiveObjectCount(), 0u); }
};

TEST_F(AdapterTest, TheFactoryListsTheDefaultAdapterThenTheSecond) {
    ComPtr<IDXGIFactory1> factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    const LUID expected[] = {standin::kDefaultAdapterLuid, standin::kSecondAdapterLuid};
    for (UINT index = 0; index < 2; ++index) {
        ComPtr<IDXGIAdapter1> adapter;
        ASSERT_EQ(factory->EnumAdapters1(index, &adapter), S_OK);
        DXGI_ADAPTER_DESC1 desc{};
        ASSERT_EQ(adapter->GetDesc1(&desc), S_OK);
        EXPECT_TRUE(standin::IsSameLuid(desc.AdapterLuid, expected[index])) << "adapter " << index;
    }
    // Index 2 is the first one past the two adapters. The error it gives is also what ends the
    // loop in AdapterOf when no LUID matches.
    ComPtr<IDXGIAdapter1> beyond;
    EXPECT_EQ(factory->EnumAdapters1(2, &beyond), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(beyond, nullptr);
}

TEST_F(AdapterTest, ADeviceReportsTheAdapterItWasMadeOn) {
    const struct {
        const char* name;
        const LUID* requested;
        LUID reported;
    } cases[] = {
        {"no adapter", nullptr, standin::kDefaultAdapterLuid},
        {"the default adapter", &standin::kDefaultAdapterLuid, standin::kDefaultAdapterLuid},
        {"the second adapter", &standin::kSecondAdapterLuid, standin::kSecondAdapterLuid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<ID3D11Device> device = MakeDeviceOn(c.requested);
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(standin::IsSameLuid(DeviceAdapterLuid(device.Get()), c.reported));
    }
}

TEST_F(AdapterTest, AnAdapterGoesWithDriverTypeUnknown) {
    const ComPtr<IDXGIAdapter1> adapter = AdapterOf(standin::kSecondAdapterLuid);
    // The count is compared with its value before the call, as this fixture does not reset it
    // itself.
    const UINT64 rejectedBefore = standin::d3d11::RejectedCallCount();
    ComPtr<ID3D11Device> device;
    EXPECT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &device, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), rejectedBefore + 1);
}

TEST_F(AdapterTest, ASharedTextureOpensOnlyOnADeviceOfItsAdapter) {
    // A null LUID stands for the default adapter. The first case makes the texture with the LUID
    // spelled out and opens it with null, so it also shows that both ways lead to the same
    // adapter.
    const struct {
        const char* name;
        const LUID* maker;
        const LUID* opener;
        bool opens;
    } cases[] = {
        {"default to default", &standin::kDefaultAdapterLuid, nullptr, true},
        {"second to second", &standin::kSecondAdapterLuid, &standin::kSecondAdapterLuid, true},
        {"default to second", nullptr, &standin::kSecondAdapterLuid, false},
        {"second to default", &standin::kSecondAdapterLuid, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<ID3D11Device> maker = MakeDeviceOn(c.maker);
        const ComPtr<ID3D11Device> opener = MakeDeviceOn(c.opener);
        D3D11_TEXTURE2D_DESC desc = TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
        // Without the shared flag the texture would have no handle for GetSharedHandle to give.
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        ComPtr<ID3D11Texture2D> texture;
        ASSERT_EQ(maker->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        ComPtr<IDXGIResource> resource;
        ASSERT_EQ(texture.As(&resource), S_OK);
        HANDLE handle = nullptr;
        ASSERT_EQ(resource->GetSharedHandle(&handle), S_OK);

        // Read after the setup, so that the difference below belongs to OpenSharedResource alone.
        const UINT64 rejectedBefore = standin::d3d11::RejectedCallCount();
        ComPtr<ID3D11Texture2D> opened;
        const HRESULT result = opener->OpenSharedResource(handle, IID_PPV_ARGS(&opened));
        if (c.opens) {
            EXPECT_EQ(result, S_OK);
            EXPECT_NE(opened, nullptr);
            EXPECT_EQ(standin::d3d11::RejectedCallCount(), rejectedBefore);
        } else {
            EXPECT_EQ(result, E_INVALIDARG);
            EXPECT_EQ(opened, nullptr);
            EXPECT_EQ(standin::d3d11::RejectedCallCount(), rejectedBefore + 1);
            // E_INVALIDARG could also come from a bad handle, so the reason is checked too: the
            // refusal has to be about the adapter.
            EXPECT_NE(standin::d3d11::LastRejection().find("another adapter"), std::string::npos)
                << standin::d3d11::LastRejection();
        }
    }
}

}  // namespace
}  // namespace d3d11_test
