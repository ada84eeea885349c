// The stand-in's shared memory in /dev/shm: what a killed process leaves goes
// at the next start of a process, what a live one holds stays, and an object
// that another process cuts short does not end the processes mapping it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "kernel_test_helpers.h"
#include "standin/kernel_control.h"
#include "texture_storage.h"

namespace {

using kernel_test::FileMappedAt;
using kernel_test::ForkedChild;
using kernel_test::SharedMemoryFilesEndingWith;
using standin::TextureStorage;

constexpr DWORD kMappingSize = 16;

HANDLE CreateMapping(const std::string& name) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize, name.c_str());
}

BYTE* MapAll(HANDLE mapping) { return static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)); }

std::shared_ptr<TextureStorage> CreateSharedTexture() {
    return TextureStorage::Create(64, 32, DXGI_FORMAT_R8G8B8A8_UNORM, true);
}

// Cuts the file behind an address of ours down to nothing, from another
// process, as a faulty or hostile consumer could.
bool CutShortFromAnotherProcess(const void* address) {
    const std::string path = FileMappedAt(address);
    if (path.rfind("/dev/shm/", 0) != 0) return false;
    ForkedChild cutter([&path](ForkedChild&) { return truncate(path.c_str(), 0) == 0 ? 0 : 1; });
    return cutter.ExitStatus() == 0;
}

class SharedMemoryTest : public testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(standin::kernel::OpenHandleCount(), 0u);
        EXPECT_EQ(standin::kernel::MappedViewCount(), 0u);
    }

    std::string Name(const char* purpose) const {
        return std::string("KestrovixTest-") + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               purpose + "-" + std::to_string(getpid());
    }
};

// Holds a named mapping with its first byte set and a shared texture, tells
// the parent the texture's handle, and gives both up when the parent says.
int HoldNamesAndWait(ForkedChild& parent, const std::string& mappingName) {
    HANDLE mapping = CreateMapping(mappingName);
    BYTE* view = MapAll(mapping);
    const std::shared_ptr<TextureStorage> texture = CreateSharedTexture();
    if (view == nullptr || texture == nullptr) return 1;
    view[0] = 0x6b;
    if (!parent.SendValue(reinterpret_cast<std::uintptr_t>(texture->SharedHandle()))) return 2;
    if (parent.Receive() != 'q') return 3;
    return UnmapViewOfFile(view) == TRUE && CloseHandle(mapping) == TRUE ? 0 : 4;
}

TEST_F(SharedMemoryTest, NamesOfAKilledProcessGoAtTheNextStartWhileThoseOfALiveOneStay) {
    const std::string killedName = Name("killed");
    const std::string liveName = Name("live");
    ForkedChild killed([&](ForkedChild& parent) { return HoldNamesAndWait(parent, killedName); });
    ForkedChild live([&](ForkedChild& parent) { return HoldNamesAndWait(parent, liveName); });
    const auto killedTexture = reinterpret_cast<HANDLE>(killed.ReceiveValue());
    const auto liveTexture = reinterpret_cast<HANDLE>(live.ReceiveValue());
    ASSERT_NE(killedTexture, nullptr);
    ASSERT_NE(liveTexture, nullptr);
    killed.Kill();

    ASSERT_TRUE(kernel_test::RunAProcessStart());

    EXPECT_EQ(SharedMemoryFilesEndingWith(killedName), std::vector<std::string>());
    EXPECT_EQ(TextureStorage::OpenShared(killedTexture), nullptr);

    EXPECT_EQ(SharedMemoryFilesEndingWith(liveName).size(), 1u);
    EXPECT_NE(TextureStorage::OpenShared(liveTexture), nullptr);
    HANDLE mapping = CreateMapping(liveName);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0x6b) << "the live process's bytes";
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);

    EXPECT_TRUE(live.Send('q'));
    EXPECT_EQ(live.ExitStatus(), 0);
}

// A consumer that comes, finds the holder's byte and goes: what this program
// does, before any test, when started by OpenInAnotherProcess.
[[maybe_unused]] const bool consumerRunDone = [] {
    const char* name = std::getenv("KESTROVIX_CHURN_NAME");
    if (name == nullptr) return false;
    HANDLE mapping = CreateMapping(name);
    const bool opened = GetLastError() == ERROR_ALREADY_EXISTS;
    BYTE* view = MapAll(mapping);
    const bool found = view != nullptr && view[0] == 0x6b;
    const bool closed = (view == nullptr || UnmapViewOfFile(view) == TRUE) && CloseHandle(mapping) == TRUE;
    std::exit(opened && found && closed ? 0 : 1);
}();

// Starts this program anew as a consumer, in the namespace given, on the name
// given; true when it found what the holder wrote.
bool OpenInAnotherProcess(const std::string& objectNamespace, const std::string& name) {
    std::vector<std::string> variables = {"STANDIN_OBJECT_NAMESPACE=" + objectNamespace, "KESTROVIX_CHURN_NAME=" + name};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "STANDIN_OBJECT_NAMESPACE=", 25) != 0) variables.emplace_back(*variable);
    }
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program, nullptr, nullptr, arguments, environment.data());
    int status = 0;
    return error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A live holder's name in one namespace, and beside it another namespace
