// The request table's slots: each holds one message image, 4 identifier
// bytes and then the KWP payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quelbrix {

constexpr size_t kSlotSize = 4096;
constexpr size_t kRequestSlots = 4096;

struct TRequestSlot {
  uint8_t Data[kSlotSize];
  uint16_t Length;  // valid bytes of Data, identifier included
};

}  // namespace quelbrix
