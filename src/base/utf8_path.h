// Paths are UTF-8 strings throughout the program; std::filesystem and the
// file streams take them through these, never through their narrow
// constructors, which read the ANSI code page on Windows (a Cyrillic folder
// on a Western Windows would not be found).
#pragma once

#include <filesystem>
#include <string>

namespace quelbrix {

std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace quelbrix
