// Finds the adapters of every model, asking each model's finder in the
// order of the adapter list (our FTDI adapter first): the first usable
// adapter, or with `all` every one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery_search.h"
#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"

namespace quelbrix {

struct Discovery {
  std::vector<DiscoveredAdapter> found;  // in the order a scan takes them
  // When nothing was found: the first device refused for lack of permission.
  std::optional<DeniedDevice> denied;
  // The models asked, as --adapter names them, in their order.
  std::vector<std::string> searched;
  // Every device and port that would not open (busy, refused), once each.
  std::vector<RefusedPort> refused;
  // The OS error of the one port a plan names, when it did not open.
  uint32_t port_error = 0;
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

// One model as discovery asks it.
struct ModelFinder {
  std::string adapter;  // as --adapter names it
  AdapterFinder finder;
};

Discovery DiscoverAdapters(const DiscoverySystem& system, const DiscoveryPlan& plan,
                           const std::vector<ModelFinder>& models);

// The Label5 line: "DEVICE: ELM327 v1.5 [ttyUSB0]".
std::string DeviceLine(const DiscoveredAdapter& adapter);

}  // namespace quelbrix
