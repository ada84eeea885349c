/*
 * Starts an X server under a small bash script, learns its display number from the server's
 * output, and runs outside programs against that display to take a screenshot or list window
 * names. Start must succeed first, because the other calls pass on the name it stored. The
 * programs' paths are compiled in and checked before use. Failures come back as a false result or
 * a filled `error`, and the destructor stops the script, which stops the server.
 */
#include "virtual_display.h"

#include <signal.h>

namespace kestrovix_demo_test {

namespace {

using namespace std::chrono_literals;

// Runs Xvfb ("$0", with the arguments) and stops it at a TERM or at the end
// of its input, whichever comes first.
constexpr char kWatchdog[] =
    "\"$0\" \"$@\" & server=$!\n"
    "trap 'kill $server; wait $server; exit 0' TERM\n"
    "read -r _\n"
    "kill $server; wait $server\n";

bool Found(const char* program, const char* package, std::string& error) {
    if (program[0] != '\0') return true;
    error = std::string(package) + " is not installed (./.ci/install-dependencies installs it)";
    return false;
}

// Runs `program` to its end; its output, or why it failed, in `output`.
bool RunToEnd(const std::string& program, const std::vector<std::string>& arguments, std::string& output) {
    kestrovix_test::ChildProcess child;
    if (!child.Start(program, arguments, {})) {
        output = program + " did not start (errno " + std::to_string(child.StartError()) + ")";
        return false;
    }
    output.clear();
    // The output is read before the wait, since a child blocked on a full pipe would never exit.
    for (const std::string& line : child.ReadRemainingLines(30s)) output += line + "\n";
    const std::optional<int> exitCode = child.Wait(30s);
    // A wait that yields no exit code gives an empty optional, which does not equal 0 and so
    // counts as failure.
    if (exitCode == 0) return true;
    output = program + " failed: " + output;
    return false;
}

}  // namespace

VirtualDisplay::~VirtualDisplay() {
    if (!_server.Running()) return;
    _server.Signal(SIGTERM);
    _server.Wait(10s);
}

bool VirtualDisplay::Start(int width, int height, std::string& error) {
    if (!Found(KESTROVIX_XVFB, "Xvfb (package xvfb)", error)) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    kestrovix_test::ChildStreams streams;
    // The script's `read` returns at the end of its input and the server is then killed, so the
    // input has to stay open.
    streams.keepInputOpen = true;
    if (!_server.Start("/bin/bash",
                       {"-c", kWatchdog, KESTROVIX_XVFB, "-displayfd", "1", "-screen", "0", screen, "-br", "-nolisten",
                        "tcp"},
                       {}, streams)) {
        error = "bash did not start";
        return false;
    }
    // Xvfb's warnings come through the same pipe; the display is the line
    // of digits alone.
    std::string line;
    while (_server.ReadLine(line, 30s)) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            _name = ":" + line;
            return true;
        }
    }
    // The script may still be running here; the destructor stops it.
    error = "Xvfb named no display";
    return false;
}

bool VirtualDisplay::Screenshot(const std::string& pngPath, Picture& picture, std::string& error) const {
    if (!Found(KESTROVIX_IMPORT, "ImageMagick's import (package imagemagick)", error)) return false;
    if (!RunToEnd(KESTROVIX_IMPORT, {"-display", _name, "-window", "root", pngPath}, error)) return false;
    if (!LoadPng(pngPath, picture)) {
        error = "cannot read " + pngPath;
        return false;
    }
    return true;
}

std::vector<std::string> VirtualDisplay::WindowNames(std::string& error) const {
    std::vector<std::string> names;
    std::string output;
    if (!Found(KESTROVIX_XWININFO, "xwininfo (package x11-utils)", error)) return names;
    if (!RunToEnd(KESTROVIX_XWININFO, {"-display", _name, "-root", "-children"}, output)) {
        error = output;
        return names;
    }
    // Lines like:      0x200008 "Kestrovix mirror - ...": ("class" "class")  558x614+233+77  +233+77
    std::size_t at = 0;
    // In ` "ab":` the match is at 0 and the closing quote at 4, so the name is 4 - 0 - 2 = 2
    // characters from position 2.
    while ((at = output.find(" \"", at)) != std::string::npos) {
        const std::size_t end = output.find("\":", at + 2);
        const std::size_t lineEnd = output.find('\n', at);
        // A window without a name can still match in its class pair, but no `":` follows on that
        // line, so it is skipped.
        if (end == std::string::npos || end > lineEnd) {
            at = lineEnd == std::string::npos ? output.size() : lineEnd;
            continue;
        }
        names.push_back(output.substr(at + 2, end - at - 2));
        at = lineEnd == std::string::npos ? output.size() : lineEnd;
    }
    return names;
}

}  // namespace kestrovix_demo_test
