#include "scan_report.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "adapters/adapter_registry.h"
#include "kwp_names.h"
#include "log_name.h"
#include "base/cp1251.h"
#include "base/error_kind.h"
#include "base/utf8_path.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

constexpr std::string_view kTxKwp = "TxD[KWP]: ";
constexpr std::string_view kRxKwp = "RxD[KWP]: ";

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

bool Belongs(const std::vector<uint8_t>& request, const Message& reply) {
  const std::vector<uint8_t>& r = reply.payload;
  if (reply.can_id != kReplyCanId || r.empty() || request.empty()) return false;
  if (r[0] == kNegativeResponse) return r.size() >= 2 && r[1] == request[0];
  if (r[0] != static_cast<uint8_t>(request[0] + 0x40)) return false;
  if (request[0] == 0x21 || request[0] == 0x10) {
    return r.size() >= 2 && request.size() >= 2 && r[1] == request[1];
  }
  return true;
}

bool IsNegative(const Message& m, uint8_t code) {
  return m.payload.size() >= 3 && m.payload[0] == kNegativeResponse && m.payload[2] == code;
}

std::vector<uint8_t> Trimmed(const std::vector<uint8_t>& bytes) {
  size_t n = bytes.size();
  while (n > 0 && (bytes[n - 1] == 0x00 || bytes[n - 1] == 0xFF || bytes[n - 1] == ' ')) --n;
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// Walks the log's lines once and fills the report.
class Builder {
 public:
  explicit Builder(LogReport& r) : r_(r) {}

  void Run(const LogFile& log) {
    size_t sends = 0;
    for (const LogLine& line : log.lines) sends += StartsWith(line.text, kTxKwp) ? 1 : 0;
    r_.requests.reserve(sends);  // a long log's requests are not moved as they grow
    for (const LogLine& line : log.lines) {
      const bool cut = log.cut_line && *log.cut_line == line.number;
      Line(line, cut);
      if (error) return;
    }
    Finish(static_cast<int>(r_.requests.size()) - 1, r_.complete);
    if (log.cut_line) {
      r_.notes.push_back(Format(Rt::NoteCutShort, {std::to_string(*log.cut_line)}) +
                         (log.cut_in_stamp ? Tr(Rt::NoteCutInStamp) : ""));
    } else if (!r_.complete) {
      r_.notes.push_back(Tr(Rt::NoteNoClose));
    }
    if (utf8_line_ != 0) {
      r_.notes.push_back(Format(Rt::NoteUtf8, {std::to_string(utf8_line_)}));
    }
    r_.duration_ms = last_abs_ms_;
    BuildGrid();
  }

 private:
  void Line(const LogLine& line, bool cut) {
    // The time base restarts with each pass appended to the same file.
    const std::string_view text = line.text;
    if (StartsWith(text, "Continue ") || (have_ms_ && line.ms < last_ms_)) base_ms_ = last_abs_ms_;
    have_ms_ = true;
    last_ms_ = line.ms;
    last_abs_ms_ = base_ms_ + line.ms;
    const uint64_t abs = last_abs_ms_;
    // A line after the port's close begins the next pass appended to the file.
    if (r_.complete || StartsWith(text, "Open ") || StartsWith(text, "Continue ")) r_.last_pass_line = line.number;
    r_.complete = false;

    if (StartsWith(text, kTxKwp) || StartsWith(text, kRxKwp)) {
      Message m;
      m.line = line.number;
      m.ms = abs;
      std::vector<uint8_t>& image = image_;  // reused: one allocation per message, its payload's
      if (cut) {
        // Its bytes may be cut anywhere: not used, the outcome stays unknown.
        if (StartsWith(text, kRxKwp)) cut_reply_ = true;
        return;
      }
      if (!ParseHexDump(text.substr(kTxKwp.size()), image)) {
        error = ReadError{line.number, Tr(Rt::NotHexDump)};
        return;
      }
      if (image.size() >= 4) {
        m.can_id = (uint32_t{image[0]} << 24) | (uint32_t{image[1]} << 16) | (uint32_t{image[2]} << 8) | image[3];
        m.payload.assign(image.begin() + 4, image.end());
      } else {
        m.payload = image;  // too short to carry an identifier: never belongs
      }
      if (StartsWith(text, kTxKwp)) {
        Send(std::move(m));
      } else {
        Receive(std::move(m), image.empty());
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
    } else if (StartsWith(text, "Continue ")) {
      NewPass();
      if (r_.port.empty()) r_.port = WordAfter(text, "Continue ");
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

  void ErrorLine(size_t number, uint64_t abs, std::string_view text) {
    if (!utf8_line_ && LooksLikeUtf8(text)) utf8_line_ = number;
    const std::string utf8 = ShownText(text);
    r_.errors.push_back({number, abs, utf8, ErrorMeaning(text, utf8)});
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
    Finish(static_cast<int>(r_.requests.size()) - 1, true);
    in_pass_ = 0;
    inits_in_pass_ = 0;
    current_ = -1;
  }

  void Send(Message m) {
    if (current_ >= 0) {
      Request& cur = r_.requests[static_cast<size_t>(current_)];
      // After a busy reply the same request goes out again: once per busy
      // reply, so the busy reply must have come after the last send.
      if (!cur.reply && !cur.events.empty() && cur.events.back().kind == EventKind::kBusy &&
          cur.events.back().reply.line > cur.sends.back().line && cur.payload == m.payload && !wait_ended_) {
        cur.sends.push_back(std::move(m));
        return;
      }
      Finish(current_, true);
    }
    Request req;
    req.number = static_cast<int>(r_.requests.size()) + 1;
    req.phase = in_pass_ < kProbeCount ? 1 : 2;
    ++in_pass_;
    req.payload = m.payload;
    req.end_line = m.line;
    req.end_ms = m.ms;
    req.sends.push_back(std::move(m));
    r_.requests.push_back(std::move(req));
    current_ = static_cast<int>(r_.requests.size()) - 1;
    const std::vector<uint8_t>& p = r_.requests.back().payload;
    if (!p.empty()) {
      waiting_[p[0]].push_back(current_);
      if (p.size() >= 2 && (p[0] == 0x21 || p[0] == 0x10)) {
        waiting_[256 + (p[0] == 0x10 ? 256 : 0) + p[1]].push_back(current_);
      }
    }
    wait_ended_ = false;
  }

  void Receive(Message m, bool no_data) {
    Decode(m);
    if (current_ < 0) {
      r_.notes.push_back(Format(Rt::NoteReplyFirst, {std::to_string(m.line)}));
      return;
    }
    Request& cur = r_.requests[static_cast<size_t>(current_)];
    cur.end_line = m.line;
    cur.end_ms = m.ms;
    if (no_data) {
      wait_ended_ = true;
      if (!cur.reply) cur.outcome = Outcome::kNoReply;
      return;
    }
    if (!wait_ended_ && !cur.reply && Belongs(cur.payload, m)) {
      if (IsNegative(m, kResponsePending)) {
        cur.events.push_back({EventKind::kPending, std::move(m), 0});
        ++cur.pending;
      } else if (IsNegative(m, kBusyRepeat)) {
        cur.events.push_back({EventKind::kBusy, std::move(m), 0});
        ++cur.busy;
      } else {
        cur.outcome = m.payload[0] == kNegativeResponse ? Outcome::kNegative : Outcome::kPositive;
        cur.reply = std::move(m);
        wait_ended_ = true;
      }
      return;
    }
    // Not this request's: a late answer to the nearest earlier request that
    // still waits for one, or nobody's.
    if (const int k = NearestWaiting(m); k >= 0) {
      Request& earlier = r_.requests[static_cast<size_t>(k)];
      cur.events.push_back({EventKind::kReplyToEarlier, m, earlier.number});
      if (IsNegative(m, kResponsePending)) {
        ++earlier.pending;
      } else {
        earlier.late_reply = m;
        earlier.late_during = cur.number;
      }
      return;
    }
    cur.events.push_back({EventKind::kUnexpected, std::move(m), 0});
  }

  // The nearest request before the current one that has no answer yet and
  // that `m` answers (Belongs), or -1. Requests wait in lists by what answers
  // them: by service (a negative reply, a positive one of most services), and
  // for 0x21 and 0x10 by service and identifier; answered ones leave the
  // lists as they are met, so a long log is read in linear time.
  int NearestWaiting(const Message& m) {
    const std::vector<uint8_t>& r = m.payload;
    if (m.can_id != kReplyCanId || r.empty()) return -1;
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
      const Request& req = r_.requests[static_cast<size_t>(k)];
      if (req.reply || req.late_reply) {
        // Only the current request can stand above it: the erase is cheap.
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i - 1));
        continue;
      }
      return k;
    }
    return -1;
  }

  // The decoding the host does by content, whichever request a reply came in.
  void Decode(const Message& m) {
    const std::vector<uint8_t>& p = m.payload;
    if (m.can_id != kReplyCanId || p.size() < 2 || p[0] != 0x61) return;
    if (IsBlockId(p[1]) && p.size() == 6) {
      for (int i = 0; i < 4; ++i) r_.support_maps[p[1] / 8 + static_cast<size_t>(i)] = p[2 + static_cast<size_t>(i)];
      r_.maps_received[p[1] / 32] = true;
    }
    for (IdText& t : r_.id_texts) {
      if (t.lid == p[1]) t.data = std::vector<uint8_t>(p.begin() + 2, p.end());
    }
  }

  // Settles the outcome of a request whose wait is over; `followed`: the
  // log goes on after it (another request, another pass, the port closed).
  void Finish(int index, bool followed) {
    if (index < 0) return;
    Request& req = r_.requests[static_cast<size_t>(index)];
    if (req.reply) return;
    if (!req.events.empty() && req.events.back().kind == EventKind::kBusy) {
      // The repeats ran out: the last busy reply is the answer.
      req.reply = req.events.back().reply;
      req.events.pop_back();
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
  int current_ = -1;
  int in_pass_ = 0;
  int inits_in_pass_ = 0;
  bool wait_ended_ = false;
  bool cut_reply_ = false;
  bool have_ms_ = false;
  uint32_t last_ms_ = 0;
  uint64_t base_ms_ = 0, last_abs_ms_ = 0;
  std::vector<uint8_t> image_;  // the bytes of the KWP line being read
  size_t utf8_line_ = 0;        // the first text line that reads as UTF-8
  // Requests without an answer: [service], [256 + identifier] for 0x21,
  // [512 + mode] for 0x10.
  std::array<std::vector<int>, 768> waiting_{};
};

// The whole stream, in one read when its size is known. The size is only a
// hint: a folder opened as a file claims any size and then fails to read, a
// log still being written grows, a file may shrink.
bool ReadAll(std::ifstream& in, std::string& bytes) {
  constexpr std::streamoff kMaxHint = std::streamoff{1} << 32;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.clear();
  in.seekg(0, std::ios::beg);
  if (!in) return false;
  if (size < 0 || size > kMaxHint) size = 0;
  bytes.clear();
  bytes.reserve(static_cast<size_t>(size) + 1);
  const size_t chunk = std::max<size_t>(static_cast<size_t>(size) + 1, size_t{1} << 16);
  for (;;) {
    const size_t had = bytes.size();
    bytes.resize(had + chunk);
    in.read(bytes.data() + had, static_cast<std::streamsize>(chunk));
    bytes.resize(had + static_cast<size_t>(in.gcount()));
    if (in.bad()) return false;
    if (!in) return true;  // the end reached
  }
}

}  // namespace

bool IsPrintableByte(uint8_t b) { return (b >= 0x20 && b < 0x7F) || b >= 0xC0 || b == 0xA8 || b == 0xB8; }

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

std::vector<uint8_t> ReplyData(const std::vector<uint8_t>& payload) {
  if (payload.empty()) return {};
  const size_t skip = (payload[0] == 0x61 || payload[0] == 0x50) ? 2 : 1;
  if (payload.size() <= skip) return {};
  return std::vector<uint8_t>(payload.begin() + static_cast<std::ptrdiff_t>(skip), payload.end());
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

LogReport BuildReport(const std::string& file, const LogFile& log) {
  LogReport r;
  r.file = file;
  Builder builder(r);
  builder.Run(log);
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

LogReport ReportLog(const std::string& file, std::string_view bytes) {
  LogFile log;
  if (auto error = ParseLog(bytes, log)) {
    LogReport r;
    r.file = file;
    r.error = *error;
    return r;
  }
  return BuildReport(file, log);
}

LogReport ReportFile(const std::string& path) {
  std::ifstream in(quelbrix::PathFromUtf8(path), std::ios::binary);
  if (!in) {
    LogReport r;
    r.file = path;
    r.error = ReadError{0, Tr(Rt::CannotOpenFile)};
    return r;
  }
  std::string bytes;
  if (!ReadAll(in, bytes)) {
    LogReport r;
    r.file = path;
    r.error = ReadError{0, Tr(Rt::CannotReadFile)};
    return r;
  }
  return ReportLog(path, bytes);
}

}  // namespace quelbrix::report
