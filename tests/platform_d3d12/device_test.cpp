/*
 * Drives a Direct3D 12 device through the creation of textures, shared handles, fences, allocators
 * and lists, and checks result codes, out-pointers and the platform's own counters. Several tests
 * keep their cases in a table and run the same checks over it in a loop. The counters are read
 * through free functions and not from a test's objects, so a test resets them or compares with a
 * reading taken before the call. Device and queue come from the fixture, and the reference-count
 * test gives both up before it ends.
 */
#include <functional>
#include <string>

#include "d3d12_fixture.h"
#include "texture_storage.h"

namespace d3d12_test {
namespace {

TEST_F(D3D12Test, SharedCopyTextureAsTheLayerDescribesItIsCreated) {
    // Set to zero here so that the one creation counted below is MakeTexture's own.
    standin::d3d12::ResetCounters();
    ComPtr<ID3D12Resource> texture = MakeTexture(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3D12_HEAP_FLAG_SHARED);
    ASSERT_NE(texture, nullptr);

    D3D12_RESOURCE_DESC desc = texture->GetDesc();
    EXPECT_EQ(desc.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 32u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(desc.Flags, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS);
    EXPECT_EQ(standin::d3d12::GetCounters().resourcesCreated, 1u);

    standin::d3d12::ResourcePixels pixels = standin::d3d12::ReadResourcePixels(texture.Get());
    // The vector's bytes are value-initialised, so this compares against 64 * 32 * 4 = 8192
    // zeroes, and checks the length along with them.
    EXPECT_EQ(pixels.bytes, std::vector<std::byte>(64 * 32 * 4)) << "a new texture is zero";
}

// Starts each case from the same 16 x 16 request, lets `change` spoil it, and wants the stated
// code, a null out-pointer and one more refusal. A 16 x 16 texture has mips of 16, 8, 4, 2 and 1,
// five in number, which makes 6 one too many.
TEST_F(D3D12Test, InvalidTextureRequestsAreRefusedAndCounted) {
    standin::d3d12::ResetCounters();
    struct Case {
        const char* what;
        std::function<void(D3D12_HEAP_PROPERTIES&, D3D12_RESOURCE_DESC&, D3D12_CLEAR_VALUE&)> change;
        HRESULT expected;
    } cases[] = {
        {"zero width", [](auto&, auto& desc, auto&) { desc.Width = 0; }, E_INVALIDARG},
        {"wider than the limit", [](auto&, auto& desc, auto&) { desc.Width = 16385; }, E_INVALIDARG},
        {"upload heap", [](auto& heap, auto&, auto&) { heap.Type = D3D12_HEAP_TYPE_UPLOAD; }, E_INVALIDARG},
        {"clear value without a render target",
         [](auto&, auto& desc, auto&) { desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS; }, E_INVALIDARG},
        {"clear value of another format family",
         [](auto&, auto&, auto& clear) { clear.Format = DXGI_FORMAT_B8G8R8A8_UNORM; }, E_INVALIDARG},
        {"format without a pixel layout",
         [](auto&, auto& desc, auto& clear) { desc.Format = clear.Format = DXGI_FORMAT_BC1_UNORM; }, E_INVALIDARG},
        {"no samples", [](auto&, auto& desc, auto&) { desc.SampleDesc.Count = 0; }, E_INVALIDARG},
        {"buffer", [](auto&, auto& desc, auto&) { desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER; }, E_NOTIMPL},
        {"no slice", [](auto&, auto& desc, auto&) { desc.DepthOrArraySize = 0; }, E_INVALIDARG},
        {"more mips than 16 x 16 has", [](auto&, auto& desc, auto&) { desc.MipLevels = 6; }, E_INVALIDARG},
        {"three samples", [](auto&, auto& desc, auto&) { desc.SampleDesc.Count = 3; }, E_INVALIDARG},
        {"multisampled mip chain",
         [](auto&, auto& desc, auto&) {
             // Samples and a mip chain exclude each other in Direct3D 12: a multisampled texture
             // has a single mip.
             desc.SampleDesc.Count = 4;
             desc.MipLevels = 2;
         },
         E_INVALIDARG},
        {"multisampled, no render target",
         [](auto&, auto& desc, auto& clear) {
             // Direct3D 12 wants a multisampled texture to allow a render target or a depth
             // stencil, and NONE allows neither.
             desc.SampleDesc.Count = 4;
             desc.Flags = D3D12_RESOURCE_FLAG_NONE;
             clear.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
         },
         E_INVALIDARG},
        {"shared texture array", [](auto&, auto& desc, auto&) { desc.DepthOrArraySize = 2; }, E_INVALIDARG},
    };
    for (const Case& invalid : cases) {
        // Made afresh for each case, so that one case's edits can't reach the next.
        D3D12_HEAP_PROPERTIES heap = DefaultHeap();
        D3D12_RESOURCE_DESC desc = TextureDesc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
        D3D12_CLEAR_VALUE clear = ClearValue(DXGI_FORMAT_R8G8B8A8_UNORM);
        invalid.change(heap, desc, clear);
        // A reading just before the call turns the running total into a difference, so two
        // refusals counted for one bad call would fail too.
        UINT64 rejectedBefore = standin::d3d12::RejectedCallCount();
        ComPtr<ID3D12Resource> texture;
        EXPECT_EQ(_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_SHARED, &desc, D3D12_RESOURCE_STATE_COMMON,
                                                   &clear, IID_PPV_ARGS(&texture)),
                  invalid.expected)
            << invalid.what;
        EXPECT_EQ(texture, nullptr) << invalid.what;
        EXPECT_EQ(standin::d3d12::RejectedCallCount(), rejectedBefore + 1) << invalid.what;
    }
    EXPECT_EQ(standin::d3d12::GetCounters().resourcesCreated, 0u);
}

TEST_F(D3D12Test, CreationWithoutAnOutPointerOnlyChecksTheArguments) {
    D3D12_HEAP_PROPERTIES heap = DefaultHeap();
    D3D12_RESOURCE_DESC desc = TextureDesc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
    std::size_t liveBefore = standin::d3d12::LiveObjectCount();
    // A null out-pointer asks Direct3D 12 for validation alone: S_FALSE means the arguments would
    // do, and no object is made. The interface id is passed by hand because IID_PPV_ARGS takes it
    // from the pointer's type.
    EXPECT_EQ(_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON,
                                               nullptr, standin::UuidOf<ID3D12Resource>(), nullptr),
              S_FALSE);
    EXPECT_EQ(standin::d3d12::LiveObjectCount(), liveBefore);
}

TEST_F(D3D12Test, SharedHandleOpensTheSameBytesUntilClosed) {
    const std::vector<std::byte> pixels = Pattern(8 * 4 * 4, 1);
    ComPtr<ID3D12Resource> texture = MakeTexture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_HEAP_FLAG_SHARED);
    ASSERT_TRUE(standin::d3d12::WriteResourcePixels(texture.Get(), pixels));

