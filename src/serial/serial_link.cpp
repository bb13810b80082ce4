#include "serial/serial_link.h"

#include <string>

namespace quelbrix {

SerialLink::SerialLink(TScanBlock& block, ExchangeLog& log, SerialPort& port, Clock& clock)
    : block_(block), log_(log), port_(port), clock_(clock) {}

bool SerialLink::Fail() {
  const uint32_t code = port_.LastError();
  block_.OsError.store(code != 0 ? code : 1u);  // a failed step never reads as success
  return false;
}

void SerialLink::OpenPort() {
  block_.State.store(stOpening);
  const std::string name = block_.PortName.Str();
  if (!port_.Open(name)) {
    Fail();
    return;
  }
  block_.OsError.store(0);

  if (!port_.Purge(kPurgeAll)) { Fail(); return; }
  if (!port_.SetEventMask(0)) { Fail(); return; }
  if (!port_.GetSettings(PortDcb)) { Fail(); return; }
  PortDcb.BaudRate = kAdapterBaud;
  PortDcb.Flags = kDcbBinary;  // binary only: no flow control, DTR and RTS off
  PortDcb.ByteSize = 8;
  PortDcb.Parity = 0;
  PortDcb.StopBits = 0;
  if (!port_.SetSettings(PortDcb)) { Fail(); return; }

  if (block_.AdapterKind == akBarventik) {
    // This adapter kind wants RTS on and a 100 ms DTR pulse after opening.
    if (!port_.EscapeFunction(LineFunction::SetRts)) { Fail(); return; }
    if (!port_.EscapeFunction(LineFunction::SetDtr)) { Fail(); return; }
    clock_.SleepMs(100);
    if (!port_.EscapeFunction(LineFunction::ClrDtr)) { Fail(); return; }
  }

  if (!port_.SetQueues(4096, 300)) { Fail(); return; }
  CommTimeouts timeouts;  // the write limits; each read gives its own limit
  timeouts.ReadIntervalTimeout = 0xFFFFFFFFu;
  timeouts.ReadTotalTimeoutMultiplier = 0xFFFFFFFFu;
  timeouts.ReadTotalTimeoutConstant = 100;
  timeouts.WriteTotalTimeoutMultiplier = 5;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!port_.SetTimeouts(timeouts)) { Fail(); return; }
  if (!port_.GetSettings(PortDcb)) { Fail(); return; }

  log_.LogLine("Open " + name + " Baud=" + std::to_string(PortDcb.BaudRate) +
               "(833333) STMAX=" + std::to_string(block_.StMax) + " DEV=" + AdapterKindLabel(block_.AdapterKind));
  log_.LogLine("CAN11 SPEED=" + std::to_string(block_.CanBitRate) + " b/s");
}

void SerialLink::ClosePort() {
  try {
    port_.Close();
    log_.LogLine("Close " + block_.PortName.Str());
  } catch (...) {
    // Closing never fails the cycle; a failed log allocation is dropped here.
  }
  block_.State.store(stIdle);
}

}  // namespace quelbrix
