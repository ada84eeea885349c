/*
 * Drives copies and fence signals through a Direct3D 12 queue and checks their order, the events
 * they fire and the calls that must be refused. The fixture hands each test an open command list;
 * a test records into it, closes it, submits it and then signals the fence to learn when the work
 * is done. Holding the queue keeps submitted work from running, so a test can look at the state
 * before and after. Refused calls show up as growth of a global counter over the baseline taken in
 * SetUp. Work has to be finished before counters and pixels are read or the allocator is reset.
 */
#include <future>

#include "d3d12_fixture.h"
#include "support/blocked_waits.h"

namespace d3d12_test {
namespace {

// Used where the wait is expected to time out, so a passing test spends this whole time. The
// generous limit below is for waits that should succeed; those return as soon as the event is set
// and reach the limit only on failure.
constexpr DWORD kShortWaitMs = 50;
constexpr DWORD kGenerousWaitMs = 5000;
constexpr UINT kSize = 8;
// Four bytes per pixel for the 8-bit RGBA formats used here: 8 * 8 * 4 = 256.
constexpr std::size_t kBytes = kSize * kSize * 4;
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

// One image's copy objects as the layer keeps them: allocator, list, fence
// and auto-reset event.
class QueueTest : public D3D12Test {
protected:
    void SetUp() override {
        D3D12Test::SetUp();
        ASSERT_EQ(_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&_allocator)), S_OK);
        ASSERT_EQ(_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, _allocator.Get(), nullptr,
                                             IID_PPV_ARGS(&_list)),
                  S_OK);
        ASSERT_EQ(_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&_fence)), S_OK);
        // Auto-reset and initially unset: a successful wait consumes the signal, so a later wait
        // on the same event succeeds only if something sets it again.
        _event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        standin::d3d12::ResetCounters();
        // The rejection count is compared with this baseline rather than with zero, so refusals
        // counted before the test body do not matter.
        _rejectedAtStart = standin::d3d12::RejectedCallCount();
    }

    void TearDown() override {
        // Comes before the releases because Direct3D 12 wants lists and allocators kept alive
        // until the queue has finished with them. A test that left its queue held would fail here.
        EXPECT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
        CloseHandle(_event);
        _list.Reset();
        _allocator.Reset();
        _fence.Reset();
        D3D12Test::TearDown();
    }

    void Execute(ID3D12GraphicsCommandList* list) {
        ID3D12CommandList* lists[] = {list};
        _queue->ExecuteCommandLists(1, lists);
    }

    // Records one copy into the fixture's list (which is open) and submits it.
    void SubmitCopy(ID3D12Resource* destination, ID3D12Resource* source) {
        // Leaves the list closed, so a second call in one test needs a Reset of the list in
        // between. A failed Close returns from this helper without submitting, but the calling
        // test goes on.
        _list->CopyResource(destination, source);
        ASSERT_EQ(_list->Close(), S_OK);
        Execute(_list.Get());
    }

    UINT64 NewRejections() const { return standin::d3d12::RejectedCallCount() - _rejectedAtStart; }

    ComPtr<ID3D12CommandAllocator> _allocator;
    ComPtr<ID3D12GraphicsCommandList> _list;
    ComPtr<ID3D12Fence> _fence;
    HANDLE _event = nullptr;
    UINT64 _rejectedAtStart = 0;
};

