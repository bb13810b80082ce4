#include "adapters/ftdi/find_adapter.h"

#include <cstdint>
#include <utility>

namespace quelbrix {
namespace {

// A buffer read as text up to its first zero byte, never past its end.
std::string BufferText(const char* buffer, size_t size) {
  size_t n = 0;
  while (n < size && buffer[n] != '\0') ++n;
  return std::string(buffer, n);
}

}  // namespace

bool IsOwnAdapter(const std::string& manufacturer_id, const std::string& serial_number,
                  bool has_port) {
  return manufacturer_id == "QZ" && serial_number.size() == 12 && has_port;
}

std::vector<FoundDevice> FindAdapters(D2XXUnit& d2xx, bool all) {
  std::vector<FoundDevice> found(1);
  uint32_t count = 0;
  d2xx.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  const int32_t devices = static_cast<int32_t>(count);  // compared as signed

  for (int32_t index = 0; index < devices; ++index) {
    FoundDevice& first = found.front();
    FT_HANDLE handle = nullptr;
    if (d2xx.FT_Open(index, &handle) != FT_OK) {  // absent, held elsewhere or not ours to open
      if (first.port.empty() && !first.denied) first.denied = d2xx.LastOpenDenied();
      if (auto refused = d2xx.LastOpenRefused()) first.refused.push_back(std::move(*refused));
      continue;
    }

    // Zeroed each time: a read that writes nothing gives empty texts.
    char manufacturer[kManufacturerSize] = {};
    char manufacturer_id[kManufacturerIdSize] = {};
    char description[kDescriptionSize] = {};
    char serial_number[kSerialNumberSize] = {};
    FT_PROGRAM_DATA data;
    data.Manufacturer = manufacturer;
    data.ManufacturerId = manufacturer_id;
    data.Description = description;
    data.SerialNumber = serial_number;
    d2xx.FT_EE_Read(handle, &data);

    // A failed query leaves no port rather than a made-up one.
    std::string port;
    if (d2xx.FT_GetComPortNumber(handle, port) != FT_OK) port.clear();
    if (port.empty()) {
      // A chip without a serial port (a JTAG probe, say) always opens but
      // cannot be the adapter: it must not hide a device behind it, nor the
      // permission advice for one this user may not open.
      d2xx.FT_Close(handle);
      continue;
    }
    FoundDevice device;
    device.port = port;
    device.line = "DEVICE: " + BufferText(description, sizeof description) + " [" + device.port + "]";
    if (IsOwnAdapter(BufferText(manufacturer_id, sizeof manufacturer_id),
                     BufferText(serial_number, sizeof serial_number), true)) {
      device.kind = akTreldox;
    }
    d2xx.FT_Close(handle);
    if (first.port.empty()) {
      device.refused = std::move(first.refused);
      first = std::move(device);  // the first device with a port that opens is the one used
      if (!all) break;
    } else {
      found.push_back(std::move(device));
    }
  }
  return found;
}

FoundDevice FindAdapter(D2XXUnit& d2xx) { return std::move(FindAdapters(d2xx, false).front()); }

}  // namespace quelbrix
