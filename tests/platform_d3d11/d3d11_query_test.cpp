// Event queries and the device's adapter, as the layer uses them to tell a
// consumer when its copy into the mirror texture is done and where it runs.
#include "d3d11_fixture.h"

namespace d3d11_test {
namespace {

// Event queries are ended on the immediate context and polled with GetData, both with and without
// permission to flush, and invalid calls are checked for their error code and for the rejection
// counter. EventQuery supplies a fresh query on the fixture's device. A query must be ended before
// it is polled, and it completes once the commands up to that End are flushed.
class QueryTest : public DeviceTest {
protected:
    ComPtr<ID3D11Query> EventQuery() {
        const D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
        ComPtr<ID3D11Query> query;
        // A failed creation is recorded but does not stop the test, so callers check the returned
        // pointer before they use it.
        EXPECT_EQ(_device->CreateQuery(&desc, &query), S_OK);
        return query;
    }
};

TEST_F(QueryTest, PolledWithoutFlushingItCompletesOnlyOnceTheWorkBeforeItsEndIsFlushed) {
    const ComPtr<ID3D11Query> query = EventQuery();
    ASSERT_TRUE(query);
    BOOL done = FALSE;
    _context->End(query.Get());
    // Never flushed, the work never reaches the GPU.
    for (int poll = 0; poll < 3; ++poll) {
        // S_FALSE means not ready yet and is a success code, so it has to be compared exactly;
        // SUCCEEDED would accept it too. Polling repeatedly shows that polls alone do not complete
        // the query.
        EXPECT_EQ(_context->GetData(query.Get(), &done, sizeof(done), D3D11_ASYNC_GETDATA_DONOTFLUSH), S_FALSE);
    }
    EXPECT_FALSE(done);
    _context->Flush();
    EXPECT_EQ(_context->GetData(query.Get(), &done, sizeof(done), D3D11_ASYNC_GETDATA_DONOTFLUSH), S_OK);
    EXPECT_TRUE(done);

    // Ended again, it waits for the next flush; a poll that may flush does it.
    _context->End(query.Get());
    // Null data with size 0 asks for the status alone.
    EXPECT_EQ(_context->GetData(query.Get(), nullptr, 0, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_FALSE);
    const UINT64 flushes = standin::d3d11::GetCounters().flush;
    // Without the do-not-flush flag, this poll may flush by itself and finds the query complete in
    // the same call. The counter rises by exactly one.
    EXPECT_EQ(_context->GetData(query.Get(), nullptr, 0, 0), S_OK);
    EXPECT_EQ(standin::d3d11::GetCounters().flush, flushes + 1);
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), 0u) << standin::d3d11::LastRejection();
}

TEST_F(QueryTest, MisuseIsRefusedAndCounted) {
    const ComPtr<ID3D11Query> query = EventQuery();
    ASSERT_TRUE(query);
    BOOL done = FALSE;
    UINT64 wide = 0;
    const D3D11_QUERY_DESC withFlags = {D3D11_QUERY_EVENT, 1};
    const D3D11_QUERY_DESC otherType = {static_cast<D3D11_QUERY>(2), 0};
    ComPtr<ID3D11Query> refused;
    struct Case {
        const char* what;
        HRESULT expected;
        HRESULT result;
    };
    // The calls run while this array is initialised, in the order listed. The first entry relies
    // on that, as the query has not been ended yet.
    const Case cases[] = {
        {"polled before it was ever ended", DXGI_ERROR_INVALID_CALL,
         _context->GetData(query.Get(), &done, sizeof(done), D3D11_ASYNC_GETDATA_DONOTFLUSH)},
        {"no query", E_INVALIDARG, _context->GetData(nullptr, &done, sizeof(done), 0)},
        {"data of another size", E_INVALIDARG, _context->GetData(query.Get(), &wide, sizeof(wide), 0)},
        {"a size without data", E_INVALIDARG, _context->GetData(query.Get(), nullptr, sizeof(done), 0)},
        {"unknown flags", E_INVALIDARG, _context->GetData(query.Get(), &done, sizeof(done), 0x2)},
        {"flags on an event query", E_INVALIDARG, _device->CreateQuery(&withFlags, &refused)},
        {"a query type the stand-in lacks", E_INVALIDARG, _device->CreateQuery(&otherType, &refused)},
        {"no description", E_INVALIDARG, _device->CreateQuery(nullptr, &refused)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // Every entry must be counted once, on top of returning its error.
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), std::size(cases));
    EXPECT_FALSE(refused);

    // A query of another device ends nothing here.
    ComPtr<ID3D11Device> other;
    ComPtr<ID3D11DeviceContext> otherContext;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &other,
                                nullptr, &otherContext),
              S_OK);
    // End returns nothing, so the counter is the way to see the refusal. It goes up although the
    // call was made on another device's context.
    otherContext->End(query.Get());
    EXPECT_EQ(standin::d3d11::RejectedCallCount(), std::size(cases) + 1);
}

}  // namespace
}  // namespace d3d11_test