// whose processes make names, give them up, are killed holding them, and
// start (each start sweeps unheld names of every namespace); consumers of the
// first come and go. The holder's name stays, with its bytes.
TEST_F(SharedMemoryTest, NamesHeldInOneNamespaceOutliveChurnInAnother) {
    const std::string held = Name("held");
    const std::string heldNamespace = "kestrovix-churn-held-" + std::to_string(getpid());
    const std::string churnNamespace = "kestrovix-churn-other-" + std::to_string(getpid());
    ASSERT_EQ(setenv("STANDIN_OBJECT_NAMESPACE", heldNamespace.c_str(), 1), 0);
    HANDLE mapping = CreateMapping(held);
    ASSERT_EQ(unsetenv("STANDIN_OBJECT_NAMESPACE"), 0);
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    view[0] = 0x6b;

    for (int round = 0; round < 20; ++round) {
        const auto churn = [&](ForkedChild& parent) {
            setenv("STANDIN_OBJECT_NAMESPACE", churnNamespace.c_str(), 1);
            for (const char* purpose : {"given-up", "killed"}) {
                HANDLE other = CreateMapping(Name(purpose) + "-" + std::to_string(round));
                BYTE* otherView = MapAll(other);
                if (otherView == nullptr) return 1;
                otherView[0] = 1;
                if (std::strcmp(purpose, "given-up") == 0) {
                    UnmapViewOfFile(otherView);
                    CloseHandle(other);
                }
            }
            parent.Send('h');
            return parent.Receive() == 'q' ? 0 : 2;
        };
        ForkedChild killed(churn);
        ForkedChild leaving(churn);
        ASSERT_EQ(killed.Receive(), 'h');
        ASSERT_EQ(leaving.Receive(), 'h');
        EXPECT_TRUE(OpenInAnotherProcess(heldNamespace, held)) << "round " << round;
        killed.Kill();
        ASSERT_TRUE(kernel_test::RunAProcessStart());
        EXPECT_TRUE(leaving.Send('q'));
        EXPECT_EQ(leaving.ExitStatus(), 0);
        ASSERT_EQ(SharedMemoryFilesEndingWith(heldNamespace + "-" + held).size(), 1u) << "round " << round;
    }
    EXPECT_TRUE(OpenInAnotherProcess(heldNamespace, held));
    EXPECT_EQ(view[0], 0x6b);
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
    ASSERT_TRUE(kernel_test::RunAProcessStart());
    EXPECT_EQ(SharedMemoryFilesEndingWith(Name("killed") + "-19"), std::vector<std::string>()) << "swept";
}

TEST_F(SharedMemoryTest, ViewOfAMappingCutShortByAnotherProcessGoesOnCutOff) {
    HANDLE mapping = CreateMapping(Name("block"));
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    view[0] = 0x11;
    ASSERT_TRUE(CutShortFromAnotherProcess(view));

    EXPECT_EQ(view[0], 0) << "what the other holders wrote is gone";
    view[8] = 0x22;
    EXPECT_EQ(view[8], 0x22) << "the view stays writable";

    BYTE* secondView = MapAll(mapping);
    ASSERT_NE(secondView, nullptr);
    EXPECT_EQ(secondView[0], 0) << "a view made after the cut is cut off too";
    EXPECT_EQ(UnmapViewOfFile(secondView), TRUE);
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
}

TEST_F(SharedMemoryTest, SharedTextureCutShortByAnotherProcessKeepsItsDescription) {
    std::shared_ptr<TextureStorage> texture = CreateSharedTexture();
    ASSERT_NE(texture, nullptr);
    std::memset(texture->Data(), 0x7f, texture->RowPitch());
    ASSERT_TRUE(CutShortFromAnotherProcess(texture->Data()));

    EXPECT_EQ(texture->Width(), 64u);
    EXPECT_EQ(texture->Height(), 32u);
    EXPECT_EQ(texture->Format(), DXGI_FORMAT_R8G8B8A8_UNORM);
    std::byte* lastRow = texture->Data() + static_cast<std::size_t>(texture->RowPitch()) * 31;
    EXPECT_EQ(lastRow[0], std::byte{0});
    std::memset(lastRow, 0x40, texture->RowPitch());
    EXPECT_EQ(lastRow[texture->RowPitch() - 1], std::byte{0x40});
}

TEST_F(SharedMemoryTest, BusErrorOutsideTheStandinsViewsStillEndsTheProcess) {
    HANDLE mapping = CreateMapping(Name("guarded"));
    BYTE* view = MapAll(mapping);
    ASSERT_NE(view, nullptr);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), 4096), 0);
    void* own = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
    ASSERT_NE(own, MAP_FAILED);
    ASSERT_EQ(ftruncate(fileno(file), 0), 0);

    // A sanitizer's handler, when there is one, reports the fault and ends
    // the process with an exit code of its own.
    EXPECT_DEATH(std::_Exit(*static_cast<volatile const BYTE*>(own)), "");

    EXPECT_EQ(munmap(own, 4096), 0);
    std::fclose(file);
    EXPECT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(CloseHandle(mapping), TRUE);
}

}  // namespace
