#include "discovery/adapter_ids.h"

#include <cstdint>

namespace quelbrix {
namespace {

struct KnownId {
  uint16_t vendor_id;
  uint16_t product_id;
  const char* name;
};

constexpr KnownId kSlcanIds[] = {
    {0xad50, 0x60c4, "CANable"},      // CANable / CANtact, slcan firmware
    {0x16d0, 0x117e, "CANable 2.0"},  // CANable 2.0, slcan firmware
    {0x04d8, 0x000a, "USBtin"},       // USBtin (Microchip's CDC id)
};

constexpr KnownId kElm327Bridges[] = {
    {0x1a86, 0x7523, "CH340"},
    {0x067b, 0x2303, "PL2303"},
    {0x10c4, 0xea60, "CP210x"},
};

constexpr uint16_t kFtdiVendor = 0x0403;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string SlcanCandidateName(const ListedPort& port) {
  for (const KnownId& id : kSlcanIds) {
    if (port.vendor_id == id.vendor_id && port.product_id == id.product_id) return id.name;
  }
  const bool cdc_acm = port.driver == "cdc_acm" || port.driver == "usbser";
  if (cdc_acm && Lower(port.product).find("slcan") != std::string::npos) return port.product;
  return std::string();
}

bool IsElm327Candidate(const ListedPort& port) {
  if (port.bluetooth) return true;
  if (port.vendor_id == kFtdiVendor) return true;
  for (const KnownId& id : kElm327Bridges) {
    if (port.vendor_id == id.vendor_id && port.product_id == id.product_id) return true;
  }
  return false;
}

}  // namespace quelbrix
