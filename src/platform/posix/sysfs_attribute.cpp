/*
 * Reads an attribute's first line and strips trailing spaces and carriage returns, so that callers
 * can compare it exactly.
 */
#include "platform/posix/sysfs_attribute.h"

#include <fstream>

namespace quelbrix {

std::string ReadSysfsAttribute(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::string();
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace quelbrix
