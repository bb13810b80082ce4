#include "transport/isotp.h"

namespace quelbrix {

IsoTp::IsoTp(CanChannel& channel, Clock& clock) : channel_(channel), clock_(clock) {}

uint32_t IsoTp::Remaining(uint32_t since, uint32_t limit) {
  const uint32_t elapsed = clock_.TickMs() - since;  // right across a tick wrap
  return elapsed >= limit ? 0 : limit - elapsed;
}

bool IsoTp::Transmit(const uint8_t* frame, int32_t kind) {
  if (channel_.Transmit(frame)) return true;
  // A channel that did not take a frame may have lost its CAN settings. When
  // it does not come back it has reported why itself (the adapter: no device).
  if (channel_.Reinitialise()) error_kind_ = kind;
  return false;
}

}  // namespace quelbrix
