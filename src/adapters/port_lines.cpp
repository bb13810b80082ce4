#include "adapters/port_lines.h"

#include <vector>

#include "platform/os.h"

namespace quelbrix {

uint32_t OpenAdapterPort(AdapterModule& module, ExchangeLog& log, const std::string& port,
                         const std::function<bool()>& still_wanted) {
  log.HoldLines();
  OpenReport report;
  try {
    report = module.Open(still_wanted);
  } catch (...) {
    log.TakeHeld();
    throw;
  }
  const std::vector<std::string> held = log.TakeHeld();
  if (!report.refused_path.empty()) log.LogLine("Port " + report.refused_path + ": " + ErrorText(report.error));
  if (report.set_up) {
    // The rate the model settled on while opening (an interface found at
    // another rate than its default).
    log.SetNominalBaud(module.NominalBaud());
    if (report.can_bit_rate != 0) log.SetCanBitRate(report.can_bit_rate);
    log.LogPortLines("Open", port, "DEV=" + report.device);
  }
  for (const std::string& line : held) log.LogLine(line);
  return report.error;
}

void CloseAdapterPort(AdapterModule& module, ExchangeLog& log, const std::string& port) {
  module.Close();
  try {
    log.LogLine("Close " + port);
  } catch (...) {
    // Closing never fails the cycle; a failed log allocation is dropped here.
  }
}

}  // namespace quelbrix
