/*
 * Turns a read-out's steps into tables of requests, sends them one at a time and decodes what
 * comes back. RunScan drives it: BuildTable fills the caller's slots and the parallel rules_,
 * RunRequestTable walks them, and Exchange waits through pending and busy replies. ParseResponse
 * fills SupportMaps, from which a later table's reads are made, so the first table has to run
 * before the next is built. RxMessage and RxLength keep the last reply and are read again after
 * Exchange returns, to decide on a fallback.
 */
#include "scan/diagnostic_scan.h"

#include <cstring>
#include <string>

#include "scan/kwp_reply.h"
#include "scan/read_services.h"

namespace quelbrix {
namespace {

void IdImage(uint32_t id, uint8_t* out) {
  out[0] = static_cast<uint8_t>(id >> 24);
  out[1] = static_cast<uint8_t>(id >> 16);
  out[2] = static_cast<uint8_t>(id >> 8);
  out[3] = static_cast<uint8_t>(id);
}

// A data identifier's text: up to its first zero byte, without the spaces
// and 0xFF fill after it.
std::string IdentifierText(const uint8_t* data, size_t length) {
  // 41 42 20 FF 00 39 stops at the zero, then drops FF and 20, leaving AB; data that is all fill
  // gives an empty string, which ParseResponse leaves out of the text.
  size_t end = 0;
  while (end < length && data[end] != 0) ++end;
  while (end > 0 && (data[end - 1] == ' ' || data[end - 1] == 0xFF)) --end;
  return std::string(reinterpret_cast<const char*>(data), end);
}

}  // namespace

DiagnosticScan::DiagnosticScan(RequestTable table, ExchangeLog& log, Transport& transport, Clock& clock,
                               ScanListener& listener)
    : table_(table), log_(log), transport_(transport), clock_(clock), listener_(listener) {
  SetReadOut(DefaultReadOut());
}

// What is derived from the read-out is renewed with it; identification_ gets one entry per
// identification because ParseResponse indexes both with the same i. The current table keeps the
// old identifiers until it is built again.
void DiagnosticScan::SetReadOut(const ReadOut& read_out) {
  read_out_ = read_out;
  IdImage(read_out_.request_id, request_id_);
  IdImage(read_out_.reply_id, reply_id_);
  const char* tag = read_out_.protocol == DiagProtocol::Uds ? "[UDS]: " : "[KWP]: ";
  tx_tag_ = std::string("TxD") + tag;
  rx_tag_ = std::string("RxD") + tag;
  identification_.assign(read_out_.identification.size(), std::string());
}

void DiagnosticScan::TakeTransportError() {
  if (const int32_t kind = transport_.LastErrorKind(); kind != ekNone) listener_.ErrorReported(kind);
}

// A request that fails a check is dropped without a report, so a table may hold fewer requests
// than its steps name. The limit is kSlotSize - 4 because the identifier takes the slot's first
// four bytes.
void DiagnosticScan::AppendRequest(const uint8_t* payload, size_t length, SlotRule rule) {
  if (*table_.count >= kRequestSlots || length == 0 || length > kSlotSize - 4) return;
  // Our meter family's fixed probes are the only requests of a service that
  // does not read, and only at its own identifiers.
  const bool probe = read_out_.protocol == DiagProtocol::Kwp2000 && read_out_.request_id == 0x743 &&
                     read_out_.reply_id == 0x763 && length == 2 &&
                     std::memchr(kServiceProbeServices, payload[0], sizeof kServiceProbeServices) != nullptr;
  if (!probe && CheckReadRequest(read_out_.protocol, payload, length) != RequestCheck::Ok) return;
  TRequestSlot& slot = table_.requests[*table_.count];
  std::memcpy(slot.Data, request_id_, 4);
  std::memcpy(slot.Data + 4, payload, length);
  // A slot's bytes past its request stay 0, whatever an earlier table left.
  if (slot.Length > length + 4 && slot.Length <= kSlotSize) {
    // With 8 bytes in use before and 21 83 now, bytes 6 and 7 are cleared; this needs the old
    // Length, so it comes before the new one is stored.
    std::memset(slot.Data + length + 4, 0, slot.Length - (length + 4));
  }
  slot.Length = static_cast<uint16_t>(length + 4);
  // Pushed together with the count, so that rules_[k] belongs to requests[k].
  rules_.push_back(std::move(rule));
  ++*table_.count;
}

void DiagnosticScan::AppendRequest(const uint8_t* payload, size_t length) {
  AppendRequest(payload, length, SlotRule{});
}

void DiagnosticScan::AppendRequest(uint8_t service, uint8_t parameter) {
  const uint8_t payload[2] = {service, parameter};
  AppendRequest(payload, 2, SlotRule{});
}

// Only Session and TesterPresent hand `required` on; on other kinds the flag has no effect. A
// Session without a value becomes 10 00 and is left to AppendRequest's check.
void DiagnosticScan::AppendStep(const ReadStep& step) {
  const bool uds = read_out_.protocol == DiagProtocol::Uds;
  switch (step.kind) {
    case StepKind::Session: {
      const uint8_t request[2] = {0x10, static_cast<uint8_t>(step.values.empty() ? 0 : step.values[0])};
      AppendRequest(request, 2, SlotRule{step.required, {}});
      break;
    }
    case StepKind::TesterPresent: {
      const uint8_t request[2] = {0x3E, static_cast<uint8_t>(uds ? 0x00 : 0x01)};
      AppendRequest(request, 2, SlotRule{step.required, {}});
      break;
    }
    case StepKind::ReadLocal:
      for (uint16_t id : step.values) AppendRequest(0x21, static_cast<uint8_t>(id));
      break;
    case StepKind::EcuIdentification:
      for (uint16_t option : step.values) AppendRequest(0x1A, static_cast<uint8_t>(option));
      break;
    case StepKind::ReadIdentifiers:
      for (uint16_t id : step.values) {
        const uint8_t request[3] = {0x22, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        AppendRequest(request, 3);
      }
      break;
    case StepKind::ServiceProbes:
      // The write, routine and I/O-control services probed at the support
      // maps' block identifiers.
      for (uint8_t service : kServiceProbeServices) {
        for (uint8_t id : kSupportMapIds) AppendRequest(service, id);
      }
      break;
    case StepKind::SupportedReads:
      for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 8; ++j) {
          // Bit j from the top of byte i stands for identifier i * 8 + j + 1: byte 4 with mask
          // 0x20 (j = 2) gives 35, so 21 23 is asked.
          if (SupportMaps[i] & (0x80 >> j)) {
            // The last bit of the 0xE0 map stands for 0x100, i.e. identifier 0x00.
            AppendRequest(0x21, static_cast<uint8_t>((i * 8 + j + 1) & 0xFF));
          }
        }
      }
      break;
    case StepKind::Request:
      AppendRequest(step.request.data(), step.request.size());
      break;
    case StepKind::FaultMemory:
      // The fallback is checked as the request is, before it can be sent.
      if (!step.fallback.empty() &&
          CheckReadRequest(read_out_.protocol, step.fallback.data(), step.fallback.size()) == RequestCheck::Ok &&
          step.fallback.size() <= kSlotSize - 4) {
        // RunRequestTable copies the fallback into fallback_slot_ with no size check of its own,
        // so the limit has to be kept here.
        AppendRequest(step.request.data(), step.request.size(), SlotRule{false, step.fallback});
      } else {
        AppendRequest(step.request.data(), step.request.size());
      }
      break;
  }
}

