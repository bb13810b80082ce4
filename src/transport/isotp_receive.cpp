#include <algorithm>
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

IsoTp::RxStep IsoTp::OnSingleFrame(const uint8_t* d, Reassembly& rx) {
  // Also ends a segmented message in progress, as a new message.
  std::memcpy(rx.buffer + 4, d + 1, d[0]);
  *rx.length = d[0] + 4;
  return RxStep::Complete;
}

IsoTp::RxStep IsoTp::OnFirstFrame(const uint8_t* d, Reassembly& rx) {
  const uint16_t announced = isotp::FirstFrameLength(d[0], d[1]);
  // Would have fitted a single frame. Any longer one fits the buffer: the
  // 12-bit length announces at most kMaxImage - 4 bytes.
  if (announced < 8) return RxStep::Ignored;
  // A first frame in the middle of a message starts it again, within the
  // time the first one set.
  if (!rx.segmented) {
    rx.started = clock_.TickMs();
    rx.limit = MessageTimeoutMs(announced);
  }
  rx.segmented = true;
  rx.announced = announced;
  std::memcpy(rx.buffer + 4, d + 2, 6);
  rx.received = 6;
  rx.next_sn = 1;
  rx.block_count = 0;
  if (!SendFlowControl(isotp::kFlowClear, params_.blocksize, params_.stmin)) return RxStep::Failed;
  return RxStep::Progress;
}

IsoTp::RxStep IsoTp::OnConsecutiveFrame(const uint8_t* d, Reassembly& rx) {
  if (!rx.segmented) return RxStep::Ignored;  // no first frame before it: not ours
  // A lost or repeated frame would put bytes in the wrong place.
  if ((d[0] & 0x0F) != rx.next_sn) return RxStep::Failed;
  rx.next_sn = static_cast<uint8_t>((rx.next_sn + 1) & 0x0F);
  const uint16_t remaining = static_cast<uint16_t>(rx.announced - rx.received);
  const uint16_t count = remaining < 7 ? remaining : 7;
  std::memcpy(rx.buffer + 4 + rx.received, d + 1, count);
  rx.received = static_cast<uint16_t>(rx.received + count);
  if (rx.received == rx.announced) {
    *rx.length = rx.announced + 4;
    return RxStep::Complete;
  }
  const uint8_t bs = params_.blocksize;
  if (bs != 0 && ++rx.block_count >= bs) {
    if (!SendFlowControl(isotp::kFlowClear, bs, params_.stmin)) return RxStep::Failed;
    rx.block_count = 0;
  }
  return RxStep::Progress;
}

uint32_t IsoTp::MessageTimeoutMs(uint16_t announced) {
  const uint32_t consecutive_frames = announced > 6 ? (announced - 6 + 6) / 7 : 0;
  return std::min(kFrameTimeoutMs * consecutive_frames, kMessageTimeoutMaxMs);
}

bool IsoTp::IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) {
  length = 0;
  error_kind_ = ekNone;
  Reassembly rx;
  rx.buffer = buffer;
  rx.length = &length;
  // Only frames of the message restart the wait; anything else on the bus
  // does not extend it.
  uint32_t since = clock_.TickMs();
  uint32_t limit = first_frame_timeout;

  for (;;) {
    uint32_t left = Remaining(since, limit);
    if (rx.segmented) left = std::min(left, Remaining(rx.started, rx.limit));
    if (left == 0 || !channel_.Receive(rx_frame_, left)) return false;

    std::memcpy(buffer, rx_frame_, 4);
    const uint8_t* d = rx_frame_ + 4;
    RxStep step = RxStep::Ignored;
    switch (isotp::Classify(d[0])) {
      case isotp::FrameKind::Single: step = OnSingleFrame(d, rx); break;
      case isotp::FrameKind::First: step = OnFirstFrame(d, rx); break;
      case isotp::FrameKind::Consecutive: step = OnConsecutiveFrame(d, rx); break;
      case isotp::FrameKind::Other: break;
    }
    switch (step) {
      case RxStep::Complete: return true;
      case RxStep::Failed: return false;
      case RxStep::Progress:
        since = clock_.TickMs();
        limit = kFrameTimeoutMs;
        break;
      case RxStep::Ignored: break;
    }
  }
}

}  // namespace quelbrix
