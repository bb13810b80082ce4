#include "transport/isotp.h"

namespace quelbrix {

IsoTp::IsoTp(TScanBlock& block, AdapterLink& adapter, AdapterInit& init, Clock& clock)
    : block_(block), adapter_(adapter), init_(init), clock_(clock) {}

uint32_t IsoTp::Remaining(uint32_t since, uint32_t limit) {
  const uint32_t elapsed = clock_.TickMs() - since;  // right across a tick wrap
  return elapsed >= limit ? 0 : limit - elapsed;
}

bool IsoTp::Transmit(const uint8_t* frame) {
  if (adapter_.SendCommand(kCmdTransmit, kCanImageSize, frame)) return true;
  // An adapter that did not take a frame may have lost its CAN settings.
  init_.InitAdapter();
  return false;
}

}  // namespace quelbrix
