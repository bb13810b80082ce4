// Fuzz target: quelbrix-report's readers on an exchange log and a candump
// frame log from anywhere (a log a stranger mails is outside input), then
// the three renderings, as `quelbrix-report --frames` runs them; or on two
// logs, as `--diff OLD NEW` and `--history` read them.
//
// Input: one options byte (bits 0-1 choose the log's file name: dated, dated
// in a folder whose name holds markup, undated, a name that is no date; bit
// 2: what follows 0x1E is a second log, the NEW of a diff, instead of a frame
// log; bit 3: the logs are also read from a folder by the history reader),
// then the log's bytes; a byte 0x1E (record separator) ends the log, and what
// follows it is the frame log. Without 0x1E there is no frame log. Bit 4
// of the options byte reads and renders in Russian instead of English. Bit
// 5: the input after the options byte begins with a meter definition
// (TOML), ended by a byte 0x1F; every log is then also decoded by it.
//
// What must hold besides "no crash":
// - every log line read is its input line ("NNNNNNNNNN: " and its text);
// - the log read as its lines come (ReportLog) reports as the log read from
//   the lines ParseLog kept (BuildReport), or is unreadable at the same line;
// - every KWP (or UDS) line of the log is accounted for once: each TxD line is one
//   send of one request, each RxD[KWP] line one reply, event, "No Data" or
//   note of a reply before any request; a send repeats a request only after
//   a busy reply; pending and busy counts match the events; late replies and answers to earlier requests point at requests
//   that exist; a request has a reply exactly when its outcome is positive or
//   negative; at most one grid cell is read per request;
// - each frame read from the frame log formats back to its line (time stamp
//   in microseconds, identifier, data);
// - times are finite and within the log's span (log times) or the frame
//   log's (frame times); a frame log that is refused changes nothing;
// - text, JSON and HTML are valid UTF-8 without control characters other
//   than line breaks, whatever bytes the input holds; the JSON parses and
//   matches the report; every '<' and '&' of the HTML is one of the page's
//   own tags or entities.
// - the diff: its counts add up to its identifiers; OLD against NEW is NEW
//   against OLD mirrored; a log against itself is the same; leaving out the
//   identifiers that differ leaves none that differ; its text, JSON and HTML
//   as the report's; a log against a stopped one is never the same; the
//   history's entry of each log agrees with the report (a read-out exactly
//   when an identification reply is positive; read-outs of one meter in one
//   group, each agreeing with its meter); a file name's date reads back as
//   written;
// - the text begins with the file and its verdict; no pass sent more
//   requests than it planned;
// - with a definition: its lint's findings lie at its lines; each field of
//   an identifier the log read positively is decoded, present exactly when
//   the data holds its bytes (FieldsBeyondReply names the others), its raw
//   value the bits a plain reading of them gives, its number raw (signed
//   where it is) times scale plus offset, its limits' marks as the number
//   and the limits say; the renderings with the values as above, the CSV
//   UTF-8 after its byte-order mark with a row per field and 12 cells a
//   row; at most kMaxShownFields shown fields; the diff by the definition
//   mirrored, a log against itself without a changed field, no field that
//   changes at every read among its fields, and none of an identifier left
//   out.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame_timing.h"
#include "history.h"
#include "meter/field_lint.h"
#include "readout_values.h"
#include "shown_fields.h"
#include "kwp_names.h"
#include "log_name.h"
#include "log_reader.h"
#include "readout_diff.h"
#include "render.h"
#include "render_readouts.h"
#include "report_texts.h"
#include "scan_report.h"

