#include "discovery/discover_adapters.h"

#include <set>

#include "discovery/adapter_ids.h"
#include "discovery/adapter_probe.h"
#include "discovery/find_adapter.h"

namespace quelbrix {
namespace {

// "USB CAN adapter" out of "DEVICE: USB CAN adapter [ttyUSB0]".
std::string Description(const FoundDevice& device) {
  return device.line.substr(8, device.line.rfind(" [") - 8);
}

class Search {
 public:
  Search(const DiscoverySystem& system, const DiscoveryPlan& plan)
      : system_(system), plan_(plan), deadline_(system.clock.TickMs() + kDiscoveryLimitMs) {}

  Discovery Run() {
    if (!plan_.port.empty()) {
      AskThePort();
      return std::move(result_);
    }
    // Each step only while nothing is found, unless the whole list is wanted.
    if (Wanted(atFtdi)) FindFtdi();
    if (Wanted(atSlcan) && Going()) FindSlcan();
    if (Wanted(atElm327) && Going()) FindElm327();
    if (Wanted(atSocketCan) && Going()) FindCanInterfaces();
    if (!Going() || (plan_.all && !result_.found.empty())) result_.denied.reset();
    return std::move(result_);
  }

 private:
  bool Wanted(uint8_t type) const { return !plan_.only_type || *plan_.only_type == type; }
  // An FTDI device without a port is shown but cannot be used.
  bool Going() const {
    if (plan_.all) return true;
    for (const DiscoveredAdapter& adapter : result_.found) {
      if (!adapter.port.empty()) return false;
    }
    return true;
  }

  void Add(uint8_t type, const std::string& port, const std::string& name, uint32_t line_baud,
           uint8_t kind = akBarventik) {
    result_.found.push_back(DiscoveredAdapter{type, kind, port, name, line_baud});
    taken_.insert(port);
  }

  // An FTDI device that is not recognised as ours may be an FTDI-based
  // ELM327 or slcan cable: it is asked first and taken as our kind 0 only
  // when it answers neither. A recognised adapter (kind 1) is never asked.
  void FindFtdi() {
    std::vector<FoundDevice> devices = FindAdapters(system_.d2xx, plan_.all);
    if (plan_.all) Recognise(devices);
    FoundDevice& device = devices.front();
    if (device.line.empty()) {
      result_.denied = std::move(device.denied);
      return;
    }
    const std::string description = Description(device);
    if (device.kind == akTreldox || device.port.empty() || plan_.only_type) {
      Add(atFtdi, device.port, description, 0, device.kind);
    } else {
      ListedPort port;
      port.port = device.port;
      port.product = description;
      taken_.insert(device.port);
      if (!ProbeAsSlcan(port, "") && !ProbeAsElm327(port)) Add(atFtdi, device.port, description, 0, device.kind);
    }
    // Our further adapters, listed as ours: the port list would offer them
    // to the ELM327 probe (any FTDI chip may be an ELM327 cable).
    for (size_t i = 1; i < devices.size(); ++i) {
      if (devices[i].kind == akTreldox) Add(atFtdi, devices[i].port, Description(devices[i]), 0, akTreldox);
    }
  }

  void FindSlcan() {
    for (const ListedPort& port : Listed()) {
      if (!Going()) return;
      const std::string name = SlcanCandidateName(port);
      if (!name.empty() && !taken_.count(port.port)) ProbeAsSlcan(port, name);
    }
  }

  void FindElm327() {
    for (const ListedPort& port : Listed()) {
      if (!Going()) return;
      if (IsElm327Candidate(port) && !taken_.count(port.port)) ProbeAsElm327(port);
    }
  }

  void FindCanInterfaces() {
    for (const std::string& name : system_.ports.CanInterfaces()) {
      if (!Going()) return;
      Add(atSocketCan, name, ModelName(atSocketCan), 0);
    }
  }

  // --find --port: that one port, asked for the model's answer, unless it
  // is one of our adapters.
  void AskThePort() {
    ListedPort port;
    port.port = plan_.port;
    if (IsOurs(port.port)) return;
    if (plan_.only_type == atSlcan) ProbeAsSlcan(port, ModelName(atSlcan));
    if (plan_.only_type == atElm327) ProbeAsElm327(port);
  }

  const std::vector<ListedPort>& Listed() {
    if (!listed_) listed_ = system_.ports.SerialPorts();
    return *listed_;
  }

  // The ports of our adapters among the FTDI devices: no probe writes to
  // one. Learnt once, before the first probe of a port that is not FTDI
  // discovery's own.
  void Recognise(const std::vector<FoundDevice>& devices) {
    for (const FoundDevice& device : devices) {
      if (!device.port.empty() && device.kind == akTreldox) ours_.push_back(device.port);
    }
    recognised_ = true;
  }
  bool IsOurs(const std::string& port) {
    if (!recognised_) Recognise(FindAdapters(system_.d2xx, true));
    for (const std::string& own : ours_) {
      if (system_.same_port ? system_.same_port(own, port) : own == port) return true;
    }
    return false;
  }

  bool ProbeAsSlcan(const ListedPort& port, std::string name) {
    if (IsOurs(port.port)) return false;
    const auto serial = system_.make_port();
    const ProbeResult probe = ProbeSlcan(*serial, port.port, system_.clock, deadline_, plan_.baud);
    if (probe.outcome == ProbeOutcome::NotOpened) NoteRefusal(port, probe.open_error);
    if (probe.outcome != ProbeOutcome::Identified) return false;
    if (name.empty()) name = port.product.empty() ? std::string(ModelName(atSlcan)) : port.product;
    if (name.find(ModelName(atSlcan)) == std::string::npos) name += std::string(" ") + ModelName(atSlcan);
    Add(atSlcan, port.port, name, probe.line_baud);
    return true;
  }

  bool ProbeAsElm327(const ListedPort& port) {
    if (IsOurs(port.port)) return false;
    const auto serial = system_.make_port();
    const ProbeResult probe = ProbeElm327(*serial, port.port, system_.clock, deadline_, plan_.baud);
    if (probe.outcome == ProbeOutcome::NotOpened) NoteRefusal(port, probe.open_error);
    if (probe.outcome != ProbeOutcome::Identified) return false;
    Add(atElm327, port.port, probe.identity, probe.line_baud);
    return true;
  }

  // A port held by another program is passed over in silence; one this user
  // may not open is kept for the permission help.
  void NoteRefusal(const ListedPort& port, uint32_t error) {
    if (result_.denied) return;
    result_.denied = system_.ports.Denied(port, error);
  }

  const DiscoverySystem& system_;
  const DiscoveryPlan& plan_;
  const uint32_t deadline_;
  Discovery result_;
  std::set<std::string> taken_;  // ports already found or asked
  std::optional<std::vector<ListedPort>> listed_;
  bool recognised_ = false;
  std::vector<std::string> ours_;  // the ports of our adapters
};

}  // namespace

Discovery DiscoverAdapters(const DiscoverySystem& system, const DiscoveryPlan& plan) {
  return Search(system, plan).Run();
}

const char* ModelName(uint8_t type) {
  switch (type) {
    case atSlcan: return "slcan";
    case atElm327: return "ELM327";
    case atSocketCan: return "SocketCAN";
    default: return "FTDI";
  }
}

std::string DeviceLine(const DiscoveredAdapter& adapter) {
  return "DEVICE: " + adapter.name + " [" + adapter.port + "]";
}

}  // namespace quelbrix
