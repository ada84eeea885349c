#include "consumer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "pixel_conversion.h"
#include "png_file.h"

namespace kestrovix_consumer {

namespace {

using namespace std::chrono_literals;

// The layer starts copying the application's images only at the first frame
// that sees the heartbeat change, after that frame's images were released:
// its first pictures after a new handle lack the eye, or show one from long
// ago. A quarter of a second is many frames at any headset's rate.
constexpr auto kSettleTime = 250ms;
// Before each further read of a picture that is to be handed out. A layer
// caught in the middle of writing the texture gets the processor back
// meanwhile, and its progress shows in the next read. A layer held up for
// longer than the pauses, on a busy machine, goes unnoticed: a saved
// picture, which stays, is read more often and over a longer time than a
// shown one, which the next replaces. All reads of a picture must fit
// between two of the layer's writes, which at a headset's rate leave a few
// milliseconds: with more checks, no picture of a full-size mirror at 90 Hz
// is ever saved.
constexpr auto kSettleCheckPause = 1ms;
// Before looking again at a picture that the layer was writing.
constexpr auto kLookAgainPause = 1ms;
constexpr int kShownPictureChecks = 1;
constexpr int kSavedPictureChecks = 2;

// Every line is flushed at once, so that a script or test that reads the
// output while the consumer runs sees it as it happens.
template <class... Arguments>
void Print(const char* format, Arguments... arguments) {
    std::printf(format, arguments...);
    std::fflush(stdout);
}

template <class... Arguments>
void PrintError(const char* format, Arguments... arguments) {
    std::fflush(stdout);
    std::fprintf(stderr, format, arguments...);
    std::fflush(stderr);
}

const char* FormatName(DXGI_FORMAT format) {
    PixelLayout layout = {};
    return DescribeFormat(format, layout) ? layout.name : "unknown format";
}

std::string SourceText(const D3D11_TEXTURE2D_DESC& description) {
    return std::to_string(description.Width) + " x " + std::to_string(description.Height) + " " +
           FormatName(description.Format);
}

}  // namespace

MirrorConsumer::MirrorConsumer(const Options& options) : _options(options) {}

bool MirrorConsumer::Prepare() {
    std::string error;
    if (!_block.Open(error)) {
        PrintError("Cannot open the mirror block \"%s\": %s\n", layer_Kestrovix::MirrorBlockName, error.c_str());
        return false;
    }
    if (!_reader.CreateDevice(error)) {
        PrintError("Cannot create a Direct3D 11 device: %s\n", error.c_str());
        return false;
    }
    const bool saving = _options.once || _options.saveEvery != 0;
    if (saving && !PrepareOutputFolder(_options.outputFolder, error)) {
        PrintError("Cannot save pictures in the folder \"%s\": %s\n", _options.outputFolder.c_str(), error.c_str());
        return false;
    }
    if (_options.window) {
        _window = OpenViewerWindow("Kestrovix mirror: waiting for a layer to publish a texture", error);
        if (!_window) {
            PrintError("Cannot open a window: %s\n", error.c_str());
            return false;
        }
    }
    UseFineSleep();
    Print("Mirror block \"%s\" open; heartbeat at %g Hz\n", layer_Kestrovix::MirrorBlockName, _options.heartbeatHz);
    if (_options.frame != 0) {
        Print("Saving the picture of application frame %" PRIu64 " in %s, then stopping\n", _options.frame,
              _options.outputFolder.c_str());
    } else if (_options.once) {
        Print("Saving the first complete picture in %s, then stopping\n", _options.outputFolder.c_str());
    } else if (_options.saveEvery == 1) {
        Print("Saving every picture received in %s\n", _options.outputFolder.c_str());
    } else if (_options.saveEvery != 0) {
        Print("Saving one in every %u pictures received in %s\n", _options.saveEvery, _options.outputFolder.c_str());
    } else {
        Print("Saving nothing (--save-every N or --once saves PNG files)\n");
    }
    return true;
}

int MirrorConsumer::Run(const volatile std::sig_atomic_t& stopRequested) {
    if (!Prepare()) return 1;
    const auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / _options.heartbeatHz));
    const auto start = Clock::now();
    const auto runLength = std::chrono::duration<double>(_options.seconds);
    auto nextTick = start;
    auto nextReport = start + 1s;
    bool failed = false;
    while (stopRequested == 0) {
        const auto now = Clock::now();
        _block.Beat();
        FollowHandle(_block.MirrorTextureHandle(), now);
        if (_reader.IsOpen() && !LookAtMirror(now, now + tick / 2)) {
            failed = true;
            break;
        }
        if ((_options.once && _framesSaved != 0) || _framePassed) break;
        if (_window && !_window->HandleEvents()) break;
        if (_options.seconds > 0.0 && now - start >= runLength) break;
        if (now >= nextReport) {
            ReportStatus();
            nextReport += 1s;
        }
        // A late tick is not made up for: the heartbeat needs changes, not a count.
        nextTick = std::max(nextTick + tick, Clock::now());
        std::this_thread::sleep_until(nextTick);
    }
    _frames.WithdrawViewModeRequest();
    _runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    Print("Stopped after %.1f s: %" PRIu64 " frames received, %" PRIu64 " saved; %" PRIu64 " torn reads discarded, %" PRIu64
          " frames missed\n",
          _runSeconds, _framesReceived, _framesSaved, _tornReads, _framesMissed);
    if (failed) return 1;
    if (_framePassed) {
        PrintError("--frame %" PRIu64 " saved nothing: the layer published frame %" PRIu64 " first\n", _options.frame,
                   _pictureFrame);
        return 1;
    }
    if (_options.once && _framesSaved == 0) {
        PrintError("%s saved nothing: %s\n", _options.frame != 0 ? "--frame" : "--once",
                   WhyNothingWasSaved(stopRequested != 0).c_str());
        return 1;
    }
    return 0;
}

