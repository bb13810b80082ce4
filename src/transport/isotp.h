// ISO 15765-2 transport (normal addressing, 11-bit identifiers) over a CAN
// channel: segmented send with the receiver's flow control, reassembling
// receive with the host's own flow control. Worker thread only.
#pragma once

#include <cstdint>

#include "can/can_channel.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace quelbrix {

// What the host asks of a segmented sender in its flow-control frames.
struct IsoTpParams {
  uint8_t blocksize = 0;  // BS: consecutive frames between flow controls, 0 = all
  uint8_t stmin = 0;      // STmin: the sender's pause between consecutive frames
};

class IsoTp final : public Transport {
 public:
  // N_Bs: how long the sender waits for a flow-control frame.
  static constexpr uint32_t kFlowControlTimeoutMs = 1000;
  // N_WFTmax: flow-control wait frames (0x31) accepted in a row, each of
  // which restarts the 1000 ms; one more fails the send.
  static constexpr int kMaxFlowControlWaits = 10;
  // N_Cr: how long the receive waits for the message's next frame, and by
  // default for its first.
  static constexpr uint32_t kFrameTimeoutMs = 500;
  // The whole message, from its first first frame: N_Cr for each
  // consecutive frame its announced length needs, at most this long. A
  // first frame that starts the message again keeps that deadline, so no
  // stream of frames renews the wait.
  static constexpr uint32_t kMessageTimeoutMaxMs = 5000;
  // A message image: 4 identifier bytes and 1 to 4095 payload bytes (the
  // first frame's 12-bit length field); the receive's buffer holds the
  // largest.
  static constexpr uint16_t kMinImage = 5;
  static constexpr uint16_t kMaxImage = kMaxMessageImage;

  IsoTp(CanChannel& channel, Clock& clock);

  void SetParams(const IsoTpParams& params) { params_ = params; }

  // Sends one message image (identifier + payload, `length` counting both).
  // Up to 7 payload bytes go as a single frame; more as a first frame and
  // consecutive frames paced by the receiver's BS and STmin. An image
  // outside kMinImage..kMaxImage is refused before anything goes out. A
  // frame the channel does not take re-initialises the channel and fails
  // the send with ekAdapterReset (none when the channel did not come back:
  // it has said why itself); a failed flow-control wait fails it with
  // ekFlowControl. The kind is left in LastErrorKind().
  bool IsoTpSend(uint16_t length, const uint8_t* image) override;

  // Collects one message into `buffer` (kMaxImage bytes); `length` is 0 until the
  // message is complete, then payload length + 4. The first frame may take
  // `first_frame_timeout` ms, each later frame N_Cr, the whole message at
  // most MessageTimeoutMs of its announced length from its first first
  // frame. Fails on a time-out, a consecutive frame out of sequence, or a
  // flow-control frame the channel did not take (which also re-initialises
  // the channel and leaves ekFlowControl in LastErrorKind()).
  bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) override;
  bool IsoTpReceive(int32_t& length, uint8_t* buffer) { return IsoTpReceive(length, buffer, kFrameTimeoutMs); }
  int32_t LastErrorKind() const override { return error_kind_; }

  // The whole-message limit for a first frame announcing `announced` payload
  // bytes (8-4095): N_Cr per consecutive frame, at most kMessageTimeoutMaxMs.
  static uint32_t MessageTimeoutMs(uint16_t announced);

 private:
  // Hands one frame to the channel; a frame not taken re-initialises the
  // channel and leaves `kind` as the outcome once it is back.
  bool Transmit(const uint8_t* frame, int32_t kind);
  bool AwaitFlowControl(uint8_t& bs, uint8_t& stmin);
  bool SendFlowControl(uint8_t status, uint8_t bs, uint8_t stmin);

  // The receive's state between frames, and what one frame did to it.
  struct Reassembly {
    uint8_t* buffer = nullptr;
    int32_t* length = nullptr;
    bool segmented = false;  // a first frame was taken
    uint32_t started = 0;    // when the first first frame came
    uint32_t limit = 0;      // the whole message's time from then
    uint16_t announced = 0;
    uint16_t received = 0;
    uint8_t next_sn = 0;
    uint8_t block_count = 0;
  };
  enum class RxStep {
    Ignored,   // not part of the message: the wait runs on
    Progress,  // the message went on: the next frame has N_Cr again
    Complete,
    Failed,
  };
  RxStep OnSingleFrame(const uint8_t* data, Reassembly& rx);
  RxStep OnFirstFrame(const uint8_t* data, Reassembly& rx);
  RxStep OnConsecutiveFrame(const uint8_t* data, Reassembly& rx);
  // What is left of `limit` ms counted from `since`; 0 once it ran out.
  uint32_t Remaining(uint32_t since, uint32_t limit);

  CanChannel& channel_;
  Clock& clock_;
  IsoTpParams params_;
  int32_t error_kind_ = ekNone;
  uint8_t rx_frame_[kCanImageSize] = {};  // each frame the channel delivers
};

}  // namespace quelbrix
