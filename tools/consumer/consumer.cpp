#include "consumer.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "pixel_conversion.h"
#include "png_file.h"

namespace kestrovix_consumer {

namespace {

// Every line is flushed at once, so that a script or test that reads the
// output while the consumer runs sees it as it happens.
template <class... Arguments>
void Print(const char* format, Arguments... arguments) {
    std::printf(format, arguments...);
    std::fflush(stdout);
}

void Print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

MirrorConsumer::MirrorConsumer(const Options& options) : _options(options) {}

int MirrorConsumer::Run(const volatile std::sig_atomic_t& stopRequested) {
    std::string error;
    if (!_block.Open(error)) {
        Print("Cannot open the mirror block \"%s\": %s\n", layer_Kestrovix::MirrorBlockName, error.c_str());
        return 1;
    }
    if (!_reader.CreateDevice(error)) {
        Print("Cannot create a Direct3D 11 device: %s\n", error.c_str());
        return 1;
    }
    if (_options.once || _options.saveEvery != 0) {
        std::error_code ignored;
        std::filesystem::create_directories(_options.outputFolder, ignored);
    }
    Print("Mirror block \"%s\" open; heartbeat at %g Hz\n", layer_Kestrovix::MirrorBlockName, _options.heartbeatHz);

    using Clock = std::chrono::steady_clock;
    const auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / _options.heartbeatHz));
    const auto start = Clock::now();
    const auto runLength = std::chrono::duration<double>(_options.seconds);
    auto nextTick = start;
    auto nextReport = start + std::chrono::seconds(1);
    while (stopRequested == 0) {
        _block.Beat();
        FollowHandle(_block.MirrorTextureHandle());
        if (_reader.IsOpen()) LookAtMirror();
        if (_options.once && _framesSaved != 0) break;

        const auto now = Clock::now();
        if (_options.seconds > 0.0 && now - start >= runLength) break;
        if (now >= nextReport) {
            Print("Frames received: %" PRIu64 "\n", _framesReceived);
            nextReport += std::chrono::seconds(1);
        }
        // A late tick is not made up for: the heartbeat needs changes, not a count.
        nextTick = std::max(nextTick + tick, now);
        std::this_thread::sleep_until(nextTick);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Print("Stopped after %.1f s: %" PRIu64 " frames received, %" PRIu64 " saved\n", elapsed, _framesReceived,
          _framesSaved);
    return _options.once && _framesSaved == 0 ? 1 : 0;
}

void MirrorConsumer::FollowHandle(std::uint64_t handle) {
    if (handle == _handle) return;
    _handle = handle;
    _reader.Close();
    _hasPicture = false;
    _readFailureReported = false;
    if (handle == 0) {
        Print("Mirror texture handle 0: no mirror texture\n");
        return;
    }
    std::string error;
    if (!_reader.Open(handle, error)) {
        Print("Mirror texture handle 0x%" PRIx64 ": cannot open it (%s); waiting for the next handle\n", handle,
              error.c_str());
        return;
    }
    const D3D11_TEXTURE2D_DESC& description = _reader.Description();
    PixelLayout layout = {};
    DescribeFormat(description.Format, layout);
    Print("Mirror texture handle 0x%" PRIx64 ": opened, %u x %u, format %s (%d)\n", handle, description.Width,
          description.Height, layout.name, static_cast<int>(description.Format));
}

void MirrorConsumer::LookAtMirror() {
    std::uint64_t hash = 0;
    bool blank = false;
    std::string error;
    if (!_reader.Read(hash, blank, error)) {
        if (!_readFailureReported) Print("Cannot read the mirror texture: %s\n", error.c_str());
        _readFailureReported = true;
        return;
    }
    if (blank || (_hasPicture && hash == _pictureHash)) return;
    _hasPicture = true;
    _pictureHash = hash;
    ++_framesReceived;
    const bool wanted = _options.once ? _framesSaved == 0
                                      : _options.saveEvery != 0 && (_framesReceived - 1) % _options.saveEvery == 0;
    if (wanted) Save();
}

void MirrorConsumer::Save() {
    std::string error;
    if (!_reader.Convert(_image, error)) {
        Print("Cannot save frame %" PRIu64 ": %s\n", _framesReceived, error.c_str());
        return;
    }
    char name[32];
    std::snprintf(name, sizeof(name), "mirror-%06" PRIu64 ".png", _framesReceived);
    const std::string path = (std::filesystem::path(_options.outputFolder) / name).string();
    if (!WritePng(path, _image)) {
        Print("Cannot write %s\n", path.c_str());
        return;
    }
    ++_framesSaved;
    Print("Saved %s\n", path.c_str());
}

}  // namespace kestrovix_consumer