namespace quelbrix::fuzzing {
namespace {

using namespace quelbrix::report;

constexpr char kSeparator = '\x1E';
constexpr char kDefinitionEnd = '\x1F';

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "report invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

const char* FileName(uint8_t options) {
  switch (options & 3) {
    case 0: return "141226_102241.log";
    case 1: return "<b>&\"logs\"</b>/311299_235959.log";
    case 2: return "scan.log";
    default: return "290201_120000.log";  // 29 February 2001 never was
  }
}

// The input's lines, split at LF, a CR before it dropped.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF)
// and no control character but LF.
void CheckUtf8(const std::string& text, const char* what) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n') || b == 0x7F) Fail(std::string(what) + ": a control byte at " + std::to_string(i));
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07u;
    } else {
      Fail(std::string(what) + ": not UTF-8 at " + std::to_string(i));
    }
    if (i + len > text.size()) Fail(std::string(what) + ": UTF-8 cut at the end");
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) Fail(std::string(what) + ": not UTF-8 at " + std::to_string(i + k));
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      Fail(std::string(what) + ": overlong or invalid UTF-8 at " + std::to_string(i));
    }
    if (cp >= 0x80 && cp <= 0x9F) Fail(std::string(what) + ": a C1 control at " + std::to_string(i));
    i += len;
  }
}

// Every '<' opens one of the page's own tags, every '&' is one of the
// entities the page writes: nothing from the input is markup.
void CheckHtml(const std::string& html) {
  static const std::set<std::string> kTags{"!DOCTYPE", "html", "head", "meta", "title", "style", "body", "section",
                                           "h1", "h2", "p", "table", "tr", "th", "td", "b", "div", "span",
                                           "mark"};
  static const std::set<std::string> kEntities{"amp", "lt", "gt", "quot", "rarr"};
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      size_t k = i + 1;
      if (k < html.size() && html[k] == '/') ++k;
      const size_t name_end = html.find_first_of(" >", k);
      if (name_end == std::string::npos || !kTags.count(html.substr(k, name_end - k))) {
        Fail("HTML: markup that is not the page's own at " + std::to_string(i) + ": " + html.substr(i, 40));
      }
    } else if (html[i] == '&') {
      const size_t semi = html.find(';', i);
      if (semi == std::string::npos || !kEntities.count(html.substr(i + 1, semi - i - 1))) {
        Fail("HTML: an '&' that is not an entity at " + std::to_string(i) + ": " + html.substr(i, 40));
      }
    }
  }
}

// The log's lines as read are the input's lines.
void CheckLogLines(std::string_view bytes, const LogFile& log) {
  const std::vector<std::string_view> input = Lines(bytes);
  for (size_t i = 0; i < log.lines.size(); ++i) {
    const LogLine& line = log.lines[i];
    if (line.number != i + 1 || line.number > input.size()) Fail("log line numbered " + std::to_string(line.number));
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%010u: ", static_cast<unsigned>(line.ms));
    if (input[i] != std::string(stamp) + std::string(line.text)) Fail("log line " + std::to_string(line.number) + " is not its input line");
  }
  if (log.cut_line && *log.cut_line != input.size()) Fail("the cut line is not the last");
  if (log.cut_line.has_value() != (bytes.back() != '\n')) Fail("a cut log where a line break ends it, or none");
}

bool IsNegativeWith(const Message& m, uint8_t code) {
  return m.payload.size() >= 3 && m.payload[0] == kNegativeResponse && m.payload[2] == code;
}

