#include "discovery/discover_adapters.h"

#include <set>

#include "discovery/adapter_ids.h"
#include "discovery/adapter_probe.h"
#include "discovery/find_adapter.h"

namespace quelbrix {
namespace {

class Search {
 public:
  Search(const DiscoverySystem& system, const DiscoveryPlan& plan)
      : system_(system), plan_(plan), deadline_(system.clock.TickMs() + kDiscoveryLimitMs) {}

  Discovery Run() {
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
    FoundDevice device = FindAdapter(system_.d2xx);
    if (device.line.empty()) {
      result_.denied = std::move(device.denied);
      return;
    }
    const std::string description = device.line.substr(8, device.line.rfind(" [") - 8);
    if (device.kind == akTreldox || device.port.empty() || plan_.only_type) {
      Add(atFtdi, device.port, description, 0, device.kind);
      return;
    }
    ListedPort port;
    port.port = device.port;
    port.product = description;
    taken_.insert(device.port);
    if (ProbeAsSlcan(port, "") || ProbeAsElm327(port)) return;
    Add(atFtdi, device.port, description, 0, device.kind);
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
      Add(atSocketCan, name, "SocketCAN", 0);
    }
  }

  const std::vector<ListedPort>& Listed() {
    if (!listed_) listed_ = system_.ports.SerialPorts();
    return *listed_;
  }

  bool ProbeAsSlcan(const ListedPort& port, std::string name) {
    const auto serial = system_.make_port();
    const ProbeResult probe = ProbeSlcan(*serial, port.port, system_.clock, deadline_);
    if (probe.outcome == ProbeOutcome::NotOpened) NoteRefusal(port, probe.open_error);
    if (probe.outcome != ProbeOutcome::Identified) return false;
    if (name.empty()) name = port.product.empty() ? std::string("slcan") : port.product;
    if (name.find("slcan") == std::string::npos) name += " slcan";
    Add(atSlcan, port.port, name, probe.line_baud);
    return true;
  }

  bool ProbeAsElm327(const ListedPort& port) {
    const auto serial = system_.make_port();
    const ProbeResult probe = ProbeElm327(*serial, port.port, system_.clock, deadline_);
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
};

}  // namespace

Discovery DiscoverAdapters(const DiscoverySystem& system, const DiscoveryPlan& plan) {
  return Search(system, plan).Run();
}

std::string DeviceLine(const DiscoveredAdapter& adapter) {
  return "DEVICE: " + adapter.name + " [" + adapter.port + "]";
}

}  // namespace quelbrix
