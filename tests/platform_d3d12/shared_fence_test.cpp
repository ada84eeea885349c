// A Direct3D 12 fence shared with a Direct3D 11 device: the Direct3D 11
// context's wait holds its later work until the Direct3D 12 queue's signal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "d3d12_fixture.h"
#include "standin/d3d11.h"
#include "standin/d3d11_control.h"

namespace d3d12_test {
namespace {

// Adds a Direct3D 11 device and its immediate context to the Direct3D 12 fixture. Tests open
// shared handles through _device5 and wait through _context4, which are further interfaces of the
// same two objects.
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
        // Each pointer holds a reference, so all four are released before the live object count is
        // expected to be zero. The base class goes last because it was set up first.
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
    // The queue is held before the signal is queued, so Signal returns S_OK while the fence stays
    // below 5 until ReleaseQueue.
    standin::d3d12::HoldQueue(_queue.Get());
    ASSERT_EQ(_queue->Signal(fence.Get(), 5), S_OK);
    // Wait blocks the thread that calls it, so it runs on a thread of its own while this one
    // releases the queue.
    std::thread waiter([&] {
        EXPECT_EQ(_context4->Wait(opened.Get(), 5), S_OK);
        EXPECT_TRUE(released) << "the wait ended before the queue signalled";
        EXPECT_EQ(opened->GetCompletedValue(), 5u);
    });
    // The sleep gives the waiter time to reach Wait. The flag is set before the queue is released:
    // a wait ended by the signal sees true, one that ends during the sleep sees false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
    standin::d3d12::ReleaseQueue(_queue.Get());
    waiter.join();
    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
    EXPECT_EQ(_context4->Wait(opened.Get(), 5), S_OK) << "a reached value does not wait";
}

TEST_F(SharedFenceTest, OnlyASharedFenceGivesAHandleAndOnlyAFenceHandleOpens) {
    ComPtr<ID3D12Fence> unshared;
    ASSERT_EQ(_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&unshared)), S_OK);
    HANDLE handle = nullptr;
    const UINT64 rejectedBefore = standin::d3d12::RejectedCallCount();
    EXPECT_EQ(_device->CreateSharedHandle(unshared.Get(), nullptr, GENERIC_ALL, nullptr, &handle), E_INVALIDARG);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), rejectedBefore + 1);

    // An event is a live handle of the wrong kind, so the refusal must come from its type and not
    // from a bad value.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ComPtr<ID3D11Fence> opened;
    EXPECT_EQ(_device5->OpenSharedFence(event, IID_PPV_ARGS(&opened)), E_INVALIDARG);
    EXPECT_EQ(opened, nullptr);
    CloseHandle(event);
}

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

    // The fence starts at 0 and nothing signals it, so value 1 is never reached. The wait must be
    // refused at once for its device, not block.
    EXPECT_EQ(_context4->Wait(otherFence.Get(), 1), E_INVALIDARG);
    EXPECT_EQ(_context4->Wait(nullptr, 1), E_INVALIDARG);
}

}  // namespace
}  // namespace d3d12_test
