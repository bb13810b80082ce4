// Brings the adapter's CAN side into the state the scan needs: opening
// commands, bit timing, an acceptance filter for the meter's reply
// identifier, closing command. Worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "adapters/ftdi/adapter_link.h"
#include "base/adapter_settings.h"
#include "log/exchange_log.h"

namespace quelbrix {

// The 0x55 payload for a bit rate, sample point and jump width, with the
// texts of the "SET: BAUD=" line. `valid` is false for bit rates outside
// 15625..1000000 bit/s, which the adapter cannot be set to.
struct BitTiming {
  bool valid = false;
  uint8_t bytes[3] = {};
  std::string sample_text;  // "60%".."85%"
  std::string jump_text;    // "5%".."20%"
};

BitTiming ComputeBitTiming(uint32_t bit_rate, uint32_t sample_point, uint32_t jump_width);

// Whether the adapter runs at exactly `bit_rate`: its bit is the prescaler
// + 1 microseconds (1000000 bit/s at 0, 500000 at 1, 125000 at 7), so the
// rates 1000000 / n for n = 1-64, to the nearest bit/s (500000, 250000,
// 125000, 100000, 83333 ...). Another rate would come out as the nearest
// of those: a meter definition's is refused instead.
bool BitRateExact(uint32_t bit_rate);

// The 0x53 payload: entry 0 the acceptance code, entry 6 the mask, both in
// the adapter's identifier encoding; the other six entries FF 1F FF FF.
void BuildFilterBlock(uint32_t response_id, uint32_t response_mask, uint8_t* out32);

class AdapterInit {
 public:
  static constexpr uint32_t kSamplePointPercent = 80;
  static constexpr uint32_t kJumpWidthPercent = 15;

  AdapterInit(ExchangeLog& log, AdapterLink& adapter);

  // Sets the bit timing, then, while `still_wanted` says so, the filter and
  // the closing command. Withdrawn (no filter) is not an adapter fault.
  InitOutcome InitAdapter(const AdapterSettings& settings, const std::function<bool()>& still_wanted);

  // Sends the 0x55 command; nothing at all for a bit rate out of range.
  // False when the command was not written whole or not echoed: the adapter
  // would then run at an unknown bit rate.
  bool SetBitTiming(uint32_t bit_rate, uint32_t sample_point, uint32_t jump_width);

 private:
  ExchangeLog& log_;
  AdapterLink& adapter_;
};

}  // namespace quelbrix
