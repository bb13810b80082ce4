#include "adapter_settings.h"

#include <cstdio>

#include "adapter_frame.h"

namespace quelbrix::sim {
namespace {

struct SamplePoint {
  uint8_t b1;
  uint8_t b2;
  int percent;
};
constexpr SamplePoint kSamplePoints[] = {
    {0xFA, 0x07, 60}, {0xFB, 0x06, 65}, {0xFC, 0x05, 70},
    {0xFD, 0x04, 75}, {0xFE, 0x03, 80}, {0xFF, 0x02, 85},
};

}  // namespace

std::optional<BitTiming> DecodeBitTiming(std::span<const uint8_t> payload) {
  if (payload.size() != 3) return std::nullopt;
  BitTiming timing;
  timing.bitrate = 1'000'000 / ((payload[0] & 0x3F) + 1);
  timing.sjw_percent = 5 * ((payload[0] >> 6) + 1);
  for (const SamplePoint& point : kSamplePoints) {
    if (point.b1 == payload[1] && point.b2 == payload[2]) timing.sample_percent = point.percent;
  }
  return timing;
}

std::string Describe(const BitTiming& timing) {
  std::string sample =
      timing.sample_percent > 0 ? std::to_string(timing.sample_percent) + "%" : std::string("?");
  return "bitrate=" + std::to_string(timing.bitrate) + " sample=" + sample +
         " sjw=" + std::to_string(timing.sjw_percent) + "%";
}

std::optional<AcceptanceFilter> DecodeFilter(std::span<const uint8_t> payload) {
  if (payload.size() != 32) return std::nullopt;
  return AcceptanceFilter{DecodeId(payload[0], payload[1]), DecodeId(payload[24], payload[25])};
}

std::string Describe(const AcceptanceFilter& filter) {
  char text[32];
  std::snprintf(text, sizeof text, "code=%03X mask=%03X", unsigned{filter.code},
                unsigned{filter.mask});
  return text;
}

}  // namespace quelbrix::sim