    HANDLE shared = nullptr;
    ASSERT_EQ(_device->CreateSharedHandle(texture.Get(), nullptr, GENERIC_ALL, nullptr, &shared), S_OK);
    ASSERT_NE(shared, nullptr);
    std::shared_ptr<standin::TextureStorage> opened = standin::OpenNtSharedHandle(shared);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Width(), 8u);
    EXPECT_EQ(opened->Height(), 4u);
    EXPECT_EQ(opened->Format(), DXGI_FORMAT_R8G8B8A8_UNORM);
    // Goes row by row because the storage's pitch may exceed the 8 * 4 = 32 bytes of a row, while
    // `pixels` is packed.
    for (UINT row = 0; row < 4; ++row) {
        EXPECT_EQ(std::memcmp(opened->Data() + row * opened->RowPitch(), pixels.data() + row * 8 * 4, 8 * 4), 0)
            << "row " << row;
    }
    // Writes through the opened side and reads through the texture: a handle that led to a copy
    // would pass the comparison above and fail here.
    opened->Data()[0] = std::byte{0xee};
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(texture.Get()).bytes[0], std::byte{0xee});

    EXPECT_EQ(CloseHandle(shared), TRUE);
    // The texture and `opened` are still alive, so the null result comes from the closed handle
    // and not from storage that has gone.
    EXPECT_EQ(standin::OpenNtSharedHandle(shared), nullptr);
}

