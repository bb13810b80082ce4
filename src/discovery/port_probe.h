// Asking a serial port whether an adapter is behind it: the port opened,
// one identification command sent at a given rate, the answer read until it
// is whole or the time is up. What each model sends and how it reads the
// answer lives in its own folder under adapters/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "discovery/discovery_search.h"
#include "platform/clock.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"

namespace quelbrix {

enum class ProbeOutcome {
  Identified,  // the adapter answered as its kind does
  Silent,      // opened, but no such answer within the limit
  NotOpened,   // the port would not open (held by another program, refused, gone)
};

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::Silent;
  std::string identity;   // "V1013", "ELM327 v1.5"
  uint32_t line_baud = 0;  // the rate it answered at
  uint32_t open_error = 0;  // the OS error of a failed open
};

// A USB device an adapter is known by.
struct KnownUsbId {
  uint16_t vendor_id;
  uint16_t product_id;
  const char* name;
};
// The entry of `ids` the listed port's USB ids match; nullptr for none.
const KnownUsbId* FindUsbId(const ListedPort& port, std::span<const KnownUsbId> ids);

// A model's probe: opens `port`, asks, closes it; waits past no `deadline`
// (a tick of `clock`); `baud` 0: at the model's own rates.
using PortProbe = ProbeResult (*)(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
                                  uint32_t baud);
// Asks a listed port with `probe` for discovery, at the rate the plan's
// options give (baud=N), unless it is one of ours; a port that would not
// open is noted for the permission help. The answer when the adapter gave
// one.
std::optional<ProbeResult> ProbeListedPort(DiscoverySearch& search, const ListedPort& port, PortProbe probe);

// Ticks left until `deadline`; 0 once it has passed (the tick wraps).
uint32_t ProbeTimeLeft(Clock& clock, uint32_t deadline);

// Opens `port` for a probe (the serial port's own open: exclusive, and
// refused at once when another program holds the port); false with the
// outcome and the OS error in `result` when it would not open.
bool OpenProbedPort(SerialPort& serial, const std::string& port, ProbeResult& result);

// Sets the open line to `baud` 8N1 with a write limit, and drops what is queued.
bool SetProbeLine(SerialPort& serial, uint32_t baud, uint32_t write_limit_ms);

// Sends `command` at `baud` and hands what arrives to `reply` (Take(bytes,
// size), Whole()) until it says the answer is whole or `limit_ms` pass. The
// write counts within the limit: a port whose output is held back must not
// stretch the probe either.
template <typename Reply>
void AskPort(SerialPort& serial, Clock& clock, uint32_t baud, const std::string& command, uint32_t limit_ms,
             Reply& reply) {
  constexpr uint32_t kWriteLimitMs = 100;
  const uint32_t end = clock.TickMs() + limit_ms;
  if (!SetProbeLine(serial, baud, std::min(kWriteLimitMs, limit_ms))) return;
  uint32_t written = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
  if (!serial.Write(bytes, static_cast<uint32_t>(command.size()), written) || written != command.size()) {
    return;
  }
  // Bounded by time whatever arrives: a port that talks for ever ends too.
  for (uint32_t left = ProbeTimeLeft(clock, end); left > 0 && !reply.Whole(); left = ProbeTimeLeft(clock, end)) {
    uint8_t buffer[64];
    uint32_t got = 0;
    if (!serial.Read(buffer, sizeof buffer, got, left)) break;
    reply.Take(reinterpret_cast<const char*>(buffer), got);
  }
}

}  // namespace quelbrix
