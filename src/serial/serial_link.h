// The adapter's COM port: opened and set up at the start of each pass (833333
// baud 8N1 for the FTDI adapter, the line's own rate for others), closed at
// its end. Worker thread only.
#pragma once

#include <cstdint>
#include <string>

#include "log/exchange_log.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

namespace quelbrix {

constexpr uint32_t kAdapterBaud = 833333;

class SerialLink {
 public:
  SerialLink(ExchangeLog& log, SerialPort& port, Clock& clock);

  // Opens and sets up the port `name` for an adapter of `adapter_kind`.
  // Returns 0 when the port is ready, else the OS code of the step that
  // failed (never 0 then). A failed open is logged with the path the name
  // stands for ("Port /dev/ttyUSB0: No such file or directory").
  uint32_t OpenPort(const std::string& name, uint8_t adapter_kind);
  // Opens and sets up the port `name` at `baud` 8N1 for an adapter that
  // wants no line operation (an ASCII adapter); `dev` is the port line's
  // "DEV=" text, or empty when the caller writes the port lines itself
  // (once its adapter has named itself). Returns as OpenPort does.
  uint32_t OpenLine(const std::string& name, uint32_t baud, const std::string& dev);
  // Closes the port and logs "Close <port>". Never fails.
  void ClosePort();

  SerialPort& Port() { return port_; }

  Dcb PortDcb{};               // settings as last read back from the driver

 private:
  uint32_t Fail() const;
  // The steps every opening shares; `pulse` gives the line operations of the
  // adapter kind that wants them.
  uint32_t Setup(const std::string& name, uint32_t baud, bool pulse, const std::string& dev);

  ExchangeLog& log_;
  SerialPort& port_;
  Clock& clock_;
  std::string name_;  // of the port last opened
};

}  // namespace quelbrix