void MirrorConsumer::FollowHandle(std::uint64_t handle, Clock::time_point now) {
    if (handle == _handle) return;
    _handle = handle;
    _reader.Close();
    _hasPicture = false;
    _hasSequence = false;
    _readFailureReported = false;
    _openError.clear();
    _frames.Close();
    _publishedAtReport.reset();
    if (handle == 0) {
        Print("Mirror texture handle 0: the layer publishes no texture now (its application has ended)\n");
        return;
    }
    _sawHandle = true;
    if (!_reader.Open(handle, _openError, PublishedAdapter())) {
        Print("Mirror texture handle 0x%" PRIx64 ": cannot open it (%s); waiting for the next handle\n", handle,
              _openError.c_str());
        return;
    }
    _handleOpenedAt = now;
    const D3D11_TEXTURE2D_DESC& description = _reader.Description();
    Print("Mirror texture handle 0x%" PRIx64 ": opened, %u x %u, format %s (%d)\n", handle, description.Width,
          description.Height, FormatName(description.Format), static_cast<int>(description.Format));
    // The layer maps its frames block before it publishes any handle.
    if (_frames.Open(_options.viewMode)) {
        Print("Frames block \"%s\" open (%s): whole pictures by the frame sequence\n",
              layer_Kestrovix::MirrorFramesBlockName, _frames.Describe().c_str());
        if (_options.viewMode != 0 && !_frames.TakesViewModeRequests() && !_viewModeRefusalReported) {
            Print("This layer takes no view mode requests: it shows the view its settings choose\n");
            _viewModeRefusalReported = true;
        }
    } else if (!_framesBlockMissingReported) {
        Print("No frames block \"%s\" from this layer: whole pictures by reading each again\n",
              layer_Kestrovix::MirrorFramesBlockName);
        _framesBlockMissingReported = true;
    }
}

bool MirrorConsumer::LookAtMirror(Clock::time_point now, Clock::time_point giveUpAt) {
    for (;;) {
        const Look look = _frames.IsOpen() ? LookThroughFramesBlock(now) : LookByReadingAgain(now);
        if (look == Look::Failed) return false;
        if (look == Look::Done || Clock::now() + kLookAgainPause >= giveUpAt) return true;
        std::this_thread::sleep_for(kLookAgainPause);
    }
}

MirrorConsumer::Look MirrorConsumer::LookThroughFramesBlock(Clock::time_point now) {
    FramesSnapshot before;
    if (!_frames.BeginRead(before)) return Look::Again;
    // Until the layer's first picture in this texture, the block describes
    // the one before.
    if (before.mirrorTextureHandle != _handle) return Look::Done;
    // Until the layer has taken the request over, the picture is not the
    // one asked for.
    if (_options.viewMode != 0 && _frames.TakesViewModeRequests() && before.viewMode != _options.viewMode) {
        return Look::Done;
    }
    if (_hasSequence && before.sequence == _lastSequence) return Look::Done;
    std::string error;
    if (!_reader.Copy(error)) {
        if (!_readFailureReported) Print("Cannot read the mirror texture: %s\n", error.c_str());
        _readFailureReported = true;
        return Look::Done;
    }
    // Checked as soon as the copy is done: the hash after it reads the copy.
    const bool whole = _frames.EndRead(before);
    std::uint64_t hash = 0;
    bool blank = false;
    _reader.HashCopy(hash, blank);
    if (!whole) {
        ++_tornReads;
        return Look::Again;
    }
    // Each picture moves the sequence on by two.
    if (_hasSequence && before.sequence > _lastSequence) _framesMissed += (before.sequence - _lastSequence) / 2 - 1;
    _hasSequence = true;
    _lastSequence = before.sequence;
    // The sequence says the layer's picture is done: even a picture of all
    // zero bytes is one it composed.
    if (now - _handleOpenedAt < kSettleTime) return Look::Done;
    _pictureFrame = before.applicationFrame;
    if (_options.frame != 0 && _framesSaved == 0 && _pictureFrame > _options.frame) {
        _framePassed = true;
        return Look::Done;
    }
    return Receive(hash);
}

