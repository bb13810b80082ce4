// What every adapter's CAN side is set to, and how bringing it up ended.
#pragma once

#include <cstdint>

namespace quelbrix {

struct AdapterSettings {
  uint32_t can_bit_rate = 0;
  uint32_t response_id = 0;    // the meter's reply identifier, let through the filter
  uint32_t response_mask = 0;  // its significant bits
  uint32_t request_id = 0x743; // the identifier the requests go to (the meter definition's)
  bool extended_ids = false;   // 29-bit identifiers
};

enum class InitOutcome {
  Ready,      // the adapter is set up and the scan may begin
  Withdrawn,  // the scan was no longer wanted part-way; not an adapter fault
  NoAnswer,   // the adapter did not answer or refused its set-up
};

}  // namespace quelbrix
