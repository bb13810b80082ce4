#include "discovery/port_probe.h"

namespace quelbrix {

uint32_t ProbeTimeLeft(Clock& clock, uint32_t deadline) {
  const int32_t left = static_cast<int32_t>(deadline - clock.TickMs());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool SetProbeLine(SerialPort& serial, uint32_t baud, uint32_t write_limit_ms) {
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

bool OpenProbedPort(SerialPort& serial, const std::string& port, ProbeResult& result) {
  if (serial.Open(port)) return true;
  result.outcome = ProbeOutcome::NotOpened;
  result.open_error = serial.LastError();
  return false;
}

}  // namespace quelbrix
