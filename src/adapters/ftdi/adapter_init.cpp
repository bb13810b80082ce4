#include "adapters/ftdi/adapter_init.h"

#include <algorithm>

namespace quelbrix {
namespace {

struct SampleRow {
  uint8_t byte1;
  uint8_t byte2;
};

// Low nibble of byte 1 plus byte 2 is always 17; the percentage is
// 5 x (low nibble + 2).
constexpr SampleRow kSampleRows[6] = {
    {0xFA, 0x07}, {0xFB, 0x06}, {0xFC, 0x05}, {0xFD, 0x04}, {0xFE, 0x03}, {0xFF, 0x02},
};

}  // namespace

BitTiming ComputeBitTiming(uint32_t bit_rate, uint32_t sample_point, uint32_t jump_width) {
  BitTiming t;
  if (bit_rate < 15625 || bit_rate > 1000000) return t;
  t.valid = true;

  // Whole percentages never fall on a half step, so adding 2 before the
  // division by 5 rounds to the nearest row.
  const uint32_t jw = std::clamp<uint32_t>(jump_width, 5, 20);
  const uint32_t code = (jw - 5 + 2) / 5;
  const uint32_t prescaler = 1000000 / bit_rate - 1;  // 0..63
  t.bytes[0] = static_cast<uint8_t>(prescaler + code * 64);

  const uint32_t sp = std::clamp<uint32_t>(sample_point, 60, 85);
  const uint32_t index = (sp - 60 + 2) / 5;
  t.bytes[1] = kSampleRows[index].byte1;
  t.bytes[2] = kSampleRows[index].byte2;

  t.sample_text = std::to_string(60 + 5 * index) + "%";
  t.jump_text = std::to_string(5 * (code + 1)) + "%";
  return t;
}

bool BitRateExact(uint32_t bit_rate) {
  if (bit_rate < 15625 || bit_rate > 1000000) return false;
  const uint32_t divisor = 1000000 / bit_rate;  // prescaler + 1, as ComputeBitTiming takes it
  return (1000000 + divisor / 2) / divisor == bit_rate;
}

void BuildFilterBlock(uint32_t response_id, uint32_t response_mask, uint8_t* out32) {
  static constexpr uint8_t kOpen[4] = {0xFF, 0x1F, 0xFF, 0xFF};
  for (int entry = 0; entry < 8; ++entry) std::copy_n(kOpen, 4, out32 + 4 * entry);
  EncodeAdapterId(response_id, out32);
  EncodeAdapterId(response_mask, out32 + 24);
}

AdapterInit::AdapterInit(ExchangeLog& log, AdapterLink& adapter) : log_(log), adapter_(adapter) {}

bool AdapterInit::SetBitTiming(uint32_t bit_rate, uint32_t sample_point, uint32_t jump_width) {
  const BitTiming t = ComputeBitTiming(bit_rate, sample_point, jump_width);
  if (!t.valid) return true;  // nothing to set: the adapter keeps its rate
  if (adapter_.TrafficLogged()) {
    log_.LogLine("SET: BAUD=" + std::to_string(bit_rate) + "b/s SAMP=" + t.sample_text +
                 " SJW=" + t.jump_text);
  }
  return adapter_.SendCommand(kCmdBitTiming, 3, t.bytes);
}

InitOutcome AdapterInit::InitAdapter(const AdapterSettings& settings,
                                     const std::function<bool()>& still_wanted) {
  log_.LogLine("--- Start Init Adapter ---");

  // The opening commands only wake the adapter; an adapter that ignores them
  // is still usable.
  adapter_.SendCommand(kCmdReset, 0, nullptr);
  adapter_.SendCommand(kCmdSync, 0, nullptr);

  const bool timing_set = SetBitTiming(settings.can_bit_rate, kSamplePointPercent, kJumpWidthPercent);

  // Stop pressed by now: no filter, no scan. Not an adapter fault.
  if (!still_wanted()) return InitOutcome::Withdrawn;
  if (!timing_set) return InitOutcome::NoAnswer;

  uint8_t filter[32];
  BuildFilterBlock(settings.response_id, settings.response_mask, filter);
  if (!adapter_.SendCommand(kCmdFilter, sizeof filter, filter) ||
      !adapter_.SendCommand(kCmdSync, 0, nullptr)) {
    return InitOutcome::NoAnswer;
  }

  log_.LogLine("--- End Init Adapter ---");
  return InitOutcome::Ready;
}

}  // namespace quelbrix
