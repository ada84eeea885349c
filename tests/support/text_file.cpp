/*
 * Reads a file whole, in binary mode, and cuts text into lines at each '\n'.
 */
#include "support/text_file.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrovix_test {

std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // "a\n\nb\n" gives "a", "" and "b": the last break adds no empty line, and a '\r' stays in its
    // line.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace kestrovix_test
