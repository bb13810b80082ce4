/*
 * Turns adapter frames into bytes, rebuilds them one byte at a time, and packs 11-bit identifiers
 * into two of four bytes.
 */
#include "adapter_frame.h"

namespace quelbrix::sim {

Bytes Encode(const AdapterFrame& frame) {
  Bytes bytes;
  bytes.reserve(frame.payload.size() + 2);
  bytes.push_back(frame.command);
  bytes.push_back(static_cast<uint8_t>(frame.payload.size()));
  bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
  return bytes;
}

std::optional<AdapterFrame> AdapterFrameReader::Push(uint8_t byte) {
  if (header_ == 0) {
    current_ = AdapterFrame{byte, {}};
    header_ = 1;
    return std::nullopt;
  }
  if (header_ == 1) {
    length_ = byte;
    header_ = 2;
    current_.payload.reserve(length_);
  } else {
    current_.payload.push_back(byte);
  }
  // A zero length completes the frame on the length byte itself, with an empty payload.
  if (current_.payload.size() < length_) return std::nullopt;
  header_ = 0;
  return std::move(current_);
}

std::array<uint8_t, 4> EncodeId(uint16_t id) {
  // 0x743 becomes E8 0C 00 00.
  return {static_cast<uint8_t>(id >> 3), static_cast<uint8_t>((id & 7U) << 2), 0, 0};
}

uint16_t DecodeId(uint8_t e0, uint8_t e1) {
  // Bits of e1 outside 2 to 4 are ignored.
  return static_cast<uint16_t>((unsigned{e0} << 3) | ((e1 >> 2) & 7U));
}

}  // namespace quelbrix::sim