// The copies form a chain, first to second to third. The third texture can hold pattern 1 only if
// the copies ran in that order; the other way round it would receive pattern 2, the initial
// content of the second. The three formats differ but belong to one R8G8B8A8 family, which
// CopyResource accepts.
TEST_F(QueueTest, ListsAndSignalsRunInSubmissionOrderAndTheFenceEventFires) {
    const std::vector<std::byte> original = Pattern(kBytes, 1);
    ComPtr<ID3D12Resource> first = MakeTextureWith(original, kSize, kSize, kFormat);
    ComPtr<ID3D12Resource> second = MakeTextureWith(Pattern(kBytes, 2), kSize, kSize, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    ComPtr<ID3D12Resource> third = MakeTexture(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    ComPtr<ID3D12GraphicsCommandList> secondList;
    // The fixture's list is still recording on its own allocator, and an allocator serves one
    // recording list at a time, so the second list brings another.
    ComPtr<ID3D12CommandAllocator> secondAllocator;
    ASSERT_EQ(_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&secondAllocator)), S_OK);
    ASSERT_EQ(_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, secondAllocator.Get(), nullptr,
                                         IID_PPV_ARGS(&secondList)),
              S_OK);

    // Registered for 2, the last signal, so the event stands for the end of the whole sequence.
    // Signal 1 passing must not set it.
    ASSERT_EQ(_fence->SetEventOnCompletion(2, _event), S_OK);
    {
        // Held, so that the whole sequence is queued before any of it runs.
        standin::d3d12::ScopedQueueHold hold(_queue.Get());
        SubmitCopy(second.Get(), first.Get());
        ASSERT_EQ(_queue->Signal(_fence.Get(), 1), S_OK);
        secondList->CopyResource(third.Get(), second.Get());
        ASSERT_EQ(secondList->Close(), S_OK);
        Execute(secondList.Get());
        ASSERT_EQ(_queue->Signal(_fence.Get(), 2), S_OK);
    }

    // The hold ended with the scope above; waiting inside it would run into the timeout.
    ASSERT_EQ(WaitForSingleObject(_event, kGenerousWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(_fence->GetCompletedValue(), 2u);
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(third.Get()).bytes, original)
        << "the second copy ran after the first";
    standin::d3d12::Counters counters = standin::d3d12::GetCounters();
    EXPECT_EQ(counters.copiesExecuted, 2u);
    // Two whole textures of 256 bytes each, 512 in total.
    EXPECT_EQ(counters.bytesCopied, 2 * kBytes);
    EXPECT_EQ(counters.listsExecuted, 2u);
    EXPECT_EQ(counters.signalsExecuted, 2u);
    EXPECT_EQ(NewRejections(), 0u);
}

TEST_F(QueueTest, HeldQueueKeepsTheFenceBelowItsValueUntilReleased) {
    const std::vector<std::byte> pixels = Pattern(kBytes, 3);
    ComPtr<ID3D12Resource> source = MakeTextureWith(pixels, kSize, kSize, kFormat);
    ComPtr<ID3D12Resource> destination = MakeTexture(kSize, kSize, kFormat);

    standin::d3d12::HoldQueue(_queue.Get());
    SubmitCopy(destination.Get(), source.Get());
    ASSERT_EQ(_queue->Signal(_fence.Get(), 1), S_OK);
    // The signal is queued behind the held copy, so the fence still has its initial value although
    // Signal has returned S_OK.
    EXPECT_EQ(_fence->GetCompletedValue(), 0u);
    ASSERT_EQ(_fence->SetEventOnCompletion(1, _event), S_OK);
    EXPECT_EQ(WaitForSingleObject(_event, kShortWaitMs), WAIT_TIMEOUT);
    // With the queue held, the idle wait gives up and reports false, which is how a test can tell
    // that work is still pending.
    EXPECT_FALSE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
    // 256 zero bytes, the content of the new texture: the copy was submitted but has written
    // nothing yet.
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(destination.Get()).bytes, std::vector<std::byte>(kBytes));

    standin::d3d12::ReleaseQueue(_queue.Get());
    EXPECT_EQ(WaitForSingleObject(_event, kGenerousWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(_fence->GetCompletedValue(), 1u);
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(destination.Get()).bytes, pixels);
}

