// Reading an exchange log: lines "NNNNNNNNNN: text" (ten-digit elapsed
// milliseconds), CR LF or LF, single-byte CP1251 text. A log cut short in
// its last line is still read; anything else that is not such a line makes
// the file unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelbrix::report {

struct LogLine {
  size_t number = 0;  // 1-based line number in the file
  uint32_t ms = 0;    // elapsed milliseconds as written
  std::string_view text;  // what follows "NNNNNNNNNN: ", CP1251 as in the file
};

struct LogFile {
  std::vector<LogLine> lines;
  // The last line ends without a line break: the log was cut while it was
  // written. When that line still has its time stamp it is the last entry
  // of `lines`; its text may be cut anywhere.
  std::optional<size_t> cut_line;
  bool cut_in_stamp = false;  // the cut fell inside the time stamp
};

struct ReadError {
  size_t line = 0;  // 1-based; the line that is not a log line
  std::string message;
};

// Splits a log's bytes into lines. Returns the first line that is not a log
// line, or nothing when the whole file reads. The lines' texts are views of
// `bytes`, which must outlive `out`.
std::optional<ReadError> ParseLog(std::string_view bytes, LogFile& out);

// The bytes of a hex dump "HH HH ... " as the log writes them (blank after
// each byte), or "No Data" (an empty result). False when `text` is neither.
bool ParseHexDump(std::string_view text, std::vector<uint8_t>& bytes);

}  // namespace quelbrix::report
