#include "adapters/elm327/elm327_probe.h"

#include <cstdint>
#include <span>

namespace quelbrix {
namespace {

constexpr KnownUsbId kElm327Bridges[] = {
    {0x1a86, 0x7523, "CH340"},
    {0x067b, 0x2303, "PL2303"},
    {0x10c4, 0xea60, "CP210x"},
};

constexpr uint16_t kFtdiVendor = 0x0403;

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

}  // namespace

bool IsElm327Candidate(const ListedPort& port) {
  if (port.bluetooth) return true;
  if (port.vendor_id == kFtdiVendor) return true;
  return FindUsbId(port, kElm327Bridges) != nullptr;
}

std::string Elm327VersionIn(const std::string& answer) {
  const size_t at = answer.find("ELM327");
  if (at == std::string::npos) return std::string();
  const size_t end = answer.find_first_of("\r\n>", at);
  std::string version = answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!version.empty() && version.back() == ' ') version.pop_back();
  return version;
}

ProbeResult ProbeElm327(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
                        uint32_t baud) {
  ProbeResult result;
  if (ProbeTimeLeft(clock, deadline) == 0 || !OpenProbedPort(serial, port, result)) return result;
  const uint32_t given[] = {baud};
  const auto rates = baud != 0 ? std::span<const uint32_t>(given) : std::span<const uint32_t>(kElm327ProbeBauds);
  for (const uint32_t rate : rates) {
    const uint32_t limit = std::min(kElm327ProbeMs, ProbeTimeLeft(clock, deadline));
    if (limit == 0) break;
    Elm327Reply reply;
    AskPort(serial, clock, rate, "ATI\r", limit, reply);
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