// Each KWP line of the log shows once in the report, and the counts agree.
void CheckAccounting(const LogFile& log, const LogReport& r) {
  size_t sends = 0, replies = 0, before_request = 0, no_data = 0;
  bool request_in_pass = false;
  for (const LogLine& line : log.lines) {
    if (log.cut_line && *log.cut_line == line.number) continue;  // not used
    const std::string_view text = line.text;
    if (StartsWith(text, "Open ") || StartsWith(text, "Continue ")) request_in_pass = false;
    // A meter definition's UDS lines count as KWP2000's do.
    if (StartsWith(text, "TxD[KWP]: ") || StartsWith(text, "TxD[UDS]: ")) {
      ++sends;
      request_in_pass = true;
    } else if (StartsWith(text, "RxD[KWP]: ") || StartsWith(text, "RxD[UDS]: ")) {
      if (!request_in_pass) {
        ++before_request;
      } else if (text.substr(10) == "No Data") {
        ++no_data;
      } else {
        ++replies;
      }
    }
  }
  size_t sends_seen = 0, replies_seen = 0, read_requests = 0;
  std::vector<int> pending_expected(r.requests.size() + 1, 0);
  for (size_t i = 0; i < r.requests.size(); ++i) {
    const Request& q = r.requests[i];
    const std::string id = "request " + std::to_string(q.number);
    if (q.number != static_cast<int>(i) + 1 || (q.phase != 1 && q.phase != 2)) Fail(id + ": number or phase");
    if (q.sends.empty()) Fail(id + ": no send");
    sends_seen += q.sends.size();
    replies_seen += q.events.size() + (q.reply ? 1 : 0);
    const bool final_reply = q.outcome == Outcome::kPositive || q.outcome == Outcome::kNegative;
    if (final_reply != q.reply.has_value()) Fail(id + ": an outcome without its reply, or a reply without one");
    if (q.reply && (q.reply->payload.empty() || (q.reply->payload[0] == kNegativeResponse) !=
                                                    (q.outcome == Outcome::kNegative))) {
      Fail(id + ": the outcome is not the reply's kind");
    }
    int busy = 0;
    for (const Event& e : q.events) {
      if (e.kind == EventKind::kBusy) ++busy;
      if (e.kind == EventKind::kPending) ++pending_expected[i + 1];
      if (e.kind == EventKind::kReplyToEarlier) {
        if (e.other_request < 1 || e.other_request >= q.number) Fail(id + ": an answer to a request not before it");
        if (IsNegativeWith(e.reply, kResponsePending)) ++pending_expected[static_cast<size_t>(e.other_request)];
      }
    }
    if (q.busy != busy) Fail(id + ": busy count " + std::to_string(q.busy) + ", events " + std::to_string(busy));
    // A send after the first only follows a busy reply (the last may be the final reply).
    const int busy_replies = busy + (q.reply && IsNegativeWith(*q.reply, kBusyRepeat) ? 1 : 0);
    if (q.sends.size() > static_cast<size_t>(busy_replies) + 1) Fail(id + ": more sends than busy replies allow");
    if (q.late_reply && (q.late_during <= q.number || q.late_during > static_cast<int>(r.requests.size()))) {
      Fail(id + ": a late reply during request " + std::to_string(q.late_during));
    }
    if (q.payload.size() == 2 && q.payload[0] == 0x21) ++read_requests;
  }
  for (size_t i = 0; i < r.requests.size(); ++i) {
    if (r.requests[i].pending != pending_expected[i + 1]) Fail("request " + std::to_string(i + 1) + ": pending count");
  }
  size_t notes_before = 0;
  const std::string_view reply_first = Tr(Rt::NoteReplyFirst);  // "line {}: a reply logged before any request"
  const std::string_view reply_first_end = reply_first.substr(reply_first.find("{}") + 2);
  for (const std::string& note : r.notes) notes_before += note.find(reply_first_end) != std::string::npos;
  if (sends_seen != sends) Fail(std::to_string(sends) + " TxD[KWP] lines, " + std::to_string(sends_seen) + " sends");
  if (replies_seen != replies || notes_before != before_request) {
    Fail(std::to_string(replies) + " replies and " + std::to_string(before_request) + " before any request, " +
         std::to_string(replies_seen) + " and " + std::to_string(notes_before) + " in the report (" +
         std::to_string(no_data) + " No Data)");
  }
  size_t read_cells = 0;
  for (Cell c : r.grid) read_cells += c == Cell::kAnswered || c == Cell::kRefused || c == Cell::kSilent;
  if (read_cells > read_requests) Fail("more cells read than read requests");
  if (r.errors.size() > log.lines.size()) Fail("more errors than lines");
}

