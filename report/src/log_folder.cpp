/*
 * Lists the logs of one folder, reads a file's start or size, and compares or splits paths. Paths
 * are UTF-8 strings at the interface and go through PathFromUtf8 before each file system call;
 * failed file access comes back in the return value.
 */
#include "log_folder.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/utf8_path.h"

namespace quelbrix::report {

std::optional<std::string> ListLogFiles(const std::string& dir, std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(PathFromUtf8(dir), ec);
  if (ec) return ec.message();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return ec.message();
    // A file removed since the listing began is not an error here: its read
    // will say so.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = Utf8FromPath(it->path().filename());
    if (name.size() < 4) continue;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The current folder's files by their names, as a technician gave them.
    if (ext == ".log") files.push_back(dir == "." ? name : Utf8FromPath(it->path()));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // folder were finished; this check tells the two apart. Names found before the failure stay in
  // the list.
  if (ec) return ec.message();
  return std::nullopt;
}

bool ReadFileStart(const std::string& path, size_t limit, std::string& bytes) {
  bytes.clear();
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  bytes.resize(limit);
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // A file shorter than the limit sets the end and fail bits, which is no error here; gcount below
  // then trims the buffer to what was read.
  if (in.bad()) return false;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return true;
}

std::optional<uint64_t> FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec);
  return !ec && same;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // A slash at the start is the root and is kept: "/a.log" gives "/", "logs/a.log" gives "logs".
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace quelbrix::report
