// The consumer's loop: at every tick it changes the heartbeat, follows the
// handle that the layer publishes, and reads the mirror texture; each new
// picture counts as a frame received and may be saved as a PNG file.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "mirror_reader.h"
#include "options.h"
#include "shared_block.h"

namespace kestrovix_consumer {

class MirrorConsumer {
public:
    explicit MirrorConsumer(const Options& options);

    // Runs until `stopRequested` is set, the run length has passed or, with
    // --once, a picture is saved. The exit code: 0, or 1 when the block or
    // the device cannot be opened or --once saved nothing.
    int Run(const volatile std::sig_atomic_t& stopRequested);

private:
    // Opens the texture of a new handle, closes it when the handle becomes
    // 0. A handle that fails to open is tried again only once the layer
    // publishes another.
    void FollowHandle(std::uint64_t handle);
    void LookAtMirror();
    void Save();

    Options _options;
    SharedBlock _block;
    MirrorReader _reader;
    MirrorImage _image;
    std::uint64_t _handle = 0;
    bool _hasPicture = false;
    std::uint64_t _pictureHash = 0;
    bool _readFailureReported = false;
    std::uint64_t _framesReceived = 0;
    std::uint64_t _framesSaved = 0;
};

}  // namespace kestrovix_consumer