// Each frame formats back to its line: "(seconds.micro) interface ID#DATA".
void CheckFrames(std::string_view text, const std::vector<CanFrame>& frames) {
  const std::vector<std::string_view> input = Lines(text);
  for (const CanFrame& f : frames) {
    if (f.line < 1 || f.line > input.size()) Fail("frame line " + std::to_string(f.line));
    const std::string where = "frame line " + std::to_string(f.line) + ": ";
    std::string_view line = input[f.line - 1];
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    const size_t close = line.find(')');
    const std::string_view stamp = line.substr(1, close - 1);
    const size_t dot = stamp.find('.');
    std::string seconds(stamp.substr(0, dot));
    seconds.erase(0, std::min(seconds.find_first_not_of('0'), seconds.size() - 1));
    std::string fraction(stamp.substr(dot + 1));
    fraction.resize(6, '0');
    char read[48];
    std::snprintf(read, sizeof read, "%llu.%06llu", static_cast<unsigned long long>(f.us / 1000000),
                  static_cast<unsigned long long>(f.us % 1000000));
    if (seconds + "." + fraction != read) Fail(where + "stamp " + std::string(stamp) + " read as " + read);

    // The second blank-separated field after the stamp is the frame.
    std::vector<std::string> fields;
    std::string field;
    for (char c : line.substr(close + 1)) {
      if (c == ' ') {
        if (!field.empty()) fields.push_back(field);
        field.clear();
      } else {
        field += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
    if (!field.empty()) fields.push_back(field);
    if (fields.size() < 2) Fail(where + "a frame read from a line without one");
    const size_t hash = fields[1].find('#');
    char id[16];
    std::snprintf(id, sizeof id, "%0*X#", hash == 3 ? 3 : 8, static_cast<unsigned>(f.id));
    std::string formatted = id;
    for (uint8_t b : f.data) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", b);
      formatted += hex;
    }
    if (formatted != fields[1]) Fail(where + fields[1] + " read as " + formatted);
  }
}

void CheckTimes(const LogReport& r, const std::vector<CanFrame>& frames) {
  uint64_t first_us = UINT64_MAX, last_us = 0;
  for (const CanFrame& f : frames) {
    first_us = std::min(first_us, f.us);
    last_us = std::max(last_us, f.us);
  }
  for (const Request& q : r.requests) {
    const double d = q.duration_ms;
    const double span = q.timed_by_frames ? static_cast<double>(last_us - first_us) / 1000.0
                                          : static_cast<double>(r.duration_ms);
    if (!std::isfinite(d) || d < 0 || d > span) {
      Fail("request " + std::to_string(q.number) + " took " + std::to_string(d) + " ms, outside the span " +
           std::to_string(span));
    }
    if (q.timed_by_frames && (frames.empty() || !q.reply || !q.reply->us)) Fail("frame times without frames");
  }
}

void CheckJson(const std::string& text, const LogReport& r) {
  CheckUtf8(text, "JSON");
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) Fail("the JSON does not parse");
  if (!doc.is_array() || doc.size() != 1 || !doc[0].is_object()) Fail("the JSON is not one report");
  nlohmann::json& o = doc[0];
  if (o.value("file", std::string()) != r.file) Fail("JSON file");
  if (r.error) {
    if (!o["error"].is_object() || o["error"].value("line", size_t{0}) != r.error->line) Fail("JSON error");
    return;
  }
  if (!o["error"].is_null() || !o["requests"].is_array() || o["requests"].size() != r.requests.size() ||
      !o["grid"].is_array() || o["grid"].size() != 256 || !o["support_maps"].is_array() ||
      o["support_maps"].size() != 8 || !o["errors"].is_array() || o["errors"].size() != r.errors.size() ||
      !o["duration_ms"].is_number_unsigned() || o["duration_ms"].get<uint64_t>() != r.duration_ms) {
    Fail("the JSON's fields do not match the report");
  }
  for (nlohmann::json& q : o["requests"]) {
    if (!q["duration_ms"].is_number() || !std::isfinite(q["duration_ms"].get<double>())) Fail("JSON duration");
  }
}

// The renderings of a report, each checked.
void CheckRenderings(const LogReport& r) {
  const std::string text = RenderText(r);
  if (text.rfind("== " + r.file + "\n" + Tr(Rt::LabelResult) + VerdictText(r) + "\n", 0) != 0) {
    Fail("the text does not start with the file and its verdict");
  }
  if (r.end.sent > r.end.planned) Fail("more requests sent than planned");
  CheckUtf8(text, "text");
  CheckJson(RenderJson({r}), r);
  const std::string html = RenderHtml({r});
  CheckUtf8(html, "HTML");
  CheckHtml(html);
}

