// Keeps one core busy for the given number of seconds, then ends; ends at
// once, too, when the test that started it is gone.
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrovix_cpu_burner SECONDS\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
    volatile std::uint64_t work = 1;
    while (std::chrono::steady_clock::now() < end) {
        for (int step = 0; step < 100000; ++step) work = work * 6364136223846793005ull + 1442695040888963407ull;
    }
    return 0;
}
