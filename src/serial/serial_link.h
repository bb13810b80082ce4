// The adapter's COM port: opened and set up for 833333 baud 8N1 at the start
// of each pass, closed at its end. Worker thread only.
#pragma once

#include <cstdint>

#include "log/exchange_log.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "worker/scan_block.h"

namespace quelbrix {

constexpr uint32_t kAdapterBaud = 833333;

class SerialLink {
 public:
  SerialLink(TScanBlock& block, ExchangeLog& log, SerialPort& port, Clock& clock);

  // Sets State to stOpening, opens and sets up the port. OsError is 0 when
  // the port is ready, else the OS code of the step that failed.
  void OpenPort();
  // Closes the port, logs "Close <port>", sets State to stIdle. Never fails.
  void ClosePort();

  SerialPort& Port() { return port_; }

  Dcb PortDcb{};               // settings as last read back from the driver

 private:
  bool Fail();

  TScanBlock& block_;
  ExchangeLog& log_;
  SerialPort& port_;
  Clock& clock_;
};

}  // namespace quelbrix
