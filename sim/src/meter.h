// The simulated instrument cluster on the bus: ISO 15765-2 on the profile's
// identifiers (our meter family's 0x743/0x763 by default), KWP2000 or UDS
// behind it, the profile's reply delay and its meter faults.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "can_frame.h"
#include "iso_tp.h"
#include "kwp_server.h"
#include "profile.h"
#include "sim_time.h"

namespace quelbrix::sim {

// Our meter family's identifiers, a profile's defaults.
inline constexpr uint16_t kRequestId = 0x743;
inline constexpr uint16_t kReplyId = 0x763;

class Meter {
 public:
  explicit Meter(const Profile& profile);

  void OnFrame(const CanFrame& frame, Micros now);
  void Poll(Micros now);
  std::optional<Micros> NextDeadline() const;
  // Nothing to send: no reply waiting or in transfer. A segmented reply
  // that waits for the host's flow control counts as quiet.
  bool Quiet() const;
  // A reply (or pending reply) is waiting for its time: the meter's own
  // delay, counted in the wire-time account.
  bool Preparing() const { return !replies_.empty() || endless_.has_value(); }

  std::vector<CanFrame> TakeFrames() { return transport_.TakeFrames(); }
  std::vector<std::string> TakeNotes();

 private:
  // A reply waiting for its time. Replies of a response-pending stream
  // (the 78s and the reply behind them) end when another request comes.
  struct Scheduled {
    Micros due;
    Bytes reply;
    bool pending_stream = false;
  };
  // `7F sid 78` sent every `interval` until the next request; or, for a
  // first-frame flood, the reply's first frame announcing `flood_length`.
  struct EndlessPending {
    Micros due;
    Micros interval;
    Bytes reply;
    uint16_t flood_length = 0;  // 0: the whole reply
  };

  void Accept(const std::vector<Bytes>& requests, Micros now);
  void Answer(const Bytes& request, Micros now);
  void EndPendingStream(const Bytes& request);

  const Profile& profile_;
  IsoTpEndpoint transport_;
  KwpServer server_;
  // In due order: the meter answers one request after the other.
  std::deque<Scheduled> replies_;
  std::optional<EndlessPending> endless_;
  std::vector<unsigned> busy_given_;  // per busy fault: 7F sid 21 sent in a row
  std::vector<std::string> notes_;
};

}  // namespace quelbrix::sim
