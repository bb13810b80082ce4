// The exchange logs of a folder, and a file's first bytes and whole bytes.
// Standard C++ file access only: the same on Linux and Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelbrix::report {

// The files of `dir` (not its subfolders) whose names end in ".log" (any
// case), as UTF-8 paths; the reason when the folder cannot be listed.
std::optional<std::string> ListLogFiles(const std::string& dir, std::vector<std::string>& files);

// Reads at most `limit` bytes of a file from its start. False when it cannot
// be opened or read.
bool ReadFileStart(const std::string& path, size_t limit, std::string& bytes);

// The file's size in bytes; nothing when it cannot be told.
std::optional<uint64_t> FileSize(const std::string& path);

// The same file: equal paths, or one file reached by two paths.
bool SameFile(const std::string& a, const std::string& b);

// The folder of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace quelbrix::report
