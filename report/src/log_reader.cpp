#include "log_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "report_texts.h"

namespace quelbrix::report {
namespace {

constexpr size_t kStampDigits = 10;
constexpr size_t kPrefix = kStampDigits + 2;  // digits, ':' and ' '

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "NNNNNNNNNN: text" -> ms and text. Eight of the digits are checked and
// read at once: a long log has a stamp on every line.
bool SplitLine(std::string_view line, uint32_t& ms, std::string_view& text) {
  static_assert(std::endian::native == std::endian::little, "the stamp is read as a little-endian word");
  if (line.size() < kPrefix || line[kStampDigits] != ':' || line[kStampDigits + 1] != ' ') return false;
  uint64_t word = 0;
  std::memcpy(&word, line.data(), sizeof word);
  constexpr uint64_t kOnes = 0x0101010101010101;
  // Each byte 0x30-0x39: its high nibble 3, and still 3 once 6 is added.
  if ((word & (0xF0 * kOnes)) != 0x30 * kOnes || ((word + 0x06 * kOnes) & (0xF0 * kOnes)) != 0x30 * kOnes) return false;
  if (!IsDigit(line[8]) || !IsDigit(line[9])) return false;
  // The eight digits' value, the first in the low byte: pairs, fours, all.
  word = ((word & (0x0F * kOnes)) * 2561) >> 8;
  word = ((word & 0x00FF00FF00FF00FF) * 6553601) >> 16;
  word = ((word & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
  const uint64_t value = word * 100 + static_cast<uint64_t>(line[8] - '0') * 10 + static_cast<uint64_t>(line[9] - '0');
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

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte two hex digits stand for, indexed by the two characters as a
// little-endian 16-bit word; kNotHex for any other pair. One look-up a byte:
// a long log is mostly hex dumps.
constexpr uint16_t kNotHex = 0x100;
const std::array<uint16_t, 65536>& HexPairs() {
  static const std::array<uint16_t, 65536> table = [] {
    std::array<uint16_t, 65536> t{};
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        const int hi = HexValue(first), lo = HexValue(second);
        t[static_cast<size_t>(first | second << 8)] =
            hi < 0 || lo < 0 ? kNotHex : static_cast<uint16_t>(hi << 4 | lo);
      }
    }
    return t;
  }();
  return table;
}

uint16_t HexPair(const uint8_t* p, const std::array<uint16_t, 65536>& pairs) {
  return pairs[static_cast<size_t>(p[0] | p[1] << 8)];
}

}  // namespace

bool LogLineReader::Next(LogLine& out) {
  while (pos_ < bytes_.size()) {
    ++number_;
    const size_t end = bytes_.find('\n', pos_);
    const bool terminated = end != std::string_view::npos;
    std::string_view line = bytes_.substr(pos_, terminated ? end - pos_ : std::string_view::npos);
    pos_ = terminated ? end + 1 : bytes_.size();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    uint32_t ms = 0;
    std::string_view text;
    if (SplitLine(line, ms, text)) {
      out = LogLine{number_, ms, text};
      if (!terminated) cut_line_ = number_;
      return true;
    }
    pos_ = bytes_.size();
    if (!terminated && IsStampFragment(line)) {
      // Cut inside the stamp of the last line: only that line is lost.
      cut_line_ = number_;
      cut_in_stamp_ = true;
      return false;
    }
    if (line.empty() && terminated && number_ > 1 && end + 1 == bytes_.size()) {
      return false;  // a trailing blank line, as some editors leave
    }
    error_ = ReadError{number_, Tr(Rt::NotLogLine)};
    return false;
  }
  if (number_ == 0 && !error_) error_ = ReadError{1, Tr(Rt::EmptyFile)};
  return false;
}

std::optional<ReadError> ParseLog(std::string_view bytes, LogFile& out) {
  out = LogFile{};
  if (!bytes.empty()) out.lines.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  LogLineReader reader(bytes);
  LogLine line;
  while (reader.Next(line)) out.lines.push_back(line);
  if (reader.error()) return reader.error();
  out.cut_line = reader.cut_line();
  out.cut_in_stamp = reader.cut_in_stamp();
  return std::nullopt;
}

std::optional<size_t> DecodeHexDump(std::string_view text, uint8_t* out) {
  if (text == "No Data") return 0;
  // Pairs of hex digits, each followed by a blank; the last blank may be
  // missing when an editor trimmed it.
  const std::array<uint16_t, 65536>& pairs = HexPairs();
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = p + text.size();
  size_t n = 0;
  for (; end - p >= 3; p += 3) {
    const uint16_t byte = HexPair(p, pairs);
    if (byte == kNotHex || p[2] != ' ') return std::nullopt;
    out[n++] = static_cast<uint8_t>(byte);
  }
  if (end - p == 2) {
    const uint16_t byte = HexPair(p, pairs);
    if (byte == kNotHex) return std::nullopt;
    out[n++] = static_cast<uint8_t>(byte);
  } else if (p != end) {
    return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return n;
}

bool ParseHexDump(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.resize(HexDumpBound(text));
  const std::optional<size_t> n = DecodeHexDump(text, bytes.data());
  bytes.resize(n.value_or(0));
  return n.has_value();
}

}  // namespace quelbrix::report
