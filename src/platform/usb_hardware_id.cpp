#include "platform/usb_hardware_id.h"

namespace quelbrix {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int HexDigit(char c) {
  c = Upper(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after `key` ("VID_") where it starts a field: at the
// start of the id or after '\' or '&'.
std::optional<uint16_t> Field(std::string_view id, std::string_view key) {
  for (size_t at = 0; at + key.size() + 4 <= id.size(); ++at) {
    if (at > 0 && id[at - 1] != '\\' && id[at - 1] != '&') continue;
    bool match = true;
    for (size_t i = 0; i < key.size() && match; ++i) match = Upper(id[at + i]) == key[i];
    if (!match) continue;
    const size_t digits = at + key.size();
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int d = HexDigit(id[digits + i]);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(d);
    }
    // The field ends after its four digits.
    const size_t end = digits + 4;
    if (end < id.size() && id[end] != '&' && id[end] != '\\') return std::nullopt;
    return static_cast<uint16_t>(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<UsbIds> ParseUsbHardwareId(std::string_view id) {
  const auto vendor = Field(id, "VID_");
  const auto product = Field(id, "PID_");
  if (!vendor || !product) return std::nullopt;
  return UsbIds{*vendor, *product};
}

}  // namespace quelbrix