size_t DiagnosticScan::BuildTable(size_t first) {
  *table_.count = 0;
  rules_.clear();
  size_t step = first;
  const std::vector<ReadStep>& steps = read_out_.steps;
  for (; step < steps.size(); ++step) {
    // A supported_reads step needs the maps of the table before it, so it starts a new one.
    // Letting it through when it is `first` makes each call advance, which ends RunScan's loop.
    if (steps[step].kind == StepKind::SupportedReads && step != first) break;
    AppendStep(steps[step]);
  }
  return step;
}

void DiagnosticScan::BuildProbeTable() {
  // Flags left from an earlier scan would otherwise have this one read identifiers its own meter
  // did not name.
  std::memset(SupportMaps, 0, sizeof SupportMaps);
  next_step_ = BuildTable(0);
}

void DiagnosticScan::BuildReadTable() {
  size_t first = 0;
  while (first < read_out_.steps.size() && read_out_.steps[first].kind != StepKind::SupportedReads) ++first;
  next_step_ = BuildTable(first);
}

void DiagnosticScan::ParseResponse(int32_t length, const uint8_t* message) {
  // Only what this receive completed counts: the buffer may still hold an
  // earlier, longer reply behind it.
  if (length < 6 || length > static_cast<int32_t>(kMaxMessageImage)) return;
  if (std::memcmp(message, reply_id_, 4) != 0) return;
  const bool local = message[4] == 0x61 && read_out_.protocol == DiagProtocol::Kwp2000;
  const bool data = message[4] == 0x62 && length >= 7;
  if (!local && !data) return;  // only positive reads by local identifier or by identifier
  const uint16_t id = local ? message[5] : static_cast<uint16_t>(message[5] << 8 | message[6]);
  // A support map is 4 identifier bytes, 61, the local identifier and 4 data bytes: 10 in all.
  // Identifier 0xE0 goes to offset 28 and fills bytes 28 to 31, the end of SupportMaps.
  if (local && (id & 0x1F) == 0 && length == 10) {
    std::memcpy(SupportMaps + id / 8, message + 6, 4);
    return;
  }
  bool identified = false;
  for (size_t i = 0; i < read_out_.identification.size(); ++i) {
    const MeterIdentification& entry = read_out_.identification[i];
    // The two flags being equal means the entry wants the other kind of read: 61 83 must not match
    // a data identifier 0x0083.
    if (entry.data_identifier == local || entry.identifier != id) continue;
    const int32_t offset = local ? 6 : 7;
    // Not below zero, since the length checks above guarantee at least `offset` bytes. With the
    // default entry's length of 5, a 26-byte image carries 20 data bytes and keeps 5.
    int32_t carried = length - offset;
    if (entry.length != 0 && carried > entry.length) carried = entry.length;
    identification_[i] = entry.prefix + (local ? std::string(reinterpret_cast<const char*>(message + offset),
                                                             static_cast<size_t>(carried))
                                               : IdentifierText(message + offset, static_cast<size_t>(carried)));
    identified = true;
  }
  if (!identified) return;
  std::string text;
  // Joined in the read-out's order, not the order of arrival; the listener gets the whole text
  // again on each matching reply.
  for (const std::string& part : identification_) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  listener_.MeterIdentified(text);
}

