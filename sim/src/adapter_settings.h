// What the host configures in the adapter: bit timing (0x55) and the
// acceptance filter (0x53), decoded for the trace and the receive path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quelbrix::sim {

struct BitTiming {
  int bitrate = 0;          // bit/s: 1000000 / (prescaler + 1)
  int sample_percent = 0;   // 0 when the sample-point bytes are not in the table
  int sjw_percent = 0;      // 5 * (code + 1)
};

// Decodes the three payload bytes of 0x55; nullopt for a wrong length.
std::optional<BitTiming> DecodeBitTiming(std::span<const uint8_t> payload);
// "bitrate=500000 sample=80% sjw=15%"; an unknown sample point shows as "?".
std::string Describe(const BitTiming& timing);

// A frame passes when (id & mask) == (code & mask): set mask bits must match.
struct AcceptanceFilter {
  uint16_t code = 0;
  uint16_t mask = 0;

  bool Accepts(uint16_t id) const { return (id & mask) == (code & mask); }
};

// Decodes the 32-byte filter block: entry 0 holds the code, entry 6 the mask.
std::optional<AcceptanceFilter> DecodeFilter(std::span<const uint8_t> payload);
// "code=763 mask=7FF"
std::string Describe(const AcceptanceFilter& filter);

}  // namespace quelbrix::sim
