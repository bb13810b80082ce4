// The message transport the diagnostic scan runs on: one request out, one
// reply in, as message images (4 identifier bytes, then the KWP payload).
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
