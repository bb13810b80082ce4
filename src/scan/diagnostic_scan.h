// The KWP2000 layer: the probe table, the read table built from the meter's
// support maps, the two-phase scan and the decoding of replies.
#pragma once

#include <cstdint>

#include "log/exchange_log.h"
#include "platform/clock.h"
#include "transport/transport.h"
#include "worker/scan_block.h"

namespace quelbrix {

constexpr uint8_t kRequestId[4] = {0x00, 0x00, 0x07, 0x43};  // to the meter
constexpr uint8_t kReplyId[4] = {0x00, 0x00, 0x07, 0x63};    // from the meter

class DiagnosticScan {
 public:
  // P2: the first reply to a request (and to each repeat).
  static constexpr uint32_t kReplyTimeoutMs = 500;
  // P2*: how long a response-pending reply (7F sid 78) extends the wait,
  // counted from that reply; at most kMaxPending of them for one request.
  static constexpr uint32_t kPendingTimeoutMs = 5000;
  static constexpr int kMaxPending = 30;
  // A busy reply (7F sid 21) is answered by the same request after this
  // pause, at most kMaxRepeats times.
  static constexpr uint32_t kRepeatDelayMs = 100;
  static constexpr int kMaxRepeats = 3;

  DiagnosticScan(TScanBlock& block, ExchangeLog& log, Transport& transport, Clock& clock);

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
  // Sends one request and waits for its answer, through pending and busy
  // replies; every reply is logged and decoded. `answered` tells whether the
  // request got its final answer. False when a send failed.
  bool Exchange(const TRequestSlot& slot, bool& answered);
  bool Send(const TRequestSlot& slot);

  TScanBlock& block_;
  ExchangeLog& log_;
  Transport& transport_;
  Clock& clock_;
};

}  // namespace quelbrix
