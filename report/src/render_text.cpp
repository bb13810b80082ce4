/*
 * Renders one report as plain text, and supplies the wording that the HTML and JSON outputs reuse.
 * The shared helpers turn parts of a report into phrases without escaping them, so each output
 * format has to apply its own quoting. The text report strings these phrases together under
 * headings, with the requests in padded columns. Widths there are counted in characters, not
 * bytes, because translated headings may hold multi-byte UTF-8. Verdict, counts and fault lines
 * are worked out here once, which keeps the formats in agreement.
 */
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dtc_names.h"
#include "kwp_names.h"
#include "render.h"
#include "render_readouts.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

// Data worth showing as text: printable all through.
std::string DataText(ByteView payload) {
  const std::vector<uint8_t> data = ReplyData(payload);
  if (!IsPrintable(data)) return "";
  return "  \"" + TextOf(data) + "\"";
}

// A reply from another CAN identifier than reply_id is shown with that identifier and its raw
// bytes, and is not decoded as positive or negative. Otherwise a negative reply gets the name of
// its code and a positive one its data as text when printable.
std::string ReplyText(const Message& reply, uint32_t reply_id) {
  const ByteView p = reply.payload;
  if (reply.can_id != reply_id) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", reply.can_id);
    return Tr(Rt::ReplyFrom) + std::string(id) + ": " + Hex(p);
  }
  if (!p.empty() && p[0] == kNegativeResponse) {
    // Without a third byte there is no code to name, so only the bytes are shown.
    if (p.size() < 3) return Tr(Rt::Negative) + Hex(p);
    return Tr(Rt::Negative) + Hex(p) + "  " + ResponseCodeName(p[2]);
  }
  return Tr(Rt::Positive) + Hex(p) + DataText(p);
}

// ChangeLine requires an escape function; plain text needs no escaping, so this one returns its
// input.
std::string Plain(const std::string& text) { return text; }

