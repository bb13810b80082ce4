#include "scan/diagnostic_scan.h"

#include <cstring>
#include <string>

#include "scan/kwp_reply.h"

namespace quelbrix {

DiagnosticScan::DiagnosticScan(RequestTable table, ExchangeLog& log, Transport& transport, Clock& clock,
                               ScanListener& listener)
    : table_(table), log_(log), transport_(transport), clock_(clock), listener_(listener) {}

void DiagnosticScan::TakeTransportError() {
  if (const int32_t kind = transport_.LastErrorKind(); kind != ekNone) listener_.ErrorReported(kind);
}

void DiagnosticScan::AppendRequest(uint8_t service, uint8_t parameter) {
  TRequestSlot& slot = table_.requests[*table_.count];
  std::memcpy(slot.Data, kRequestId, 4);
  slot.Data[4] = service;
  slot.Data[5] = parameter;
  slot.Length = 6;
  ++*table_.count;
}

void DiagnosticScan::BuildProbeTable() {
  std::memset(SupportMaps, 0, sizeof SupportMaps);
  *table_.count = 0;
  AppendRequest(0x10, 0xC0);  // StartDiagnosticSession
  AppendRequest(0x21, 0x81);
  AppendRequest(0x21, 0x82);
  AppendRequest(0x21, 0x83);  // identification text
  // Support maps, then the write, routine and I/O-control services probed
  // at the same block identifiers.
  for (uint8_t service : {0x21, 0x3B, 0x31, 0x30}) {
    for (int n = 0; n < 8; ++n) AppendRequest(service, static_cast<uint8_t>(0x20 * n));
  }
}

void DiagnosticScan::BuildReadTable() {
  *table_.count = 0;
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (SupportMaps[i] & (0x80 >> j)) {
        // The last bit of the 0xE0 map stands for 0x100, i.e. identifier 0x00.
        AppendRequest(0x21, static_cast<uint8_t>((i * 8 + j + 1) & 0xFF));
      }
    }
  }
  AppendRequest(0x10, 0x81);  // back to the standard session
}

void DiagnosticScan::ParseResponse(int32_t length, const uint8_t* message) {
  // Only what this receive completed counts: the buffer may still hold an
  // earlier, longer reply behind it.
  if (length < 6 || length > static_cast<int32_t>(kMaxMessageImage)) return;
  if (std::memcmp(message, kReplyId, 4) != 0) return;
  if (message[4] != 0x61) return;  // only positive ReadDataByLocalIdentifier replies
  const uint8_t id = message[5];
  if ((id & 0x1F) == 0 && length == 10) {
    std::memcpy(SupportMaps + id / 8, message + 6, 4);
  } else if (id == 0x83) {
    const int32_t carried = length - 6 < 5 ? length - 6 : 5;
    std::string text = "XXXXX-";
    text.append(reinterpret_cast<const char*>(message + 6), static_cast<size_t>(carried));
    listener_.MeterIdentified(text);
  }
}

bool DiagnosticScan::Send(const TRequestSlot& slot) {
  const bool sent = transport_.IsoTpSend(slot.Length, slot.Data);
  TakeTransportError();
  if (!sent) return false;
  if (log_traffic_) {
    log_.LogLine("TxD[KWP]: " + ExchangeLog::HexDump(slot.Data, sizeof slot.Data, 1, slot.Length));
  }
  return true;
}

void DiagnosticScan::LogNoData() {
  if (log_traffic_) log_.LogLine("RxD[KWP]: " + ExchangeLog::HexDump(RxMessage, sizeof RxMessage, 1, 0));
}

bool DiagnosticScan::Exchange(const TRequestSlot& slot, bool& answered) {
  answered = false;
  if (!Send(slot)) return false;
  const bool kwp = log_traffic_;
  int pending = 0;
  int repeats = 0;
  uint32_t since = clock_.TickMs();
  uint32_t limit = kReplyTimeoutMs;
  for (;;) {
    const uint32_t elapsed = clock_.TickMs() - since;  // right across a tick wrap
    RxLength = 0;
    if (elapsed < limit) {
      transport_.IsoTpReceive(RxLength, RxMessage, limit - elapsed);
      TakeTransportError();
    }
    if (RxLength == 0) {
      // Nothing (more) for this request within its time.
      LogNoData();
      return true;
    }
    if (kwp) log_.LogLine("RxD[KWP]: " + ExchangeLog::HexDump(RxMessage, sizeof RxMessage, 1, RxLength));
    // Whatever it answers, a reply is decoded by its content.
    ParseResponse(RxLength, RxMessage);

    const ReplyKind kind = ClassifyReply(slot.Data, slot.Length, RxMessage, RxLength, kReplyId);
    if (kind == ReplyKind::Final) {
      answered = true;
      return true;
    }
    // Any other reply would have the wait go on: a Stop ends it here.
    if (listener_.StopRequested()) {
      RxLength = 0;
      LogNoData();
      return false;
    }
    if (kind == ReplyKind::Pending) {
      if (++pending > kMaxPending) {
        // The meter never finishes: the request counts as unanswered.
        RxLength = 0;
        LogNoData();
        return true;
      }
      since = clock_.TickMs();
      limit = kPendingTimeoutMs;
    } else if (kind == ReplyKind::Busy) {
      if (++repeats > kMaxRepeats) {
        answered = true;  // still busy: that is its answer
        return true;
      }
      clock_.SleepMs(kRepeatDelayMs);
      if (!Send(slot)) return false;
      pending = 0;
      since = clock_.TickMs();
      limit = kReplyTimeoutMs;
    }
    // A reply to something else (a late answer, another tester's): the wait
    // goes on within its time.
  }
}

bool DiagnosticScan::RunRequestTable(bool probe_phase) {
  const uint16_t count = *table_.count;
  for (uint16_t k = 0; k < count; ++k) {
    if (listener_.StopRequested()) return false;
    bool answered = false;
    const bool go_on = Exchange(table_.requests[k], answered);
    listener_.Progress(++done_, planned_);
    if (!go_on) return false;
    if (probe_phase && answered) ++phase1_replies_;
  }
  return true;
}

void DiagnosticScan::RunScan() {
  phase1_replies_ = 0;
  done_ = 0;
  BuildProbeTable();
  planned_ = *table_.count;
  listener_.Progress(done_, planned_);
  if (!RunRequestTable(true)) return;
  if (phase1_replies_ == 0) listener_.ErrorReported(ekNoEcu);  // adapter fine, meter silent
  BuildReadTable();
  planned_ = done_ + *table_.count;
  listener_.Progress(done_, planned_);
  RunRequestTable(false);
}

}  // namespace quelbrix
