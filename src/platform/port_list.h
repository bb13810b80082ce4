// The serial ports and CAN network interfaces the system lists, with what
// discovery needs to tell the adapters behind them apart: the USB ids, the
// product string and the driver. Each OS supplies a back-end: sysfs on
// Linux, SetupAPI on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/d2xx.h"  // DeniedDevice

namespace quelbrix {

struct ListedPort {
  std::string port;          // the name the serial link opens: "ttyACM0", "COM4"
  uint16_t vendor_id = 0;    // 0: not a USB device (a Bluetooth or built-in port)
  uint16_t product_id = 0;
  std::string manufacturer;  // CP1251, as the device names itself; may be empty
  std::string product;       // CP1251
  std::string driver;        // "cdc_acm", "ch341", "usbser" ...; may be empty
  bool bluetooth = false;    // a Bluetooth serial port (rfcomm, a BTHENUM COM port)
};

struct ListedCanInterface {
  std::string name;          // "can0"
  bool virtual_bus = false;  // vcan, vxcan: a bus without an adapter behind it
};

class PortList {
 public:
  virtual ~PortList() = default;
  // In the order the system names them (ttyACM0 before ttyACM1).
  virtual std::vector<ListedPort> SerialPorts() = 0;
  // The kernel's CAN network interfaces ("can0"), sorted by name; none
  // where there are none.
  virtual std::vector<ListedCanInterface> CanInterfaces() = 0;
  // The port as a device this user may not open, when `error` (the failed
  // open's) says so; nullopt for any other failure (held, gone).
  virtual std::optional<DeniedDevice> Denied(const ListedPort& port, uint32_t error) const = 0;
};

// The back-end of this OS.
std::unique_ptr<PortList> CreateSystemPortList();

}  // namespace quelbrix
