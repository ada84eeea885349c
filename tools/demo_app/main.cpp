// kestrovix_demo_app: an OpenXR application for the Kestrovix demo. It draws
// an animated picture per eye on the CPU (the two eyes in different hues, each
// named), submits it as a projection layer together with a quad layer (a
// panel seen at an angle), and runs the session's state machine until the
// runtime lets it exit.
//
//   kestrovix_demo_app [--api d3d11|d3d12] [--frames N] [--scale F]
//                      [--enable-layer NAME]... [--report-frames]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_application.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) { stopRequested = 1; }

constexpr char kUsage[] =
    "usage: kestrovix_demo_app [--api d3d11|d3d12] [--frames N] [--scale F] [--enable-layer NAME]... "
    "[--report-frames]\n"
    "  --api           the Direct3D version of the session (default d3d11)\n"
    "  --frames N      frames to render before asking to exit (default 450)\n"
    "  --scale F       eye image size relative to the runtime's recommendation, 0.1 to 1 (default 0.5)\n"
    "  --enable-layer  an API layer to enable by name\n"
    "  --report-frames print, after every frame, what the mirror shows\n";

bool ParseArguments(int argc, char** argv, kestrovix_demo::DemoOptions& options) {
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (name == "--report-frames") {
            options.reportFrames = true;
            continue;
        }
        if (index + 1 == argc) return false;
        const char* value = argv[++index];
        char* end = nullptr;
        if (name == "--api") {
            if (std::strcmp(value, "d3d11") != 0 && std::strcmp(value, "d3d12") != 0) return false;
            options.useD3D12 = std::strcmp(value, "d3d12") == 0;
        } else if (name == "--frames") {
            options.frames = std::strtoull(value, &end, 10);
            if (*end != '\0' || *value == '-' || options.frames == 0) return false;
        } else if (name == "--scale") {
            options.scale = std::strtod(value, &end);
            if (*end != '\0' || !(options.scale >= 0.1 && options.scale <= 1.0)) return false;
        } else if (name == "--enable-layer") {
            options.enabledLayers.push_back(value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kestrovix_demo::DemoOptions options;
    if (!ParseArguments(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    kestrovix_demo::DemoApplication application(options);
    return application.Run(stopRequested);
}
