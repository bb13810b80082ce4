#include "candump.h"

namespace quelbrix::sim {

std::string CandumpLine(uint64_t wall_us, const CanFrame& frame, bool from_host) {
  const auto& d = frame.data;
  char line[80];
  std::snprintf(line, sizeof line, "(%llu.%06llu) can0 %03X#%02X%02X%02X%02X%02X%02X%02X%02X %c\n",
                static_cast<unsigned long long>(wall_us / 1000000), static_cast<unsigned long long>(wall_us % 1000000),
                unsigned{frame.id}, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], from_host ? 'T' : 'R');
  return line;
}

CandumpFile::CandumpFile(const std::string& path, uint64_t start_wall_us)
    : file_(std::fopen(path.c_str(), "w")), start_wall_us_(start_wall_us) {}

CandumpFile::~CandumpFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void CandumpFile::Frame(Micros at, const CanFrame& frame, bool from_host) {
  if (file_ == nullptr) return;
  const std::string line = CandumpLine(start_wall_us_ + static_cast<uint64_t>(at.count()), frame, from_host);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace quelbrix::sim
