// kestrovix_loader_bench: what an API layer adds to an application's frame,
// measured the way an application meets it: through Debian's OpenXR loader,
// with the simulated headset unpaced behind it. Five configurations take
// turns in every round: no layer, a bare forwarding layer, and the Kestrovix
// layer without a consumer, with a live consumer and with a trace session
// listening. Each measurement runs in a process of its own: the layer keeps
// process-wide state (what it last saw of the heartbeat) that would carry
// one configuration into the next. Run by hand on a Release build:
//
//   kestrovix_loader_bench [--rounds N] [--seconds S]
//   kestrovix_loader_bench --only C [--seconds S]
//
// Absolute times follow the machine's load; compare the ratios of one run.
// --only measures configuration C (0 to 4, in the order of the table) once,
// in this process, for a profiler to watch: callgrind's instruction counts
// per call of the layers' entries differ little from run to run.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame_session.h"
#include "standin/tracing_control.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) { stopRequested = 1; }

// Without SA_RESTART, so that a parent waiting for its child's output wakes
// up and passes the request on.
void InstallStopHandlers() {
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

constexpr char kKestrovixLayer[] = "XR_APILAYER_NOVENDOR_Kestrovix";
constexpr char kForwardingLayer[] = "XR_APILAYER_NOVENDOR_bench_forwarding";

// The id that event-tracing tools derive from the name "OpenXRKestrovix".
constexpr GUID kLayerProviderId = {0xba0c3e02, 0x10bc, 0x5996, {0x5d, 0x82, 0xfb, 0x04, 0x18, 0x2a, 0x69, 0x50}};
constexpr UCHAR kVerboseLevel = 5;

// Enough for a live consumer's mirror to reach its steady state (the first
// frame sees the heartbeat, the next ones record views and make textures).
constexpr int kWarmUpFrames = 16;
// So that a slow configuration still averages over several frames.
constexpr std::uint64_t kMinimumTimedFrames = 10;

struct Configuration {
    const char* label;
    const char* layer;  // null: no layer
    bool consumerAlive;
    bool tracing;
};

constexpr Configuration kConfigurations[] = {
    {"no layer", nullptr, false, false},
    {"bare forwarding layer", kForwardingLayer, false, false},
    {"Kestrovix, no consumer", kKestrovixLayer, false, false},
    {"Kestrovix, consumer alive", kKestrovixLayer, true, false},
    {"Kestrovix, tracing (level 5)", kKestrovixLayer, false, true},
};
constexpr std::size_t kConfigurationCount = std::size(kConfigurations);
constexpr std::size_t kNoLayer = 0;
constexpr std::size_t kBareLayer = 1;

struct Measurement {
    double nanosecondsPerFrame = 0.0;
    double traceEventsPerFrame = 0.0;
};

struct Options {
    int rounds = 5;
    double seconds = 0.3;  // per configuration and round
    // Set in the child process that measures one configuration.
    std::optional<std::size_t> measuredConfiguration;
    std::optional<std::size_t> onlyConfiguration;
};

// Home, XDG and LOCALAPPDATA folders of the run's own, so that no installed
// layer or runtime takes part and the layer's log goes where it is removed.
class RunFolders {
public:
    RunFolders() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrovix-loader-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        _root = pattern;
        for (const char* folder : {"home", "config", "data", "localappdata"}) {
            std::filesystem::create_directory(_root / folder);
        }
    }
    ~RunFolders() {
        std::error_code ignored;
        if (!_root.empty()) std::filesystem::remove_all(_root, ignored);
    }
    RunFolders(const RunFolders&) = delete;
    RunFolders& operator=(const RunFolders&) = delete;

    bool Exist() const { return !_root.empty(); }
    std::string Path(const char* folder) const { return (_root / folder).string(); }

private:
    std::filesystem::path _root;
};

