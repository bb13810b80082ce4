#include "discovery/adapter_probe.h"

#include <algorithm>

namespace quelbrix {
namespace {

constexpr uint32_t kWriteLimitMs = 100;

// Ticks left until `deadline`; 0 once it has passed (the tick wraps).
uint32_t Left(Clock& clock, uint32_t deadline) {
  const int32_t left = static_cast<int32_t>(deadline - clock.TickMs());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool SetLine(SerialPort& serial, uint32_t baud) {
  Dcb dcb;
  if (!serial.GetSettings(dcb)) return false;
  dcb.BaudRate = baud;
  dcb.Flags = kDcbBinary;
  dcb.ByteSize = 8;
  dcb.Parity = 0;
  dcb.StopBits = 0;
  CommTimeouts timeouts;
  timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
  return serial.SetSettings(dcb) && serial.SetTimeouts(timeouts) && serial.Purge(kPurgeAll);
}

// Sends `command` at `baud` and reads until `done` says the answer is whole
// or `limit_ms` pass; what arrived, empty when nothing did.
template <typename Done>
std::string Ask(SerialPort& serial, Clock& clock, uint32_t baud, const std::string& command,
                uint32_t limit_ms, Done done) {
  if (!SetLine(serial, baud)) return std::string();
  uint32_t written = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
  if (!serial.Write(bytes, static_cast<uint32_t>(command.size()), written) || written != command.size()) {
    return std::string();
  }
  const uint32_t end = clock.TickMs() + limit_ms;
  std::string answer;
  // Bounded by time whatever arrives: a port that talks for ever ends too.
  for (uint32_t left = limit_ms; left > 0 && !done(answer); left = Left(clock, end)) {
    uint8_t buffer[64];
    uint32_t got = 0;
    if (!serial.Read(buffer, sizeof buffer, got, left)) break;
    answer.append(reinterpret_cast<const char*>(buffer), got);
    if (answer.size() > 256) break;  // no identification answer is this long
  }
  return answer;
}

bool OpenPort(SerialPort& serial, const std::string& port, ProbeResult& result) {
  if (serial.Open(port)) return true;
  result.outcome = ProbeOutcome::NotOpened;
  result.open_error = serial.LastError();
  return false;
}

}  // namespace

std::string SlcanVersionIn(const std::string& answer) {
  // The answer is the last "V" line: a held half command may be refused
  // (BEL) or answered before it.
  for (size_t at = answer.find('V'); at != std::string::npos; at = answer.find('V', at + 1)) {
    if (at > 0 && answer[at - 1] != '\r' && answer[at - 1] != '\a') continue;
    if (at + 5 >= answer.size() || answer[at + 5] != '\r') continue;
    const std::string version = answer.substr(at, 5);
    if (std::all_of(version.begin() + 1, version.end(),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); })) {
      return version;
    }
  }
  return std::string();
}

std::string Elm327VersionIn(const std::string& answer) {
  const size_t at = answer.find("ELM327");
  if (at == std::string::npos) return std::string();
  const size_t end = answer.find_first_of("\r\n>", at);
  std::string version = answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!version.empty() && version.back() == ' ') version.pop_back();
  return version;
}

ProbeResult ProbeSlcan(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline) {
  ProbeResult result;
  const uint32_t limit = std::min(kSlcanProbeMs, Left(clock, deadline));
  if (limit == 0 || !OpenPort(serial, port, result)) return result;
  const std::string answer = Ask(serial, clock, kSlcanProbeBaud, "V\r", limit,
                                 [](const std::string& a) { return !SlcanVersionIn(a).empty(); });
  serial.Close();
  result.identity = SlcanVersionIn(answer);
  if (!result.identity.empty()) {
    result.outcome = ProbeOutcome::Identified;
    result.line_baud = kSlcanProbeBaud;
  }
  return result;
}

ProbeResult ProbeElm327(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline) {
  ProbeResult result;
  if (Left(clock, deadline) == 0 || !OpenPort(serial, port, result)) return result;
  for (const uint32_t baud : kElm327ProbeBauds) {
    const uint32_t limit = std::min(kElm327ProbeMs, Left(clock, deadline));
    if (limit == 0) break;
    // The prompt ends every answer.
    const std::string answer = Ask(serial, clock, baud, "ATI\r", limit,
                                   [](const std::string& a) { return a.find('>') != std::string::npos; });
    result.identity = Elm327VersionIn(answer);
    if (!result.identity.empty()) {
      result.outcome = ProbeOutcome::Identified;
      result.line_baud = baud;
      break;
    }
  }
  serial.Close();
  return result;
}

}  // namespace quelbrix