// Text already as wide as the column is returned whole, never cut, which pushes the rest of its
// row to the right. The early return also keeps the subtraction below from wrapping around. With
// width 5 and right set, "#" gets four spaces in front.
std::string Pad(std::string text, size_t width, bool right) {
  const size_t chars = Characters(text);
  if (chars >= width) return text;
  const std::string fill(width - chars, ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

// Counts code points, not columns on screen, so a combining mark counts as one more. For "é"
// stored as C3 A9 there are two bytes, one of them a continuation, which gives 1.
size_t Characters(std::string_view utf8) {
  // Every byte but a continuation byte (10xxxxxx) starts a character; eight
  // bytes at a time: a byte's top bit set and the next one clear.
  size_t continuations = 0, i = 0;
  // Written as an addition because size() - 8 would wrap around for a string shorter than eight
  // bytes.
  for (; i + 8 <= utf8.size(); i += 8) {
    uint64_t word;
    // Copying avoids reading a 64-bit value through a pointer that may not be aligned for it.
    std::memcpy(&word, utf8.data() + i, sizeof word);
    // The shift brings each byte's second bit under its top bit. A9 is 10101001, top bit set and
    // next clear, so it counts; C3 is 11000011 and does not. The bit carried in from a
    // neighbouring byte lands in the lowest position, which the mask removes, so the byte order of
    // the machine does not matter.
    continuations += static_cast<size_t>(std::popcount(word & ~(word << 1) & 0x8080808080808080ULL));
  }
  // Handles the last zero to seven bytes with the same test, one at a time.
  for (; i < utf8.size(); ++i) continuations += (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80 ? 1 : 0;
  return utf8.size() - continuations;
}

// Fixed English names for the JSON output. CellShown gives the translated ones for people, so a
// change of wording there does not alter the data format.
const char* CellName(Cell cell) {
  switch (cell) {
    case Cell::kSupported: return "supported";
    case Cell::kAnswered: return "answered";
    case Cell::kRefused: return "refused";
    case Cell::kSilent: return "silent";
    case Cell::kNotSupported: break;
  }
  return "not supported";
}

// An end kind not listed falls through to "complete", so a new enumerator needs its own case here.
const char* PassEndName(PassEnd end) {
  switch (end) {
    case PassEnd::kStopped: return "stopped";
    case PassEnd::kFailed: return "failed";
    case PassEnd::kNoClose: return "no_close";
    case PassEnd::kCutShort: return "cut_short";
    case PassEnd::kComplete: break;
  }
  return "complete";
}

const char* CellShown(Cell cell) {
  switch (cell) {
    case Cell::kSupported: return Tr(Rt::CellSupported);
    case Cell::kAnswered: return Tr(Rt::CellAnswered);
    case Cell::kRefused: return Tr(Rt::CellRefused);
    case Cell::kSilent: return Tr(Rt::CellSilent);
    case Cell::kNotSupported: break;
  }
  return Tr(Rt::CellNotSupported);
}

// One character per cell is what keeps the text grid's columns aligned.
char CellLetter(Cell cell) {
  switch (cell) {
    case Cell::kSupported: return 'S';
    case Cell::kAnswered: return 'A';
    case Cell::kRefused: return 'R';
    case Cell::kSilent: return '?';
    case Cell::kNotSupported: break;
  }
  return '.';
}

std::string OutcomeText(const Request& req, uint32_t reply_id) {
  std::string text;
  // A standard identification data identifier by the standard's name.
  if (req.payload.size() == 3 && req.payload[0] == 0x22) {
    // The identifier is sent high byte first: 22 F1 90 gives 0xF1 << 8 | 0x90 = 0xF190. An empty
    // name means the identifier has none, and then no prefix is written.
    if (const char* name = DataIdentifierName(static_cast<uint16_t>(req.payload[1] << 8 | req.payload[2])); *name) {
      text = std::string(name) + ": ";
    }
  }
  switch (req.outcome) {
    case Outcome::kPositive:
    case Outcome::kNegative:
      // A positive or negative outcome must come with a reply, since it is dereferenced without a
      // check.
      text += ReplyText(*req.reply, reply_id);
      break;
    case Outcome::kNoReply:
      text += Tr(Rt::NoReply);
      break;
    case Outcome::kUnknown:
      text += Tr(Rt::UnknownOutcome);
      break;
  }
  if (req.pending > 0) text += Format(Rt::AfterPending, {std::to_string(req.pending)});
  if (req.sends.size() > 1) text += Format(Rt::SentTimes, {std::to_string(req.sends.size())});
  // A late reply is added to whatever the outcome was, so a request can read as unanswered and
  // still show the answer that came during a later one.
  if (req.late_reply) {
    text += Format(Rt::LateAnswer, {std::to_string(req.late_during)}) + ReplyText(*req.late_reply, reply_id);
  }
  return text;
}

std::string EventText(const Event& event, uint32_t reply_id) {
  const std::string line = Format(Rt::AtLine, {std::to_string(event.reply.line)});
  switch (event.kind) {
    case EventKind::kPending: return line + Tr(Rt::EventPending) + Hex(event.reply.payload) + ")";
    case EventKind::kBusy: return line + Tr(Rt::EventBusy) + Hex(event.reply.payload) + ")";
    case EventKind::kReplyToEarlier:
      return line + Format(Rt::EventAnswerTo, {std::to_string(event.other_request)}) + ReplyText(event.reply, reply_id);
    case EventKind::kUnexpected: break;
  }
  return line + Tr(Rt::EventUnexpected) + ReplyText(event.reply, reply_id);
}

// Pads to ten bytes, colon included, to line up the values. A longer label is kept whole and gets
// no padding.
std::string IdRowLabel(const IdText& id) {
  std::string label = IdLabel(id.lid) + ":";
  if (label.size() < 10) label.append(10 - label.size(), ' ');
  return label;
}

std::vector<std::string> FaultCodeLines(const LogReport& r) {
  std::vector<std::string> lines;
  for (const FaultCode& c : r.fault_codes) {
    char status[8];
    std::snprintf(status, sizeof status, "%02X", c.status);
    std::string line = DtcText(c.code, c.bytes) + "  " + Format(Rt::CodeStatus, {status});
    // The status bits are named for UDS only, because KWP2000 gives that byte another meaning; its
    // hex value is shown for both.
    if (r.uds) {
      std::string bits;
      for (const char* name : UdsStatusBits(c.status)) bits += (bits.empty() ? "" : ", ") + std::string(name);
      if (!bits.empty()) line += ": " + bits;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string FaultMemoryHeading(const LogReport& r) {
  std::string text = Format(Rt::FaultMemory, {std::to_string(r.fault_codes.size())});
  if (r.status_availability) {
    char mask[8];
    std::snprintf(mask, sizeof mask, "%02X", *r.status_availability);
    text += ", " + Format(Rt::StatusAvailability, {mask});
  }
  return text;
}

// A time measured from frames has three decimals, any other is rounded to whole milliseconds:
// 12.345 is shown as 12.345 or as 12. An unknown outcome has no duration and gives a dash.
std::string DurationText(const Request& req) {
  if (req.outcome == Outcome::kUnknown) return "-";
  char text[32];
  if (req.timed_by_frames) {
    std::snprintf(text, sizeof text, "%.3f", req.duration_ms);
  } else {
    std::snprintf(text, sizeof text, "%.0f", req.duration_ms);
  }
  return text + std::string(Tr(Rt::Ms));
}

// Returns the meaning in brackets with a leading space, or nothing, so callers can append it
// without a test.
std::string MeaningBeside(const ErrorEntry& e) {
  // A Russian report shows the log's own Russian texts as they are.
  return e.meaning == e.text ? std::string() : " (" + e.meaning + ")";
}

std::string IdTextValue(const IdText& id) {
  if (!id.data) return Tr(Rt::NotRead);
  if (IsPrintable(*id.data)) return TextOf(*id.data);
  if (id.data->empty()) return Tr(Rt::Empty);
  return Hex(*id.data) + Tr(Rt::NotPrintable);
}

std::string AdapterLine(const LogReport& r) {
  // With no adapter, the port tells two cases apart: none was named, or one was named but not
  // opened.
  if (r.adapter.empty()) return r.port.empty() ? Tr(Rt::NoPortNamed) : Format(Rt::PortNotOpened, {r.port});
  std::string text = Format(Rt::AdapterOn, {r.adapter, r.port});
  if (r.serial_baud) text += Format(Rt::SerialBaud, {std::to_string(*r.serial_baud)});
  if (r.can_bitrate) text += Format(Rt::CanBitRate, {std::to_string(*r.can_bitrate)});
  return text;
}

std::string ReadCountsText(int answered, int refused, int silent, int not_read) {
  std::string text;
  for (const auto& [count, what] : {std::pair{answered, Rt::ReadAnswered}, std::pair{refused, Rt::ReadRefused},
                                    std::pair{silent, Rt::ReadSilent}, std::pair{not_read, Rt::ReadNotRead}}) {
    // Zero counts are left out, except that "answered" stays when the other three are zero too, so
    // the text is never empty. Counts 3, 0, 1, 0 list answered and silent; 0, 2, 0, 0 lists only
    // refused; four zeros give answered 0.
    if (count == 0 && !(what == Rt::ReadAnswered && refused + silent + not_read == 0)) continue;
    if (!text.empty()) text += ", ";
    text += Format(what, {std::to_string(count)});
  }
  return text;
}

std::string ScanLine(const LogReport& r) {
  char took[32];
  // Milliseconds to seconds without losing digits: 61234 becomes 61.234.
  std::snprintf(took, sizeof took, "%.3f", static_cast<double>(r.duration_ms) / 1000.0);
  if (r.started_at.empty()) return Format(Rt::TimeUnknownTook, {took});
  return Format(Rt::StartedTook, {r.started_at, took});
}

std::string VerdictText(const LogReport& r) {
  const ScanEnd& end = r.end;
  std::string text;
  switch (end.kind) {
    case PassEnd::kComplete: text = Tr(Rt::OutcomeComplete); break;
    case PassEnd::kStopped: text = StoppedText(end); break;
    case PassEnd::kFailed:
      // A fault that ended the scan before its end says where.
      text = end.closed_session || end.sent == 0
                 ? Format(Rt::VerdictError, {end.failure})
                 : Format(Rt::VerdictErrorAfter, {std::to_string(end.sent), std::to_string(end.planned), end.failure});
      break;
    case PassEnd::kNoClose: text = Tr(Rt::NoteNoClose); break;
    case PassEnd::kCutShort: text = Tr(Rt::OutcomeCutShort); break;
  }
  // The meter by its own text (0x83), else by the first reply that names it.
  const IdText* named = nullptr;
  for (const IdText* id : {&r.id_texts[2], &r.id_texts[0], &r.id_texts[1]}) {
    // The null test keeps the first identifier that has data, so the order of the list above is
    // the order of preference.
    if (named == nullptr && id->data) named = id;
  }
  // With no identifier read the verdict ends here, without the counts or the fault memory.
  if (named == nullptr) return text + " · " + Tr(Rt::VerdictNoMeter);
  const bool own_text = named == &r.id_texts[2];
  // The label goes in front only when another identifier stands in for the meter's own text, so
  // the reader can tell which one it is.
  text += " · " + (own_text ? std::string() : IdLabel(named->lid) + " ") + IdTextValue(*named);
  if (r.uds) {
    // A UDS cluster has no support maps: what its requests did, and the fault memory.
    int answered = 0, refused = 0, silent = 0, unknown = 0;
    for (const Request& req : r.requests) {
      switch (req.outcome) {
        case Outcome::kPositive: ++answered; break;
        case Outcome::kNegative: ++refused; break;
        case Outcome::kNoReply: ++silent; break;
        case Outcome::kUnknown: ++unknown; break;
      }
    }
    // Requests with an unknown outcome are reported as not read.
    text += " · " + ReadCountsText(answered, refused, silent, unknown);
    if (r.fault_memory_read) text += " · " + Format(Rt::FaultMemory, {std::to_string(r.fault_codes.size())});
    return text;
  }
  // Indexed by the numeric value of Cell, so those values must lie between 0 and 4; a further
  // enumerator needs a larger array. Cells still marked kSupported are passed on as not read,
  // since they were announced but have no result, and kNotSupported cells are counted but not
  // shown.
  int counts[5] = {};
  for (Cell cell : r.grid) ++counts[static_cast<int>(cell)];
  text += " · " + ReadCountsText(counts[static_cast<int>(Cell::kAnswered)], counts[static_cast<int>(Cell::kRefused)],
                                 counts[static_cast<int>(Cell::kSilent)], counts[static_cast<int>(Cell::kSupported)]);
  if (r.fault_memory_read) text += " · " + Format(Rt::FaultMemory, {std::to_string(r.fault_codes.size())});
  return text;
}

std::string RenderText(const LogReport& r) {
  std::string out;
  // Reserving up front avoids repeated reallocation; the size is only an estimate and limits
  // nothing.
  out.reserve(4096 + r.requests.size() * 96);  // a request's row is some 60 to 120 bytes
  out += "== " + r.file + "\n";
  out += Tr(Rt::LabelResult) + VerdictText(r) + "\n";
  out += Tr(Rt::LabelAdapter) + AdapterLine(r) + "\n";
  out += Tr(Rt::LabelScan) + ScanLine(r) + "\n";
  out += Tr(Rt::LabelMeter) + IdTextValue(r.id_texts[2]) + "\n";
  out += IdRowLabel(r.id_texts[0]) + IdTextValue(r.id_texts[0]) + "\n";
  out += IdRowLabel(r.id_texts[1]) + IdTextValue(r.id_texts[1]) + "\n";
  if (!r.definition.empty()) out += Tr(Rt::LabelDefinition) + r.definition + "\n";
  if (const auto& since = r.since_previous) {
    out += std::string("\n") + Tr(Rt::SincePrevious) + " (" + since->saved_at + ", " + since->file + ")\n";
    out += "  " + since->summary + "\n";
    for (const LidDiff& d : since->changed) out += "  " + ChangeLine(d, "[", "]", Plain) + "\n";
    for (const std::string& line : since->value_changes) out += "  " + line + "\n";
  }

  AppendValuesText(out, r);

  if (r.fault_memory_read) {
    out += "\n" + FaultMemoryHeading(r) + "\n";
    for (const std::string& line : FaultCodeLines(r)) out += "  " + line + "\n";
  }

  // A UDS cluster has no support maps.
  if (!r.uds) {
    int maps = 0;
    for (bool received : r.maps_received) maps += received ? 1 : 0;
    out += std::string("\n") + Format(Rt::SupportMapLegend, {std::to_string(maps)}) + "\n";
    // The six leading spaces match the row prefix below: two spaces, two digits and two more
    // spaces.
    out += "      0 1 2 3 4 5 6 7 8 9 A B C D E F\n";
    static const char kHex[] = "0123456789ABCDEF";
    for (int row = 0; row < 16; ++row) {
      out += "  ";
      out += kHex[row];
      out += "0  ";
      for (int col = 0; col < 16; ++col) {
        // Row 2, column 3 is entry 35, identifier 0x23.
        out += CellLetter(r.grid[static_cast<size_t>(row * 16 + col)]);
        out += col == 15 ? '\n' : ' ';
      }
    }
  }

  out += std::string("\n") + Format(Rt::RequestsCount, {std::to_string(r.requests.size())}) + "\n";
  // The widths 5, 8 and 11 and the gaps between them are repeated in the rows below and must be
  // changed together.
  out += Pad("#", 5, true) + "  " + Pad(Tr(Rt::ColumnRequest), 8, false) + " " + Pad(Tr(Rt::ColumnTime), 11, true) +
         "  " + Tr(Rt::ColumnOutcome) + "\n";
  for (const Request& req : r.requests) {
    out += Pad(std::to_string(req.number), 5, true) + "  " + Pad(Hex(req.payload), 8, false) + " " +
           Pad(DurationText(req), 11, true) + "  " + OutcomeText(req, r.reply_id) + "\n";
    // The outcome column starts after 5 + 2 + 8 + 1 + 11 + 2 = 29 characters, so thirty spaces put
    // an event's dot just inside it. A change of column widths has to be carried over to this
    // number.
    for (const Event& e : req.events) out += std::string(30, ' ') + "· " + EventText(e, r.reply_id) + "\n";
  }

  out += std::string("\n") + Tr(Rt::Errors) + "\n";
  if (r.errors.empty()) out += std::string("  ") + Tr(Rt::None) + "\n";
  for (const ErrorEntry& e : r.errors) {
    out += std::string("  ") + Format(Rt::AtLine, {std::to_string(e.line)}) + e.text + MeaningBeside(e) + "\n";
  }
  if (!r.notes.empty()) {
    out += std::string("\n") + Tr(Rt::Notes) + "\n";
    for (const std::string& note : r.notes) out += "  " + note + "\n";
  }
  return out;
}

}  // namespace quelbrix::report
