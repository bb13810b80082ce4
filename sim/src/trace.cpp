#include "trace.h"

namespace quelbrix::sim {

std::string FormatTraceLine(Micros at, std::string_view text) {
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%06lld ",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()));
  std::string line = stamp;
  line += text;
  line += '\n';
  return line;
}

FileTrace::FileTrace(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}

FileTrace::~FileTrace() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileTrace::Line(Micros at, std::string_view text) {
  if (file_ == nullptr) return;
  const std::string line = FormatTraceLine(at, text);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace quelbrix::sim
