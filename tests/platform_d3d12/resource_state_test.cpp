// Resources of several mips, slices and samples with a state per
// subresource: barriers move the states and are checked against them when
// the queue carries them out, COMMON is promoted and decays as Direct3D 12
// documents, and a copy or resolve between subresources in the wrong states
// is refused the way the debug layer reports it, writing nothing.
#include <cstring>
#include <functional>
#include <vector>

#include "d3d12_fixture.h"

namespace d3d12_test {
namespace {

constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr UINT kSize = 4;

// `before` is compared with the state the subresource has when the queue reaches the barrier, not
// when it is recorded. Value initialization leaves Flags at zero, which makes it an ordinary,
// unsplit transition.
D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* resource, UINT subresource, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition = {resource, subresource, before, after};
    return barrier;
}

// Subresources are numbered mip first: index = mip + slice * mips. With 3 mips, mip 0 of slice 1
// is index 3.
D3D12_TEXTURE_COPY_LOCATION At(ID3D12Resource* resource, UINT subresource) {
    D3D12_TEXTURE_COPY_LOCATION location{};
    location.pResource = resource;
    location.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    location.SubresourceIndex = subresource;
    return location;
}

// kSize x kSize pixels, every byte `value`.
std::vector<std::byte> Filled(unsigned char value) { return std::vector<std::byte>(kSize * kSize * 4, std::byte{value}); }

// The tests fill this by position, so the order of the fields matters: {2, 3, 1, false, state} is
// two slices of three mips, one sample, no simultaneous access. An empty {} gives one subresource
// in COMMON.
struct Shape {
    UINT16 slices = 1;
    UINT16 mips = 1;
    UINT samples = 1;
    bool simultaneous = false;
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
};

class ResourceStateTest : public D3D12Test {
protected:
    void SetUp() override {
        D3D12Test::SetUp();
        ASSERT_EQ(_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&_allocator)), S_OK);
        ASSERT_EQ(_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, _allocator.Get(), nullptr,
                                             IID_PPV_ARGS(&_list)),
                  S_OK);
        standin::d3d12::ResetCounters();
        _rejectedAtStart = standin::d3d12::RejectedCallCount();
    }

    void TearDown() override {
        EXPECT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
        _list.Reset();
        _allocator.Reset();
        D3D12Test::TearDown();
    }

    // Uses EXPECT because a gtest ASSERT cannot return from a function with a result; after a
    // failed creation the caller gets a null pointer.
    ComPtr<ID3D12Resource> Make(const Shape& shape) {
        D3D12_HEAP_PROPERTIES heap = DefaultHeap();
        D3D12_RESOURCE_DESC desc = TextureDesc(kSize, kSize, kFormat);
        desc.DepthOrArraySize = shape.slices;
        desc.MipLevels = shape.mips;
        desc.SampleDesc.Count = shape.samples;
        // Set for every shape: several tests start in or return to RENDER_TARGET, and Direct3D 12
        // asks for a render target or depth flag on multisampled textures.
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        if (shape.simultaneous) desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
        ComPtr<ID3D12Resource> resource;
        EXPECT_EQ(_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, shape.state, nullptr,
                                                   IID_PPV_ARGS(&resource)),
                  S_OK)
            << standin::d3d12::LastRejection();
        return resource;
    }

    // Records what `record` does into the open list, closes it, submits it
    // and waits until the queue has carried it out; the list is open again
    // afterwards.
    void Run(const std::function<void(ID3D12GraphicsCommandList&)>& record) {
        record(*_list.Get());
        // Wrong states do not make Close fail, since they are checked when the queue carries the
        // list out; they appear in NewRejections after Run. Errors found while recording do fail
        // Close, so such cases cannot go through Run.
        ASSERT_EQ(_list->Close(), S_OK) << standin::d3d12::LastRejection();
        ID3D12CommandList* lists[] = {_list.Get()};
        _queue->ExecuteCommandLists(1, lists);
        ASSERT_TRUE(standin::d3d12::WaitForQueueIdle(_queue.Get()));
        // The order matters: the allocator can be reset only when the queue is idle and its list
        // is closed, and the list is then opened on the emptied allocator.
        ASSERT_EQ(_allocator->Reset(), S_OK);
        ASSERT_EQ(_list->Reset(_allocator.Get(), nullptr), S_OK);
    }

    UINT64 NewRejections() const { return standin::d3d12::RejectedCallCount() - _rejectedAtStart; }

    ComPtr<ID3D12CommandAllocator> _allocator;
    ComPtr<ID3D12GraphicsCommandList> _list;
    UINT64 _rejectedAtStart = 0;
};