// OLD against NEW, and the checks of the diff above.
void CheckDiff(const LogReport& a, const LogReport& b) {
  const ReadoutDiff d = DiffReadouts(a, b);
  const ReadoutDiff mirrored = DiffReadouts(b, a);
  const int listed = d.unchanged + d.changed + d.only_old + d.only_new + d.now_negative + d.positive_again +
                     d.not_compared;
  if (listed != static_cast<int>(d.lids.size()) || d.ignored != 0) Fail("the diff's counts do not add up");
  if (d.changed != mirrored.changed || d.unchanged != mirrored.unchanged || d.only_old != mirrored.only_new ||
      d.now_negative != mirrored.positive_again || d.not_compared != mirrored.not_compared ||
      d.Same() != mirrored.Same()) {
    Fail("OLD against NEW is not NEW against OLD mirrored");
  }
  if (d.same_meter != (IdentityOf(a) == IdentityOf(b) || SameMeter(IdentityOf(a), IdentityOf(b)))) {
    Fail("the diff's meter is not the history's");
  }
  if (d.Stopped() && d.Same()) Fail("a diff with a stopped read-out says the same");
  std::bitset<256> differing;
  for (const LidDiff& l : d.lids) {
    if (l.old_reading.kind == Reading::kAbsent && l.new_reading.kind == Reading::kAbsent) Fail("a LID in neither");
    if (l.change != LidChange::kUnchanged && l.change != LidChange::kNotCompared) differing.set(l.lid);
  }
  const ReadoutDiff left_out = DiffReadouts(a, b, differing);
  if (left_out.Differing() != 0 || left_out.ignored != static_cast<int>(differing.count())) {
    Fail("identifiers left out still differ");
  }
  // A log stopped before its end is the same as itself in all it holds.
  const ReadoutDiff self = DiffReadouts(a, a);
  if (self.Differing() != 0 || !self.same_meter || self.Same() == self.Stopped()) Fail("a log differs from itself");

  const std::string text = RenderDiffText(a, b, d);
  CheckUtf8(text, "diff text");
  const std::string json = RenderDiffJson(a, b, d);
  CheckUtf8(json, "diff JSON");
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc["identifiers"].is_array() || doc["identifiers"].size() != d.lids.size() ||
      doc["summary"]["differing"] != d.Differing() || doc["summary"]["same"] != d.Same()) {
    Fail("the diff's JSON does not parse or does not match the diff");
  }
  const std::string html = RenderDiffHtml(a, b, d);
  CheckUtf8(html, "diff HTML");
  CheckHtml(html);
}

// The history's entries of the two logs, grouped as --history groups them.
void CheckHistory(const std::vector<std::pair<std::string, const LogReport*>>& logs) {
  History h;
  for (const auto& [path, r] : logs) {
    HistoryEntry e = HistoryEntryOf(path, *r);
    if (e.read_out != IsReadout(*r)) Fail("the history's read-out is not the report's");
    if (!e.read_out) {
      h.others.push_back(std::move(e));
      continue;
    }
    auto group = std::find_if(h.meters.begin(), h.meters.end(),
                              [&](const MeterHistory& m) { return SameMeter(m.meter, e.meter); });
    if (group == h.meters.end()) {
      h.meters.push_back(MeterHistory{e.meter, e.labels, {}});
      group = h.meters.end() - 1;
    }
    for (size_t k = 0; k < e.meter.size(); ++k) {
      if (!group->meter[k]) group->meter[k] = e.meter[k];
    }
    group->readouts.push_back(std::move(e));
  }
  CheckUtf8(RenderHistoryText(h, {"logs"}), "history text");
  const std::string json = RenderHistoryJson(h, {"logs"});
  CheckUtf8(json, "history JSON");
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || doc["meters"].size() != h.meters.size() || doc["others"].size() != h.others.size()) {
    Fail("the history's JSON does not parse or does not match");
  }
}

const std::filesystem::path& FolderPath() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quelbrix_fuzz_history_" + std::to_string(std::random_device{}()));
  return path;
}

