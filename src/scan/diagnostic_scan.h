// The KWP2000 layer: the probe table, the read table built from the meter's
// support maps, the two-phase scan and the decoding of replies.
#pragma once

#include <cstdint>

#include "log/exchange_log.h"
#include "transport/transport.h"
#include "worker/scan_block.h"

namespace quelbrix {

constexpr uint8_t kRequestId[4] = {0x00, 0x00, 0x07, 0x43};  // to the meter
constexpr uint8_t kReplyId[4] = {0x00, 0x00, 0x07, 0x63};    // from the meter

class DiagnosticScan {
 public:
  DiagnosticScan(TScanBlock& block, ExchangeLog& log, Transport& transport);

  // Phase 1 (probes), then phase 2 (reads of supported identifiers, 10 81).
  void RunScan();
  // The 36 probes; clears SupportMaps.
  void BuildProbeTable();
  // One 21 xx per supported local identifier, then 10 81.
  void BuildReadTable();
  // Decodes support maps and the identification reply.
  void ParseResponse(int32_t length, const uint8_t* message);

  uint8_t SupportMaps[32] = {};
  uint8_t RxMessage[4096] = {};
  int32_t RxLength = 0;
  // Requests of the last phase 1 that got a complete reply.
  int phase1_replies = 0;

 private:
  void AppendRequest(uint8_t service, uint8_t parameter);
  // False when a send failed and the scan must end.
  bool RunRequestTable(bool probe_phase);

  TScanBlock& block_;
  ExchangeLog& log_;
  Transport& transport_;
};

}  // namespace quelbrix
