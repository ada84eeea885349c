// A Direct3D 12 fence shared with a Direct3D 11 device: the Direct3D 11
// context's wait holds its later work until the Direct3D 12 queue's signal.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "d3d12_fixture.h"
#include "standin/d3d11.h"
#include "standin/d3d11_control.h"
#include "standin/dxgi_control.h"
#include "support/blocked_waits.h"

namespace d3d12_test {
namespace {

// Adds a Direct3D 11 device beside the base fixture's Direct3D 12 device and queue. Opening a
// shared fence needs ID3D11Device5 and waiting on one needs ID3D11DeviceContext4, so both are
// queried once here.
class SharedFenceTest : public D3D12Test {
protected:
    void SetUp() override {
        D3D12Test::SetUp();
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &_d3d11Device, nullptr, &_d3d11Context),
                  S_OK);
        ASSERT_EQ(_d3d11Device.As(&_device5), S_OK);
        ASSERT_EQ(_d3d11Context.As(&_context4), S_OK);
    }

    void TearDown() override {
        // Each pointer holds a reference of its own, so all four must go before the live object
        // count can reach zero. The tests' local pointers are gone by then, since the test body
        // has ended.
        _context4.Reset();
        _device5.Reset();
        _d3d11Context.Reset();
        _d3d11Device.Reset();
        EXPECT_EQ(standin::d3d11::LiveObjectCount(), 0u);
        D3D12Test::TearDown();
    }

    ComPtr<ID3D11Device> _d3d11Device;
    ComPtr<ID3D11DeviceContext> _d3d11Context;
    ComPtr<ID3D11Device5> _device5;
    ComPtr<ID3D11DeviceContext4> _context4;
};

TEST_F(SharedFenceTest, TheDirect3D11WaitEndsWithTheQueuesSignalAndNotBefore) {
    ComPtr<ID3D12Fence> fence;
    ASSERT_EQ(_device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence)), S_OK);
    HANDLE handle = nullptr;
    ASSERT_EQ(_device->CreateSharedHandle(fence.Get(), nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
    ComPtr<ID3D11Fence> opened;
    ASSERT_EQ(_device5->OpenSharedFence(handle, IID_PPV_ARGS(&opened)), S_OK);
    EXPECT_TRUE(CloseHandle(handle)) << "the opened fence keeps the timeline, not the handle";

    std::atomic<bool> released{false};
    // The hold comes before the signal, so value 5 is queued but cannot be reached until
    // ReleaseQueue.
    standin::d3d12::HoldQueue(_queue.Get());
    ASSERT_EQ(_queue->Signal(fence.Get(), 5), S_OK);
    // The wait blocks the thread that calls it, so it gets its own; on the test's thread the
    // release further down would never be reached.
    std::thread waiter([&] {
        EXPECT_EQ(_context4->Wait(opened.Get(), 5), S_OK);
        EXPECT_TRUE(released) << "the wait ended before the queue signalled";
        EXPECT_EQ(opened->GetCompletedValue(), 5u);
    });
    EXPECT_TRUE(kestrovix_test::WaitUntilBlocked()) << "the Direct3D 11 wait did not block on the held signal";
    // Set before the release. In the other order the waiter could wake and read false although it
    // had waited correctly.
    released = true;
    standin::d3d12::ReleaseQueue(_queue.Get());
    // Joined before the fence and the flag, which the thread uses by reference, leave scope.
    waiter.join();
    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
    // The fence already stands at 5, so this can be called on the test's own thread without a
    // second signal.
    EXPECT_EQ(_context4->Wait(opened.Get(), 5), S_OK) << "a reached value does not wait";
}

TEST_F(SharedFenceTest, OnlyASharedFenceGivesAHandleAndOnlyAFenceHandleOpens) {
    ComPtr<ID3D12Fence> unshared;
    ASSERT_EQ(_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&unshared)), S_OK);
    HANDLE handle = nullptr;
    const UINT64 rejectedBefore = standin::d3d12::RejectedCallCount();
    // The fence was created without the SHARED flag. The handle starts as null and must still be
    // null after the refusal.
    EXPECT_EQ(_device->CreateSharedHandle(unshared.Get(), nullptr, GENERIC_ALL, nullptr, &handle), E_INVALIDARG);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), rejectedBefore + 1);

    // A valid handle to another kind of kernel object, so it is its kind that gets refused and not
    // a dead handle.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ComPtr<ID3D11Fence> opened;
    EXPECT_EQ(_device5->OpenSharedFence(event, IID_PPV_ARGS(&opened)), E_INVALIDARG);
    EXPECT_EQ(opened, nullptr);
    CloseHandle(event);
}

