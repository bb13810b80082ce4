// The serial framing between host and adapter: command byte, payload
// length, payload. No start marker and no checksum, so the reader trusts
// the length byte and never tries to resynchronise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bytes.h"

namespace quelbrix::sim {

namespace command {
inline constexpr uint8_t kReset = 0x5F;
inline constexpr uint8_t kOpen = 0x52;
inline constexpr uint8_t kBitTiming = 0x55;
inline constexpr uint8_t kFilter = 0x53;
inline constexpr uint8_t kTransmit = 0x60;
inline constexpr uint8_t kReceived = 0x70;
}  // namespace command

struct AdapterFrame {
  uint8_t command = 0;
  Bytes payload;

  bool operator==(const AdapterFrame&) const = default;
};

Bytes Encode(const AdapterFrame& frame);

// Collects bytes as they arrive, in any split, into whole frames.
class AdapterFrameReader {
 public:
  // Returns the frame this byte completes, if any.
  std::optional<AdapterFrame> Push(uint8_t byte);
  // Bytes of an unfinished frame, for diagnostics.
  size_t Pending() const { return header_ + current_.payload.size(); }

 private:
  AdapterFrame current_;
  size_t header_ = 0;  // 0, 1 or 2 header bytes seen
  size_t length_ = 0;
};

// The four-byte identifier field: E0 = id >> 3, E1 = (id & 7) << 2, E2 = E3 = 0.
std::array<uint8_t, 4> EncodeId(uint16_t id);
uint16_t DecodeId(uint8_t e0, uint8_t e1);

}  // namespace quelbrix::sim
