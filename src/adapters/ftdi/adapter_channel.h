// The USB adapter as a CAN channel: frames go out as 0x60 commands (each
// awaiting its echo) and come in as 0x70 frames; a frame the adapter did not
// take is followed by a fresh initialisation. Worker thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "adapters/ftdi/adapter_link.h"
#include "can/can_channel.h"
#include "platform/clock.h"

namespace quelbrix {

class AdapterChannel final : public CanChannel {
 public:
  // `initialise` brings the adapter's CAN side up again (the cycle's own
  // initialisation, which knows the settings and reports a failure); true
  // when the adapter is ready.
  AdapterChannel(AdapterLink& adapter, SerialLink& link, Clock& clock, std::function<bool()> initialise);

  bool Transmit(const uint8_t* image) override;
  // CAN frames kept during an echo wait come first. Adapter frames of any
  // other kind, and 0x70 frames without a whole CAN frame, are skipped (the
  // adapter-traffic log shows them); a frame cut short realigns the stream.
  bool Receive(uint8_t* image, uint32_t timeout_ms) override;
  // Empties the driver's receive queue and the kept frames, so a shifted
  // frame boundary does not outlive the failure, then initialises the
  // adapter again.
  bool Reinitialise() override;
  const uint8_t* LastTxHeader() const override { return adapter_.LastTxHeader; }

 private:
  AdapterLink& adapter_;
  SerialLink& link_;
  Clock& clock_;
  std::function<bool()> initialise_;
  uint8_t frame_[256] = {};  // each frame ReadCanFrame delivers
};

}  // namespace quelbrix
