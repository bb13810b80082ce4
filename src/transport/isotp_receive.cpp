#include <cstring>

#include "transport/isotp.h"
#include "transport/isotp_frames.h"

namespace quelbrix {

bool IsoTp::SendFlowControl(uint8_t status, uint8_t bs, uint8_t stmin) {
  // Addressed like the host's last transmitted frame (the request). D3-D7
  // carry no meaning and go out as zeros.
  uint8_t fc[kCanImageSize] = {};
  const uint8_t* header = channel_.LastTxHeader();
  for (int i = 0; i < 4; ++i) fc[i] = header[i];
  fc[4] = status;
  fc[5] = bs;
  fc[6] = stmin;
  return Transmit(fc, ekFlowControl);
}

bool IsoTp::IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t firstFrameTimeout) {
  length = 0;
  const uint8_t fc_bs = block_.FcBlockSize;
  const uint8_t fc_stmin = block_.FcSeparationTime;

  bool segmented = false;  // a first frame was taken
  uint16_t announced = 0;
  uint16_t received = 0;
  uint8_t next_sn = 0;
  uint8_t block_count = 0;
  // Only frames of the message restart the wait; anything else on the bus
  // does not extend it.
  uint32_t since = clock_.TickMs();
  uint32_t limit = firstFrameTimeout;

  for (;;) {
    const uint32_t left = Remaining(since, limit);
    if (left == 0 || !channel_.Receive(rx_frame_, left)) return false;

    std::memcpy(buffer, rx_frame_, 4);
    const uint8_t* d = rx_frame_ + 4;
    switch (isotp::Classify(d[0])) {
      case isotp::FrameKind::Single:
        // Also ends a segmented message in progress, as a new message.
        std::memcpy(buffer + 4, d + 1, d[0]);
        length = d[0] + 4;
        return true;

      case isotp::FrameKind::First: {
        const uint16_t announced_now = isotp::FirstFrameLength(d[0], d[1]);
        if (announced_now < 8) break;  // would have fitted a single frame: ignored
        if (announced_now > kMaxPayload) {
          // Tell the sender the message cannot be taken, and give up.
          SendFlowControl(isotp::kFlowOverflow, 0, 0);
          return false;
        }
        // A first frame in the middle of a message starts it again.
        segmented = true;
        announced = announced_now;
        std::memcpy(buffer + 4, d + 2, 6);
        received = 6;
        next_sn = 1;
        if (!SendFlowControl(isotp::kFlowClear, fc_bs, fc_stmin)) return false;
        block_count = 0;
        since = clock_.TickMs();
        limit = kFrameTimeoutMs;
        break;
      }

      case isotp::FrameKind::Consecutive: {
        if (!segmented) break;  // no first frame before it: not ours
        // A lost or repeated frame would put bytes in the wrong place.
        if ((d[0] & 0x0F) != next_sn) return false;
        next_sn = static_cast<uint8_t>((next_sn + 1) & 0x0F);
        const uint16_t remaining = static_cast<uint16_t>(announced - received);
        const uint16_t count = remaining < 7 ? remaining : 7;
        std::memcpy(buffer + 4 + received, d + 1, count);
        received = static_cast<uint16_t>(received + count);
        if (received == announced) {
          length = announced + 4;
          return true;
        }
        if (fc_bs != 0 && ++block_count >= fc_bs) {
          if (!SendFlowControl(isotp::kFlowClear, fc_bs, fc_stmin)) return false;
          block_count = 0;
        }
        since = clock_.TickMs();
        limit = kFrameTimeoutMs;
        break;
      }

      case isotp::FrameKind::Other:
        break;
    }
  }
}

}  // namespace quelbrix
