// The benchmark program's main, run by hand:
//   kestrovix_bench [--benchmark_min_time=<seconds>] [--benchmark_filter=<regex>]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "gpu_work.h"

int main(int argc, char** argv) {
    // The run's named objects, the shared block among them, live in a
    // namespace of their own: a consumer elsewhere on the machine cannot
    // switch the mirror on or off in the middle of a measurement.
    if (std::getenv("STANDIN_OBJECT_NAMESPACE") == nullptr) {
        const std::string objectNamespace = "kestrovix-bench-" + std::to_string(getpid());
        setenv("STANDIN_OBJECT_NAMESPACE", objectNamespace.c_str(), 1);
    }

    // Short runs unless the command line asks for longer ones; a later flag
    // overrides this one.
    std::string defaultMinTime = "--benchmark_min_time=0.1";
    std::vector<char*> arguments{argv[0], defaultMinTime.data()};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int argumentCount = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);

    benchmark::Initialize(&argumentCount, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(argumentCount, arguments.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    kestrovix_bench::PrintBudgets();
    benchmark::Shutdown();
    return 0;
}
