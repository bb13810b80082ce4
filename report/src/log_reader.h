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

// Reads a log's lines one at a time, as ParseLog does, for a reader that
// uses each line as it comes instead of keeping them all.
class LogLineReader {
 public:
  explicit LogLineReader(std::string_view bytes) : bytes_(bytes) {}
  // The next log line; false at the end, or at a line that is not a log
  // line (then error() says which). Its text is a view of the bytes.
  bool Next(LogLine& line);
  const std::optional<ReadError>& error() const { return error_; }
  // What LogFile says of a cut log, once Next has returned false.
  std::optional<size_t> cut_line() const { return cut_line_; }
  bool cut_in_stamp() const { return cut_in_stamp_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  size_t number_ = 0;
  std::optional<ReadError> error_;
  std::optional<size_t> cut_line_;
  bool cut_in_stamp_ = false;
};

// Splits a log's bytes into lines. Returns the first line that is not a log
// line, or nothing when the whole file reads. The lines' texts are views of
// `bytes`, which must outlive `out`.
std::optional<ReadError> ParseLog(std::string_view bytes, LogFile& out);

// The bytes of a hex dump "HH HH ... " as the log writes them (blank after
// each byte), or "No Data" (an empty result). False when `text` is neither.
bool ParseHexDump(std::string_view text, std::vector<uint8_t>& bytes);

// The same into `out`, which has room for HexDumpBound(text) bytes: how
// many bytes it holds, or nothing when `text` is no hex dump.
std::optional<size_t> DecodeHexDump(std::string_view text, uint8_t* out);
inline size_t HexDumpBound(std::string_view text) { return text.size() / 3 + 1; }

}  // namespace quelbrix::report
