#include "scan_report.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <sstream>

#include "adapters/adapter_registry.h"
#include "kwp_names.h"
#include "scan/kwp_reply.h"
#include "log_name.h"
#include "base/cp1251.h"
#include "base/error_kind.h"
#include "base/utf8_path.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

constexpr std::string_view kTxKwp = "TxD[KWP]: ";
constexpr std::string_view kRxKwp = "RxD[KWP]: ";
constexpr std::string_view kUdsTag = "[UDS]: ";  // TxD[UDS]: and RxD[UDS]: as long as the KWP tags
constexpr std::string_view kDefinitionLine = "Meter definition: ";
constexpr std::string_view kSweepLine = "ECU sweep: ";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsBlockId(uint8_t lid) { return (lid & 0x1F) == 0; }

// A text with letters beyond ASCII that is all well-formed two- and
// three-byte UTF-8: the log's Cyrillic error texts, saved again as UTF-8.
// Real CP1251 text almost never reads so (its lower-case letters are
// 0xE0-0xFF, which UTF-8 would need followed by two continuation bytes).
bool LooksLikeUtf8(std::string_view text) {
  bool multibyte = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) continue;
    const size_t extra = (b >= 0xC2 && b <= 0xDF) ? 1 : ((b >= 0xE0 && b <= 0xEF) ? 2 : 0);
    if (extra == 0) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra;
    multibyte = true;
  }
  return multibyte;
}

// "Baud=833333(" -> 833333, from the text after `key`.
std::optional<uint32_t> NumberAfter(std::string_view text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  size_t i = at + key.size();
  const size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= UINT32_MAX) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == first || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// A text of the log as the report shows it: UTF-8, with each control
// character (a log from anywhere could drive the terminal the text report
// goes to) shown as U+FFFD, as the code page's one byte without a character.
std::string ShownText(std::string_view cp1251) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= cp1251.size(); ++i) {
    if (i < cp1251.size() && static_cast<uint8_t>(cp1251[i]) >= 0x20 && cp1251[i] != 0x7F) continue;
    out += Cp1251ToUtf8(cp1251.substr(start, i - start));
    if (i < cp1251.size()) out += "\xEF\xBF\xBD";
    start = i + 1;
  }
  return out;
}

std::string WordAfter(std::string_view text, std::string_view prefix) {
  std::string_view rest = text.substr(prefix.size());
  return ShownText(rest.substr(0, rest.find(' ')));
}

// The reply rules of the scan: the request's service + 0x40 with what was
// asked repeated (EchoedBytes), or 7F and the service.
bool AnswersByContent(ByteView request, ByteView r) {
  if (r.empty() || request.empty()) return false;
  if (r[0] == kNegativeResponse) return r.size() >= 2 && r[1] == request[0];
  if (r[0] != static_cast<uint8_t>(request[0] + 0x40)) return false;
  const size_t echoed = static_cast<size_t>(EchoedBytes(request[0]));
  if (r.size() < 1 + echoed || request.size() < 1 + echoed) return false;
  for (size_t i = 1; i <= echoed; ++i) {
    if (r[i] != request[i]) return false;
  }
  return true;
}

bool Belongs(ByteView request, const Message& reply, uint32_t reply_id) {
  return reply.can_id == reply_id && AnswersByContent(request, reply.payload);
}

// A KWP or UDS line, sent or received: the prefixes differ in their first
// letter, and the protocol's tag.
static_assert(kTxKwp.substr(1) == kRxKwp.substr(1) && kUdsTag.size() == kTxKwp.size() - 3);
bool IsUds(std::string_view text) {
  return text.size() >= kTxKwp.size() && (text[0] == kTxKwp[0] || text[0] == kRxKwp[0]) &&
         text.substr(1, 2) == kTxKwp.substr(1, 2) && text.substr(3, kUdsTag.size()) == kUdsTag;
}
bool IsKwp(std::string_view text) {
  return (text.size() >= kTxKwp.size() && (text[0] == kTxKwp[0] || text[0] == kRxKwp[0]) &&
          text.substr(1, kTxKwp.size() - 1) == kTxKwp.substr(1)) ||
         IsUds(text);
}

bool IsNegative(const Message& m, uint8_t code) {
  return m.payload.size() >= 3 && m.payload[0] == kNegativeResponse && m.payload[2] == code;
}

