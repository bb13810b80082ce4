// The simulated instrument cluster on the bus: ISO 15765-2 on 0x743/0x763,
// KWP2000 behind it, the profile's reply delay and its meter faults.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "can_frame.h"
#include "iso_tp.h"
#include "kwp_server.h"
#include "profile.h"
#include "sim_time.h"

namespace quelbrix::sim {

inline constexpr uint16_t kRequestId = 0x743;
inline constexpr uint16_t kReplyId = 0x763;

class Meter {
 public:
  explicit Meter(const Profile& profile);

  void OnFrame(const CanFrame& frame, Micros now);
  void Poll(Micros now);
  std::optional<Micros> NextDeadline() const;

  std::vector<CanFrame> TakeFrames() { return transport_.TakeFrames(); }
  std::vector<std::string> TakeNotes();

 private:
  struct PendingReply {
    Micros due;
    Bytes reply;
  };

  void Accept(const std::vector<Bytes>& requests, Micros now);

  const Profile& profile_;
  IsoTpEndpoint transport_;
  KwpServer server_;
  std::deque<PendingReply> pending_;
  std::vector<std::string> notes_;
};

}  // namespace quelbrix::sim