// The history reader on the logs written to a folder of their own: one entry
// each, a read-out exactly when the report says so.
void CheckFolder(const std::vector<std::pair<std::string_view, const LogReport*>>& logs) {
  namespace fs = std::filesystem;
  // One folder per fuzzing process, made and removed for each input (the
  // fuzzer's end runs no exit handlers).
  const fs::path& dir = FolderPath();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const char* const kNames[2] = {"141226_102241.log", "141226_102241_2.log"};
  for (size_t i = 0; i < logs.size(); ++i) {
    std::ofstream(dir / kNames[i], std::ios::binary).write(logs[i].first.data(),
                                                          static_cast<std::streamsize>(logs[i].first.size()));
  }
  const History h = ReadHistory({dir.string()});
  size_t entries = h.others.size();
  for (const MeterHistory& m : h.meters) entries += m.readouts.size();
  if (entries != logs.size() || h.folders_read != 1) Fail("the history reader lost or invented a log");
  for (const HistoryEntry& e : h.others) {
    const size_t i = e.path.find("_2.log") != std::string::npos ? 1 : 0;
    if (IsReadout(*logs[i].second)) Fail("a read-out listed as none");
  }
  for (const MeterHistory& m : h.meters) {
    for (const HistoryEntry& e : m.readouts) {
      const size_t i = e.path.find("_2.log") != std::string::npos ? 1 : 0;
      if (!IsReadout(*logs[i].second) || !SameMeter(IdentityOf(*logs[i].second), m.meter)) Fail("a read-out misread");
    }
  }
  fs::remove_all(dir);
}

// A name's date reads back as written: DDMMYY_hhmmss -> 20YY-MM-DD hh:mm:ss.
void CheckLogName(std::string_view name) {
  const std::optional<LogName> parsed = ParseLogName(name);
  if (!parsed) return;
  const std::string_view base = BaseName(name);
  const std::string when = FormatTime(parsed->saved);
  const std::string expected = "20" + std::string(base.substr(4, 2)) + "-" + std::string(base.substr(2, 2)) + "-" +
                               std::string(base.substr(0, 2)) + " " + std::string(base.substr(7, 2)) + ":" +
                               std::string(base.substr(9, 2)) + ":" + std::string(base.substr(11, 2));
  if (when != expected || parsed->sequence < 1) Fail("the name's date does not read back: " + std::string(name));
}

// The field's raw bits as a plain reading takes them: bit k of the value is
// bit (bit + k) of the number its bytes make in its order.
uint64_t PlainBits(const FieldDef& def, const std::vector<uint8_t>& data) {
  uint64_t raw = 0;
  const size_t bytes = def.Bytes();
  for (int k = 0; k < def.bits; ++k) {
    const int p = def.bit + k;
    const size_t from_low = static_cast<size_t>(p / 8);
    const size_t at = def.byte + (def.order == FieldOrder::Big ? bytes - 1 - from_low : from_low);
    if (((data[at] >> (p % 8)) & 1) != 0) raw |= uint64_t{1} << k;
  }
  return raw;
}

void CheckField(const FieldDef& def, const FieldValue& v, const std::vector<uint8_t>& data) {
  const std::string id = "field " + def.key + ": ";
  if (v.present != (def.byte + def.Bytes() <= data.size())) Fail(id + "present where its bytes are not, or not where they are");
  if (!v.present) {
    if (v.number || !v.text.empty()) Fail(id + "a value of bytes the data lacks");
    return;
  }
  if (def.text != FieldText::None) {
    if (v.number) Fail(id + "a text with a number");
    return;
  }
  if (v.raw != PlainBits(def, data)) Fail(id + "its bits are not the data's");
  const bool number = def.values.empty() && def.flags.empty();
  if (v.number.has_value() != number) Fail(id + "a number where none belongs, or none where one does");
  if (!number) return;
  double raw = static_cast<double>(v.raw);
  if (def.is_signed && ((v.raw >> (def.bits - 1)) & 1) != 0) {
    // Its sign bit set: the bits above it are ones.
    const uint64_t extended = def.bits == 64 ? v.raw : v.raw | (~uint64_t{0} << def.bits);
    raw = static_cast<double>(static_cast<int64_t>(extended));
  }
  const double expected = raw * def.scale + def.offset;
  const bool same = expected == *v.number || (std::isnan(expected) && std::isnan(*v.number)) ||
                    std::fabs(expected - *v.number) <= 1e-9 * std::max(1.0, std::fabs(expected));
  if (!same) Fail(id + "its number is not raw x scale + offset");
  if (v.below_min != (def.min && *v.number < *def.min) || v.above_max != (def.max && *v.number > *def.max)) {
    Fail(id + "a limit's mark that the number and the limits do not say");
  }
}

