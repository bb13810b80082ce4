#include <algorithm>

#include "transport/isotp.h"
#include "transport/isotp_frames.h"

namespace quelbrix {

bool IsoTp::AwaitFlowControl(uint8_t& bs, uint8_t& stmin) {
  // Only a flow-control frame restarts the limit: a stream of unrelated
  // frames must not hold the send forever.
  uint32_t since = clock_.TickMs();
  int waits = 0;
  for (;;) {
    const uint32_t left = Remaining(since, kFlowControlTimeoutMs);
    if (left == 0 || !channel_.Receive(rx_frame_, left)) break;
    const uint8_t d0 = rx_frame_[4];
    if (d0 == isotp::kFlowClear) {
      bs = rx_frame_[5];
      stmin = rx_frame_[6];
      return true;
    }
    if (d0 == isotp::kFlowOverflow) break;
    if (d0 == isotp::kFlowWait) {
      if (++waits > kMaxFlowControlWaits) break;
      since = clock_.TickMs();
    }
  }
  error_kind_ = ekFlowControl;
  return false;
}

bool IsoTp::IsoTpSend(uint16_t length, const uint8_t* image) {
  // Beyond kMaxImage the 12-bit length field would wrap and announce a
  // shorter message than the one sent.
  error_kind_ = ekNone;
  if (length < kMinImage || length > kMaxImage) return false;
  const uint16_t total = static_cast<uint16_t>(length - 4);

  // One working image for the whole message: bytes a frame does not write
  // keep the values of the frame before it.
  uint8_t frame[kCanImageSize] = {};
  std::copy_n(image, 4, frame);

  if (total <= 7) {
    isotp::FillSingleFrame(total, image, frame);
    return Transmit(frame, ekAdapterReset);
  }

  isotp::FillFirstFrame(total, image, frame);
  if (!Transmit(frame, ekAdapterReset)) return false;
  uint8_t bs = 0;
  uint8_t stmin = 0;
  if (!AwaitFlowControl(bs, stmin)) return false;

  uint8_t sn = 1;
  uint16_t sent = 6;
  uint8_t block_count = 0;
  while (sent < total) {
    const uint8_t n = isotp::FillConsecutiveFrame(sn, image + 4 + sent, total - sent, frame);
    sn = static_cast<uint8_t>((sn + 1) & 0x0F);
    if (!Transmit(frame, ekAdapterReset)) return false;
    sent = static_cast<uint16_t>(sent + n);
    // The pause follows the last frame too, so the reply wait starts later.
    if (const uint32_t pause = isotp::SeparationPauseMs(stmin); pause != 0) clock_.SleepMs(pause);
    if (bs != 0 && sent < total && ++block_count >= bs) {
      if (!AwaitFlowControl(bs, stmin)) return false;
      block_count = 0;
    }
  }
  return true;
}

}  // namespace quelbrix
