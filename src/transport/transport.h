// The message transport the diagnostic scan runs on: one request out, one
// reply in, as message images (4 identifier bytes, then the KWP payload).
//
// What the scan assumes of every transport, whatever the adapter:
// - A receive gives the next message of the meter, whichever request it
//   answers: the scan tells a reply it waits for from an unrelated one
//   (a late reply to an earlier request, a response-pending 7F xx 78) and
//   then receives again, and the transport must still be listening then.
// - A reply may come after the wait it was meant for has ended; it is not
//   dropped but given to a later receive, which logs and decodes it.
// - A receive never waits longer than its first-frame time plus the
//   segmented reply's own limits, whatever arrives.
// An adapter that listens continuously (ours, slcan, SocketCAN) meets this
// by its nature. A request/answer interface that listens only while it
// answers (the ELM327) keeps what comes after a wait for the next receive,
// and keeps listening by other means when the scan receives again after
// its answer has ended (adapters/elm327/elm327_transport.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error_kind.h"

namespace quelbrix {

// The largest message image a transport can deliver: 4 identifier bytes and
// the 4095 payload bytes a first frame's 12-bit length can announce.
constexpr size_t kMaxMessageImage = 4 + 4095;

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one message image of `length` bytes (identifier included).
  // True when every frame of the message went out.
  virtual bool IsoTpSend(uint16_t length, const uint8_t* image) = 0;
  // Collects one reply into `buffer` (kMaxMessageImage bytes); the first frame may take
  // up to `first_frame_timeout` ms. `length` is 0 from the start and the image
  // length once a message is complete.
  virtual bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) = 0;
  // The error kind the last send or receive reported to its caller; ekNone
  // after a success, a plain time-out, or a failure its channel reported
  // itself.
  virtual int32_t LastErrorKind() const = 0;
};

}  // namespace quelbrix