// Both Direct3D 11 devices open handles on the default adapter, so opening the fence succeeds and
// only the owning device is wrong when the context waits.
TEST_F(SharedFenceTest, AContextWaitsOnlyForFencesOfItsOwnDevice) {
    ComPtr<ID3D12Fence> fence;
    ASSERT_EQ(_device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence)), S_OK);
    HANDLE handle = nullptr;
    ASSERT_EQ(_device->CreateSharedHandle(fence.Get(), nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
    ComPtr<ID3D11Device> otherDevice;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &otherDevice, nullptr, nullptr),
              S_OK);
    ComPtr<ID3D11Device5> otherDevice5;
    ASSERT_EQ(otherDevice.As(&otherDevice5), S_OK);
    ComPtr<ID3D11Fence> otherFence;
    ASSERT_EQ(otherDevice5->OpenSharedFence(handle, IID_PPV_ARGS(&otherFence)), S_OK);
    CloseHandle(handle);

    // The fence is still at 0 and nothing will signal 1, so the refusal has to come before any
    // waiting; otherwise this call would block.
    EXPECT_EQ(_context4->Wait(otherFence.Get(), 1), E_INVALIDARG);
    EXPECT_EQ(_context4->Wait(nullptr, 1), E_INVALIDARG);
}

ComPtr<IDXGIAdapter1> SecondAdapter() {
    ComPtr<IDXGIFactory1> factory;
    EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    ComPtr<IDXGIAdapter1> adapter;
    if (factory) {
        // Adapter indices start at 0, so 1 is the second adapter. If either step fails the result
        // is null, which the caller has to check.
        EXPECT_EQ(factory->EnumAdapters1(1, &adapter), S_OK);
    }
    return adapter;
}

// Direct3D opens a Direct3D 12 device's shared fence or resource only on a
// Direct3D 11 device of the same adapter.
TEST_F(SharedFenceTest, HandlesOfADeviceOnTheSecondAdapterOpenOnlyOnThatAdapter) {
    const ComPtr<IDXGIAdapter1> adapter = SecondAdapter();
    ASSERT_NE(adapter, nullptr);
    ComPtr<ID3D12Device> secondDevice;
    ASSERT_EQ(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&secondDevice)), S_OK);
    EXPECT_TRUE(standin::IsSameLuid(secondDevice->GetAdapterLuid(), standin::kSecondAdapterLuid));
    EXPECT_TRUE(standin::IsSameLuid(_device->GetAdapterLuid(), standin::kDefaultAdapterLuid));
    ComPtr<ID3D11Device> secondD3D11Device;
    // Direct3D 11 requires the UNKNOWN driver type when an adapter is passed explicitly; HARDWARE
    // goes with a null adapter.
    ASSERT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &secondD3D11Device, nullptr, nullptr),
              S_OK);
    ComPtr<ID3D11Device5> secondDevice5;
    ASSERT_EQ(secondD3D11Device.As(&secondDevice5), S_OK);

    ComPtr<ID3D12Fence> fence;
    ASSERT_EQ(secondDevice->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence)), S_OK);
    HANDLE fenceHandle = nullptr;
    ASSERT_EQ(secondDevice->CreateSharedHandle(fence.Get(), nullptr, GENERIC_ALL, nullptr, &fenceHandle), S_OK);
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 4;
    desc.Height = 4;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
    ComPtr<ID3D12Resource> resource;
    // The SHARED heap flag is what lets CreateSharedHandle accept this texture, as the SHARED
    // fence flag does for the fence.
    ASSERT_EQ(secondDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_SHARED, &desc, D3D12_RESOURCE_STATE_COMMON,
                                                    nullptr, IID_PPV_ARGS(&resource)),
              S_OK);
    HANDLE resourceHandle = nullptr;
    ASSERT_EQ(secondDevice->CreateSharedHandle(resource.Get(), nullptr, GENERIC_ALL, nullptr, &resourceHandle), S_OK);

    // Both rounds use the same two handles, so the adapter of the opening device is the only
    // difference between refusal and success.
    const struct {
        const char* name;
        ID3D11Device5* opener;
        HRESULT result;
    } cases[] = {
        {"a device of the default adapter", _device5.Get(), E_INVALIDARG},
        {"a device of the second adapter", secondDevice5.Get(), S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UINT64 rejectedBefore = standin::d3d11::RejectedCallCount();
        ComPtr<ID3D11Fence> openedFence;
        EXPECT_EQ(c.opener->OpenSharedFence(fenceHandle, IID_PPV_ARGS(&openedFence)), c.result);
        ComPtr<ID3D11Texture2D> openedTexture;
        EXPECT_EQ(c.opener->OpenSharedResource1(resourceHandle, IID_PPV_ARGS(&openedTexture)), c.result);
        EXPECT_EQ(openedFence != nullptr, SUCCEEDED(c.result));
        EXPECT_EQ(openedTexture != nullptr, SUCCEEDED(c.result));
        // A failing round makes two refused calls, one for the fence and one for the texture; a
        // succeeding round must add none.
        EXPECT_EQ(standin::d3d11::RejectedCallCount(), rejectedBefore + (FAILED(c.result) ? 2 : 0));
        if (FAILED(c.result)) {
            EXPECT_NE(standin::d3d11::LastRejection().find("another adapter"), std::string::npos)
                << standin::d3d11::LastRejection();
        }
    }
    // Closed only after the loop, since the second round opens the same handles again.
    CloseHandle(resourceHandle);
    CloseHandle(fenceHandle);
}

}  // namespace
}  // namespace d3d12_test