TEST_F(QueueTest, FenceFiresOnlyTheEventsItsValueReaches) {
    HANDLE later = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(_fence->SetEventOnCompletion(1, _event), S_OK);
    ASSERT_EQ(_fence->SetEventOnCompletion(3, later), S_OK);

    // Signalled from the CPU, straight from 0 to 2. The registration for 1 fires although the
    // fence never held exactly 1, because 2 is past it; the one for 3 stays pending.
    ASSERT_EQ(_fence->Signal(2), S_OK);
    // A zero timeout is enough because the fence's own Signal has set the reached events by the
    // time it returns.
    EXPECT_EQ(WaitForSingleObject(_event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(later, 0), WAIT_TIMEOUT);

    // The wait above consumed the auto-reset event, so the next success can come only from this
    // new registration.
    ASSERT_EQ(_fence->SetEventOnCompletion(2, _event), S_OK);
    EXPECT_EQ(WaitForSingleObject(_event, 0), WAIT_OBJECT_0) << "an value already reached fires at once";

    // This signal goes through the queue and may run after the call returns, hence the long wait
    // instead of a zero timeout.
    ASSERT_EQ(_queue->Signal(_fence.Get(), 3), S_OK);
    EXPECT_EQ(WaitForSingleObject(later, kGenerousWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(later), TRUE);
}

TEST_F(QueueTest, CompletionWithoutAnEventBlocksUntilTheValueIsReached) {
    ID3D12Fence* fence = _fence.Get();
    // A null event makes SetEventOnCompletion itself block until the value is reached, so it needs
    // a thread of its own. The async policy forces that thread; a deferred call would not start
    // before get().
    auto waiter = std::async(std::launch::async, [fence] { return fence->SetEventOnCompletion(5, nullptr); });
    EXPECT_TRUE(kestrovix_test::WaitUntilBlocked()) << "the call did not wait for the value";
    // A zero-second poll: the result is not ready because the call is still inside its wait.
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_EQ(_queue->Signal(_fence.Get(), 5), S_OK);
    EXPECT_EQ(waiter.get(), S_OK);
}

TEST_F(QueueTest, AllocatorResetIsRefusedWhileItsWorkIsInFlight) {
    ComPtr<ID3D12Resource> source = MakeTextureWith(Pattern(kBytes, 4), kSize, kSize, kFormat);
    ComPtr<ID3D12Resource> destination = MakeTexture(kSize, kSize, kFormat);
    // SetUp left the list open on this allocator. This is the first of the two refusals counted at
    // the end.
    EXPECT_EQ(_allocator->Reset(), E_FAIL) << "its list is still recording";

    {
        standin::d3d12::ScopedQueueHold hold(_queue.Get());
        SubmitCopy(destination.Get(), source.Get());
        EXPECT_EQ(_allocator->Reset(), E_FAIL) << "the copy has not run";
        // Resetting the list reuses the allocator without reclaiming its memory, so it is allowed
        // while the copy is pending; resetting the allocator would reclaim that memory and is not.
        EXPECT_EQ(_list->Reset(_allocator.Get(), nullptr), S_OK) << "a submitted list may record again at once";
        // Closed again so that the final allocator Reset is not refused for a recording list, as
        // the first one was.
        EXPECT_EQ(_list->Close(), S_OK);
    }
    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
    EXPECT_EQ(_allocator->Reset(), S_OK);
    EXPECT_EQ(NewRejections(), 2u);
}

// The three refusals counted below are the Reset of an open list, a second list on a busy
// allocator and the second Close in a row.
TEST_F(QueueTest, RecordingRulesOfTheCommandList) {
    EXPECT_EQ(_list->Reset(_allocator.Get(), nullptr), E_FAIL) << "a new list is open already";
    ComPtr<ID3D12GraphicsCommandList> rival;
    EXPECT_EQ(_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, _allocator.Get(), nullptr,
                                         IID_PPV_ARGS(&rival)),
              E_INVALIDARG)
        << "the allocator has a recording list";
    EXPECT_EQ(_list->Close(), S_OK);
    EXPECT_EQ(_list->Close(), E_FAIL);
    EXPECT_EQ(NewRejections(), 3u);
    EXPECT_EQ(_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, _allocator.Get(), nullptr,
                                         IID_PPV_ARGS(&rival)),
              S_OK)
        << "the closed list gave the allocator free";
    EXPECT_EQ(rival->Close(), S_OK);
}