std::vector<uint8_t> Trimmed(const std::vector<uint8_t>& bytes) {
  size_t n = bytes.size();
  while (n > 0 && (bytes[n - 1] == 0x00 || bytes[n - 1] == 0xFF || bytes[n - 1] == ' ')) --n;
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// Walks the log's lines once, as they come, and fills the report.
class Builder {
 public:
  // `byte_capacity`: at least the sum of HexDumpBound over the KWP lines'
  // dumps; `requests`: how many requests to make room for at once.
  Builder(LogReport& r, size_t byte_capacity, size_t requests)
      : r_(r), list_(r.requests), store_(std::make_shared<ByteStore>(byte_capacity)) {
    list_.Reserve(requests);
  }

  void End(std::optional<size_t> cut_line, bool cut_in_stamp) {
    Finish(static_cast<int>(list_.size()) - 1, r_.complete);
    list_.bytes = std::move(store_);
    if (cut_line) {
      r_.notes.push_back(Format(Rt::NoteCutShort, {std::to_string(*cut_line)}) +
                         (cut_in_stamp ? Tr(Rt::NoteCutInStamp) : ""));
    } else if (!r_.complete) {
      r_.notes.push_back(Tr(Rt::NoteNoClose));
    }
    if (utf8_line_ != 0) {
      r_.notes.push_back(Format(Rt::NoteUtf8, {std::to_string(utf8_line_)}));
    }
    r_.duration_ms = last_abs_ms_;
    BuildGrid();
    SettleEnd(cut_line.has_value());
  }

  void Line(const LogLine& line, bool cut) {
    // The time base restarts with each pass appended to the same file.
    const std::string_view text = line.text;
    const bool kwp = IsKwp(text);
    const bool next_pass = !kwp && StartsWith(text, "Continue ");
    if (next_pass || (have_ms_ && line.ms < last_ms_)) base_ms_ = last_abs_ms_;
    have_ms_ = true;
    last_ms_ = line.ms;
    last_abs_ms_ = base_ms_ + line.ms;
    const uint64_t abs = last_abs_ms_;
    // A line after the port's close begins the next pass appended to the file.
    if (r_.complete || next_pass || (!kwp && StartsWith(text, "Open "))) r_.last_pass_line = line.number;
    r_.complete = false;

    if (kwp && !r_.uds && IsUds(text)) {
      // A UDS cluster names itself by other identifiers than our meter family.
      r_.uds = true;
      r_.id_texts = {{{0xF190, {}}, {0xF18C, {}}, {0xF187, {}}}};
    }
    if (kwp) {
      if (cut) {
        // Its bytes may be cut anywhere: not used, the outcome stays unknown.
        if (text[0] == kRxKwp[0]) cut_reply_ = true;
        return;
      }
      const std::string_view dump = text.substr(kTxKwp.size());
      // The store was reserved for every dump of the log: it does not move.
      if (!store_->Fits(HexDumpBound(dump))) {
        error = ReadError{line.number, Tr(Rt::BytesOutgrewStore)};
        return;
      }
      const std::optional<size_t> size = DecodeHexDump(dump, store_->Free());
      if (!size) {
        error = ReadError{line.number, Tr(Rt::NotHexDump)};
        return;
      }
      const ByteView image = store_->Keep(*size);
      Message m;
      m.line = line.number;
      m.ms = abs;
      if (image.size() >= 4) {
        m.can_id = (uint32_t{image[0]} << 24) | (uint32_t{image[1]} << 16) | (uint32_t{image[2]} << 8) | image[3];
        m.payload = image.Tail(4);
      } else {
        m.payload = image;  // too short to carry an identifier: never belongs
      }
      if (text[0] == kTxKwp[0]) {
        Send(m);
      } else {
        Receive(m, image.empty());
      }
      return;
    }
    if (cut) return;
    if (StartsWith(text, "Open ")) {
      NewPass();
      r_.port = WordAfter(text, "Open ");
      r_.serial_baud = NumberAfter(text, "Baud=");
      r_.st_max = NumberAfter(text, "STMAX=");
      const size_t dev = text.find(" DEV=");
      if (dev != std::string_view::npos) r_.adapter = ShownText(text.substr(dev + 5));
    } else if (next_pass) {
      NewPass();
      if (r_.port.empty()) r_.port = WordAfter(text, "Continue ");
    } else if (StartsWith(text, kDefinitionLine) || StartsWith(text, kSweepLine)) {
      // The meter definition the pass read, or the sweep of --find-ecus.
      r_.definition = ShownText(StartsWith(text, kSweepLine) ? text : text.substr(kDefinitionLine.size()));
      reply_known_ = false;
      if (StartsWith(text, kDefinitionLine)) NameDefinition(r_.definition);
    } else if (StartsWith(text, "CAN11 SPEED=")) {
      r_.can_bitrate = NumberAfter(text, "SPEED=");
    } else if (StartsWith(text, "Close ")) {
      r_.complete = true;
    } else if (text == "--- Start Init Adapter ---") {
      if (inits_in_pass_++ > 0) {
        r_.errors.push_back({line.number, abs, std::string(text),
                             Tr(Rt::MeaningReinit)});
      }
    } else if (text == "--- End Init Adapter ---" || StartsWith(text, "TxD: ") || StartsWith(text, "RxD: ") ||
               StartsWith(text, "SET: ")) {
      // Adapter initialisation and raw adapter traffic: nothing to report.
    } else {
      ErrorLine(line.number, abs, text);
    }
  }

 private:
  // "KEY (NAME)" and " FILE=PATH" for a file of the user's; another line
  // beginning so ("29-bit identifiers are not carried ...") names none.
  void NameDefinition(const std::string& shown) {
    const size_t blank = shown.find(' ');
    if (blank == 0 || blank == std::string::npos || shown.compare(blank, 2, " (") != 0) return;
    r_.definition_key = shown.substr(0, blank);
    const size_t file = shown.rfind(" FILE=");
    r_.definition_file = file == std::string::npos ? std::string() : shown.substr(file + 6);
  }

  void ErrorLine(size_t number, uint64_t abs, std::string_view text) {
    if (!utf8_line_ && LooksLikeUtf8(text)) utf8_line_ = number;
    const std::string utf8 = ShownText(text);
    r_.errors.push_back({number, abs, utf8, ErrorMeaning(text, utf8), IsAdapterNote(text, utf8)});
  }

  static bool IsErrorKindText(const std::string& utf8) {
    // Error kinds are small numbers; every one the programs know is below 256.
    for (int32_t kind = 1; kind < 256; ++kind) {
      if (const char* known = ErrorKindText(kind); known != nullptr && utf8 == known) return true;
    }
    return false;
  }

  // An adapter model's own lines say how it went along ("ELM327: ATBRD23
  // refused: the line stays at 38400 baud"); those of its error kinds
  // (the kinds of base/error_kind.h) are the pass's failure like any other.
  static bool IsAdapterNote(std::string_view text, const std::string& utf8) {
    for (const AdapterDescriptor* adapter : AdapterRegistry()) {
      if (adapter->log_prefix != nullptr && StartsWith(text, adapter->log_prefix)) return !IsErrorKindText(utf8);
    }
    return false;
  }

  // How the last pass ended, once every line is in.
  void SettleEnd(bool cut) {
    ScanEnd& end = r_.end;
    end.sent = in_pass_;
    int supported = 0;
    for (uint8_t bits : r_.support_maps) supported += std::popcount(bits);
    // A definition's read-out plans what it sends; our meter's the probes and what they found.
    end.planned = !r_.definition.empty() ? in_pass_
                  : std::max(in_pass_, in_pass_ >= kProbeCount ? kProbeCount + supported + 1 : kProbeCount);
    end.closed_session = closing_sent_;
    const ErrorEntry* failure = nullptr;
    for (auto e = r_.errors.rbegin(); e != r_.errors.rend() && e->line >= r_.last_pass_line; ++e) {
      if (!e->note) {
        failure = &*e;
        break;
      }
    }
    if (cut) {
      end.kind = PassEnd::kCutShort;
    } else if (failure != nullptr) {
      end.kind = PassEnd::kFailed;
      // The system's own words say more than that they are the system's.
      end.failure = failure->meaning == Tr(Rt::MeaningSystem) ? failure->text : failure->meaning;
    } else if (!r_.complete) {
      end.kind = PassEnd::kNoClose;
    } else {
      end.kind = closing_sent_ ? PassEnd::kComplete : PassEnd::kStopped;
    }
  }

  static std::string ErrorMeaning(std::string_view text, const std::string& utf8) {
    if (auto own = OwnLogTextMeaning(utf8)) return *own;
    if (StartsWith(text, "Exception: ")) return Tr(Rt::MeaningException);
    // An adapter's own lines and error kinds are named by its model, not
    // by the system.
    for (const AdapterDescriptor* adapter : AdapterRegistry()) {
      if (adapter->log_prefix != nullptr && StartsWith(text, adapter->log_prefix)) {
        return AdapterLinesMeaning(*adapter);
      }
      for (const int32_t kind : adapter->error_kinds) {
        if (const char* known = ErrorKindText(kind); known != nullptr && utf8 == known) {
          return AdapterLinesMeaning(*adapter);
        }
      }
    }
    return Tr(Rt::MeaningSystem);
  }

  void NewPass() {
    Finish(static_cast<int>(list_.size()) - 1, true);
    in_pass_ = 0;
    closing_sent_ = false;
    inits_in_pass_ = 0;
    current_ = -1;
  }

  // The current request is always the last one made: only it gains sends
  // and events.
  void Send(const Message& m) {
    if (current_ >= 0) {
      const Request& cur = list_[static_cast<size_t>(current_)];
      // After a busy reply the same request goes out again: once per busy
      // reply, so the busy reply must have come after the last send.
      if (!cur.reply && !cur.events.empty() && cur.events.back().kind == EventKind::kBusy &&
          cur.events.back().reply.line > cur.sends.back().line && cur.payload == m.payload && !wait_ended_) {
        list_.AddSend(m);
        return;
      }
      Finish(current_, true);
    }
    Request& req = list_.Add(m);
    req.number = static_cast<int>(list_.size());
    // A UDS read-out has no probes: all of it is read.
    req.phase = in_pass_ < kProbeCount && !r_.uds ? 1 : 2;
    ++in_pass_;
    req.payload = m.payload;
    // The scan's last request: the meter back in its standard session (UDS: its default one).
    const uint8_t standard = r_.uds ? 0x01 : 0x81;
    if (req.phase == 2 && m.payload.size() == 2 && m.payload[0] == 0x10 && m.payload[1] == standard) closing_sent_ = true;
    req.end_line = m.line;
    req.end_ms = m.ms;
    current_ = static_cast<int>(list_.size()) - 1;
    const ByteView p = m.payload;
    if (!p.empty()) {
      waiting_[p[0]].push_back(current_);
      if (p.size() >= 2 && (p[0] == 0x21 || p[0] == 0x10)) {
        waiting_[256 + (p[0] == 0x10 ? 256 : 0) + p[1]].push_back(current_);
      }
    }
    wait_ended_ = false;
  }

  void Receive(const Message& m, bool no_data) {
    Decode(m);
    if (current_ < 0) {
      r_.notes.push_back(Format(Rt::NoteReplyFirst, {std::to_string(m.line)}));
      return;
    }
    Request& cur = list_[static_cast<size_t>(current_)];
    cur.end_line = m.line;
    cur.end_ms = m.ms;
    if (no_data) {
      wait_ended_ = true;
      if (!cur.reply) cur.outcome = Outcome::kNoReply;
      return;
    }
    // A definition's meter answers from its own identifier: the first
    // message that answers the request waiting by its content names it.
    if (!reply_known_ && !wait_ended_ && !cur.reply && AnswersByContent(cur.payload, m.payload)) {
      r_.reply_id = m.can_id;
      reply_known_ = true;
      Decode(m);
    }
    if (!wait_ended_ && !cur.reply && Belongs(cur.payload, m, r_.reply_id)) {
      if (IsNegative(m, kResponsePending)) {
        list_.AddEvent({EventKind::kPending, m, 0});
        ++cur.pending;
      } else if (IsNegative(m, kBusyRepeat)) {
        list_.AddEvent({EventKind::kBusy, m, 0});
        ++cur.busy;
      } else {
        cur.outcome = m.payload[0] == kNegativeResponse ? Outcome::kNegative : Outcome::kPositive;
        list_.SetReply(cur.reply, m);
        wait_ended_ = true;
      }
      return;
    }
    // Not this request's: a late answer to the nearest earlier request that
    // still waits for one, or nobody's.
    if (const int k = NearestWaiting(m); k >= 0) {
      Request& earlier = list_[static_cast<size_t>(k)];
      list_.AddEvent({EventKind::kReplyToEarlier, m, earlier.number});
      if (IsNegative(m, kResponsePending)) {
        ++earlier.pending;
      } else {
        list_.SetReply(earlier.late_reply, m);
        earlier.late_during = cur.number;
      }
      return;
    }
    list_.AddEvent({EventKind::kUnexpected, m, 0});
  }

  // The nearest request before the current one that has no answer yet and
  // that `m` answers (Belongs), or -1. Requests wait in lists by what answers
  // them: by service (a negative reply, a positive one of most services), and
  // for 0x21 and 0x10 by service and identifier; answered ones leave the
  // lists as they are met, so a long log is read in linear time.
  int NearestWaiting(const Message& m) {
    const ByteView r = m.payload;
    if (m.can_id != r_.reply_id || r.empty()) return -1;
    size_t list = 0;
    if (r[0] == kNegativeResponse) {
      if (r.size() < 2) return -1;
      list = r[1];
    } else {
      const auto service = static_cast<uint8_t>(r[0] - 0x40);
      if (service == 0x21 || service == 0x10) {
        if (r.size() < 2) return -1;
        list = 256 + (service == 0x10 ? 256 : 0) + r[1];
      } else {
        list = service;
      }
    }
    std::vector<int>& waiting = waiting_[list];
    for (size_t i = waiting.size(); i > 0; --i) {
      const int k = waiting[i - 1];
      if (k == current_) continue;
      const Request& req = list_[static_cast<size_t>(k)];
      if (req.reply || req.late_reply) {
        // Only the current request can stand above it: the erase is cheap.
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i - 1));
        continue;
      }
      // The lists by service alone hold requests of other identifiers too
      // (22, 1A, 19 repeat theirs).
      if (!AnswersByContent(req.payload, r)) continue;
      return k;
    }
    return -1;
  }

  // The decoding the host does by content, whichever request a reply came in.
  void Decode(const Message& m) {
    const ByteView p = m.payload;
    if (m.can_id != r_.reply_id || p.size() < 2) return;
    DecodeFaultMemory(p);
    if (r_.uds) {
      // 62 hh ll data: an identification data identifier's text.
      if (p[0] != 0x62 || p.size() < 3) return;
      const auto did = static_cast<uint16_t>(p[1] << 8 | p[2]);
      for (IdText& t : r_.id_texts) {
        if (t.lid == did) t.data = p.Tail(3).ToVector();
      }
      return;
    }
    if (p[0] != 0x61) return;
    if (IsBlockId(p[1]) && p.size() == 6) {
      for (int i = 0; i < 4; ++i) r_.support_maps[p[1] / 8 + static_cast<size_t>(i)] = p[2 + static_cast<size_t>(i)];
      r_.maps_received[p[1] / 32] = true;
    }
    for (IdText& t : r_.id_texts) {
      if (t.lid == p[1]) t.data = p.Tail(2).ToVector();
    }
  }

  // The fault memory's codes: KWP2000's 58 n (code high, low, status)...,
  // UDS's 59 02 availability (three code bytes, status)...; the last
  // positive answer stands.
  void DecodeFaultMemory(ByteView p) {
    const bool uds = r_.uds && p[0] == 0x59 && p[1] == 0x02 && p.size() >= 3;
    const bool kwp = !r_.uds && p[0] == 0x58;
    if (!uds && !kwp) return;
    r_.fault_memory_read = true;
    r_.fault_codes.clear();
    const size_t record = uds ? 4 : 3;
    size_t at = uds ? 3 : 2;
    r_.status_availability = uds ? std::optional<uint8_t>(p[2]) : std::nullopt;
    for (; at + record <= p.size(); at += record) {
      FaultCode c;
      c.bytes = static_cast<int>(record - 1);
      for (size_t i = 0; i + 1 < record; ++i) c.code = c.code << 8 | p[at + i];
      c.status = p[at + record - 1];
      r_.fault_codes.push_back(c);
    }
  }

  // Settles the outcome of a request whose wait is over; `followed`: the
  // log goes on after it (another request, another pass, the port closed).
  // It is always the last request made, whose events are the list's last.
  void Finish(int index, bool followed) {
    if (index < 0) return;
    Request& req = list_[static_cast<size_t>(index)];
    if (req.reply) return;
    if (!req.events.empty() && req.events.back().kind == EventKind::kBusy) {
      // The repeats ran out: the last busy reply is the answer.
      list_.SetReply(req.reply, req.events.back().reply);
      list_.DropLastEvent();
      --req.busy;
      req.outcome = Outcome::kNegative;
      return;
    }
    // A request whose wait the log goes on past got no reply of its own.
    if (req.outcome == Outcome::kUnknown && followed && !(cut_reply_ && index == current_)) {
      req.outcome = Outcome::kNoReply;
    }
  }

  void BuildGrid() {
    for (int lid = 0; lid < 256; ++lid) {
      const int bit = (lid + 255) % 256;  // identifier 0x00 is the last bit of the 0xE0 map
      const bool supported = (r_.support_maps[static_cast<size_t>(bit / 8)] & (0x80 >> (bit % 8))) != 0;
      r_.grid[static_cast<size_t>(lid)] = supported ? Cell::kSupported : Cell::kNotSupported;
    }
    for (const Request& req : r_.requests) {
      if (req.payload.size() != 2 || req.payload[0] != 0x21) continue;
      const uint8_t lid = req.payload[1];
      if (req.phase == 1 && IsBlockId(lid)) continue;  // the support maps themselves
      Cell& cell = r_.grid[lid];
      const bool late_positive = req.late_reply && req.late_reply->payload[0] != kNegativeResponse;
      if (req.outcome == Outcome::kPositive || late_positive) {
        cell = Cell::kAnswered;
      } else if (req.outcome == Outcome::kNegative || req.late_reply) {
        cell = Cell::kRefused;
      } else if (req.outcome == Outcome::kNoReply) {
        cell = Cell::kSilent;
      }
    }
  }

 public:
  std::optional<ReadError> error;

 private:
  LogReport& r_;
  RequestList& list_;                 // r_.requests
  std::shared_ptr<ByteStore> store_;  // the payloads' bytes until End
  int current_ = -1;
  int in_pass_ = 0;
  int inits_in_pass_ = 0;
  bool closing_sent_ = false;  // this pass sent its closing 10 81
  bool reply_known_ = true;    // the reply identifier: our meter's, or learnt from a definition's log
  bool wait_ended_ = false;
  bool cut_reply_ = false;
  bool have_ms_ = false;
  uint32_t last_ms_ = 0;
  uint64_t base_ms_ = 0, last_abs_ms_ = 0;
  size_t utf8_line_ = 0;        // the first text line that reads as UTF-8
  // Requests without an answer: [service], [256 + identifier] for 0x21,
  // [512 + mode] for 0x10.
  std::array<std::vector<int>, 768> waiting_{};
};