void SetEnvironment(const RunFolders& folders) {
    setenv("HOME", folders.Path("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", folders.Path("config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", folders.Path("config").c_str(), 1);
    setenv("XDG_DATA_HOME", folders.Path("data").c_str(), 1);
    setenv("XDG_DATA_DIRS", folders.Path("data").c_str(), 1);
    setenv("LOCALAPPDATA", folders.Path("localappdata").c_str(), 1);
    setenv("XR_RUNTIME_JSON", KESTROVIX_RUNTIME_MANIFEST, 1);
    setenv("XR_API_LAYER_PATH", KESTROVIX_BENCH_LAYER_MANIFEST_DIR, 1);
    setenv("KESTROVIX_SIM_UNPACED", "1", 1);
    unsetenv("XR_ENABLE_API_LAYERS");
    unsetenv("KESTROVIX_SIM_FRAMES");
    unsetenv("KESTROVIX_SIM_TRACE_FILE");
    // A consumer elsewhere on the machine cannot switch the mirror on.
    const std::string objectNamespace = "kestrovix-loader-bench-" + std::to_string(getpid());
    setenv("STANDIN_OBJECT_NAMESPACE", objectNamespace.c_str(), 1);
}

// Exactly the benchmark's two layers are on offer: any other (an installed
// implicit one) would join every configuration.
bool OnlyOwnLayersOffered() {
    std::uint32_t count = 0;
    if (XR_FAILED(xrEnumerateApiLayerProperties(0, &count, nullptr))) return false;
    std::vector<XrApiLayerProperties> layers(count, {XR_TYPE_API_LAYER_PROPERTIES});
    if (XR_FAILED(xrEnumerateApiLayerProperties(count, &count, layers.data()))) return false;
    bool own[2] = {false, false};
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* name = layers[i].layerName;
        if (std::strcmp(name, kKestrovixLayer) == 0) {
            own[0] = true;
        } else if (std::strcmp(name, kForwardingLayer) == 0) {
            own[1] = true;
        } else {
            std::fprintf(stderr, "Another API layer is on offer and would take part: %s\n", name);
            return false;
        }
    }
    if (!own[0] || !own[1]) std::fprintf(stderr, "The loader does not offer the benchmark's layers\n");
    return own[0] && own[1];
}

// Runs frames in growing batches, reading the clock once per batch, until
// the time and the frame count are both reached.
std::optional<Measurement> Measure(const Configuration& configuration, double seconds) {
    if (configuration.tracing) {
        // Writes are counted, not kept, as a session's buffers would take them.
        standin::tracing::KeepWrittenEvents(false);
        standin::tracing::ControlProvider(kLayerProviderId, EVENT_CONTROL_CODE_ENABLE_PROVIDER, kVerboseLevel, 0, 0);
    }
    std::vector<const char*> layers;
    if (configuration.layer != nullptr) layers.push_back(configuration.layer);
    kestrovix_bench::FrameSession session(layers);
    std::optional<kestrovix_consumer::SharedBlock> consumer;
    std::string error = session.Failure();
    if (error.empty() && configuration.consumerAlive && !consumer.emplace().Open(error)) {
        error = "the consumer cannot open the shared block: " + error;
    }
    kestrovix_consumer::SharedBlock* beating = consumer ? &*consumer : nullptr;
    for (int frame = 0; error.empty() && frame < kWarmUpFrames; ++frame) {
        if (!session.RunFrame(beating)) error = session.Failure();
    }
    if (error.empty() && !session.PollEvents()) error = session.Failure();

    const std::uint64_t eventsBefore = standin::tracing::WrittenEventCount();
    const Clock::time_point start = Clock::now();
    const auto minimumDuration = std::chrono::duration<double>(seconds);
    std::uint64_t frames = 0;
    Clock::duration elapsed{};
    for (std::uint64_t batch = 1; error.empty() && stopRequested == 0; batch *= 2) {
        for (std::uint64_t frame = 0; frame < batch && error.empty(); ++frame) {
            if (!session.RunFrame(beating)) error = session.Failure();
        }
        frames += batch;
        elapsed = Clock::now() - start;
        if (elapsed >= minimumDuration && frames >= kMinimumTimedFrames) break;
    }
    const std::uint64_t events = standin::tracing::WrittenEventCount() - eventsBefore;

    if (error.empty() && consumer && consumer->MirrorTextureHandle() == 0) {
        error = "the layer published no mirror texture for the live consumer";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", configuration.label, error.c_str());
        return std::nullopt;
    }
    if (stopRequested != 0) return std::nullopt;
    return Measurement{std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(frames),
                       static_cast<double>(events) / static_cast<double>(frames)};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::string Duration(double nanoseconds) {
    char text[32];
    if (nanoseconds < 10'000.0) {
        std::snprintf(text, sizeof text, "%.0f ns", nanoseconds);
    } else if (nanoseconds < 10'000'000.0) {
        std::snprintf(text, sizeof text, "%.1f us", nanoseconds / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", nanoseconds / 1e6);
    }
    return text;
}

// Ratios are taken within each round, where the configurations ran side by
// side, and their median is reported.
double MedianRatio(const std::vector<std::vector<Measurement>>& rounds, std::size_t configuration,
                   std::size_t reference) {
    std::vector<double> ratios;
    for (const std::vector<Measurement>& round : rounds) {
        ratios.push_back(round[configuration].nanosecondsPerFrame / round[reference].nanosecondsPerFrame);
    }
    return Median(ratios);
}

void Report(const Options& options, const std::vector<std::vector<Measurement>>& rounds) {
    std::printf("Kestrovix frame cost through libopenxr_loader and the simulated headset (unpaced)\n");
    std::printf("machine: %u cores; %zu rounds of at least %.2f s per configuration; medians\n",
                std::thread::hardware_concurrency(), rounds.size(), options.seconds);
    std::printf("a frame: wait, begin, locate views, acquire/wait/release of a %ux%u projection image and a %ux%u "
                "quad image, end with both layers\n\n",
                2 * kestrovix_bench::kEyeWidth, kestrovix_bench::kEyeHeight, kestrovix_bench::kQuadWidth,
                kestrovix_bench::kQuadHeight);
    std::printf("%-30s %12s %23s %11s %11s\n", "configuration", "per frame", "rounds (min - max)", "x no layer",
                "x bare");
    for (std::size_t c = 0; c < kConfigurationCount; ++c) {
        std::vector<double> times;
        std::vector<double> events;
        for (const std::vector<Measurement>& round : rounds) {
            times.push_back(round[c].nanosecondsPerFrame);
            events.push_back(round[c].traceEventsPerFrame);
        }
        const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
        const std::string spread = Duration(*fastest) + " - " + Duration(*slowest);
        std::printf("%-30s %12s %23s %11.2f %11.2f", kConfigurations[c].label, Duration(Median(times)).c_str(),
                    spread.c_str(), MedianRatio(rounds, c, kNoLayer), MedianRatio(rounds, c, kBareLayer));
        if (kConfigurations[c].tracing) std::printf("   %.0f trace events per frame", Median(events));
        std::printf("\n");
    }
}

bool ParseConfiguration(const char* text, std::optional<std::size_t>& configuration) {
    char* end = nullptr;
    const unsigned long index = std::strtoul(text, &end, 10);
    if (*end != '\0' || index >= kConfigurationCount) return false;
    configuration = index;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int index = 1; index + 1 < argc; index += 2) {
        char* end = nullptr;
        if (std::strcmp(argv[index], "--rounds") == 0) {
            const long rounds = std::strtol(argv[index + 1], &end, 10);
            if (*end != '\0' || rounds < 1 || rounds > 1000) return false;
            options.rounds = static_cast<int>(rounds);
        } else if (std::strcmp(argv[index], "--seconds") == 0) {
            options.seconds = std::strtod(argv[index + 1], &end);
            if (*end != '\0' || !(options.seconds > 0.0 && options.seconds <= 60.0)) return false;
        } else if (std::strcmp(argv[index], "--measure") == 0) {
            if (!ParseConfiguration(argv[index + 1], options.measuredConfiguration)) return false;
        } else if (std::strcmp(argv[index], "--only") == 0) {
            if (!ParseConfiguration(argv[index + 1], options.onlyConfiguration)) return false;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

// The child's side: one measurement, printed as "<ns per frame> <events per frame>".
int MeasureInThisProcess(const Options& options) {
    // Ends with the parent, however the parent ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::optional<Measurement> measurement =
        Measure(kConfigurations[*options.measuredConfiguration], options.seconds);
    if (!measurement) return 1;
    std::printf("%.3f %.3f\n", measurement->nanosecondsPerFrame, measurement->traceEventsPerFrame);
    return 0;
}

// Runs this program again to measure one configuration.
std::optional<Measurement> MeasureInChildProcess(const Options& options, std::size_t configuration) {
    int output[2];
    if (pipe(output) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::string words[] = {"/proc/self/exe", "--measure", std::to_string(configuration), "--seconds",
                           std::to_string(options.seconds)};
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        std::fprintf(stderr, "Cannot start the measuring process: %s\n", std::strerror(spawned));
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) != 0;) {
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            break;
        } else if (stopRequested != 0) {
            kill(child, SIGTERM);
        }
    }
    close(output[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Measurement measurement;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf", &measurement.nanosecondsPerFrame, &measurement.traceEventsPerFrame) != 2) {
        return std::nullopt;
    }
    return measurement;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S] | --only C [--seconds S]\n", argv[0]);
        return 2;
    }
    InstallStopHandlers();
    if (options.measuredConfiguration) return MeasureInThisProcess(options);

    const RunFolders folders;
    if (!folders.Exist()) {
        std::fprintf(stderr, "Cannot make the run's temporary folder\n");
        return 1;
    }
    SetEnvironment(folders);
    if (!OnlyOwnLayersOffered()) return 1;

    if (options.onlyConfiguration) {
        const Configuration& configuration = kConfigurations[*options.onlyConfiguration];
        const std::optional<Measurement> measurement = Measure(configuration, options.seconds);
        if (!measurement) return 1;
        std::printf("%s: %s per frame\n", configuration.label, Duration(measurement->nanosecondsPerFrame).c_str());
        return 0;
    }

    std::vector<std::vector<Measurement>> rounds;
    for (int round = 0; round < options.rounds; ++round) {
        std::vector<Measurement> measurements;
        for (std::size_t configuration = 0; configuration < kConfigurationCount; ++configuration) {
            const std::optional<Measurement> measurement = MeasureInChildProcess(options, configuration);
            if (!measurement) return 1;
            measurements.push_back(*measurement);
        }
        rounds.push_back(std::move(measurements));
    }
    Report(options, rounds);
    return 0;
}