TEST_F(QueueTest, InvalidCopiesAreRefusedAndCountedAndCopyNothing) {
    ComPtr<ID3D12Device> otherDevice;
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&otherDevice)), S_OK);
    D3D12_HEAP_PROPERTIES heap = DefaultHeap();
    D3D12_RESOURCE_DESC desc = TextureDesc(kSize, kSize, kFormat);
    ComPtr<ID3D12Resource> onOtherDevice;
    // Same size and format as the valid textures, so the owning device is the only thing wrong
    // with this source.
    ASSERT_EQ(otherDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON,
                                                   nullptr, IID_PPV_ARGS(&onOtherDevice)),
              S_OK);
    const std::vector<std::byte> pixels = Pattern(kBytes, 5);
    ComPtr<ID3D12Resource> source = MakeTextureWith(pixels, kSize, kSize, kFormat);
    ComPtr<ID3D12Resource> destination = MakeTexture(kSize, kSize, kFormat);
    ComPtr<ID3D12Resource> smaller = MakeTexture(kSize / 2, kSize, kFormat);
    ComPtr<ID3D12Resource> otherFamily = MakeTexture(kSize, kSize, DXGI_FORMAT_B8G8R8A8_UNORM);
    struct Case {
        const char* what;
        ID3D12Resource* destination;
        ID3D12Resource* source;
    } cases[] = {
        {"sizes differ", smaller.Get(), source.Get()},
        {"format families differ", otherFamily.Get(), source.Get()},
        {"same resource", source.Get(), source.Get()},
        {"no source", destination.Get(), nullptr},
        {"another device's resource", destination.Get(), onOtherDevice.Get()},
    };
    // All five go into the one open list. CopyResource returns nothing, so the counter is what
    // shows each refusal, and it must grow by exactly one per case.
    for (const Case& invalid : cases) {
        UINT64 rejectedBefore = standin::d3d12::RejectedCallCount();
        _list->CopyResource(invalid.destination, invalid.source);
        EXPECT_EQ(standin::d3d12::RejectedCallCount(), rejectedBefore + 1) << invalid.what;
    }
    EXPECT_EQ(_list->Close(), E_INVALIDARG) << "Close reports what went wrong while recording";
    // Submitted although Close failed: the list counts as executed, yet none of its five copies
    // runs.
    Execute(_list.Get());
    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
    EXPECT_EQ(standin::d3d12::GetCounters().copiesExecuted, 0u);
    EXPECT_EQ(standin::d3d12::GetCounters().listsExecuted, 1u);
    // The source took part in four of the cases, once as its own destination, and must still hold
    // its pattern.
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(source.Get()).bytes, pixels);
}

TEST_F(QueueTest, ListStillRecordingIsNotExecuted) {
    ComPtr<ID3D12Resource> source = MakeTextureWith(Pattern(kBytes, 6), kSize, kSize, kFormat);
    ComPtr<ID3D12Resource> destination = MakeTexture(kSize, kSize, kFormat);
    _list->CopyResource(destination.Get(), source.Get());
    // Submitted without a Close. The queue drops the list and counts one refusal; the copy it
    // holds does not run.
    Execute(_list.Get());
    ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
    EXPECT_EQ(standin::d3d12::GetCounters().listsExecuted, 0u);
    EXPECT_EQ(NewRejections(), 1u);
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(destination.Get()).bytes, std::vector<std::byte>(kBytes));
    // The refused submission left the list recording, so it can still be closed normally.
    EXPECT_EQ(_list->Close(), S_OK);
}

TEST_F(QueueTest, ReleasedQueueFinishesItsHeldWork) {
    const std::vector<std::byte> pixels = Pattern(kBytes, 7);
    ComPtr<ID3D12Resource> source = MakeTextureWith(pixels, kSize, kSize, kFormat);
    ComPtr<ID3D12Resource> destination = MakeTexture(kSize, kSize, kFormat);
    standin::d3d12::HoldQueue(_queue.Get());
    SubmitCopy(destination.Get(), source.Get());
    ASSERT_EQ(_queue->Signal(_fence.Get(), 1), S_OK);

    // Drops the fixture's reference while the queue is still held. The checks below do not wait,
    // so the copy and the signal must have been carried out by the time Reset returns.
    _queue.Reset();
    EXPECT_EQ(_fence->GetCompletedValue(), 1u);
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(destination.Get()).bytes, pixels);
}

}  // namespace
}  // namespace d3d12_test