// Runs the same copy twice, first with the source still in RENDER_TARGET and then between two
// barriers, so the state alone decides whether it is carried out.
TEST_F(ResourceStateTest, ACopyNeedsItsSourceInCopySourceAndBarriersTakeItThereAndBack) {
    ComPtr<ID3D12Resource> image = Make({1, 1, 1, false, D3D12_RESOURCE_STATE_RENDER_TARGET});
    ComPtr<ID3D12Resource> destination = Make({1, 1, 1, true});
    ASSERT_TRUE(standin::d3d12::WriteResourcePixels(image.Get(), Filled(0x5a)));

    Run([&](ID3D12GraphicsCommandList& list) { list.CopyResource(destination.Get(), image.Get()); });
    EXPECT_EQ(NewRejections(), 1u) << "the source is in RENDER_TARGET";
    EXPECT_NE(standin::d3d12::LastRejection().find("not in the COPY_SOURCE state"), std::string::npos);
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(destination.Get()).bytes, Filled(0)) << "a refused copy writes nothing";

    Run([&](ID3D12GraphicsCommandList& list) {
        // All three commands share one list. The copy is judged by the state the first barrier has
        // just set, and the second barrier restores the starting state.
        const D3D12_RESOURCE_BARRIER toCopy =
            Transition(image.Get(), 0, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
        list.ResourceBarrier(1, &toCopy);
        list.CopyResource(destination.Get(), image.Get());
        const D3D12_RESOURCE_BARRIER back =
            Transition(image.Get(), 0, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
        list.ResourceBarrier(1, &back);
    });
    // Still the one refusal from the first run, so the barriers and the second copy added none.
    EXPECT_EQ(NewRejections(), 1u) << standin::d3d12::LastRejection();
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(destination.Get()).bytes, Filled(0x5a));
    // A state set by an explicit barrier on this texture outlasts the list, unlike the promoted
    // state of the destination checked next.
    EXPECT_EQ(standin::d3d12::ResourceState(image.Get()), D3D12_RESOURCE_STATE_RENDER_TARGET);
    EXPECT_EQ(standin::d3d12::ResourceState(destination.Get()), D3D12_RESOURCE_STATE_COMMON)
        << "a simultaneous-access texture decays to COMMON";
    EXPECT_EQ(standin::d3d12::GetCounters().barriersExecuted, 2u);
}