// The report's values by the definition.
void CheckValues(const LogReport& r, const MeterDefinition& definition) {
  if (!r.values) {
    if (!r.error && !definition.identifiers.empty()) Fail("a definition with identifiers decoded nothing");
    return;
  }
  if (r.values->identifiers.size() != definition.identifiers.size()) Fail("an identifier of the definition not decoded");
  size_t rows = 0;
  for (const IdentifierValues& v : r.values->identifiers) {
    const bool positive = v.reading.kind == Reading::kPositive;
    if (v.fields.size() != (positive ? v.info->fields.size() : 0)) Fail("fields of a reading that is not positive");
    if (v.reading.kind != Reading::kAbsent) rows += v.info->fields.size();
    if (!positive) continue;
    std::set<std::string> beyond;
    for (const FieldFinding& f : FieldsBeyondReply(*v.info, v.reading.data.size())) beyond.insert(f.key);
    for (size_t k = 0; k < v.fields.size(); ++k) {
      CheckField(v.info->fields[k], v.fields[k], v.reading.data);
      if (beyond.count(v.info->fields[k].key) != (v.fields[k].present ? 0u : 1u)) Fail("FieldsBeyondReply disagrees");
    }
  }
  CheckRenderings(r);
  const std::string csv = RenderCsv({r});
  if (csv.rfind("\xEF\xBB\xBF", 0) != 0) Fail("CSV without its byte-order mark");
  // Rows end in CR LF; a quoted cell may hold line breaks of its own.
  size_t lines = 0, cells = 1;
  bool quoted = false;
  for (size_t i = 3; i < csv.size(); ++i) {
    const char c = csv[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ';') ++cells;
    if (c == '\n') {
      if (cells != 12) Fail("a CSV row of " + std::to_string(cells) + " cells");
      ++lines;
      cells = 1;
    }
  }
  if (quoted || lines != rows + 1) Fail("CSV rows: " + std::to_string(lines) + " for " + std::to_string(rows) + " fields");
  std::string unquoted;
  for (char c : csv.substr(3)) unquoted += c == '\r' ? ' ' : c;
  CheckUtf8(unquoted, "CSV");
  if (ShownFieldsOf(r, definition, ReportLanguage()).size() > kMaxShownFields) Fail("more shown fields than the window shows");
  for (const ShownField& f : ShownFieldsOf(r, definition, UiLanguage::Russian)) CheckUtf8(f.label + f.value, "shown field");
}

void CheckDefinition(std::string_view text, const MeterDefinition& definition) {
  const size_t lines = Lines(text).size();
  for (const FieldFinding& f : LintFields(definition)) {
    if (f.line < 1 || static_cast<size_t>(f.line) > std::max<size_t>(lines, 1)) Fail("a lint finding outside the file");
  }
}

