// kestrovix_mirror_consumer: keeps the Kestrovix layer's mirror switched on,
// saves what it receives as PNG files and shows it live in a window.
//
// The layer publishes, in the 16-byte named shared-memory block
// "HalcyonbridgeMirrorSurface" (layout in mirror/mirror_block.h), the shared
// handle of a Direct3D 11 texture that holds what the headset shows. It
// mirrors only while the heartbeat in the same block keeps changing, at least
// once every 11 frames of the application. This program is the smallest
// complete consumer: it changes the heartbeat, opens the texture on a device
// of its own whenever the handle changes, and reads it back through a staging
// texture. docs/consumer-protocol.md describes the protocol in full.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "consumer.h"
#include "options.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "--help") {
            std::fputs(kestrovix_consumer::kUsage, stdout);
            return 0;
        }
    }
    kestrovix_consumer::Options options;
    std::string error;
    if (!kestrovix_consumer::ParseOptions(arguments, options, error)) {
        std::fprintf(stderr, "kestrovix_mirror_consumer: %s\n%s", error.c_str(), kestrovix_consumer::kUsage);
        return 2;
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    kestrovix_consumer::MirrorConsumer consumer(options);
    return consumer.Run(stopRequested);
}
