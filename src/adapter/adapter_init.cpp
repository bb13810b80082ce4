#include "adapter/adapter_init.h"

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

BitTiming ComputeBitTiming(uint32_t bitRate, uint32_t samplePoint, uint32_t jumpWidth) {
  BitTiming t;
  if (bitRate < 15625 || bitRate > 1000000) return t;
  t.valid = true;

  // Whole percentages never fall on a half step, so adding 2 before the
  // division by 5 rounds to the nearest row.
  const uint32_t jw = std::clamp<uint32_t>(jumpWidth, 5, 20);
  const uint32_t code = (jw - 5 + 2) / 5;
  const uint32_t prescaler = 1000000 / bitRate - 1;  // 0..63
  t.bytes[0] = static_cast<uint8_t>(prescaler + code * 64);

  const uint32_t sp = std::clamp<uint32_t>(samplePoint, 60, 85);
  const uint32_t index = (sp - 60 + 2) / 5;
  t.bytes[1] = kSampleRows[index].byte1;
  t.bytes[2] = kSampleRows[index].byte2;

  t.sample_text = std::to_string(60 + 5 * index) + "%";
  t.jump_text = std::to_string(5 * (code + 1)) + "%";
  return t;
}

void BuildFilterBlock(uint32_t responseId, uint32_t responseMask, uint8_t* out32) {
  static constexpr uint8_t kOpen[4] = {0xFF, 0x1F, 0xFF, 0xFF};
  for (int entry = 0; entry < 8; ++entry) std::copy_n(kOpen, 4, out32 + 4 * entry);
  EncodeAdapterId(responseId, out32);
  EncodeAdapterId(responseMask, out32 + 24);
}

AdapterInit::AdapterInit(TScanBlock& block, ExchangeLog& log, AdapterLink& adapter)
    : block_(block), log_(log), adapter_(adapter) {}

bool AdapterInit::SetBitTiming(uint32_t bitRate, uint32_t samplePoint, uint32_t jumpWidth) {
  const BitTiming t = ComputeBitTiming(bitRate, samplePoint, jumpWidth);
  if (!t.valid) return true;  // nothing to set: the adapter keeps its rate
  if ((block_.LogFlags & lfAdapterTraffic) != 0) {
    log_.LogLine("SET: BAUD=" + std::to_string(bitRate) + "b/s SAMP=" + t.sample_text +
                 " SJW=" + t.jump_text);
  }
  return adapter_.SendCommand(kCmdBitTiming, 3, t.bytes);
}

bool AdapterInit::InitAdapter() {
  block_.State.store(stAdapterInit);
  const bool messages = (block_.LogFlags & lfMessages) != 0;
  if (messages) log_.LogLine("--- Start Init Adapter ---");

  // The opening commands only wake the adapter; an adapter that ignores them
  // is still usable.
  adapter_.SendCommand(kCmdReset, 0, nullptr);
  adapter_.SendCommand(kCmdSync, 0, nullptr);

  const bool timing_set = SetBitTiming(block_.CanBitRate, kSamplePointPercent, kJumpWidthPercent);

  // Stop pressed by now: no filter, no scan. Not an adapter fault.
  if (!block_.StartRequested()) return false;
  if (!timing_set) {
    block_.ReportError(ekNoDevice);
    return false;
  }

  uint8_t filter[32];
  BuildFilterBlock(block_.ResponseId, block_.ResponseMask, filter);
  if (!adapter_.SendCommand(kCmdFilter, sizeof filter, filter) ||
      !adapter_.SendCommand(kCmdSync, 0, nullptr)) {
    block_.ReportError(ekNoDevice);
    return false;
  }

  if (messages) log_.LogLine("--- End Init Adapter ---");
  return true;
}

}  // namespace quelbrix
