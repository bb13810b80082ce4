#include "discovery/adapter_probe.h"

#include <algorithm>
#include <span>

namespace quelbrix {
namespace {

constexpr uint32_t kWriteLimitMs = 100;

// Ticks left until `deadline`; 0 once it has passed (the tick wraps).
uint32_t Left(Clock& clock, uint32_t deadline) {
  const int32_t left = static_cast<int32_t>(deadline - clock.TickMs());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool SetLine(SerialPort& serial, uint32_t baud, uint32_t write_limit_ms) {
  Dcb dcb;
  if (!serial.GetSettings(dcb)) return false;
  dcb.BaudRate = baud;
  dcb.Flags = kDcbBinary;
  dcb.ByteSize = 8;
  dcb.Parity = 0;
  dcb.StopBits = 0;
  CommTimeouts timeouts;
  timeouts.WriteTotalTimeoutConstant = write_limit_ms;
  return serial.SetSettings(dcb) && serial.SetTimeouts(timeouts) && serial.Purge(kPurgeAll);
}

// Sends `command` at `baud` and hands what arrives to `reply` until it says
// the answer is whole or `limit_ms` pass. The write counts within the limit:
// a port whose output is held back must not stretch the probe either.
template <typename Reply>
void Ask(SerialPort& serial, Clock& clock, uint32_t baud, const std::string& command, uint32_t limit_ms,
         Reply& reply) {
  const uint32_t end = clock.TickMs() + limit_ms;
  if (!SetLine(serial, baud, std::min(kWriteLimitMs, limit_ms))) return;
  uint32_t written = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
  if (!serial.Write(bytes, static_cast<uint32_t>(command.size()), written) || written != command.size()) {
    return;
  }
  // Bounded by time whatever arrives: a port that talks for ever ends too.
  for (uint32_t left = Left(clock, end); left > 0 && !reply.Whole(); left = Left(clock, end)) {
    uint8_t buffer[64];
    uint32_t got = 0;
    if (!serial.Read(buffer, sizeof buffer, got, left)) break;
    reply.Take(reinterpret_cast<const char*>(buffer), got);
  }
}

// The ELM327's answer up to its prompt; no identification answer is longer
// than this.
class Elm327Reply {
 public:
  void Take(const char* bytes, size_t size) { text_.append(bytes, size); }
  bool Whole() const { return text_.find('>') != std::string::npos || text_.size() > 256; }
  std::string Version() const { return Elm327VersionIn(text_); }

 private:
  std::string text_;
};

bool OpenPort(SerialPort& serial, const std::string& port, ProbeResult& result) {
  if (serial.Open(port)) return true;
  result.outcome = ProbeOutcome::NotOpened;
  result.open_error = serial.LastError();
  return false;
}

}  // namespace

void SlcanReply::Take(const char* bytes, size_t size) {
  for (size_t i = 0; i < size && version_.empty(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      if (!spoilt_ && IsVersion(line_)) version_ = line_;
      line_.clear();
      spoilt_ = false;
    } else if (c == '\a') {  // a held half command refused: a new line begins
      line_.clear();
      spoilt_ = false;
    } else if (line_.size() < kVersionLength) {
      line_ += c;
    } else {
      spoilt_ = true;  // a frame line, or noise: longer than any version line
    }
  }
}

bool SlcanReply::IsVersion(const std::string& line) {
  return line.size() == kVersionLength && line[0] == 'V' &&
         std::all_of(line.begin() + 1, line.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

std::string SlcanVersionIn(const std::string& answer) {
  SlcanReply reply;
  reply.Take(answer.data(), answer.size());
  return reply.Version();
}

std::string Elm327VersionIn(const std::string& answer) {
  const size_t at = answer.find("ELM327");
  if (at == std::string::npos) return std::string();
  const size_t end = answer.find_first_of("\r\n>", at);
  std::string version = answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!version.empty() && version.back() == ' ') version.pop_back();
  return version;
}

ProbeResult ProbeSlcan(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
                       uint32_t baud) {
  ProbeResult result;
  if (baud == 0) baud = kSlcanProbeBaud;
  const uint32_t limit = std::min(kSlcanProbeMs, Left(clock, deadline));
  if (limit == 0 || !OpenPort(serial, port, result)) return result;
  SlcanReply reply;
  Ask(serial, clock, baud, "V\r", limit, reply);
  serial.Close();
  result.identity = reply.Version();
  if (!result.identity.empty()) {
    result.outcome = ProbeOutcome::Identified;
    result.line_baud = baud;
  }
  return result;
}

ProbeResult ProbeElm327(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
                        uint32_t baud) {
  ProbeResult result;
  if (Left(clock, deadline) == 0 || !OpenPort(serial, port, result)) return result;
  const uint32_t given[] = {baud};
  const auto rates = baud != 0 ? std::span<const uint32_t>(given) : std::span<const uint32_t>(kElm327ProbeBauds);
  for (const uint32_t rate : rates) {
    const uint32_t limit = std::min(kElm327ProbeMs, Left(clock, deadline));
    if (limit == 0) break;
    Elm327Reply reply;
    Ask(serial, clock, rate, "ATI\r", limit, reply);
    result.identity = reply.Version();
    if (!result.identity.empty()) {
      result.outcome = ProbeOutcome::Identified;
      result.line_baud = rate;
      break;
    }
  }
  serial.Close();
  return result;
}

}  // namespace quelbrix