TEST_F(D3D12Test, SharedHandleRequestsThePlatformRefusesAreRefused) {
    ComPtr<ID3D12Resource> shareable = MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_HEAP_FLAG_SHARED);
    ComPtr<ID3D12Resource> unshared = MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    ComPtr<ID3D12Fence> fence;
    // A fence passes the compiler as an ID3D12DeviceChild, so its refusal has to come at run time.
    ASSERT_EQ(_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
    struct Case {
        const char* what;
        ID3D12DeviceChild* object;
        DWORD access;
        LPCWSTR name;
        // Named handles are valid in Direct3D 12 but not offered by this platform, hence E_NOTIMPL
        // where the wrong requests get E_INVALIDARG.
        HRESULT expected;
    } cases[] = {
        {"resource not made shared", unshared.Get(), GENERIC_ALL, nullptr, E_INVALIDARG},
        {"access other than GENERIC_ALL", shareable.Get(), 0x1, nullptr, E_INVALIDARG},
        {"object that is no resource", fence.Get(), GENERIC_ALL, nullptr, E_INVALIDARG},
        {"named handle", shareable.Get(), GENERIC_ALL, L"MirrorCopy", E_NOTIMPL},
    };
    for (const Case& invalid : cases) {
        // Starts as something other than null, so the null checked below must have been written by
        // the refused call.
        HANDLE shared = INVALID_HANDLE_VALUE;
        EXPECT_EQ(_device->CreateSharedHandle(invalid.object, nullptr, invalid.access, invalid.name, &shared),
                  invalid.expected)
            << invalid.what;
        EXPECT_EQ(shared, nullptr) << invalid.what;
    }
    EXPECT_EQ(_device->CreateSharedHandle(shareable.Get(), nullptr, GENERIC_ALL, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(D3D12Test, InjectedFailureHitsOnlyTheChosenCallsAndLeavesTheOutPointerNull) {
    ComPtr<ID3D12Resource> shareable = MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_HEAP_FLAG_SHARED);
    ComPtr<ID3D12CommandAllocator> allocator;
    ASSERT_EQ(_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)), S_OK);
    using standin::d3d12::CallSite;
    struct Case {
        const char* what;
        CallSite site;
        // Makes the call; true when its out-pointer came back set.
        std::function<HRESULT(bool&)> call;
    } cases[] = {
        {"D3D12CreateDevice", CallSite::CreateDevice,
         [&](bool& made) {
             ComPtr<ID3D12Device> device;
             HRESULT result = D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
             made = device != nullptr;
             return result;
         }},
        {"CreateCommittedResource", CallSite::CreateCommittedResource,
         [&](bool& made) {
             ComPtr<ID3D12Resource> texture;
             D3D12_HEAP_PROPERTIES heap = DefaultHeap();
             D3D12_RESOURCE_DESC desc = TextureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
             HRESULT result = _device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                               D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                               IID_PPV_ARGS(&texture));
             made = texture != nullptr;
             return result;
         }},
        {"CreateSharedHandle", CallSite::CreateSharedHandle,
         [&](bool& made) {
             HANDLE shared = nullptr;
             HRESULT result = _device->CreateSharedHandle(shareable.Get(), nullptr, GENERIC_ALL, nullptr, &shared);
             made = shared != nullptr;
             // The third call succeeds, and its handle has to be closed here; the other lambdas
             // leave the release to their ComPtr.
             if (made) CloseHandle(shared);
             return result;
         }},
        {"CreateFence", CallSite::CreateFence,
         [&](bool& made) {
             ComPtr<ID3D12Fence> fence;
             HRESULT result = _device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
             made = fence != nullptr;
             return result;
         }},
        {"CreateCommandAllocator", CallSite::CreateCommandAllocator,
         [&](bool& made) {
             ComPtr<ID3D12CommandAllocator> createdAllocator;
             HRESULT result =
                 _device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&createdAllocator));
             made = createdAllocator != nullptr;
             return result;
         }},
        {"CreateCommandList", CallSite::CreateCommandList,
         [&](bool& made) {
             ComPtr<ID3D12GraphicsCommandList> list;
             HRESULT result = _device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                                         IID_PPV_ARGS(&list));
             made = list != nullptr;
             return result;
         }},
    };
    for (const Case& injected : cases) {
        // Queues two failures for one call site. The loop uses up both, the pending count must
        // then be 0, and the third call has to succeed, so nothing spills over into the next case.
        standin::d3d12::FailNext(injected.site, DXGI_ERROR_DEVICE_REMOVED, 2);
        for (int failing = 0; failing < 2; ++failing) {
            bool made = true;
            EXPECT_EQ(injected.call(made), DXGI_ERROR_DEVICE_REMOVED) << injected.what;
            EXPECT_FALSE(made) << injected.what;
        }
        EXPECT_EQ(standin::d3d12::PendingFailures(injected.site), 0u) << injected.what;
        bool made = false;
        EXPECT_EQ(injected.call(made), S_OK) << injected.what << ": only the next two calls fail";
        EXPECT_TRUE(made) << injected.what;
    }
}

