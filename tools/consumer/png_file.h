// Saves a picture read from the mirror as a PNG file.
#pragma once

#include <string>

#include "mirror_reader.h"

namespace kestrovix_consumer {

bool WritePng(const std::string& path, const MirrorImage& image);

}  // namespace kestrovix_consumer