TEST_F(ResourceStateTest, ABarrierFromAStateTheSubresourceIsNotInIsReported) {
    ComPtr<ID3D12Resource> array = Make({2, 1, 1, false, D3D12_RESOURCE_STATE_RENDER_TARGET});
    // Slice 1 was created in RENDER_TARGET, but the barrier claims COPY_SOURCE as its starting
    // state.
    Run([&](ID3D12GraphicsCommandList& list) {
        const D3D12_RESOURCE_BARRIER slice1 =
            Transition(array.Get(), 1, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
        list.ResourceBarrier(1, &slice1);
    });
    EXPECT_EQ(NewRejections(), 1u);
    EXPECT_NE(standin::d3d12::LastRejection().find("not in the barrier's StateBefore"), std::string::npos);

    // The refused barrier must have left slice 1 where it was: this one names RENDER_TARGET as its
    // start and goes through, keeping the count at 1.
    Run([&](ID3D12GraphicsCommandList& list) {
        const D3D12_RESOURCE_BARRIER slice1 =
            Transition(array.Get(), 1, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
        list.ResourceBarrier(1, &slice1);
    });
    EXPECT_EQ(NewRejections(), 1u) << standin::d3d12::LastRejection();
    // Slice 0 had no barrier of its own and keeps its state, which shows that the two slices are
    // tracked separately.
    EXPECT_EQ(standin::d3d12::ResourceState(array.Get(), 0), D3D12_RESOURCE_STATE_RENDER_TARGET);
    EXPECT_EQ(standin::d3d12::ResourceState(array.Get(), 1), D3D12_RESOURCE_STATE_COPY_SOURCE);
}

// No barrier is recorded. The copy promotes the source from COMMON to COPY_SOURCE and the
// destination to COPY_DEST; after the list has run, only the read state falls back to COMMON.
TEST_F(ResourceStateTest, CommonIsPromotedOnFirstUseAndReadStatesDecay) {
    ComPtr<ID3D12Resource> source = Make({});
    ComPtr<ID3D12Resource> destination = Make({});
    ASSERT_TRUE(standin::d3d12::WriteResourcePixels(source.Get(), Filled(0x21)));
    Run([&](ID3D12GraphicsCommandList& list) { list.CopyResource(destination.Get(), source.Get()); });
    EXPECT_EQ(NewRejections(), 0u) << standin::d3d12::LastRejection();
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(destination.Get()).bytes, Filled(0x21));
    EXPECT_EQ(standin::d3d12::ResourceState(source.Get()), D3D12_RESOURCE_STATE_COMMON) << "a read state decays";
    EXPECT_EQ(standin::d3d12::ResourceState(destination.Get()), D3D12_RESOURCE_STATE_COPY_DEST)
        << "a texture promoted to a write state stays in it";
}

TEST_F(ResourceStateTest, RegionCopiesAddressSubresourcesAndTheirOwnStates) {
    // 2 slices * 3 mips = 6 subresources, all starting in RENDER_TARGET.
    ComPtr<ID3D12Resource> array = Make({2, 3, 1, false, D3D12_RESOURCE_STATE_RENDER_TARGET});
    ComPtr<ID3D12Resource> single = Make({1, 1, 1, true});
    const UINT slice1 = 3;  // mip 0 of slice 1
    // Different fills for the two slices, so a copy from the wrong one would show up as 0x11
    // instead of 0x77.
    ASSERT_TRUE(standin::d3d12::WriteResourcePixels(array.Get(), Filled(0x11), 0));
    ASSERT_TRUE(standin::d3d12::WriteResourcePixels(array.Get(), Filled(0x77), slice1));
    Run([&](ID3D12GraphicsCommandList& list) {
        const D3D12_RESOURCE_BARRIER toCopy =
            Transition(array.Get(), slice1, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
        list.ResourceBarrier(1, &toCopy);
        const D3D12_TEXTURE_COPY_LOCATION to = At(single.Get(), 0);
        const D3D12_TEXTURE_COPY_LOCATION from = At(array.Get(), slice1);
        // The null box means the whole source subresource, here 4 * 4 pixels.
        list.CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    });
    EXPECT_EQ(NewRejections(), 0u) << standin::d3d12::LastRejection();
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(single.Get()).bytes, Filled(0x77));
    // 4 * 4 * 4 = 64 bytes.
    EXPECT_EQ(standin::d3d12::GetCounters().bytesCopied, Filled(0).size()) << "one subresource of six";

    // Only slice 1 was moved to COPY_SOURCE, so the same copy from slice 0 is refused. The
    // destination keeps 0x77 and the byte count stays at 64.
    Run([&](ID3D12GraphicsCommandList& list) {
        const D3D12_TEXTURE_COPY_LOCATION to = At(single.Get(), 0);
        const D3D12_TEXTURE_COPY_LOCATION from = At(array.Get(), 0);
        list.CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    });
    EXPECT_EQ(NewRejections(), 1u) << "slice 0 is still a render target";
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(single.Get()).bytes, Filled(0x77));
    EXPECT_EQ(standin::d3d12::GetCounters().bytesCopied, Filled(0).size()) << "a refused copy moves nothing";
}

