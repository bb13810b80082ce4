// A tap on the CAN-frame seam: passes every call to the channel it wraps and
// writes each frame that channel took or delivered as one candump line,
//   (seconds.microseconds) can0 743#0221810000000000 T
// the bus's name (the channel's own, else can0), the identifier as three hex
// digits, the frame's data bytes in upper-case hex (as many as it carried:
// the host's frames carry eight), then candump's direction flag: T for a
// frame the host transmitted, R for one it received. python-can's CanutilsLogReader, SavvyCAN and canplayer
// read it. The time is the wall clock's: a transmitted frame is stamped when
// it was handed over, a received one when the host got it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "can/can_channel.h"
#include "platform/clock.h"

namespace quelbrix {

// The interface name of a bus that has none of its own: the adapter as
// can-utils would name it.
inline constexpr char kCandumpInterface[] = "can0";

// One candump line, without the line break: `length` data bytes (at most
// eight) on the interface `bus`.
std::string CandumpLine(uint64_t wall_us, const uint8_t* image, bool transmitted, uint8_t length = 8,
                        std::string_view bus = kCandumpInterface);

class CanFrameLog final : public CanChannel {
 public:
  // `write` gets each line, line break included.
  CanFrameLog(CanChannel& inner, Clock& clock, std::function<void(std::string_view line)> write);

  bool Transmit(const uint8_t* image) override;
  bool Receive(uint8_t* image, uint32_t timeout_ms) override;
  bool Reinitialise() override { return inner_.Reinitialise(); }
  const uint8_t* LastTxHeader() const override { return inner_.LastTxHeader(); }
  uint8_t LastRxLength() const override { return inner_.LastRxLength(); }
  std::string_view BusName() const override { return inner_.BusName(); }

 private:
  void Record(uint64_t wall_us, const uint8_t* image, bool transmitted, uint8_t length);

  CanChannel& inner_;
  Clock& clock_;
  std::function<void(std::string_view)> write_;
};

}  // namespace quelbrix