bool DiagnosticScan::Send(const TRequestSlot& slot) {
  const bool sent = transport_.IsoTpSend(slot.Length, slot.Data);
  TakeTransportError();
  if (!sent) return false;
  if (log_traffic_) log_.LogLine(tx_tag_ + ExchangeLog::HexDump(slot.Data, sizeof slot.Data, 1, slot.Length));
  return true;
}

void DiagnosticScan::LogNoData() {
  if (log_traffic_) log_.LogLine(rx_tag_ + ExchangeLog::HexDump(RxMessage, sizeof RxMessage, 1, 0));
}

bool DiagnosticScan::Exchange(const TRequestSlot& slot, bool& answered) {
  answered = false;
  if (!Send(slot)) return false;
  const ReadTiming& timing = read_out_.timing;
  int pending = 0;
  int repeats = 0;
  uint32_t since = clock_.TickMs();
  uint32_t limit = timing.reply_timeout_ms;
  for (;;) {
    const uint32_t elapsed = clock_.TickMs() - since;  // right across a tick wrap
    // Zeroed first: once the time is up nothing is received, and the check below must see no data
    // instead of the previous reply.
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
    if (log_traffic_) log_.LogLine(rx_tag_ + ExchangeLog::HexDump(RxMessage, sizeof RxMessage, 1, RxLength));
    // Whatever it answers, a reply is decoded by its content.
    ParseResponse(RxLength, RxMessage);

    const ReplyKind kind = ClassifyReply(slot.Data, slot.Length, RxMessage, RxLength, reply_id_);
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
      if (++pending > timing.max_pending) {
        // The meter never finishes: the request counts as unanswered.
        RxLength = 0;
        LogNoData();
        return true;
      }
      // The limit replaces the time left and is not added to it: by default 5000 ms from this
      // reply.
      since = clock_.TickMs();
      limit = timing.pending_timeout_ms;
    } else if (kind == ReplyKind::Busy) {
      // With max_repeats at 3 the request goes out four times at most, and the fourth busy reply
      // ends the exchange.
      if (++repeats > timing.max_repeats) {
        answered = true;  // still busy: that is its answer
        return true;
      }
      clock_.SleepMs(timing.repeat_delay_ms);
      if (!Send(slot)) return false;
      // A repeat starts afresh, with the full pending allowance and the first-reply limit.
      pending = 0;
      since = clock_.TickMs();
      limit = timing.reply_timeout_ms;
    }
    // A reply to something else (a late answer, another tester's): the wait
    // goes on within its time.
  }
}

