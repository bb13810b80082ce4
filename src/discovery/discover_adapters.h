// Finds every adapter kind, in the order a scan takes them: our FTDI
// adapter exactly as FindAdapter finds it, slcan adapters, ELM327
// interfaces, then the kernel's CAN interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/adapter_kind.h"
#include "base/adapter_type.h"
#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"

namespace quelbrix {

struct DiscoveredAdapter {
  uint8_t type = atFtdi;
  uint8_t kind = akBarventik;  // the FTDI adapter's kind
  std::string port;            // may be empty for an FTDI device without a port
  std::string name;            // "ELM327 v1.5", "CANable slcan", "SocketCAN"; CP1251
  uint32_t line_baud = 0;      // the rate the adapter answered at; 0: the model's default
};

struct Discovery {
  std::vector<DiscoveredAdapter> found;  // in the order a scan takes them
  // When nothing was found: the first device refused for lack of permission.
  std::optional<DeniedDevice> denied;
};

struct DiscoveryPlan {
  bool all = false;                  // look on after the first found (--find)
  std::optional<uint8_t> only_type{};  // only this model (--adapter)
  // Only this port, asked for the answer of `only_type` (slcan or elm327):
  // --find --port. Never one of our adapters.
  std::string port{};
  uint32_t baud = 0;  // the probes' line rate; 0: each model's own
};

// When nothing answers, the whole discovery ends within this many ms.
constexpr uint32_t kDiscoveryLimitMs = 2500;

struct DiscoverySystem {
  D2XXUnit& d2xx;
  PortList& ports;
  std::function<std::unique_ptr<SerialPort>()> make_port;
  Clock& clock;
  // Whether two names open the same port ("ttyUSB0", "/dev/ttyUSB0", a
  // by-id link); empty: only equal names do.
  std::function<bool(const std::string&, const std::string&)> same_port{};
};

Discovery DiscoverAdapters(const DiscoverySystem& system, const DiscoveryPlan& plan);

// The model as DEVICE lines name it when nothing more is known: "FTDI",
// "slcan", "ELM327", "SocketCAN".
const char* ModelName(uint8_t type);

// The Label5 line: "DEVICE: ELM327 v1.5 [ttyUSB0]".
std::string DeviceLine(const DiscoveredAdapter& adapter);

}  // namespace quelbrix
