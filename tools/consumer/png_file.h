// Saves pictures read from the mirror as PNG files in a folder.
#pragma once

#include <string>

#include "mirror_reader.h"

namespace kestrovix_consumer {

// Creates `folder` when it is missing and makes sure a file can be written in
// it; on failure `error` says why.
bool PrepareOutputFolder(const std::string& folder, std::string& error);

// On failure `error` says why, and no file of that name stays behind.
bool WritePng(const std::string& path, const MirrorImage& image, std::string& error);

}  // namespace kestrovix_consumer
