#include "png_file.h"

#include <climits>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace kestrovix_consumer {

bool WritePng(const std::string& path, const MirrorImage& image) {
    constexpr int channels = 4;
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX / channels || image.height > INT_MAX) return false;
    if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * channels) return false;
    const int width = static_cast<int>(image.width);
    return stbi_write_png(path.c_str(), width, static_cast<int>(image.height), channels, image.rgba.data(),
                          width * channels) != 0;
}

}  // namespace kestrovix_consumer