// A file's bytes, not zeroed before they are read.
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view View() const { return {data.get(), size}; }
};

// The whole stream, in one read when its size is known. The size is only a
// hint: a folder opened as a file claims any size and then fails to read, a
// log still being written grows, a file may shrink.
bool ReadAll(std::ifstream& in, FileBytes& bytes) {
  constexpr std::streamoff kMaxHint = std::streamoff{1} << 32;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.clear();
  in.seekg(0, std::ios::beg);
  if (!in) return false;
  if (size < 0 || size > kMaxHint) size = 0;
  size_t capacity = std::max<size_t>(static_cast<size_t>(size) + 1, size_t{1} << 16);
  bytes.data.reset(new char[capacity]);
  bytes.size = 0;
  for (;;) {
    if (bytes.size == capacity) {  // it grew since its size was taken
      capacity *= 2;
      std::unique_ptr<char[]> larger(new char[capacity]);
      std::memcpy(larger.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(larger);
    }
    in.read(bytes.data.get() + bytes.size, static_cast<std::streamsize>(capacity - bytes.size));
    bytes.size += static_cast<size_t>(in.gcount());
    if (in.bad()) return false;
    if (!in) return true;  // the end reached
  }
}

}  // namespace

bool ExpectedRefusal(const Request& req) {
  if (req.phase != 1 || req.outcome != Outcome::kNegative || req.payload.size() != 2) return false;
  const uint8_t service = req.payload[0], lid = req.payload[1];
  if (service == 0x3B || service == 0x31 || service == 0x30) return true;
  return service == 0x21 && IsBlockId(lid) && lid != 0x00;
}

