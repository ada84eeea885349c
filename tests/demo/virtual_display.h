// An X server of the test's own: Xvfb on the first free display, which it
// names through -displayfd, with a black root window. It goes when the
// object does, and also when the test process is killed: a shell beside it
// waits for the end of the test's pipe and then stops it.
#pragma once

#include <string>

#include "demo_pair.h"

namespace kestrovix_demo_test {

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // A screen of width x height at 24 bits; on failure `error` says why.
    bool Start(int width, int height, std::string& error);
    // ":N", the value for DISPLAY.
    const std::string& Name() const { return _name; }

    // The whole screen as a picture, through ImageMagick's import.
    bool Screenshot(const std::string& pngPath, Picture& picture, std::string& error) const;
    // The names of the top-level windows, through xwininfo.
    std::vector<std::string> WindowNames(std::string& error) const;

private:
    kestrovix_test::ChildProcess _server;
    std::string _name;
};

}  // namespace kestrovix_demo_test
