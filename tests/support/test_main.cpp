// The main of every layer test program: each test process gets its own
// namespace for the stand-in's named objects (the shared block among them),
// so tests running side by side never see each other's; processes a test
// starts inherit it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    if (std::getenv("STANDIN_OBJECT_NAMESPACE") == nullptr) {
        const std::string objectNamespace = "kestrovix-test-" + std::to_string(getpid());
        setenv("STANDIN_OBJECT_NAMESPACE", objectNamespace.c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
