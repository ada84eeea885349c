// Once a copy list has run a few times, waiting for it, recording it again,
// executing it and signalling its fence allocate nothing: the queue and the
// list reuse their storage from frame to frame. Counts through the replaced
// global allocator, so it is a program of its own.
#include "d3d12_fixture.h"
#include "support/allocation_counter.h"

namespace d3d12_test {
namespace {

constexpr UINT kSize = 16;
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr DWORD kGenerousWaitMs = 5000;

D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = 0;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

// A released image's copy as the layer makes it: the image from
// RENDER_TARGET to COPY_SOURCE and back, the copy texture promoted out of
// COMMON, one signal after the list, the fence waited for through an event
// before the allocator is reset.
class QueueAllocationTest : public D3D12Test {
protected:
    void SetUp() override {
        D3D12Test::SetUp();
        ASSERT_EQ(_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&_allocator)), S_OK);
        ASSERT_EQ(_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, _allocator.Get(), nullptr,
                                             IID_PPV_ARGS(&_list)),
                  S_OK);
        ASSERT_EQ(_list->Close(), S_OK);
        ASSERT_EQ(_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&_fence)), S_OK);
        _event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        D3D12_HEAP_PROPERTIES heap = DefaultHeap();
        D3D12_RESOURCE_DESC desc = TextureDesc(kSize, kSize, kFormat);
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        D3D12_CLEAR_VALUE clear = ClearValue(kFormat);
        ASSERT_EQ(_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                   D3D12_RESOURCE_STATE_RENDER_TARGET, &clear, IID_PPV_ARGS(&_image)),
                  S_OK);
        ASSERT_TRUE(standin::d3d12::WriteResourcePixels(_image.Get(), Pattern(kSize * kSize * 4, 5)));
        _copyTexture = MakeTexture(kSize, kSize, kFormat, D3D12_HEAP_FLAG_SHARED);
        standin::d3d12::ResetCounters();
    }

    void TearDown() override {
        EXPECT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
        CloseHandle(_event);
        _image.Reset();
        _copyTexture.Reset();
        _list.Reset();
        _allocator.Reset();
        _fence.Reset();
        D3D12Test::TearDown();
    }

    void CopyFrame() {
        if (SUCCEEDED(_fence->SetEventOnCompletion(_signalled, _event))) {
            WaitForSingleObject(_event, kGenerousWaitMs);
        }
        _allocator->Reset();
        _list->Reset(_allocator.Get(), nullptr);
        const D3D12_RESOURCE_BARRIER toSource =
            Transition(_image.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
        _list->ResourceBarrier(1, &toSource);
        _list->CopyResource(_copyTexture.Get(), _image.Get());
        const D3D12_RESOURCE_BARRIER back =
            Transition(_image.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
        _list->ResourceBarrier(1, &back);
        _list->Close();
        ID3D12CommandList* const lists[] = {_list.Get()};
        _queue->ExecuteCommandLists(1, lists);
        _queue->Signal(_fence.Get(), ++_signalled);
    }

    ComPtr<ID3D12CommandAllocator> _allocator;
    ComPtr<ID3D12GraphicsCommandList> _list;
    ComPtr<ID3D12Fence> _fence;
    HANDLE _event = nullptr;
    UINT64 _signalled = 0;
    ComPtr<ID3D12Resource> _image;
    ComPtr<ID3D12Resource> _copyTexture;
};

TEST_F(QueueAllocationTest, ACopyListRecordedExecutedAndSignalledFrameAfterFrameAllocatesNothing) {
    // A few frames, for the first run's storage.
    constexpr UINT64 kWarmUpFrames = 4;
    constexpr UINT64 kCountedFrames = 200;
    for (UINT64 frame = 0; frame < kWarmUpFrames; ++frame) CopyFrame();
    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));

    const std::uint64_t allocations = kestrovix_test::CountAllocations([&] {
        for (UINT64 frame = 0; frame < kCountedFrames; ++frame) CopyFrame();
        EXPECT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
    });

    EXPECT_EQ(allocations, 0u);
    const standin::d3d12::Counters counters = standin::d3d12::GetCounters();
    EXPECT_EQ(counters.listsExecuted, kWarmUpFrames + kCountedFrames);
    EXPECT_EQ(counters.signalsExecuted, kWarmUpFrames + kCountedFrames);
    EXPECT_EQ(_fence->GetCompletedValue(), kWarmUpFrames + kCountedFrames);
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(_copyTexture.Get()).bytes, Pattern(kSize * kSize * 4, 5));
    EXPECT_EQ(standin::d3d12::RejectedCallCount(), 0u) << standin::d3d12::LastRejection();
}

}  // namespace
}  // namespace d3d12_test
