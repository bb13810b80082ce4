// What discovery offers each adapter model's finder (a model's folder holds
// its finder): the system's devices and ports, the time left, and where the
// adapters it finds go. The search itself (discover_adapters.h) knows no
// model; it asks the finders in the order of the adapter list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"

namespace quelbrix {

struct DiscoveredAdapter {
  std::string adapter;  // the model, as --adapter names it: "ftdi", "elm327"
  std::string port;     // may be empty for an FTDI device without a port
  std::string name;     // "ELM327 v1.5", "CANable slcan", "SocketCAN"; CP1251
  std::string options;  // the model's own settings found ("baud=500000", "kind=1")
};

struct DiscoveryPlan {
  bool all = false;    // look on after the first found (--find)
  std::string only{};  // only this model (--adapter); empty: any
  // Only this port, asked for the answer of the model `only` names
  // (--find --port). Never one of our adapters.
  std::string port{};
  std::string options{};  // the model's own settings given (--baud: the probes' rate)
};

class DiscoverySearch;

// How discovery looks for one model. Each function may be empty.
struct AdapterFinder {
  // Looks for the model's adapters; found ones go to search.Add.
  void (*find)(DiscoverySearch& search) = nullptr;
  // Asks one port whether this model's adapter is behind it; adds it and
  // says true when it is. Probes never write to a port that IsOurs.
  bool (*probe)(DiscoverySearch& search, const ListedPort& port) = nullptr;
  // The ports of adapters of this model that no probe may write to.
  std::vector<std::string> (*own_ports)(DiscoverySearch& search) = nullptr;
};

class DiscoverySearch {
 public:
  virtual ~DiscoverySearch() = default;

  virtual const DiscoveryPlan& Plan() const = 0;
  // The model whose finder is running, as --adapter names it.
  virtual const std::string& Model() const = 0;
  // Looking on: nothing usable found yet, or the whole list wanted.
  virtual bool Going() const = 0;

  virtual D2XXUnit& D2xx() = 0;
  virtual const std::vector<ListedPort>& SerialPorts() = 0;
  virtual std::vector<ListedCanInterface> CanInterfaces() = 0;
  // A fresh serial port for a probe, its clock, and the tick no probe may
  // wait past.
  virtual std::unique_ptr<SerialPort> MakePort() = 0;
  virtual Clock& ProbeClock() = 0;
  virtual uint32_t Deadline() const = 0;

  // A port already found or asked; Take marks it so.
  virtual bool Taken(const std::string& port) const = 0;
  virtual void Take(const std::string& port) = 0;
  // One of the ports some model's own_ports names.
  virtual bool IsOurs(const std::string& port) = 0;
  // Adds an adapter of the running model (its port is then taken).
  virtual void Add(const std::string& port, const std::string& name, const std::string& options) = 0;
  // Asks `port` with every other model's probe, in the list's order: a
  // device that may be any of several models. True when one answered.
  virtual bool ProbeWithOthers(const ListedPort& port) = 0;

  // A device refused: kept for the permission help when nothing is found.
  virtual void NoteDenied(std::optional<DeniedDevice> denied) = 0;
  // A probed port that would not open: one this user may not open is kept
  // for the permission help; one held by another program is passed over.
  // Either is kept for the message when nothing is found.
  virtual void NoteRefusal(const ListedPort& port, uint32_t error) = 0;
  // A device of the running model that would not open, for that message.
  virtual void NoteRefused(const RefusedPort& refused) = 0;
};

}  // namespace quelbrix
