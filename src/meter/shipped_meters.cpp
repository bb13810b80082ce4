/*
 * Wraps the generated array and its separate count in a span, which the lookup scans linearly.
 */
#include "meter/shipped_meters.h"

#include "meter/meter_definition.h"

namespace quelbrix {

// Generated from meters/*.toml by src/CMakeLists.txt.
extern const ShippedMeter kShippedMeters[];
extern const size_t kShippedMeterCount;

std::span<const ShippedMeter> ShippedMeters() { return {kShippedMeters, kShippedMeterCount}; }

// Exact, case-sensitive match; the pointer refers into the array, null if none.
const ShippedMeter* FindShippedMeter(std::string_view key) {
  for (const ShippedMeter& m : ShippedMeters()) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

}  // namespace quelbrix
