// Identifying an ASCII adapter on a serial port with nothing but its
// identification command: V for slcan (answered "Vhhhh"), ATI for the
// ELM327 (answered "ELM327 v1.5"). Neither changes the adapter's state: no
// channel is opened or closed, no setting made.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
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

// How long each probe waits for its answer: an adapter that is there
// answers within a few milliseconds (ELM327 clones behind Bluetooth within
// some tens).
constexpr uint32_t kSlcanProbeMs = 200;
constexpr uint32_t kElm327ProbeMs = 300;
constexpr uint32_t kSlcanProbeBaud = 115200;
// The ELM327's own rate, the one many clones are set to, and the fast one
// FTDI and PIC cables run at (and an earlier run's ATBRD may have left).
constexpr uint32_t kElm327ProbeBauds[] = {38400, 115200, 500000};

// Each probe opens `port` (the serial port's own open: exclusive, and
// refused at once when another program holds the port), asks, and closes
// it. No probe waits past `deadline` (a tick of `clock`). `baud` 0 asks at
// the model's own rates; any other, at that one only.
ProbeResult ProbeSlcan(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
                       uint32_t baud = 0);
ProbeResult ProbeElm327(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
                        uint32_t baud = 0);

// The slcan adapter's answer to V as it arrives. Only whole lines count: a
// channel left open on a busy bus sends frame lines ("t1230\r", "T...\r",
// "r...\r", "R...\r") ahead of the answer, and a held half command may be
// refused (BEL) first; each is passed over. Only the line being received is
// kept, so however long a port talks, the reply stays this small.
class SlcanReply {
 public:
  void Take(const char* bytes, size_t size);
  bool Whole() const { return !version_.empty(); }
  const std::string& Version() const { return version_; }  // "V1013"; empty until whole

 private:
  static constexpr size_t kVersionLength = 5;  // "Vhhhh"
  static bool IsVersion(const std::string& line);
  std::string line_;
  bool spoilt_ = false;  // the line has run past a version line's length
  std::string version_;
};

// The answers as the probes read them, apart for tests.
// "V1013\r" (after anything the adapter held): the version, else empty.
std::string SlcanVersionIn(const std::string& answer);
// "ATI\rELM327 v1.5\r\r>": "ELM327 v1.5", else empty.
std::string Elm327VersionIn(const std::string& answer);

}  // namespace quelbrix
