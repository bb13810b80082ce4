#include "serial/serial_link.h"

#include <string>

#include "base/adapter_kind.h"
#include "platform/os.h"

namespace quelbrix {

SerialLink::SerialLink(ExchangeLog& log, SerialPort& port, Clock& clock)
    : log_(log), port_(port), clock_(clock) {}

uint32_t SerialLink::Fail() const {
  const uint32_t code = port_.LastError();
  return code != 0 ? code : 1u;  // a failed step never reads as success
}

uint32_t SerialLink::OpenPort(const std::string& name, uint8_t adapter_kind) {
  return Setup(name, kAdapterBaud, adapter_kind == akBarventik,
               std::string("DEV=") + AdapterKindLabel(adapter_kind));
}

uint32_t SerialLink::OpenLine(const std::string& name, uint32_t baud, const std::string& dev) {
  return Setup(name, baud, false, dev.empty() ? std::string() : "DEV=" + dev);
}

uint32_t SerialLink::Setup(const std::string& name, uint32_t baud, bool pulse, const std::string& dev) {
  name_ = name;
  if (!port_.Open(name)) {
    // The system's text alone ("No such file or directory") does not say
    // which file it is about: a port may be given as a path, or lie under
    // $QUELBRIX_DEV.
    const uint32_t error = Fail();
    log_.LogLine("Port " + SerialPortPath(name) + ": " + ErrorText(error));
    return error;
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

  if (!dev.empty()) log_.LogPortLines("Open", name, dev);
  return 0;
}

void SerialLink::ClosePort() {
  try {
    port_.Close();
    log_.LogLine("Close " + name_);
  } catch (...) {
    // Closing never fails the cycle; a failed log allocation is dropped here.
  }
}

}  // namespace quelbrix