void CheckDiffValues(const LogReport& a, const LogReport& b, const std::shared_ptr<const MeterDefinition>& definition) {
  const ReadoutDiff d = DiffReadouts(a, b, {}, definition);
  const ReadoutDiff mirrored = DiffReadouts(b, a, {}, definition);
  if (d.fields.size() != mirrored.fields.size() || d.fields_changed != mirrored.fields_changed ||
      d.Differing() != mirrored.Differing()) {
    Fail("the values' diff is not mirrored");
  }
  for (const FieldDiff& f : d.fields) {
    if (f.def->changes) Fail("a field that changes at every read compared");
  }
  if (DiffReadouts(a, a, {}, definition).fields_changed != 0) Fail("a log's values differ from themselves");
  std::bitset<256> differing;
  for (const LidDiff& l : d.lids) {
    if (l.change != LidChange::kUnchanged && l.change != LidChange::kNotCompared && l.lid < 256) differing.set(l.lid);
  }
  const ReadoutDiff left_out = DiffReadouts(a, b, differing, definition);
  for (const FieldDiff& f : left_out.fields) {
    if (!f.info->data_identifier && differing.test(f.info->id & 0xFF)) Fail("a field of an identifier left out");
  }
  const std::string text = RenderDiffText(a, b, d);
  CheckUtf8(text, "diff text with values");
  const nlohmann::json doc = nlohmann::json::parse(RenderDiffJson(a, b, d), nullptr, false);
  if (doc.is_discarded() || (!d.definition) != !doc.contains("values") ||
      (d.definition && doc["values"]["fields"].size() != d.fields.size())) {
    Fail("the diff's JSON does not hold its values");
  }
  const std::string html = RenderDiffHtml(a, b, d);
  CheckUtf8(html, "diff HTML with values");
  CheckHtml(html);
}

}  // namespace
}  // namespace quelbrix::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelbrix::report;
  using namespace quelbrix::fuzzing;
  if (size == 0) return 0;
  // The texts a report keeps are made as it reads: the language comes first.
  SetReportLanguage((data[0] & 0x10) != 0 ? quelbrix::UiLanguage::Russian : quelbrix::UiLanguage::English);
  const std::string file = FileName(data[0]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A definition first, when bit 5 says so: read as --meter reads a file.
  std::shared_ptr<const quelbrix::MeterDefinition> definition;
  if ((data[0] & 0x20) != 0) {
    const size_t end = rest.find(kDefinitionEnd);
    if (end == std::string_view::npos) return 0;
    const std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    quelbrix::DefinitionLoad load = quelbrix::ParseMeterDefinition(text, "fuzz.toml", "fuzz");
    if (!load.definition) return 0;  // the definition reader's own target fuzzes its refusals
    CheckDefinition(text, *load.definition);
    definition = std::make_shared<const quelbrix::MeterDefinition>(std::move(*load.definition));
  }
  const size_t separator = rest.find(kSeparator);
  const std::string_view log_bytes = rest.substr(0, separator);
  CheckLogName(file);
  CheckLogName(log_bytes.substr(0, std::min<size_t>(log_bytes.find('\n'), 40)));

  if ((data[0] & 4) != 0 && separator != std::string_view::npos) {
    // Two logs: the diff and the history.
    const std::string_view new_bytes = rest.substr(separator + 1);
    const LogReport a = ReportLog(file, log_bytes);
    const LogReport b = ReportLog("141226_102241_2.log", new_bytes);
    if (!a.error && !b.error) CheckDiff(a, b);
    if (definition && !a.error && !b.error) CheckDiffValues(a, b, definition);
    CheckHistory({{file, &a}, {"141226_102241_2.log", &b}});
    if ((data[0] & 8) != 0) CheckFolder({{log_bytes, &a}, {new_bytes, &b}});
    return 0;
  }

  std::vector<CanFrame> frames;
  std::optional<std::string_view> frame_text;
  if (separator != std::string_view::npos) {
    frame_text = rest.substr(separator + 1);
    if (auto e = ParseCandump(*frame_text, frames)) {
      frames.clear();
      if (e->line < 1 || e->line > std::max<size_t>(Lines(*frame_text).size(), 1)) Fail("frame log error line");
    } else {
      CheckFrames(*frame_text, frames);
    }
  }

  LogReport r = ReportLog(file, log_bytes);
  LogFile log;
  const std::optional<ReadError> line_error = ParseLog(log_bytes, log);
  if (r.error) {
    if (r.error->line < 1 || r.error->line > std::max<size_t>(Lines(log_bytes).size(), 1)) Fail("log error line");
    const size_t kept_line = line_error ? line_error->line : BuildReport(file, log).error.value_or(ReadError{}).line;
    if (kept_line != r.error->line) Fail("read from its kept lines, the log is unreadable elsewhere or not at all");
    CheckRenderings(r);
    return 0;
  }
  if (line_error) Fail("the lines of a log that reported do not read");
  if (RenderJson({BuildReport(file, log)}) != RenderJson({r})) Fail("read from its kept lines, the log reports otherwise");
  CheckLogLines(log_bytes, log);
  CheckAccounting(log, r);

  ApplyLogTiming(r);
  if (frame_text) {
    const std::string before = RenderJson({r});
    if (ApplyFrameLog(*frame_text, r)) {
      if (RenderJson({r}) != before) Fail("a refused frame log changed the report");
      frames.clear();
    }
  }
  CheckTimes(r, frames);
  CheckRenderings(r);
  if (definition) {
    DefinitionCache chosen(definition);
    AddValues(r, chosen);
    CheckValues(r, *definition);
  }
  return 0;
}
