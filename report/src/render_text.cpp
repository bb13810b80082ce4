#include <cstdio>

#include "kwp_names.h"
#include "render.h"

namespace quelbrix::report {
namespace {

// Data worth showing as text: printable all through.
std::string DataText(ByteView payload) {
  const std::vector<uint8_t> data = ReplyData(payload);
  if (!IsPrintable(data)) return "";
  return "  \"" + TextOf(data) + "\"";
}

std::string ReplyText(const Message& reply) {
  const ByteView p = reply.payload;
  if (reply.can_id != kReplyCanId) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", reply.can_id);
    return "from " + std::string(id) + ": " + Hex(p);
  }
  if (!p.empty() && p[0] == kNegativeResponse) {
    if (p.size() < 3) return "negative " + Hex(p);
    return "negative " + Hex(p) + "  " + ResponseCodeName(p[2]);
  }
  return "positive " + Hex(p) + DataText(p);
}

std::string Pad(std::string text, size_t width, bool right) {
  // Widths count characters; the padded texts here are ASCII.
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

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

std::string OutcomeText(const Request& req) {
  std::string text;
  switch (req.outcome) {
    case Outcome::kPositive:
    case Outcome::kNegative:
      text = ReplyText(*req.reply);
      break;
    case Outcome::kNoReply:
      text = "no reply";
      break;
    case Outcome::kUnknown:
      text = "unknown: the log ends before its reply";
      break;
  }
  if (req.pending > 0) text += ", after " + std::to_string(req.pending) + " × response pending";
  if (req.sends.size() > 1) text += ", sent " + std::to_string(req.sends.size()) + " times (busy)";
  if (req.late_reply) {
    text += "; late answer during #" + std::to_string(req.late_during) + ": " + ReplyText(*req.late_reply);
  }
  return text;
}

std::string EventText(const Event& event) {
  const std::string line = "line " + std::to_string(event.reply.line) + ": ";
  switch (event.kind) {
    case EventKind::kPending: return line + "response pending (" + Hex(event.reply.payload) + ")";
    case EventKind::kBusy: return line + "busy, sent again (" + Hex(event.reply.payload) + ")";
    case EventKind::kReplyToEarlier:
      return line + "answer to #" + std::to_string(event.other_request) + " came here: " + ReplyText(event.reply);
    case EventKind::kUnexpected: break;
  }
  return line + "unexpected reply: " + ReplyText(event.reply);
}

std::string DurationText(const Request& req) {
  if (req.outcome == Outcome::kUnknown) return "-";
  char text[32];
  if (req.timed_by_frames) {
    std::snprintf(text, sizeof text, "%.3f ms", req.duration_ms);
  } else {
    std::snprintf(text, sizeof text, "%.0f ms", req.duration_ms);
  }
  return text;
}

std::string IdTextValue(const IdText& id) {
  if (!id.data) return "(not read)";
  if (IsPrintable(*id.data)) return TextOf(*id.data);
  if (id.data->empty()) return "(empty)";
  return Hex(*id.data) + " (not printable)";
}

std::string AdapterLine(const LogReport& r) {
  if (r.adapter.empty()) return r.port.empty() ? "(no port named)" : "port " + r.port + " not opened";
  std::string text = r.adapter + " on " + r.port;
  if (r.serial_baud) text += ", serial " + std::to_string(*r.serial_baud) + " baud";
  if (r.can_bitrate) text += ", CAN " + std::to_string(*r.can_bitrate) + " bit/s";
  return text;
}

std::string ScanLine(const LogReport& r) {
  char took[32];
  std::snprintf(took, sizeof took, "%.3f s", static_cast<double>(r.duration_ms) / 1000.0);
  if (r.started_at.empty()) return std::string("time unknown (not a DDMMYY_hhmmss.log name), took ") + took;
  return "started " + r.started_at + ", took " + took;
}

std::string RenderText(const LogReport& r) {
  std::string out = "== " + r.file + "\n";
  out += "Adapter:  " + AdapterLine(r) + "\n";
  out += "Scan:     " + ScanLine(r) + "\n";
  out += "Meter:    " + IdTextValue(r.id_texts[2]) + "\n";
  out += "0x81:     " + IdTextValue(r.id_texts[0]) + "\n";
  out += "0x82:     " + IdTextValue(r.id_texts[1]) + "\n";
  if (const auto& since = r.since_previous) {
    out += "\nSince the previous read-out of this meter (" + since->saved_at + ", " + since->file + ")\n";
    out += "  " + since->summary + "\n";
    for (const std::string& change : since->changes) out += "  " + change + "\n";
  }

  int maps = 0;
  for (bool received : r.maps_received) maps += received ? 1 : 0;
  out += "\nSupport map (" + std::to_string(maps) +
         " of 8 maps received; A answered, R refused, ? silent, S supported, not read, . not supported)\n";
  out += "      0 1 2 3 4 5 6 7 8 9 A B C D E F\n";
  static const char kHex[] = "0123456789ABCDEF";
  for (int row = 0; row < 16; ++row) {
    out += "  ";
    out += kHex[row];
    out += "0  ";
    for (int col = 0; col < 16; ++col) {
      out += CellLetter(r.grid[static_cast<size_t>(row * 16 + col)]);
      out += col == 15 ? '\n' : ' ';
    }
  }

  out += "\nRequests (" + std::to_string(r.requests.size()) + ")\n";
  out += Pad("#", 5, true) + "  " + Pad("request", 8, false) + " " + Pad("time", 11, true) + "  outcome\n";
  for (const Request& req : r.requests) {
    out += Pad(std::to_string(req.number), 5, true) + "  " + Pad(Hex(req.payload), 8, false) + " " +
           Pad(DurationText(req), 11, true) + "  " + OutcomeText(req) + "\n";
    for (const Event& e : req.events) out += std::string(30, ' ') + "· " + EventText(e) + "\n";
  }

  out += "\nErrors\n";
  if (r.errors.empty()) out += "  none\n";
  for (const ErrorEntry& e : r.errors) {
    out += "  line " + std::to_string(e.line) + ": " + e.text + " (" + e.meaning + ")\n";
  }
  if (!r.notes.empty()) {
    out += "\nNotes\n";
    for (const std::string& note : r.notes) out += "  " + note + "\n";
  }
  return out;
}

}  // namespace quelbrix::report
