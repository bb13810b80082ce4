#include "platform/os.h"

namespace quelbrix {

std::string TrimErrorText(std::string_view raw) {
  size_t end = raw.size();
  while (end > 0) {
    const unsigned char c = static_cast<unsigned char>(raw[end - 1]);
    if (c == ' ' || c == '.' || c < 0x20) {
      --end;
    } else {
      break;
    }
  }
  return std::string(raw.substr(0, end));
}

}  // namespace quelbrix
