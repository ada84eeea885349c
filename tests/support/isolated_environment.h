// The whole environment of a test's child processes. Fresh temporary folders
// stand for the home, XDG and LOCALAPPDATA folders, so that no installed
// layer or runtime, nor an old log, takes part; the stand-in's named objects
// live in a namespace of the environment's own, apart from tests running
// beside it. The sanitizers' settings are passed on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrovix_test {

class IsolatedEnvironment {
public:
    // Makes the folders inside a new temporary folder whose name starts with
    // "kestrovix-<purpose>-"; Root() stays empty when that fails.
    explicit IsolatedEnvironment(const std::string& purpose);
    // Removes the folders and everything the children left in them.
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment&) = delete;
    IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

    const std::filesystem::path& Root() const { return _root; }
    // "NAME=value" strings, one a variable.
    const std::vector<std::string>& Variables() const { return _variables; }
    // Sets one more variable, given as "NAME=value".
    void Add(const std::string& variable);

    // XDG_DATA_HOME, where the loader looks for implicit layers.
    std::filesystem::path DataHome() const;
    // The log of a layer loaded in this environment.
    std::filesystem::path LogPath() const;

private:
    std::filesystem::path _root;
    std::vector<std::string> _variables;
};

}  // namespace kestrovix_test
