// Finding the control units on the bus: tester present (3E 00) to each
// 11-bit identifier of a range, one after the other, each answer noted with
// the identifier it came from. Nothing but tester present is sent.
#pragma once

#include <cstdint>
#include <vector>

#include "log/exchange_log.h"
#include "platform/clock.h"
#include "scan/diagnostic_scan.h"
#include "transport/transport.h"

namespace quelbrix {

struct FoundEcu {
  uint32_t request_id = 0;  // the identifier the tester present went to
  uint32_t reply_id = 0;    // the one its answer came from
  std::vector<uint8_t> reply;
};

class EcuSweep {
 public:
  // How long each identifier's answers are waited for: UDS's P2 (50 ms)
  // and the adapter's way there and back. A segmented answer may take its
  // own message limit on top (a tester present's answer is one frame).
  static constexpr uint32_t kWaitMs = 100;
  static constexpr uint8_t kTesterPresent[2] = {0x3E, 0x00};

  EcuSweep(ExchangeLog& log, Transport& transport, Clock& clock, ScanListener& listener);

  // Whether each request and answer goes into the log (TxD[UDS]/RxD[UDS]).
  void LogTraffic(bool on) { log_traffic_ = on; }

  // Tester present to `first` … `last` (at most 0x7FF), each waited for
  // kWaitMs: every message that completes meanwhile answers the identifier
  // asked last. Ends early on a failed send or a Stop between identifiers.
  std::vector<FoundEcu> Run(uint32_t first, uint32_t last);

 private:
  ExchangeLog& log_;
  Transport& transport_;
  Clock& clock_;
  ScanListener& listener_;
  bool log_traffic_ = false;
  uint8_t rx_[kMaxMessageImage] = {};
};

}  // namespace quelbrix
