// The two kinds of USB CAN adapter the tool drives. Discovery tells them
// apart; the serial link treats them differently after opening the port.
#pragma once

#include <cstdint>

namespace quelbrix {

constexpr uint8_t akBarventik = 0;  // wants RTS on and a DTR pulse after opening
constexpr uint8_t akTreldox = 1;    // our own adapter: no line operation

// The adapter's name in the log's "Open" line.
constexpr const char* AdapterKindLabel(uint8_t kind) { return kind == akBarventik ? "BARVENTIK" : "TRELDOX"; }

}  // namespace quelbrix
