/*
 * Checks that a folder takes files and writes RGBA pictures into PNG files through
 * stb_image_write. The encoder hands its output to a callback that writes to a C file and
 * remembers the first error. WritePng reports success only when encoding, every write and the
 * final close have all worked, and otherwise removes the file.
 */
#include "png_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace kestrovix_consumer {

namespace {

namespace fs = std::filesystem;

struct PngOutput {
    std::FILE* file;
    int writeError;  // errno of the first failed write, 0 while none failed
};

// The encoder ignores how a write went, as the callback returns nothing, so the error is kept in
// the context. After the first failure the remaining data is dropped.
extern "C" void WritePngBytes(void* context, void* data, int size) {
    auto* output = static_cast<PngOutput*>(context);
    const auto length = static_cast<std::size_t>(size);
    if (output->writeError == 0 && std::fwrite(data, 1, length, output->file) != length) {
        // A short write may leave errno at 0, which would read as no failure; EIO takes its place.
        output->writeError = errno != 0 ? errno : EIO;
    }
}

}  // namespace

bool PrepareOutputFolder(const std::string& folder, std::string& error) {
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure) {
        error = "cannot create it: " + failure.message();
        return false;
    }
    // Only a real file shows that the folder takes files (permissions,
    // read-only file systems, quotas).
    const fs::path probe = fs::path(folder) / ".kestrovix-write-test";
    std::FILE* file = std::fopen(probe.string().c_str(), "wb");
    if (file == nullptr) {
        error = std::string("cannot write in it: ") + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    // The error_code overload does not throw; a probe that cannot be removed does not make the
    // folder fail.
    fs::remove(probe, failure);
    return true;
}

bool WritePng(const std::string& path, const MirrorImage& image, std::string& error) {
    constexpr int channels = 4;
    // The encoder takes int sizes and a row stride of width * 4, so the width is limited to a
    // quarter of INT_MAX.
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX / channels || image.height > INT_MAX ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * channels) {
        error = "the picture has no pixels to save";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    PngOutput output = {file, 0};
    const int width = static_cast<int>(image.width);
    const bool encoded = stbi_write_png_to_func(WritePngBytes, &output, width, static_cast<int>(image.height), channels,
                                                image.rgba.data(), width * channels) != 0;
    // Buffered bytes reach the disk at the close, where a full disk shows.
    const bool closed = std::fclose(file) == 0;
    if (encoded && output.writeError == 0 && closed) return true;
    error = !encoded ? "the PNG encoder failed" : std::strerror(output.writeError != 0 ? output.writeError : errno);
    // Opening with "wb" has already emptied any earlier file of this name, so nothing older is
    // lost here.
    std::remove(path.c_str());
    return false;
}

}  // namespace kestrovix_consumer
