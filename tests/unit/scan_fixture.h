// What a scan under test runs on and tells: its own request table, a log
// that keeps messages, and a listener that records what the scan reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/exchange_log.h"
#include "scan/diagnostic_scan.h"

namespace quelbrix::testing {

class ScanRecord final : public ScanListener {
 public:
  void MeterIdentified(std::string_view text) override { meter_id = std::string(text); }
  void ErrorReported(int32_t kind) override { errors.push_back(kind); }
  bool StopRequested() override {
    ++stop_checks;
    return stop && stop();
  }
  void Progress(uint32_t done, uint32_t planned) override { progress.emplace_back(done, planned); }
  // The first kind reported: what the window would show.
  int32_t FirstError() const { return errors.empty() ? ekNone : errors.front(); }

  std::string meter_id;
  std::vector<int32_t> errors;
  std::function<bool()> stop;  // none: the scan is never stopped
  int stop_checks = 0;
  std::vector<std::pair<uint32_t, uint32_t>> progress;  // done, planned
};

// The table lives on the heap: kRequestSlots slots of 4 KiB.
struct ScanTable {
  std::unique_ptr<TRequestSlot[]> requests = std::make_unique<TRequestSlot[]>(kRequestSlots);
  uint16_t count = 0;
  RequestTable View() { return RequestTable{requests.get(), &count}; }
};

inline LogSettings MessagesKept() {
  LogSettings s;
  s.messages = true;
  return s;
}

}  // namespace quelbrix::testing
