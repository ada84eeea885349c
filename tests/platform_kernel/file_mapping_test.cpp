/*
 * Checks shared memory made with CreateFileMappingA and MapViewOfFile, within one process and
 * between a parent and a forked child. A name leads to the same bytes while a handle or view in
 * some process holds it, and to new zeroed memory after the last is gone. The last error tells the
 * two outcomes of a successful create apart, so tests read it straight after the call. Parent and
 * child take turns through one-letter messages, which fix the order of their steps.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_helpers.h"
#include "standin/kernel_control.h"

namespace {

using kernel_test::ForkedChild;

// INVALID_HANDLE_VALUE asks for memory not backed by a file of the caller's. The size goes in the
// low half of the 64-bit size, with the high half 0.
HANDLE CreateMapping(const std::string& name, DWORD size) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
}

// With bytes left at 0, the view runs from the start to the end of the mapping, whatever size it
// really has.
BYTE* MapAll(HANDLE mapping, SIZE_T bytes = 0) {
    return static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes));
}

bool IsAllZero(const BYTE* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

class FileMappingTest : public testing::Test {
protected:
    // Both counts must return to zero, so a test has to unmap its views as well as close its
    // handles. A forked child exits inside the ForkedChild constructor and doesn't reach this
    // check.
    void TearDown() override {
        EXPECT_EQ(standin::kernel::OpenHandleCount(), 0u);
        EXPECT_EQ(standin::kernel::MappedViewCount(), 0u);
    }

    // The test name and process id keep parallel runs apart. The string is built before a test
    // forks, so parent and child share one name although their ids differ.
    const std::string _name = std::string("KestrovixTest-") +
                              testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                              std::to_string(getpid());
};

TEST_F(FileMappingTest, NewMappingIsZeroFilledWithExactlyTheRequestedSize) {
    // An unrelated error is planted first, so reading ERROR_SUCCESS afterwards proves that a
    // successful create sets the code itself.
    SetLastError(ERROR_INVALID_PARAMETER);
    HANDLE mapping = CreateMapping(_name, 100);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(IsAllZero(view, 100));
    // The size counts to the byte and isn't rounded up to a page: 101 bytes of a 100-byte mapping
    // are refused.
    EXPECT_EQ(MapAll(mapping, 101), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
}

TEST_F(FileMappingTest, SecondCreateInTheProcessOpensTheSameBytesAsTheyAre) {
    HANDLE first = CreateMapping(_name, 16);
    BYTE* firstView = MapAll(first);
    ASSERT_NE(firstView, nullptr);
    firstView[3] = 0x5a;

    SetLastError(ERROR_SUCCESS);
    // Asks for 32 bytes under a name that already has 16. The call succeeds with a different
    // handle, and ERROR_ALREADY_EXISTS is the sign that the requested size was not used.
    HANDLE second = CreateMapping(_name, 32);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(MapAll(second, 32), nullptr) << "the existing size stays";
    BYTE* secondView = MapAll(second);
    ASSERT_NE(secondView, nullptr);
    EXPECT_EQ(secondView[3], 0x5a);
    secondView[4] = 0xa5;
    EXPECT_EQ(firstView[4], 0xa5);

    EXPECT_EQ(UnmapViewOfFile(firstView), TRUE);
    EXPECT_EQ(UnmapViewOfFile(secondView), TRUE);
    EXPECT_EQ(CloseHandle(first), TRUE);
    EXPECT_EQ(CloseHandle(second), TRUE);
}

TEST_F(FileMappingTest, MappingMadeLargerByAnotherProcessIsOpenedAsItIs) {
    const std::string name = _name;
    // The child makes 64 bytes, marks the first and last, and sends 'w'. It keeps its view open
    // until 'd' arrives, then checks the parent's write. Its nonzero exit codes tell which step
    // failed.
    ForkedChild child([&name](ForkedChild& parent) {
        HANDLE mapping = CreateMapping(name, 64);
        if (mapping == nullptr || GetLastError() != ERROR_SUCCESS) return 1;
        BYTE* view = MapAll(mapping);
        if (view == nullptr) return 2;
        view[0] = 0x11;
        view[63] = 0x3f;
        if (!parent.Send('w') || parent.Receive() != 'd') return 3;
        return view[1] == 0x22 ? 0 : 4;
    });
    ASSERT_EQ(child.Receive(), 'w');

    HANDLE mapping = CreateMapping(_name, 16);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0x11);
    // Byte 63 lies beyond the 16 bytes requested here, so reading it shows that the view covers
    // the child's whole mapping.
    EXPECT_EQ(view[63], 0x3f);
    // Written before 'd' is sent, because the child reads this byte as soon as it receives that
    // message.
    view[1] = 0x22;
    EXPECT_TRUE(child.Send('d'));
    EXPECT_EQ(child.ExitStatus(), 0);

    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
}

TEST_F(FileMappingTest, NameLivesWhileAnyProcessHoldsItAndIsMadeAnewAfterTheLast) {
    const std::string name = _name;
    // The child is forked before the parent creates the mapping, so it inherits no handle or view.
    // Its hold on the name comes from its own CreateMapping call.
    ForkedChild child([&name](ForkedChild& parent) {
        if (parent.Receive() != 'c') return 1;
        HANDLE mapping = CreateMapping(name, 16);
        if (mapping == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return 2;
        if (!parent.Send('o') || parent.Receive() != 'q') return 3;
        return CloseHandle(mapping) == TRUE ? 0 : 4;
    });

    HANDLE mapping = CreateMapping(_name, 16);
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    view[0] = 0x77;
    ASSERT_TRUE(child.Send('c'));
    ASSERT_EQ(child.Receive(), 'o');
    // From here the parent holds nothing, and the child's handle alone, without a view, must keep
    // both name and bytes alive.
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);

    mapping = CreateMapping(_name, 16);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "the other process still holds it";
    view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0x77);
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);

    EXPECT_TRUE(child.Send('q'));
    // Waiting for the exit makes sure the child has closed its handle before the name is created
    // again.
    ASSERT_EQ(child.ExitStatus(), 0);
    mapping = CreateMapping(_name, 16);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
}

TEST_F(FileMappingTest, NameLeftByAProcessThatDiedIsMadeAnew) {
    const std::string name = _name;
    ForkedChild child([&name](ForkedChild&) {
        HANDLE mapping = CreateMapping(name, 32);
        BYTE* view = MapAll(mapping);
        if (view == nullptr) return 1;
        // The child returns with its view and handle open. ForkedChild ends it with _exit, which
        // runs no exit handlers, so nothing gets a chance to clean up, much as in a crash.
        view[0] = 0x99;
        return 0;
    });
    ASSERT_EQ(child.ExitStatus(), 0);

    HANDLE mapping = CreateMapping(_name, 16);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(IsAllZero(view, 16));
    EXPECT_EQ(MapAll(mapping, 17), nullptr) << "the new size counts, not the old one";
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
}

TEST_F(FileMappingTest, ProcessThatExitsWithoutClosingLeavesNoNameBehind) {
    const std::string name = _name;
    ForkedChild child([&name](ForkedChild&) {
        HANDLE mapping = CreateMapping(name, 16);
        if (MapAll(mapping) == nullptr) return 1;
        // Unlike returning from the body, std::exit runs exit handlers and static destructors, so
        // cleanup at process exit can happen. The parent then looks for leftover files without
        // creating the name again.
        std::exit(0);
    });
    ASSERT_EQ(child.ExitStatus(), 0);
    EXPECT_EQ(kernel_test::SharedMemoryFilesEndingWith(_name), std::vector<std::string>());
}

TEST_F(FileMappingTest, ViewKeepsTheMappingAfterItsHandleIsClosed) {
    HANDLE mapping = CreateMapping(_name, 16);
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    view[0] = 0x42;
    // Only the view holds the mapping now. Opening the name again must find 0x42, and the name
    // must become new once both views and the second handle are gone.
    EXPECT_EQ(CloseHandle(mapping), TRUE);

    HANDLE reopened = CreateMapping(_name, 16);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    BYTE* reopenedView = MapAll(reopened);
    ASSERT_NE(reopenedView, nullptr);
    EXPECT_EQ(reopenedView[0], 0x42);
    EXPECT_EQ(UnmapViewOfFile(reopenedView), TRUE);
    EXPECT_EQ(CloseHandle(reopened), TRUE);
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);

    HANDLE fresh = CreateMapping(_name, 16);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    BYTE* freshView = MapAll(fresh);
    ASSERT_NE(freshView, nullptr);
    EXPECT_EQ(freshView[0], 0);
    EXPECT_EQ(UnmapViewOfFile(freshView), TRUE);
    EXPECT_EQ(CloseHandle(fresh), TRUE);
}

TEST_F(FileMappingTest, UnnamedMappingsShareBytesOnlyBetweenTheirOwnViews) {
    HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
    HANDLE second = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    BYTE* firstView = MapAll(first);
    // A second view of the same mapping must show writes made through the first, while the other
    // unnamed mapping stays zero.
    BYTE* firstAgain = MapAll(first);
    BYTE* secondView = MapAll(second);
    firstView[0] = 0x10;
    EXPECT_EQ(firstAgain[0], 0x10);
    EXPECT_EQ(secondView[0], 0);

    for (BYTE* view : {firstView, firstAgain, secondView}) EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(first), TRUE);
    EXPECT_EQ(CloseHandle(second), TRUE);
}

TEST_F(FileMappingTest, NamespaceSettingSeparatesEqualNames) {
    // The variable changes between two creates in one process, so it has to take effect at each
    // create and not just once at startup.
    ASSERT_EQ(setenv("STANDIN_OBJECT_NAMESPACE", "first", 1), 0);
    HANDLE first = CreateMapping(_name, 16);
    ASSERT_EQ(setenv("STANDIN_OBJECT_NAMESPACE", "second", 1), 0);
    HANDLE second = CreateMapping(_name, 16);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The views are mapped after the setting is removed, which shows that a handle stays with the
    // mapping it was created for.
    ASSERT_EQ(unsetenv("STANDIN_OBJECT_NAMESPACE"), 0);
    BYTE* firstView = MapAll(first);
    BYTE* secondView = MapAll(second);
    ASSERT_NE(firstView, nullptr);
    ASSERT_NE(secondView, nullptr);
    firstView[0] = 1;
    EXPECT_EQ(secondView[0], 0);

    EXPECT_EQ(UnmapViewOfFile(firstView), TRUE);
    EXPECT_EQ(UnmapViewOfFile(secondView), TRUE);
    EXPECT_EQ(CloseHandle(first), TRUE);
    EXPECT_EQ(CloseHandle(second), TRUE);
}

TEST_F(FileMappingTest, InjectedFailuresHitOnlyTheNextCall) {
    standin::kernel::FailNextCreateFileMapping(ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateMapping(_name, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Repeats the same request: the injected failure must be used up, and ERROR_SUCCESS shows that
    // the name did not exist yet.
    HANDLE mapping = CreateMapping(_name, 16);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the failed call made nothing";

    standin::kernel::FailNextMapViewOfFile(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(MapAll(mapping), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    BYTE* view = MapAll(mapping);
    EXPECT_NE(view, nullptr);

    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
}

TEST_F(FileMappingTest, InvalidRequestsFailWithThePlatformsCodes) {
    HANDLE mapping = CreateMapping(_name, 16);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int notAFile = 0;
    // Each call returns true when the request is refused in its own way, by null or by FALSE, so
    // one loop can check them all. The unaligned view covers bytes 4 to 7 of 16, so its range fits
    // and only its offset is wrong.
    struct Case {
        const char* what;
        std::function<bool()> call;
        DWORD error;
    } cases[] = {
        {"zero size",
         [&] { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "x") == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"backed by a file",
         [&] { return CreateFileMappingA(&notAFile, nullptr, PAGE_READWRITE, 0, 16, nullptr) == nullptr; },
         ERROR_INVALID_HANDLE},
        {"view of an event", [&] { return MapAll(event) == nullptr; }, ERROR_INVALID_HANDLE},
        {"view without access", [&] { return MapViewOfFile(mapping, 0, 0, 0, 0) == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"view at an unaligned offset", [&] { return MapViewOfFile(mapping, FILE_MAP_READ, 0, 4, 4) == nullptr; },
         ERROR_MAPPED_ALIGNMENT},
        {"view beyond the end", [&] { return MapAll(mapping, 17) == nullptr; }, ERROR_ACCESS_DENIED},
        {"unmap of an address that is no view", [&] { return UnmapViewOfFile(&notAFile) == FALSE; },
         ERROR_INVALID_ADDRESS},
    };
    for (const Case& invalid : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(invalid.call()) << invalid.what;
        EXPECT_EQ(GetLastError(), invalid.error) << invalid.what;
    }
    // The mapping must still give a view after the refused calls. The failed unmap at view + 1
    // must leave that view in place, so the next unmap succeeds and a repeat fails.
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(UnmapViewOfFile(view + 1), FALSE) << "only the view's base address unmaps it";
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(UnmapViewOfFile(view), FALSE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
    EXPECT_EQ(CloseHandle(event), TRUE);
}

}  // namespace
