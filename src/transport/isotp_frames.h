// ISO 15765-2 frame layouts (normal addressing) on CAN frame images:
// bytes 0-3 the identifier, bytes 4-11 the data bytes D0-D7. No I/O here.
#pragma once

#include <cstdint>

namespace quelbrix::isotp {

constexpr uint8_t kFlowClear = 0x30;     // flow status: clear to send
constexpr uint8_t kFlowWait = 0x31;      // flow status: wait
constexpr uint8_t kFlowOverflow = 0x32;  // flow status: overflow, abort

enum class FrameKind { Single, First, Consecutive, Other };

// D0 0x00-0x07 single, 0x10-0x1F first, 0x20-0x2F consecutive; flow control
// and the single-frame codes 0x08-0x0F are not part of a message.
inline FrameKind Classify(uint8_t d0) {
  if (d0 <= 0x07) return FrameKind::Single;
  switch (d0 & 0xF0) {
    case 0x10: return FrameKind::First;
    case 0x20: return FrameKind::Consecutive;
    default: return FrameKind::Other;
  }
}

// The 12-bit message length a first frame announces.
inline uint16_t FirstFrameLength(uint8_t d0, uint8_t d1) {
  return static_cast<uint16_t>(((d0 & 0x0F) << 8) | d1);
}

// Single frame for a payload of `length` (0-7) bytes: D1-D7 are always the
// seven bytes behind the identifier, whatever follows the payload.
inline void FillSingleFrame(uint16_t length, const uint8_t* image, uint8_t* frame) {
  frame[4] = static_cast<uint8_t>(length);
  for (int i = 0; i < 7; ++i) frame[5 + i] = image[4 + i];
}

// First frame for a payload of `length` (8-4095) bytes, carrying P0-P5.
inline void FillFirstFrame(uint16_t length, const uint8_t* image, uint8_t* frame) {
  frame[4] = static_cast<uint8_t>(0x10 | (length >> 8));
  frame[5] = static_cast<uint8_t>(length & 0xFF);
  for (int i = 0; i < 6; ++i) frame[6 + i] = image[4 + i];
}

// Consecutive frame with sequence number `sn` carrying up to seven of the
// `remaining` payload bytes at `payload`. Data bytes past the ones written
// keep the previous frame's values: the last frame is not padded.
// Returns the number of payload bytes it carries.
inline uint8_t FillConsecutiveFrame(uint8_t sn, const uint8_t* payload, uint16_t remaining, uint8_t* frame) {
  const uint8_t n = remaining < 7 ? static_cast<uint8_t>(remaining) : 7;
  frame[4] = static_cast<uint8_t>(0x20 | (sn & 0x0F));
  for (uint8_t i = 0; i < n; ++i) frame[5 + i] = payload[i];
  return n;
}

// The pause after a consecutive frame for a received STmin. Only the
// millisecond codes 0x01-0x7F pause; the 100-900 us codes 0xF1-0xF9 are below
// the tick's resolution and the reserved codes count as none.
inline uint32_t SeparationPauseMs(uint8_t stmin) {
  return (stmin >= 0x01 && stmin <= 0x7F) ? stmin : 0;
}

}  // namespace quelbrix::isotp
