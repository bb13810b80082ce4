// The USB adapter as a CAN channel: frames go out as 0x60 commands (each
// awaiting its echo) and come in as 0x70 frames; a frame the adapter did not
// take is followed by a fresh initialisation. Worker thread only.
#pragma once

#include <cstdint>

#include "adapter/adapter_init.h"
#include "adapter/adapter_link.h"
#include "can/can_channel.h"
#include "platform/clock.h"

namespace quelbrix {

class AdapterChannel final : public CanChannel {
 public:
  AdapterChannel(AdapterLink& adapter, AdapterInit& init, SerialLink& link, Clock& clock);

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
  AdapterInit& init_;
  SerialLink& link_;
  Clock& clock_;
  uint8_t frame_[256] = {};  // each frame ReadCanFrame delivers
};

}  // namespace quelbrix
