#include "adapters/slcan/slcan_probe.h"

#include <algorithm>
#include <cstdint>

namespace quelbrix {
namespace {

constexpr KnownUsbId kSlcanIds[] = {
    {0xad50, 0x60c4, "CANable"},      // CANable / CANtact, slcan firmware
    {0x16d0, 0x117e, "CANable 2.0"},  // CANable 2.0, slcan firmware
    {0x04d8, 0x000a, "USBtin"},       // USBtin (Microchip's CDC id)
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string SlcanCandidateName(const ListedPort& port) {
  if (const KnownUsbId* id = FindUsbId(port, kSlcanIds)) return id->name;
  const bool cdc_acm = port.driver == "cdc_acm" || port.driver == "usbser";
  if (cdc_acm && Lower(port.product).find("slcan") != std::string::npos) return port.product;
  return std::string();
}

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

ProbeResult ProbeSlcan(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
                       uint32_t baud) {
  ProbeResult result;
  if (baud == 0) baud = kSlcanProbeBaud;
  const uint32_t limit = std::min(kSlcanProbeMs, ProbeTimeLeft(clock, deadline));
  if (limit == 0 || !OpenProbedPort(serial, port, result)) return result;
  SlcanReply reply;
  AskPort(serial, clock, baud, "V\r", limit, reply);
  serial.Close();
  result.identity = reply.Version();
  if (!result.identity.empty()) {
    result.outcome = ProbeOutcome::Identified;
    result.line_baud = baud;
  }
  return result;
}

}  // namespace quelbrix
