// The adapter's COM port: opened and set up at the start of each pass (833333
// baud 8N1 for the FTDI adapter, the line's own rate for others), closed at
// its end. Worker thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace quelbrix {

constexpr uint32_t kAdapterBaud = 833333;

// The serial line rates a model's baud option accepts.
constexpr uint32_t kMinLineBaud = 300;
constexpr uint32_t kMaxLineBaud = 4000000;
// Empty when `value` is such a rate, else why not (naming --baud).
std::string CheckLineBaud(std::string_view value);

class SerialLink {
 public:
  SerialLink(SerialPort& port, Clock& clock);

  // Opens and sets up the port `name` at `baud` 8N1; `pulse`: RTS on and a
  // 100 ms DTR pulse after opening, for an adapter that wants them. Returns
  // 0 when the port is ready, else the OS code of the step that failed
  // (never 0 then).
  uint32_t OpenLine(const std::string& name, uint32_t baud, bool pulse = false);
  // The path the name stands for when the port itself would not open (not
  // a later step), else empty: the system's text alone ("No such file or
  // directory") does not say which file it is about, since a port may be
  // given as a path or lie under $QUELBRIX_DEV.
  const std::string& RefusedPath() const { return refused_path_; }
  // Closes the port. Never fails.
  void ClosePort();

  SerialPort& Port() { return port_; }

  Dcb PortDcb{};               // settings as last read back from the driver

 private:
  uint32_t Fail() const;
  SerialPort& port_;
  Clock& clock_;
  std::string refused_path_;
};

}  // namespace quelbrix
