#include "discovery/port_probe.h"

#include "base/adapter_options.h"

namespace quelbrix {

const KnownUsbId* FindUsbId(const ListedPort& port, std::span<const KnownUsbId> ids) {
  for (const KnownUsbId& id : ids) {
    if (port.vendor_id == id.vendor_id && port.product_id == id.product_id) return &id;
  }
  return nullptr;
}

std::optional<ProbeResult> ProbeListedPort(DiscoverySearch& search, const ListedPort& port, PortProbe probe) {
  if (search.IsOurs(port.port)) return std::nullopt;
  const auto serial = search.MakePort();
  const ProbeResult result = probe(*serial, port.port, search.ProbeClock(), search.Deadline(),
                                   OptionNumber(search.Plan().options, "baud", 0));
  if (result.outcome == ProbeOutcome::NotOpened) search.NoteRefusal(port, result.open_error);
  if (result.outcome != ProbeOutcome::Identified) return std::nullopt;
  return result;
}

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
