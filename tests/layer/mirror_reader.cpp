// A consumer in a process of its own, made of the consumer's core: opens the
// shared block by name and the mirror texture by the handle published there,
// on a device of its own, reads one whole picture (by the frame sequence
// when the layer publishes one) and writes it to stdout as 8-bit RGBA:
// "width height format 4", a line break, then the pixel bytes, rows packed.
// With --16-byte-block-only it is a consumer that knows nothing else.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mirror_reader.h"
#include "shared_block.h"

int main(int argc, char** argv) {
    const bool sixteenByteBlockOnly = argc == 2 && std::strcmp(argv[1], "--16-byte-block-only") == 0;
    kestrovix_consumer::SharedBlock block;
    kestrovix_consumer::MirrorReader reader;
    std::string error;
    if (!block.Open(error) || !reader.CreateDevice(error) || !reader.Open(block.MirrorTextureHandle(), error)) {
        std::fprintf(stderr, "mirror_reader: %s\n", error.c_str());
        return 1;
    }
    kestrovix_consumer::FramesBlock frames;
    const bool sequenced = !sixteenByteBlockOnly && frames.Open();
    // The layer runs only while the test calls it, so the first read is
    // whole; a torn one here is a fault of the layer.
    kestrovix_consumer::FramesSnapshot snapshot;
    std::uint64_t hash = 0;
    bool blank = false;
    if ((sequenced && !frames.BeginRead(snapshot)) || !reader.Read(hash, blank, error) ||
        (sequenced && !frames.EndRead(snapshot))) {
        std::fprintf(stderr, "mirror_reader: no whole picture %s\n", error.c_str());
        return 1;
    }
    kestrovix_consumer::MirrorImage image;
    if (!reader.Convert(image, error)) {
        std::fprintf(stderr, "mirror_reader: %s\n", error.c_str());
        return 1;
    }
    std::printf("%u %u %d 4\n", image.width, image.height, static_cast<int>(reader.Description().Format));
    std::fwrite(image.rgba.data(), 1, image.rgba.size(), stdout);
    return 0;
}
