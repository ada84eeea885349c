// Draws quads through the layer's composition (MirrorSurface::DrawQuadLayer)
// and writes the pictures, or compares them with pictures another
// implementation of Direct3D 11 made:
//
//   kestrovix_mirror_composition [--log] --write <file>
//   kestrovix_mirror_composition --compare <file>
//
// --log opens the layer's log file, so that the mirror device's lines land
// in it. --compare exits with 1 unless every picture has the same coverage
// and colours within 1 of 255. Direct3D leaves part of the precision of
// filtering and blending to the implementation: at the odd pixel Mesa's
// llvmpipe ends 2 apart from the stand-in, which computes in floats. A fault
// of the composition (a texture coordinate, a conversion, the blend) moves
// whole regions, so a few such pixels are let through and a run is not.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "composition_cases.h"
#include "diagnostics/log.h"

namespace kestrovix_wine {
namespace {

// At most one covered pixel in this many may be 2 apart; none more.
constexpr std::size_t kCoveredPixelsPerRoundingOutlier = 500;
constexpr int kLargestRoundingDifference = 2;

int Usage() {
    std::fprintf(stderr, "usage: kestrovix_mirror_composition [--log] --write <file> | --compare <file>\n");
    return 2;
}

int Write(layer_Kestrovix::MirrorSurface& surface, const char* path) {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    for (const CompositionCase& composition : CompositionCases()) {
        std::string failure;
        const Picture picture = Compose(surface, composition, failure);
        if (picture.pixels.empty()) {
            std::fprintf(stderr, "%s: %s\n", composition.name, failure.c_str());
            return 1;
        }
        file << PictureLine(composition.name, picture) << '\n';
    }
    return file.good() ? 0 : 1;
}

int CompareWith(layer_Kestrovix::MirrorSurface& surface, const char* path) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    const std::map<std::string, Picture> theirs = ReadPictures(file);
    int failed = 0;
    for (const CompositionCase& composition : CompositionCases()) {
        std::string failure;
        const Picture ours = Compose(surface, composition, failure);
        const auto found = theirs.find(composition.name);
        if (ours.pixels.empty()) {
            std::printf("%s: FAIL here: %s\n", composition.name, failure.c_str());
        } else if (found == theirs.end()) {
            std::printf("%s: FAIL: no picture in %s\n", composition.name, path);
        } else {
            const PictureComparison comparison = Compare(ours, found->second);
            const bool drawn = comparison.coveredInBoth > 0;
            if (!comparison.sameSize) {
                std::printf("%s: FAIL: %ux%u here, %ux%u there\n", composition.name, ours.width, ours.height,
                            found->second.width, found->second.height);
            } else if (comparison.coverageMismatches > 0 || comparison.largestColourDifference > kLargestRoundingDifference ||
                       comparison.colourMismatches * kCoveredPixelsPerRoundingOutlier > comparison.coveredInBoth) {
                std::printf("%s: FAIL: %zu pixels covered on one side only, %zu of %zu more than 1 apart (at most %d); "
                            "first %s\n",
                            composition.name, comparison.coverageMismatches, comparison.colourMismatches,
                            comparison.coveredInBoth, comparison.largestColourDifference,
                            comparison.firstMismatch.c_str());
            } else if (drawn != composition.drawsSomething) {
                std::printf("%s: FAIL: %s on both sides\n", composition.name,
                            drawn ? "drawn, though it faces away" : "nothing drawn");
            } else {
                std::printf("%s: same coverage (%zu pixels), colours within 1 but for %zu pixels 2 apart\n",
                            composition.name, comparison.coveredInBoth, comparison.colourMismatches);
                continue;
            }
        }
        ++failed;
    }
    return failed == 0 ? 0 : 1;
}

int Run(int argc, char** argv) {
    bool openLog = false;
    const char* writePath = nullptr;
    const char* comparePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) {
            openLog = true;
        } else if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
            writePath = argv[++i];
        } else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
            comparePath = argv[++i];
        } else {
            return Usage();
        }
    }
    if ((writePath == nullptr) == (comparePath == nullptr)) return Usage();
    if (openLog) layer_Kestrovix::OpenLogFile();

    layer_Kestrovix::MirrorSurface surface;
    if (!surface.IsUsable()) {
        std::fprintf(stderr, "the mirror device or its quad pipeline is missing\n");
        return 1;
    }
    return writePath != nullptr ? Write(surface, writePath) : CompareWith(surface, comparePath);
}

}  // namespace
}  // namespace kestrovix_wine

int main(int argc, char** argv) {
    try {
        return kestrovix_wine::Run(argc, argv);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "%s\n", exception.what());
        return 1;
    }
}