TEST_F(ResourceStateTest, AResolveAveragesFromResolveSourceIntoResolveDest) {
    ComPtr<ID3D12Resource> multisampled = Make({1, 1, 4, false, D3D12_RESOURCE_STATE_RENDER_TARGET});
    ComPtr<ID3D12Resource> resolved = Make({1, 1, 1, true});
    ComPtr<ID3D12Resource> notSimultaneous = Make({});
    // The first write names no sample and clears all four; the second sets sample 0 alone to 200.
    // The average then differs from every single sample, so a resolve that merely picked one would
    // be noticed.
    ASSERT_TRUE(standin::d3d12::WriteResourcePixels(multisampled.Get(), Filled(0)));
    ASSERT_TRUE(standin::d3d12::WriteResourcePixels(multisampled.Get(), Filled(200), 0, 0));
    // Takes the multisampled texture to RESOLVE_SOURCE and back within one list, so it starts in
    // RENDER_TARGET again at the next call.
    const auto resolveInto = [&](ID3D12Resource* destination) {
        Run([&](ID3D12GraphicsCommandList& list) {
            const D3D12_RESOURCE_BARRIER toResolve = Transition(multisampled.Get(), 0, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                                                D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
            list.ResourceBarrier(1, &toResolve);
            list.ResolveSubresource(destination, 0, multisampled.Get(), 0, kFormat);
            const D3D12_RESOURCE_BARRIER back = Transition(multisampled.Get(), 0, D3D12_RESOURCE_STATE_RESOLVE_SOURCE,
                                                           D3D12_RESOURCE_STATE_RENDER_TARGET);
            list.ResourceBarrier(1, &back);
        });
    };
    resolveInto(resolved.Get());
    EXPECT_EQ(NewRejections(), 0u) << standin::d3d12::LastRejection();
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(resolved.Get()).bytes, Filled(50)) << "(200 + 0 + 0 + 0) / 4";
    EXPECT_EQ(standin::d3d12::GetCounters().resolvesExecuted, 1u);
    // 64 bytes, the size of the single-sampled result, not the 4 * 64 = 256 bytes that are read.
    EXPECT_EQ(standin::d3d12::GetCounters().bytesCopied, Filled(0).size()) << "what the resolve writes: one sample";

    // The source is prepared just as before, so the one refusal comes from the destination. It
    // still holds zeros afterwards.
    resolveInto(notSimultaneous.Get());
    EXPECT_EQ(NewRejections(), 1u) << "COMMON is promoted to RESOLVE_DEST only with simultaneous access";
    EXPECT_EQ(standin::d3d12::ReadResourcePixels(notSimultaneous.Get()).bytes, Filled(0));
}

TEST_F(ResourceStateTest, RecordingRefusesWhatTheShapesForbid) {
    ComPtr<ID3D12Resource> array = Make({2, 1, 1});
    ComPtr<ID3D12Resource> single = Make({});
    ComPtr<ID3D12Resource> multisampled = Make({1, 1, 4});
    const D3D12_TEXTURE_COPY_LOCATION toSingle = At(single.Get(), 0);
    // Two slices with one mip have subresources 0 and 1, so 2 is the first index past the end.
    const D3D12_TEXTURE_COPY_LOCATION beyond = At(array.Get(), 2);
    const D3D12_TEXTURE_COPY_LOCATION fromSamples = At(multisampled.Get(), 0);
    const D3D12_RESOURCE_BARRIER sameStates =
        Transition(single.Get(), 0, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_DEST);
    // In order: subresource counts differ, sample counts differ, source index out of range,
    // multisampled source in a region copy, resolve from a source with one sample, resolve in a
    // format other than the textures' own, and a barrier whose two states are equal. The lambdas
    // capture by reference, so the locations and the barrier must outlive the loop.
    const std::function<void(ID3D12GraphicsCommandList&)> cases[] = {
        [&](ID3D12GraphicsCommandList& list) { list.CopyResource(single.Get(), array.Get()); },
        [&](ID3D12GraphicsCommandList& list) { list.CopyResource(single.Get(), multisampled.Get()); },
        [&](ID3D12GraphicsCommandList& list) { list.CopyTextureRegion(&toSingle, 0, 0, 0, &beyond, nullptr); },
        [&](ID3D12GraphicsCommandList& list) { list.CopyTextureRegion(&toSingle, 0, 0, 0, &fromSamples, nullptr); },
        [&](ID3D12GraphicsCommandList& list) { list.ResolveSubresource(single.Get(), 0, array.Get(), 0, kFormat); },
        [&](ID3D12GraphicsCommandList& list) {
            list.ResolveSubresource(single.Get(), 0, multisampled.Get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
        },
        [&](ID3D12GraphicsCommandList& list) { list.ResourceBarrier(1, &sameStates); },
    };
    UINT64 refused = 0;
    for (const auto& record : cases) {
        // Recorded directly rather than through Run, because Close is expected to fail here and
        // nothing is submitted.
        record(*_list.Get());
        EXPECT_EQ(_list->Close(), E_INVALIDARG);
        // Exactly one refusal per case: 1 after the first, 7 after the last. The failing Close
        // adds none of its own.
        EXPECT_EQ(NewRejections(), ++refused);
        // Reopening the list also clears the recorded error; otherwise the next case would fail at
        // Close whatever it recorded.
        ASSERT_EQ(_list->Reset(_allocator.Get(), nullptr), S_OK);
    }
}

}  // namespace
}  // namespace d3d12_test
