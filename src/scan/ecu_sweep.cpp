#include "scan/ecu_sweep.h"

#include <algorithm>

namespace quelbrix {

EcuSweep::EcuSweep(ExchangeLog& log, Transport& transport, Clock& clock, ScanListener& listener)
    : log_(log), transport_(transport), clock_(clock), listener_(listener) {}

std::vector<FoundEcu> EcuSweep::Run(uint32_t first, uint32_t last) {
  std::vector<FoundEcu> found;
  last = std::min<uint32_t>(last, 0x7FF);
  for (uint32_t id = first; id <= last; ++id) {
    if (listener_.StopRequested()) break;
    // A message image as a request slot holds it: the bytes behind the
    // payload are the single frame's padding, zeros (the transport takes
    // seven bytes behind the identifier whatever the length).
    uint8_t image[4 + 8] = {0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), kTesterPresent[0],
                            kTesterPresent[1]};
    constexpr uint16_t kLength = 6;
    const bool sent = transport_.IsoTpSend(kLength, image);
    if (const int32_t kind = transport_.LastErrorKind(); kind != ekNone) listener_.ErrorReported(kind);
    if (!sent) break;
    if (log_traffic_) log_.LogLine("TxD[UDS]: " + ExchangeLog::HexDump(image, sizeof image, 1, kLength));
    const uint32_t since = clock_.TickMs();
    for (;;) {
      const uint32_t elapsed = clock_.TickMs() - since;
      if (elapsed >= kWaitMs) break;
      int32_t length = 0;
      transport_.IsoTpReceive(length, rx_, kWaitMs - elapsed);
      if (const int32_t kind = transport_.LastErrorKind(); kind != ekNone) listener_.ErrorReported(kind);
      if (length <= 4) break;  // quiet for the rest of the wait
      if (log_traffic_) log_.LogLine("RxD[UDS]: " + ExchangeLog::HexDump(rx_, sizeof rx_, 1, length));
      FoundEcu ecu;
      ecu.request_id = id;
      ecu.reply_id = static_cast<uint32_t>(rx_[0]) << 24 | static_cast<uint32_t>(rx_[1]) << 16 |
                     static_cast<uint32_t>(rx_[2]) << 8 | rx_[3];
      ecu.reply.assign(rx_ + 4, rx_ + length);
      found.push_back(std::move(ecu));
    }
  }
  return found;
}

}  // namespace quelbrix
