#include "serial/serial_link.h"

#include <charconv>
#include <string>

#include "platform/os.h"

namespace quelbrix {

std::string CheckLineBaud(std::string_view value) {
  uint32_t baud = 0;
  const char* end = value.data() + value.size();
  const auto [stop, ec] = std::from_chars(value.data(), end, baud);
  if (ec == std::errc() && stop == end && baud >= kMinLineBaud && baud <= kMaxLineBaud) return std::string();
  return "--baud takes a line rate from " + std::to_string(kMinLineBaud) + " to " + std::to_string(kMaxLineBaud) +
         ", not " + std::string(value);
}

SerialLink::SerialLink(SerialPort& port, Clock& clock) : port_(port), clock_(clock) {}

uint32_t SerialLink::Fail() const {
  const uint32_t code = port_.LastError();
  return code != 0 ? code : 1u;  // a failed step never reads as success
}

uint32_t SerialLink::OpenLine(const std::string& name, uint32_t baud, bool pulse) {
  refused_path_.clear();
  if (!port_.Open(name)) {
    refused_path_ = SerialPortPath(name);
    return Fail();
  }

  if (!port_.Purge(kPurgeAll)) return Fail();
  if (!port_.SetEventMask(0)) return Fail();
  if (!port_.GetSettings(PortDcb)) return Fail();
  PortDcb.BaudRate = baud;
  PortDcb.Flags = kDcbBinary;  // binary only: no flow control, DTR and RTS off
  PortDcb.ByteSize = 8;
  PortDcb.Parity = 0;
  PortDcb.StopBits = 0;
  if (!port_.SetSettings(PortDcb)) return Fail();

  if (pulse) {
    // This adapter kind wants RTS on and a 100 ms DTR pulse after opening.
    if (!port_.EscapeFunction(LineFunction::SetRts)) return Fail();
    if (!port_.EscapeFunction(LineFunction::SetDtr)) return Fail();
    clock_.SleepMs(100);
    if (!port_.EscapeFunction(LineFunction::ClrDtr)) return Fail();
  }

  if (!port_.SetQueues(4096, 300)) return Fail();
  CommTimeouts timeouts;  // the write limits; each read gives its own limit
  timeouts.ReadIntervalTimeout = 0xFFFFFFFFu;
  timeouts.ReadTotalTimeoutMultiplier = 0xFFFFFFFFu;
  timeouts.ReadTotalTimeoutConstant = 100;
  timeouts.WriteTotalTimeoutMultiplier = 5;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!port_.SetTimeouts(timeouts)) return Fail();
  if (!port_.GetSettings(PortDcb)) return Fail();
  return 0;
}

void SerialLink::ClosePort() {
  port_.Close();
}

}  // namespace quelbrix