MirrorConsumer::Look MirrorConsumer::LookByReadingAgain(Clock::time_point now) {
    std::uint64_t hash = 0;
    bool blank = false;
    std::string error;
    if (!_reader.Read(hash, blank, error)) {
        if (!_readFailureReported) Print("Cannot read the mirror texture: %s\n", error.c_str());
        _readFailureReported = true;
        return Look::Done;
    }
    // All zero bytes: without the frames block, a texture whose first copy
    // has not reached the GPU yet.
    if (blank || (_hasPicture && hash == _pictureHash) || now - _handleOpenedAt < kSettleTime) return Look::Done;
    // Due until a settled picture is counted: one that fails the check is
    // replaced by the next.
    const bool saveDue = IsSaveDue();
    if ((saveDue || _window != nullptr) && !IsSettled(hash, saveDue ? kSavedPictureChecks : kShownPictureChecks)) {
        ++_tornReads;
        return Look::Again;
    }
    return Receive(hash);
}

bool MirrorConsumer::IsSaveDue() const {
    if (_options.once) return _framesSaved == 0 && (_options.frame == 0 || _pictureFrame == _options.frame);
    return _options.saveEvery != 0 && _framesReceived % _options.saveEvery == 0;
}

MirrorConsumer::Look MirrorConsumer::Receive(std::uint64_t hash) {
    const bool saveDue = IsSaveDue();
    _hasPicture = true;
    _pictureHash = hash;
    ++_framesReceived;
    ++_framesSinceReport;
    if (!saveDue && _window == nullptr) return Look::Done;
    std::string error;
    if (!_reader.Convert(_image, error)) {
        Print("Cannot convert the mirror texture: %s\n", error.c_str());
        return Look::Done;
    }
    if (_window) {
        _window->Show(_image);
        ++_framesShownSinceTitle;
    }
    return !saveDue || Save() ? Look::Done : Look::Failed;
}

bool MirrorConsumer::IsSettled(std::uint64_t hash, int checks) {
    for (int check = 0; check < checks; ++check) {
        std::this_thread::sleep_for(kSettleCheckPause);
        std::uint64_t again = 0;
        bool blank = false;
        std::string error;
        if (!_reader.Read(again, blank, error) || again != hash) return false;
    }
    return true;
}

bool MirrorConsumer::Save() {
    char name[32];
    std::snprintf(name, sizeof(name), "mirror-%06" PRIu64 ".png", _framesReceived);
    const std::string path = (std::filesystem::path(_options.outputFolder) / name).string();
    std::string error;
    if (!WritePng(path, _image, error)) {
        PrintError("Cannot write %s in the folder \"%s\": %s\n", name, _options.outputFolder.c_str(), error.c_str());
        return false;
    }
    ++_framesSaved;
    Print("Saved %s\n", path.c_str());
    return true;
}

void MirrorConsumer::ReportStatus() {
    std::string state;
    if (_handle == 0) {
        state = _sawHandle ? "the layer publishes no texture now" : "no layer has published a mirror texture yet";
    } else if (!_reader.IsOpen()) {
        state = "the published texture cannot be opened (" + _openError + ")";
    } else {
        // Of how many the layer published, when its block says so.
        std::string published;
        if (_frames.IsOpen()) {
            const std::uint64_t now = _frames.PicturesPublished();
            if (_publishedAtReport) published = " of " + std::to_string(now - *_publishedAtReport) + " published";
            _publishedAtReport = now;
        }
        state = "receiving " + SourceText(_reader.Description()) + ", " + std::to_string(_framesSinceReport) +
                " in the last second" + published + "; " + std::to_string(_tornReads) + " torn reads discarded" +
                (_frames.IsOpen() ? ", " + std::to_string(_framesMissed) + " frames missed" : "");
    }
    Print("Frames received: %" PRIu64 "; %s\n", _framesReceived, state.c_str());
    _framesSinceReport = 0;
    if (_window) {
        const std::string title = _reader.IsOpen() ? "Kestrovix mirror - " + SourceText(_reader.Description()) + " - " +
                                                         std::to_string(_framesShownSinceTitle) + " fps"
                                                   : "Kestrovix mirror: " + state;
        _window->SetTitle(title);
        _framesShownSinceTitle = 0;
    }
}

std::string MirrorConsumer::WhyNothingWasSaved(bool interrupted) const {
    char within[48];
    if (interrupted) {
        std::snprintf(within, sizeof(within), "before it was interrupted");
    } else {
        std::snprintf(within, sizeof(within), "within %.1f s", _runSeconds);
    }
    if (!_sawHandle) {
        return std::string("no layer published a mirror texture ") + within +
               " (is an OpenXR application running with the layer active? Its log says so)";
    }
    if (!_reader.IsOpen() && !_openError.empty()) return "the published texture cannot be opened (" + _openError + ")";
    return std::string("the mirror showed no complete picture ") + within;
}

}  // namespace kestrovix_consumer