TEST_F(D3D12Test, InterfacesShareOneReferenceCountAndChildrenKeepTheDeviceAlive) {
    ComPtr<ID3D12Resource> texture = MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    ComPtr<ID3D12Pageable> pageable;
    ComPtr<ID3D12DeviceChild> child;
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(texture->QueryInterface(IID_PPV_ARGS(&pageable)), S_OK);
    ASSERT_EQ(texture->QueryInterface(IID_PPV_ARGS(&child)), S_OK);
    ASSERT_EQ(texture->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
    // The pointer got for IUnknown is the very address of the resource interface; the casts
    // compare bare addresses.
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(texture.Get()));
    // One reference from creation and one from each of the three queries make 4, so AddRef returns
    // 5 and Release takes it back to 4.
    EXPECT_EQ(texture->AddRef(), 5u);
    EXPECT_EQ(texture->Release(), 4u);

    ComPtr<ID3D12Fence> notAFence;
    EXPECT_EQ(texture->QueryInterface(IID_PPV_ARGS(&notAFence)), E_NOINTERFACE);
    EXPECT_EQ(notAFence, nullptr);

    // Read while the fixture still holds device and queue. Dropping both takes away just the
    // queue, since the texture refers to the device: the count falls by 1, not 2.
    std::size_t liveWithDevice = standin::d3d12::LiveObjectCount();
    _device.Reset();
    _queue.Reset();
    EXPECT_EQ(standin::d3d12::LiveObjectCount(), liveWithDevice - 1) << "the texture keeps its device";
    // The order is free, as the four pointers share one count. The last release frees the texture,
    // which lets go of the device, and the count reaches 0 if nothing else was alive.
    pageable.Reset();
    child.Reset();
    unknown.Reset();
    texture.Reset();
    EXPECT_EQ(standin::d3d12::LiveObjectCount(), 0u);
}

TEST_F(D3D12Test, UnsupportedFeatureLevelCreatesNoDevice) {
    ComPtr<ID3D12Device> device;
    EXPECT_EQ(D3D12CreateDevice(nullptr, static_cast<D3D_FEATURE_LEVEL>(0xd000), IID_PPV_ARGS(&device)),
              DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(device, nullptr);
    // Level 12_0 is accepted, and without an out-pointer the call answers S_FALSE, as
    // CreateCommittedResource does above.
    EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, standin::UuidOf<ID3D12Device>(), nullptr), S_FALSE);
}

}  // namespace
}  // namespace d3d12_test
