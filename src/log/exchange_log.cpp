#include "log/exchange_log.h"

#include "platform/os.h"

namespace quelbrix {
namespace {

std::string TwoDigits(int value) {
  std::string text = "00" + std::to_string(value);
  return text.substr(text.size() - 2);
}

}  // namespace

ExchangeLog::ExchangeLog(Clock& clock, std::function<uint32_t()> port_baud)
    : clock_(clock), port_baud_(std::move(port_baud)) {}

void ExchangeLog::LogLine(std::string_view text) {
  if (holding_) {
    held_.emplace_back(text);
    return;
  }
  uint32_t elapsed = 0;
  if (LogStartTick == 0) {
    LogStartTick = clock_.TickMs();
  } else {
    elapsed = clock_.TickMs() - LogStartTick;  // modulo 2^32: right across a wrap
  }
  if (!settings_.messages) return;
  std::string digits = "0000000000" + std::to_string(elapsed);
  std::string line = digits.substr(digits.size() - 10);
  line += ": ";
  line += text;
  LogLines.push_back(std::move(line));
}

std::vector<std::string> ExchangeLog::TakeHeld() {
  holding_ = false;
  std::vector<std::string> held;
  held.swap(held_);
  return held;
}

std::string ExchangeLog::HexDump(const uint8_t* buffer, size_t buffer_size, int32_t first,
                                 int32_t last) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  if (first < 1) first = 1;
  if (last > 0 && static_cast<size_t>(last) > buffer_size) last = static_cast<int32_t>(buffer_size);
  for (int32_t p = first; p <= last; ++p) {
    const uint8_t b = buffer[p - 1];
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
    text += ' ';
  }
  return text.empty() ? std::string("No Data") : text;
}

std::string ExchangeLog::LogFileName(const LocalDateTime& t) const {
  return settings_.dir + TwoDigits(t.day) + TwoDigits(t.month) + TwoDigits(t.year) + "_" +
         TwoDigits(t.hour) + TwoDigits(t.minute) + TwoDigits(t.second) + ".log";
}

std::string ExchangeLog::NumberedLogName(const std::string& plain, int n) {
  constexpr std::string_view kExtension = ".log";
  return plain.substr(0, plain.size() - kExtension.size()) + "_" + std::to_string(n) +
         std::string(kExtension);
}

void ExchangeLog::BeginCycle() {
  LogStartTick = clock_.TickMs();
  LogLines.clear();
}

void ExchangeLog::LogPortLines(std::string_view opening, std::string_view port, std::string_view tail) {
  std::string line(opening);
  line += " ";
  line += port;
  line += " Baud=" + std::to_string(port_baud_()) +
          "(" + std::to_string(settings_.nominal_baud) + ") STMAX=" + std::to_string(settings_.st_max) + " ";
  line += tail;
  LogLine(line);
  LogLine("CAN11 SPEED=" + std::to_string(settings_.can_bit_rate) + " b/s");
}

uint32_t ExchangeLog::SaveLog() {
  const std::string plain = LogFileName(clock_.Now());
  uint32_t saved_error = 0;
  last_file_.clear();
  if (settings_.messages) {
    std::string bytes;
    for (const std::string& line : LogLines) {
      bytes += line;
      bytes += "\r\n";
    }
    // A new file of its own: a second save within the same second, of this
    // program or of another PC writing into the same folder, takes the next
    // free number.
    bool taken = true;
    for (int n = 1; taken && n <= kLogNameTries; ++n) {
      last_file_ = n == 1 ? plain : NumberedLogName(plain, n);
      saved_error = WriteNewFile(last_file_, bytes, taken);
    }
    if (taken) ReportUnwrittenFile(last_file_, bytes, saved_error);
  }
  LogLines.clear();
  LogStartTick = clock_.TickMs();
  LogPortLines("Continue", settings_.port, "RTS=ON");
  return saved_error;
}

}  // namespace quelbrix
