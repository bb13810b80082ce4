// The exchange log: timestamped lines, hex dumps and the log file written
// at the end of every pass. Worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "worker/scan_block.h"

namespace quelbrix {

class ExchangeLog {
 public:
  // `port_baud` reports the BaudRate of the serial link's last read-back
  // settings, printed in the "Continue " line.
  ExchangeLog(TScanBlock& block, Clock& clock, std::function<uint32_t()> port_baud);

  // Appends one line (when lfMessages is set), prefixed with the ten-digit
  // milliseconds since the log began.
  void LogLine(std::string_view text);

  // Bytes first..last (1-based, inclusive) of `buffer` as "HH " each, or
  // "No Data". A range past the end of the buffer is cut at the end.
  static std::string HexDump(const uint8_t* buffer, size_t buffer_size, int32_t first, int32_t last);

  // Writes the log file (when lfMessages is set), then starts the next log
  // with its "Continue " and "CAN11 SPEED=" lines. A file that cannot be
  // written leaves its OS error code in OsError.
  void SaveLog();

  // DDMMYY_hhmmss.log in ExeDir.
  std::string LogFileName(const LocalDateTime& t) const;

  // Starts the log of a new cycle: the time base restarts, the list is cleared.
  void BeginCycle();

  std::vector<std::string> LogLines;
  uint32_t LogStartTick = 0;
  // Path of the last file written, empty when none was.
  std::string last_file;

 private:
  TScanBlock& block_;
  Clock& clock_;
  std::function<uint32_t()> port_baud_;
};

}  // namespace quelbrix
