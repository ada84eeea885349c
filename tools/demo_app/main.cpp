// kestrovix_demo_app: an OpenXR application for the Kestrovix demo. It draws
// an animated picture per eye on the CPU (the two eyes in different hues, each
// named), submits it as a projection layer together with a quad layer (a
// panel seen at an angle), and runs the session's state machine until the
// runtime lets it exit.
//
//   kestrovix_demo_app [--api d3d11|d3d12|vulkan] [--frames N] [--scale F] [--overlay]
//                      [--layout per-eye|array|double-wide] [--samples 1|2|4] [--mips N]
//                      [--enable-layer NAME]... [--report-frames] [--help]
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo_application.h"

namespace {

// Turns the command line into DemoOptions, installs handlers for the stop signals and runs the
// demo application, whose result becomes the exit code. Parsing goes through ParseArguments, which
// hands values to small parsers that return false on bad text, and ends with a check of the
// options in combination. The handler and main share only this flag; its type is one that C++ lets
// a signal handler write. Bad arguments end the program with code 2 before a handler is installed
// or the application is created.
volatile std::sig_atomic_t stopRequested = 0;

// Does no more than set the flag, because little else is allowed inside a signal handler. C
// linkage is the form std::signal expects.
extern "C" void RequestStop(int) { stopRequested = 1; }

#if KESTROVIX_DEMO_VULKAN
// kHasVulkan and kApiNames change together: the first decides whether "vulkan" is accepted, the
// second what the usage and error texts offer.
constexpr bool kHasVulkan = true;
constexpr const char* kApiNames = "d3d11, d3d12 or vulkan";
#else
constexpr bool kHasVulkan = false;
constexpr const char* kApiNames = "d3d11 or d3d12";
#endif

// Both limits are inclusive, and they feed the range check, the usage text and the error message
// alike.
constexpr double kMinimumScale = 0.1;
constexpr double kMaximumScale = 1.0;
// The panel's whole chain, down to one pixel.
constexpr std::uint32_t kMaximumPanelMips = 9;

// The defaults are read from the object passed in, so the text follows DemoOptions. Callers pass a
// fresh one, as a partly parsed one would show the user's own values as defaults.
void PrintUsage(std::FILE* stream, const kestrovix_demo::DemoOptions& defaults) {
    std::fprintf(stream,
                 "usage: kestrovix_demo_app [--api API] [--frames N] [--scale F] [--overlay] [--layout LAYOUT] "
                 "[--samples N] [--mips N] [--enable-layer NAME]... [--report-frames] [--help]\n"
                 "  --api           the session's graphics API: %s (default d3d11)\n"
                 "  --frames N      frames to render before asking to exit, 1 or more (default %" PRIu64 ")\n"
                 "  --scale F       eye image size relative to the runtime's recommendation, %g to %g (default %g)\n"
                 "  --overlay       also submit a second projection layer, a half-transparent band over the eyes\n"
                 "  --layout LAYOUT how the eyes are submitted: per-eye (a swapchain each, the default), array (one\n"
                 "                  swapchain of two array slices) or double-wide (one swapchain, the eyes side by side)\n"
                 "  --samples N     samples of the eyes' swapchains: 1 (the default), 2 or 4\n"
                 "  --mips N        mip levels of the panel's swapchain, 1 (the default) to %u\n"
                 "  --enable-layer  an API layer to enable by name\n"
                 "  --report-frames print, after every frame, what the mirror shows\n"
                 "  --help          print this and stop\n",
                 kApiNames, defaults.frames, kMinimumScale, kMaximumScale, defaults.scale, kMaximumPanelMips);
}

// Digits only: strtoull would take a sign, spaces and a wrap-around.
bool ParseFrameCount(const std::string& text, std::uint64_t& frames) {
    // "-1", "+5", " 7" and an empty string all end here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    // 18446744073709551616, one above the 64-bit maximum, gives ERANGE. Zero is refused because at
    // least one frame must be rendered.
    if (errno == ERANGE || parsed == 0) return false;
    frames = parsed;
    return true;
}

// Accepts a number only if strtod uses the text to its end, so "0.5" passes and "0.5x" does not.
// `scale` keeps its value on failure.
bool ParseScale(const std::string& text, double& scale) {
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // The range test is written as a negation so that "nan", for which both comparisons are false,
    // is refused.
    if (text.empty() || *end != '\0' || errno == ERANGE || !(parsed >= kMinimumScale && parsed <= kMaximumScale)) {
        return false;
    }
    scale = parsed;
    return true;
}

// Matches the exact, case-sensitive names and leaves `layout` alone for others.
bool ParseLayout(const std::string& text, kestrovix_demo::EyeLayout& layout) {
    if (text == "per-eye") {
        layout = kestrovix_demo::EyeLayout::PerEye;
    } else if (text == "array") {
        layout = kestrovix_demo::EyeLayout::Array;
    } else if (text == "double-wide") {
        layout = kestrovix_demo::EyeLayout::DoubleWide;
    } else {
        return false;
    }
    return true;
}

// A whole number from 1 to `maximum`, digits only.
bool ParseCount(const std::string& text, std::uint32_t maximum, std::uint32_t& count) {
    std::uint64_t parsed = 0;
    // The limit is tested on the 64-bit value, before the narrowing: 4294967297 would otherwise
    // turn into 1 and pass.
    if (!ParseFrameCount(text, parsed) || parsed > maximum) return false;
    count = static_cast<std::uint32_t>(parsed);
    return true;
}

// The demo draws Vulkan images of one mip and one sample: side by side eyes
// and array slices are such images too.
bool CheckShapeForApi(const kestrovix_demo::DemoOptions& options, std::string& error) {
    // The Direct3D back ends take both options, so only Vulkan goes on to the checks.
    if (options.api != kestrovix_demo::DemoGraphicsApi::Vulkan) return true;
    if (options.samples != 1) {
        error = "--samples above 1 is for d3d11 and d3d12, not vulkan";
    } else if (options.panelMips != 1) {
        error = "--mips above 1 is for d3d11 and d3d12, not vulkan";
    } else {
        return true;
    }
    return false;
}

// False with `error` naming the argument and what is wrong with it.
bool ParseArguments(int argc, char** argv, kestrovix_demo::DemoOptions& options, std::string& error) {
    // Walks the arguments once. The two switches are handled first; the other options use the next
    // argument as well. If an option is repeated the last value wins, except for --enable-layer,
    // which collects its values.
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (name == "--report-frames") {
            options.reportFrames = true;
            continue;
        }
        if (name == "--overlay") {
            options.overlay = true;
            continue;
        }
        // Unknown names are refused before a value is looked for, so a mistyped last option is
        // reported as unknown and not as lacking a value.
        if (name != "--api" && name != "--frames" && name != "--scale" && name != "--enable-layer" &&
            name != "--layout" && name != "--samples" && name != "--mips") {
            error = "unknown option " + name;
            return false;
        }
        // With argc = 3, an option at index 2 has nothing after it: 2 + 1 == 3.
        if (index + 1 == argc) {
            error = name + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like, so "--frames --overlay" fails with
        // the message that --overlay is not a whole number. The increment keeps the loop from
        // reading the value as an option.
        const std::string value = argv[++index];
        if (name == "--api") {
            if (value == "d3d11") {
                options.api = kestrovix_demo::DemoGraphicsApi::D3D11;
            } else if (value == "d3d12") {
                // When Vulkan is not built in, its name falls through to the error below, whose
                // list of names leaves it out too.
                options.api = kestrovix_demo::DemoGraphicsApi::D3D12;
            } else if (value == "vulkan" && kHasVulkan) {
                options.api = kestrovix_demo::DemoGraphicsApi::Vulkan;
            } else {
                error = std::string("--api takes ") + kApiNames + ", not " + value;
                return false;
            }
        } else if (name == "--frames") {
            if (!ParseFrameCount(value, options.frames)) {
                error = "--frames takes a whole number from 1 to " + std::to_string(UINT64_MAX) + ", not " + value;
                return false;
            }
        } else if (name == "--scale") {
            if (!ParseScale(value, options.scale)) {
                char range[64];
                std::snprintf(range, sizeof(range), "a number from %g to %g", kMinimumScale, kMaximumScale);
                error = "--scale takes " + std::string(range) + ", not " + value;
                return false;
            }
        } else if (name == "--layout") {
            if (!ParseLayout(value, options.layout)) {
                error = "--layout takes per-eye, array or double-wide, not " + value;
                return false;
            }
        } else if (name == "--samples") {
            // ParseCount allows 1 to 4, and 3 is then excluded, leaving 1, 2 and 4.
            if (!ParseCount(value, 4, options.samples) || options.samples == 3) {
                error = "--samples takes 1, 2 or 4, not " + value;
                return false;
            }
        } else if (name == "--mips") {
            // Nine levels halve the size eight times, which takes 256 pixels down to 1.
            if (!ParseCount(value, kMaximumPanelMips, options.panelMips)) {
                error = "--mips takes a whole number from 1 to " + std::to_string(kMaximumPanelMips) + ", not " + value;
                return false;
            }
        } else {
            if (value.empty()) {
                error = "--enable-layer takes a layer name, not an empty one";
                return false;
            }
            options.enabledLayers.push_back(value);
        }
    }
    // Checked after the loop because options come in any order: in "--samples 4 --api vulkan" the
    // conflict shows only once both are read.
    return CheckShapeForApi(options, error);
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for before anything is parsed, so "--bogus --help" prints the usage and
    // returns 0 instead of reporting the unknown option.
    for (int index = 1; index < argc; ++index) {
        if (std::string(argv[index]) == "--help") {
            PrintUsage(stdout, kestrovix_demo::DemoOptions());
            return 0;
        }
    }
    kestrovix_demo::DemoOptions options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "kestrovix_demo_app: %s\n", error.c_str());
        // The usage goes to stderr here, so stdout stays empty when the arguments are wrong.
        PrintUsage(stderr, kestrovix_demo::DemoOptions());
        return 2;
    }
    // The handlers are in place before the application exists, so an interrupt during its
    // construction sets the flag instead of killing the process.
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    kestrovix_demo::DemoApplication application(options);
    return application.Run(stopRequested);
}
