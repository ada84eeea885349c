// The consumer's loop: at every tick it changes the heartbeat, follows the
// handle that the layer publishes, and reads the mirror texture; each new
// whole picture counts as a frame received. Pictures are handed to the user
// (saved as PNG files, shown in a window) only when whole and not in the
// first moments after a new handle. The layer's frame sequence says whether
// a read is whole; from a layer without one, a picture counts as whole when
// further reads show the same bytes.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop.h"
#include "mirror_reader.h"
#include "options.h"
#include "shared_block.h"

namespace kestrovix_consumer {

class MirrorConsumer {
public:
    explicit MirrorConsumer(const Options& options);

    // Runs until `stopRequested` is set, the run length has passed, the
    // window is closed or, with --once, a picture is saved. The exit code: 0,
    // or 1 when something it needs cannot be opened or written, or --once
    // saved nothing; each such end is explained on stderr.
    int Run(const volatile std::sig_atomic_t& stopRequested);

private:
    using Clock = std::chrono::steady_clock;

    // The block, the device, the output folder and the window.
    bool Prepare();
    // Opens the texture of a new handle, closes it when the handle becomes
    // 0. A handle that fails to open is tried again only once the layer
    // publishes another.
    void FollowHandle(std::uint64_t handle, Clock::time_point now);
    enum class Look {
        Done,
        // The layer was writing the texture: read again soon, not a whole
        // tick later, when the reads would meet its writes again.
        Again,
        // A picture could not be saved: the run ends.
        Failed,
    };
    // Looks until a look is done or `giveUpAt`; false when the run ends.
    bool LookAtMirror(Clock::time_point now, Clock::time_point giveUpAt);
    Look LookThroughFramesBlock(Clock::time_point now);
    Look LookByReadingAgain(Clock::time_point now);
    // Counts the whole picture of `hash` that the staging copy holds and
    // hands it out when due.
    Look Receive(std::uint64_t hash);
    bool IsSaveDue() const;
    // Reads the texture `checks` times more, each after a pause: true when
    // it still holds the picture of `hash`, which the staging copy then holds.
    bool IsSettled(std::uint64_t hash, int checks);
    bool Save();
    void ReportStatus();
    std::string WhyNothingWasSaved(bool interrupted) const;

    Options _options;
    SharedBlock _block;
    FramesBlock _frames;
    bool _framesBlockMissingReported = false;
    bool _viewModeRefusalReported = false;
    MirrorReader _reader;
    std::unique_ptr<ViewerWindow> _window;
    MirrorImage _image;
    double _runSeconds = 0.0;

    std::uint64_t _handle = 0;
    bool _sawHandle = false;
    std::string _openError;  // why the current handle could not be opened
    Clock::time_point _handleOpenedAt;
    bool _hasPicture = false;
    std::uint64_t _pictureHash = 0;
    bool _readFailureReported = false;

    // The frame sequence of the latest picture read whole.
    bool _hasSequence = false;
    std::uint64_t _lastSequence = 0;

    // The application frame of the picture being received, when the frames
    // block names it (0 without the block).
    std::uint64_t _pictureFrame = 0;
    // --frame: the layer published a later frame before that one was saved.
    bool _framePassed = false;

    std::uint64_t _framesReceived = 0;
    std::uint64_t _tornReads = 0;
    std::uint64_t _framesMissed = 0;
    std::uint64_t _framesSaved = 0;
    std::uint64_t _framesSinceReport = 0;
    // The layer's pictures at the last report; none before the first one
    // after the frames block opened.
    std::optional<std::uint64_t> _publishedAtReport;
    std::uint64_t _framesShownSinceTitle = 0;
};

}  // namespace kestrovix_consumer
