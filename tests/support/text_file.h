// Files that a test reads back after a program wrote them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrovix_test {

// The file's bytes; empty when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);
// The text's lines without their breaks.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace kestrovix_test
