#include "platform/os.h"

#include <utility>

#include "platform/os_backend.h"

namespace quelbrix {
namespace {

UnwrittenFileSink& Sink() {
  static UnwrittenFileSink sink;
  return sink;
}

}  // namespace

void SetUnwrittenFileSink(UnwrittenFileSink sink) { Sink() = std::move(sink); }

void ReportUnwrittenFile(const std::string& path, std::string_view bytes, uint32_t error) {
  if (Sink()) Sink()(path, bytes, error);
}

uint32_t WriteNewFile(const std::string& path, std::string_view bytes, bool& taken) {
  taken = false;
  const uint32_t error = os_backend::CreateNewWithBytes(path, bytes, taken);
  if (error != 0 && !taken) ReportUnwrittenFile(path, bytes, error);
  return error;
}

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