// Reads what the last Exchange left, so it means something only right after an answered one. A
// negative reply without a code (6 bytes) does not count, nor does a busy one after the last
// repeat; neither brings the fallback.
bool DiagnosticScan::Refused() const {
  return RxLength >= 7 && RxMessage[4] == kNegativeReply && RxMessage[6] != kNrcBusyRepeatRequest;
}

bool DiagnosticScan::RunRequestTable(bool probe_phase) {
  const uint16_t count = *table_.count;
  for (uint16_t k = 0; k < count; ++k) {
    if (listener_.StopRequested()) return false;
    bool answered = false;
    const bool go_on = Exchange(table_.requests[k], answered);
    // Counted before go_on is looked at, so a failed or stopped request still shows as done.
    listener_.Progress(++done_, planned_);
    if (!go_on) return false;
    if (probe_phase && answered) ++phase1_replies_;
    const SlotRule& rule = rules_[k];
    if (rule.required && !answered) {
      listener_.ErrorReported(ekNoEcu);  // nothing more is sent to a silent identifier
      return false;
    }
    if (answered && !rule.fallback.empty() && Refused()) {
      if (listener_.StopRequested()) return false;
      std::memcpy(fallback_slot_.Data, request_id_, 4);
      std::memcpy(fallback_slot_.Data + 4, rule.fallback.data(), rule.fallback.size());
      fallback_slot_.Length = static_cast<uint16_t>(rule.fallback.size() + 4);
      ++planned_;  // planned once the refusal calls for it
      const bool fallback_on = Exchange(fallback_slot_, answered);
      listener_.Progress(++done_, planned_);
      if (!fallback_on) return false;
    }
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
  // The scan goes on after this report; if no map came in, the default read-out's second table is
  // just 10 81.
  if (phase1_replies_ == 0) listener_.ErrorReported(ekNoEcu);  // adapter fine, meter silent
  while (next_step_ < read_out_.steps.size()) {
    next_step_ = BuildTable(next_step_);
    // Continues the count instead of restarting it: after 36 probes, a table of 11 makes 47
    // planned.
    planned_ = done_ + *table_.count;
    listener_.Progress(done_, planned_);
    if (!RunRequestTable(false)) return;
  }
}

}  // namespace quelbrix
