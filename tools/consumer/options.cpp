/*
 * Turns the consumer's argument strings into an Options and holds the text that explains them.
 * ParseOptions walks the arguments once from left to right, hands values to ParseNumber or
 * ParseViewMode, and stores each one as soon as it passes its range check. Only after that walk
 * does it test which options may stand together, so the order on the command line doesn't matter.
 * The first problem ends the parse with a message in error.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "mirror_frames_block.h"

namespace kestrovix_consumer {

// The defaults quoted in this text repeat the initial values in Options, such as 90 and mirror, so
// a change there must be made here too.
const char* const kUsage =
    "usage: kestrovix_mirror_consumer [--heartbeat-hz HZ] [--seconds S] [--save-every N | --once | --frame N]\n"
    "                                 [--output DIR]\n"
    "                                 [--mode left|right|both|steady] [--window] [--help]\n"
    "  --heartbeat-hz HZ  how often to change the heartbeat and look at the mirror (default 90)\n"
    "  --seconds S        stop after S seconds (default: run until interrupted)\n"
    "  --save-every N     save every Nth picture received as a PNG file\n"
    "  --once             save the first complete picture received, then stop\n"
    "  --frame N          save the picture of the application's frame N (counted from 1 by the layer), then stop\n"
    "  --output DIR       folder of the PNG files (default ./mirror)\n"
    "  --mode MODE        ask the layer for a view: left or right eye, both side by side, or steady (a\n"
    "                     stabilised camera); without it the layer's settings choose\n"
    "  --window           show the mirror live in a window\n"
    "  --help             print this and stop\n"
    "Without --save-every or --once nothing is saved: the consumer keeps the mirror switched on, reports what it\n"
    "receives and, with --window, shows it.\n";

namespace {

// Accepts text only if all of it is one finite number within the bounds, both inclusive; otherwise
// value keeps what it had.
bool ParseNumber(const std::string& text, double minimum, double maximum, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // *end catches trailing characters, as in "90x". The isfinite test is needed for "nan", which
    // compares false with both bounds and would pass them.
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

// Matches the whole name, case included; mode is untouched when nothing matches.
bool ParseViewMode(const std::string& text, std::uint32_t& mode) {
    struct NamedMode {
        const char* name;
        std::uint32_t code;
    };
    static const NamedMode modes[] = {{"left", layer_Kestrovix::MirrorViewModeLeft},
                                      {"right", layer_Kestrovix::MirrorViewModeRight},
                                      {"both", layer_Kestrovix::MirrorViewModeBoth},
                                      {"steady", layer_Kestrovix::MirrorViewModeSteady}};
    for (const NamedMode& named : modes) {
        if (text == named.name) {
            mode = named.code;
            return true;
        }
    }
    return false;
}

}  // namespace

// Options read before a failing argument are already stored, so options is only complete when this
// returns true. A repeated option takes its last value.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& name = arguments[index];
        if (name == "--once" || name == "--window") {
            (name == "--once" ? options.once : options.window) = true;
            continue;
        }
        if (name != "--heartbeat-hz" && name != "--seconds" && name != "--save-every" && name != "--output" &&
            name != "--mode" && name != "--frame") {
            error = "unknown option " + name;
            return false;
        }
        if (index + 1 == arguments.size()) {
            error = name + " needs a value";
            return false;
        }
        // Moves index on to the value, so that the loop doesn't read it again as an option.
        const std::string& value = arguments[++index];
        double number = 0.0;
        if (name == "--output") {
            if (value.empty()) {
                error = "--output takes a folder, not an empty name";
                return false;
            }
            options.outputFolder = value;
        } else if (name == "--mode") {
            if (!ParseViewMode(value, options.viewMode)) {
                error = "--mode takes left, right, both or steady, not " + value;
                return false;
            }
        } else if (name == "--heartbeat-hz") {
            // At least once a second; at most once a millisecond.
            if (!ParseNumber(value, 1.0, 1000.0, number)) {
                error = "--heartbeat-hz takes a rate from 1 to 1000, not " + value;
                return false;
            }
            options.heartbeatHz = number;
        } else if (name == "--seconds") {
            // ParseNumber's lower bound is inclusive, and a stored 0 would mean no time limit, so
            // zero is refused separately.
            if (!ParseNumber(value, 0.0, 1e7, number) || number == 0.0) {
                error = "--seconds takes a positive duration, not " + value;
                return false;
            }
            options.seconds = number;
        } else if (name == "--frame") {
            // The upper bound is 2^53: up to there a double holds every whole number exactly, so
            // the cast below changes nothing. The floor test refuses 2.5.
            if (!ParseNumber(value, 1.0, 9007199254740992.0, number) || number != std::floor(number)) {
                error = "--frame takes a whole number from 1, not " + value;
                return false;
            }
            options.frame = static_cast<std::uint64_t>(number);
        } else {
            // The limit of 1e9 fits a 32-bit unsigned.
            if (!ParseNumber(value, 1.0, 1e9, number) || number != std::floor(number)) {
                error = "--save-every takes a whole number from 1, not " + value;
                return false;
            }
            options.saveEvery = static_cast<unsigned>(number);
        }
    }
    // Must run before once is derived from frame below, or --frame alone would look like --frame
    // with --once.
    if (options.frame != 0 && (options.once || options.saveEvery != 0)) {
        error = "--frame excludes --once and --save-every";
        return false;
    }
    // --frame 12 also stops after one picture, so it sets once, and the --window check below then
    // applies to it as well.
    options.once = options.once || options.frame != 0;
    if (options.once && options.saveEvery != 0) {
        error = "--once and --save-every exclude each other";
        return false;
    }
    if (options.once && options.window) {
        error = "--once and --window exclude each other: --once stops at the first picture";
        return false;
    }
    return true;
}

}  // namespace kestrovix_consumer
