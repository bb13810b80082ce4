// Brings the adapter's CAN side into the state the scan needs: opening
// commands, bit timing, an acceptance filter for the meter's reply
// identifier, closing command. Worker thread only.
#pragma once

#include <cstdint>
#include <string>

#include "adapter/adapter_link.h"
#include "log/exchange_log.h"
#include "worker/scan_block.h"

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

BitTiming ComputeBitTiming(uint32_t bitRate, uint32_t samplePoint, uint32_t jumpWidth);

// The 0x53 payload: entry 0 the acceptance code, entry 6 the mask, both in
// the adapter's identifier encoding; the other six entries FF 1F FF FF.
void BuildFilterBlock(uint32_t responseId, uint32_t responseMask, uint8_t* out32);

class AdapterInit {
 public:
  static constexpr uint32_t kSamplePointPercent = 80;
  static constexpr uint32_t kJumpWidthPercent = 15;

  AdapterInit(TScanBlock& block, ExchangeLog& log, AdapterLink& adapter);

  // True when the bit timing, the filter and the closing command were
  // written and echoed. Sets State to stAdapterInit first. Fails early,
  // without the filter, when the start request was withdrawn while the bit
  // timing was being set. Reports ekNoDevice when the adapter does not take
  // the bit timing, the filter or the closing command.
  bool InitAdapter();

  // Sends the 0x55 command; nothing at all for a bit rate out of range.
  // False when the command was not written whole or not echoed: the adapter
  // would then run at an unknown bit rate.
  bool SetBitTiming(uint32_t bitRate, uint32_t samplePoint, uint32_t jumpWidth);

 private:
  TScanBlock& block_;
  ExchangeLog& log_;
  AdapterLink& adapter_;
};

}  // namespace quelbrix
