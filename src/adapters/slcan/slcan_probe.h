// Finding an slcan adapter: which listed ports may hold one, by their USB
// ids, product string and driver, and asking a port with V (answered
// "Vhhhh"), which changes nothing on the adapter: no channel is opened or
// closed, no setting made.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/port_probe.h"
#include "platform/port_list.h"

namespace quelbrix {

// How long the probe waits for its answer: an adapter that is there answers
// within a few milliseconds.
constexpr uint32_t kSlcanProbeMs = 200;
constexpr uint32_t kSlcanProbeBaud = 115200;

// slcan firmware and adapters by their USB ids (CANable's slcan firmware
// ad50:60c4, CANable 2.0's 16d0:117e, USBtin 04d8:000a), and CDC ACM
// devices whose product string names slcan. Returns the adapter's name for
// the DEVICE line ("CANable"), empty when the port is no slcan candidate.
std::string SlcanCandidateName(const ListedPort& port);

// Opens `port`, asks V, and closes it. No probe waits past `deadline` (a
// tick of `clock`). `baud` 0 asks at the adapter's usual rate; any other, at
// that one only.
ProbeResult ProbeSlcan(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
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

// "V1013\r" (after anything the adapter held): the version, else empty.
std::string SlcanVersionIn(const std::string& answer);

}  // namespace quelbrix