std::string StoppedText(const ScanEnd& end) {
  if (end.sent == 0) return Tr(Rt::StoppedBeforeExchange);
  return Format(Rt::StoppedAfter, {std::to_string(end.sent), std::to_string(end.planned)});
}

std::string IdLabel(uint16_t id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = id > 0xFF ? 12 : 4; shift >= 0; shift -= 4) text += kDigits[(id >> shift) & 0xF];
  return text;
}

bool IsPrintableByte(uint8_t b) { return (b >= 0x20 && b < 0x7F) || b >= 0xC0 || b == 0xA8 || b == 0xB8; }

std::string Hex(ByteView bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  if (bytes.empty()) return std::string();
  std::string text(bytes.size() * 3 - 1, ' ');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[i * 3] = kHex[bytes[i] >> 4];
    text[i * 3 + 1] = kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::vector<uint8_t> ReplyData(ByteView payload) {
  if (payload.empty()) return {};
  // After what the reply repeats of its request: 61 and 50 their byte,
  // 5A and 59 theirs, 62 its data identifier.
  const uint8_t s = payload[0];
  const size_t skip = s == 0x62 ? 3 : (s == 0x61 || s == 0x50 || s == 0x5A || s == 0x59) ? 2 : 1;
  return payload.Tail(skip).ToVector();
}

std::string PrintableText(const std::vector<uint8_t>& bytes) {
  std::string cp1251;
  for (uint8_t b : bytes) cp1251 += IsPrintableByte(b) ? static_cast<char>(b) : '.';
  return Cp1251ToUtf8(cp1251);
}

bool IsPrintable(const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t> t = Trimmed(bytes);
  if (t.empty()) return false;
  for (uint8_t b : t) {
    if (!IsPrintableByte(b)) return false;
  }
  return true;
}

std::string TextOf(const std::vector<uint8_t>& bytes) { return PrintableText(Trimmed(bytes)); }

namespace {

// The report once the builder has seen every line: the failed report when
// it met a line it cannot use, else the report with its times.
LogReport Finished(const std::string& file, LogReport r, const Builder& builder) {
  if (builder.error) {
    LogReport failed;
    failed.file = file;
    failed.error = builder.error;
    return failed;
  }
  if (const auto name = ParseLogName(file)) {
    r.saved_at = FormatTime(name->saved);
    r.started_at = FormatTime(name->saved - static_cast<int64_t>(r.duration_ms / 1000));
  }
  return r;
}

}  // namespace

LogReport BuildReport(const std::string& file, const LogFile& log) {
  size_t byte_capacity = 0, sends = 0;
  for (const LogLine& line : log.lines) {
    if (!IsKwp(line.text)) continue;
    byte_capacity += HexDumpBound(line.text.substr(kTxKwp.size()));
    sends += line.text[0] == kTxKwp[0] ? 1 : 0;
  }
  LogReport r;
  r.file = file;
  Builder builder(r, byte_capacity, sends);
  for (const LogLine& line : log.lines) {
    builder.Line(line, log.cut_line && *log.cut_line == line.number);
    if (builder.error) break;
  }
  if (!builder.error) builder.End(log.cut_line, log.cut_in_stamp);
  return Finished(file, std::move(r), builder);
}

LogReport ReportLog(const std::string& file, std::string_view bytes) {
  // The lines are read and used in one walk. A dump of a line's text takes
  // at most a third of it, and a line is 13 bytes more than its text: half
  // the file's size holds every payload. A request takes two lines of some
  // 40 bytes at the least; a log of denser requests makes the list grow.
  LogReport r;
  r.file = file;
  Builder builder(r, bytes.size() / 2 + 1, bytes.size() / 80 + 16);
  LogLineReader reader(bytes);
  LogLine line;
  while (reader.Next(line)) {
    // After a line the builder cannot use the lines are still read: a line
    // that is no log line, anywhere, is what makes the file unreadable.
    if (!builder.error) builder.Line(line, reader.cut_line() == line.number);
  }
  if (reader.error()) {
    LogReport failed;
    failed.file = file;
    failed.error = reader.error();
    return failed;
  }
  if (!builder.error) builder.End(reader.cut_line(), reader.cut_in_stamp());
  return Finished(file, std::move(r), builder);
}

LogReport ReportFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(quelbrix::PathFromUtf8(path), ec)) {
    LogReport r;
    r.file = path;
    r.error = ReadError{0, Tr(Rt::IsAFolder)};
    return r;
  }
  std::ifstream in(quelbrix::PathFromUtf8(path), std::ios::binary);
  if (!in) {
    LogReport r;
    r.file = path;
    r.error = ReadError{0, Tr(Rt::CannotOpenFile)};
    return r;
  }
  FileBytes bytes;
  if (!ReadAll(in, bytes)) {
    LogReport r;
    r.file = path;
    r.error = ReadError{0, Tr(Rt::CannotReadFile)};
    return r;
  }
  return ReportLog(path, bytes.View());
}

}  // namespace quelbrix::report
