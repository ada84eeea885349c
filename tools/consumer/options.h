// The consumer's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrovix_consumer {

struct Options {
    double heartbeatHz = 90.0;
    double seconds = 0.0;  // 0: until interrupted
    unsigned saveEvery = 0;  // 0: saves nothing, unless `once`
    bool once = false;
    // With `once`: the application frame, as the frames block names it, whose
    // picture is saved; 0 saves the first picture.
    std::uint64_t frame = 0;
    bool window = false;
    std::string outputFolder = "mirror";
    // The view mode to ask the layer for, as the frames block codes it; 0
    // asks for none and leaves the layer's settings to choose.
    std::uint32_t viewMode = 0;
};

// False, with `error` naming the argument and what is wrong with it, for an
// unknown option, a missing value or a value out of range.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

extern const char* const kUsage;

}  // namespace kestrovix_consumer
