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

namespace quelbrix {

// Names a save tries within one second: the plain name and _2 ... _100.
// More passes than that in one second into one folder mean a clock or a
// loop gone wrong, not a busy workshop; the save then fails as any other.
constexpr int kLogNameTries = 100;

// What a pass's log records and where it goes.
struct LogSettings {
  bool messages = false;      // lines are kept and saved at all
  std::string dir;            // the folder of the log files, with its separator
  std::string port;           // the port named in the port lines
  uint32_t st_max = 0;        // the STMAX= of the port lines
  uint32_t can_bit_rate = 0;  // the "CAN11 SPEED=" line
  uint32_t nominal_baud = 833333;  // the line rate the adapter model runs at
};

class ExchangeLog {
 public:
  // `port_baud` reports the BaudRate of the serial link's last read-back
  // settings, printed in the port lines.
  ExchangeLog(Clock& clock, std::function<uint32_t()> port_baud);

  void Configure(const LogSettings& settings) { settings_ = settings; }
  // The line rate the model settled on while opening (an interface found
  // at another rate than its default), for the port lines.
  void SetNominalBaud(uint32_t baud) { settings_.nominal_baud = baud; }
  // The bus's bit rate as the system reports it, for this pass's SPEED line.
  void SetCanBitRate(uint32_t bit_rate) { settings_.can_bit_rate = bit_rate; }

  // Appends one line (when messages are kept), prefixed with the ten-digit
  // milliseconds since the log began.
  void LogLine(std::string_view text);

  // While held, lines wait unstamped; TakeHeld ends the hold and hands them
  // over, for lines that must follow others not yet known (an adapter's
  // notes while it opens come after the port lines, which name it).
  void HoldLines() { holding_ = true; }
  std::vector<std::string> TakeHeld();

  // The two lines that head a log: "<opening> <port> Baud=<baud>(<nominal>)
  // STMAX=<st> <tail>" and "CAN11 SPEED=<bit rate> b/s". The port's opening
  // and every log after a save begin with them.
  void LogPortLines(std::string_view opening, std::string_view port, std::string_view tail);

  // Bytes first..last (1-based, inclusive) of `buffer` as "HH " each, or
  // "No Data". A range past the end of the buffer is cut at the end.
  static std::string HexDump(const uint8_t* buffer, size_t buffer_size, int32_t first, int32_t last);

  // Writes the log file (when messages are kept) under the first free name
  // of its second (LogFileName, then NumberedLogName 2, 3 ... up to
  // kLogNameTries names), created anew: never appended to nor replacing a
  // file another pass or another PC saved. Then starts the next log with
  // its "Continue " and "CAN11 SPEED=" lines. Returns the OS error code of
  // a file that could not be written, else 0; when every name was taken,
  // the system's "file exists" code for the last one tried.
  uint32_t SaveLog();

  // DDMMYY_hhmmss.log in the settings' folder.
  std::string LogFileName(const LocalDateTime& t) const;
  // DDMMYY_hhmmss_N.log for the plain name `plain` (N from 2).
  static std::string NumberedLogName(const std::string& plain, int n);

  // Starts the log of a new cycle: the time base restarts, the list is cleared.
  void BeginCycle();

  std::vector<std::string> LogLines;
  uint32_t LogStartTick = 0;
  // Path of the file the last save wrote, or tried to write when it
  // returned an error; empty when that save wrote none (messages off).
  const std::string& LastFile() const { return last_file_; }

 private:
  LogSettings settings_;
  std::string last_file_;
  bool holding_ = false;
  std::vector<std::string> held_;
  Clock& clock_;
  std::function<uint32_t()> port_baud_;
};

}  // namespace quelbrix
