#include "log_reader.h"

#include <algorithm>

#include "report_texts.h"

namespace quelbrix::report {
namespace {

constexpr size_t kStampDigits = 10;
constexpr size_t kPrefix = kStampDigits + 2;  // digits, ':' and ' '

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "NNNNNNNNNN: text" -> ms and text.
bool SplitLine(std::string_view line, uint32_t& ms, std::string_view& text) {
  if (line.size() < kPrefix || line[kStampDigits] != ':' || line[kStampDigits + 1] != ' ') return false;
  uint64_t value = 0;
  for (size_t i = 0; i < kStampDigits; ++i) {
    if (!IsDigit(line[i])) return false;
    value = value * 10 + static_cast<uint64_t>(line[i] - '0');
  }
  if (value > UINT32_MAX) return false;  // the tick is 32 bits
  ms = static_cast<uint32_t>(value);
  text = line.substr(kPrefix);
  return true;
}

// What a cut line still holds of a time stamp: digits, then ':' and ' '.
bool IsStampFragment(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const bool ok = i < kStampDigits ? IsDigit(line[i]) : (i == kStampDigits ? line[i] == ':' : line[i] == ' ');
    if (!ok) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<ReadError> ParseLog(std::string_view bytes, LogFile& out) {
  out = LogFile{};
  if (bytes.empty()) return ReadError{1, Tr(Rt::EmptyFile)};
  out.lines.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  size_t pos = 0;
  size_t number = 0;
  while (pos < bytes.size()) {
    ++number;
    const size_t end = bytes.find('\n', pos);
    const bool terminated = end != std::string_view::npos;
    std::string_view line = bytes.substr(pos, terminated ? end - pos : std::string_view::npos);
    pos = terminated ? end + 1 : bytes.size();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    uint32_t ms = 0;
    std::string_view text;
    if (SplitLine(line, ms, text)) {
      out.lines.push_back(LogLine{number, ms, text});
      if (!terminated) out.cut_line = number;
      continue;
    }
    if (!terminated && IsStampFragment(line)) {
      // Cut inside the stamp of the last line: only that line is lost.
      out.cut_line = number;
      out.cut_in_stamp = true;
      break;
    }
    if (line.empty() && terminated && pos == bytes.size() && number > 1) {
      break;  // a trailing blank line, as some editors leave
    }
    return ReadError{number, Tr(Rt::NotLogLine)};
  }
  return std::nullopt;
}

bool ParseHexDump(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (text == "No Data") return true;
  // Pairs of hex digits, each followed by a blank; the last blank may be
  // missing when an editor trimmed it.
  size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return false;
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
    if (i == text.size()) break;
    if (text[i] != ' ') return false;
    ++i;
  }
  return !bytes.empty();
}

}  // namespace quelbrix::report
