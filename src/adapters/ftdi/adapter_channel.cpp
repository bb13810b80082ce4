/*
 * Moves CAN frame images through the adapter link; sending waits for the echo, and receiving first
 * drains frames kept during that wait.
 */
#include "adapters/ftdi/adapter_channel.h"

#include <cstring>
#include <utility>

namespace quelbrix {

AdapterChannel::AdapterChannel(AdapterLink& adapter, SerialLink& link, Clock& clock,
                               std::function<bool()> initialise)
    : adapter_(adapter), link_(link), clock_(clock), initialise_(std::move(initialise)) {}

bool AdapterChannel::Transmit(const uint8_t* image) {
  return adapter_.SendCommand(kCmdTransmit, kCanImageSize, image);
}

bool AdapterChannel::Receive(uint8_t* image, uint32_t timeout_ms) {
  if (adapter_.TakeKeptFrame(image)) return true;
  const uint32_t since = clock_.TickMs();
  for (;;) {
    const uint32_t elapsed = clock_.TickMs() - since;  // right across a tick wrap
    if (elapsed >= timeout_ms) return false;
    uint8_t n = 0;
    uint8_t command = 0;
    // The time left bounds only a frame's first byte: with 100 ms asked and 30 gone, 70 is passed,
    // so skipped frames don't restart the wait.
    if (!adapter_.ReadCanFrame(frame_, n, timeout_ms - elapsed, &command)) {
      if (!adapter_.LastReadBroken()) return false;  // nothing came in time
      adapter_.Resync();
      continue;
    }
    // ReadCanFrame has already decoded a 0x70 payload, so frame_ holds a finished image here.
    if (command == kCmdReceived && n == kCanPayloadSize) {
      std::memcpy(image, frame_, kCanImageSize);
      return true;
    }
  }
}

bool AdapterChannel::Reinitialise() {
  link_.Port().Purge(kPurgeReceive);
  adapter_.DropKeptFrames();
  return initialise_();
}

}  // namespace quelbrix
