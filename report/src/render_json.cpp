/*
 * Writes log reports as a JSON array by joining strings, without a JSON library. The small helpers
 * each return one complete value with no trailing comma, and the code that joins them supplies
 * separators and brackets. Text must go through the quoting helper, since nothing later checks the
 * syntax. Missing values are mostly written as null so that keys stay in place, but a few blocks
 * appear only when a definition or protocol calls for them. Names of outcomes, events and cells
 * are fixed English words, not translated ones.
 */
#include <cstdio>

#include "dtc_names.h"
#include "kwp_names.h"
#include "render.h"

namespace quelbrix::report {
namespace {

// A JSON string literal of UTF-8 text.
std::string Str(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte of a multi-byte character is negative and would pass the test
    // for control characters below. As unsigned, 0xD0 stays 208 and is copied through.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The parameter is unsigned, so a negative argument would wrap to a huge number. Pass only counts,
// line numbers, codes and the like that cannot be below zero.
std::string Num(uint64_t value) { return std::to_string(value); }

// Keeps an absent value (null) apart from a real 0.
std::string Opt(const std::optional<uint32_t>& value) { return value ? Num(*value) : "null"; }

// Gives an unquoted number with three decimals, so 12.5 is written as 12.500.
std::string Ms(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// These strings are part of the output format, so readers of the JSON depend on them; the
// translated wording is for the text and HTML reports.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPositive: return "positive";
    case Outcome::kNegative: return "negative";
    case Outcome::kNoReply: return "no_reply";
    case Outcome::kUnknown: break;
  }
  return "unknown";
}

const char* EventName(EventKind kind) {
  switch (kind) {
    case EventKind::kPending: return "pending";
    case EventKind::kBusy: return "busy";
    case EventKind::kReplyToEarlier: return "answer_to_earlier";
    case EventKind::kUnexpected: break;
  }
  return "unexpected";
}

// {"line", "ms", "us", "can_id", "bytes", "kind", "data", "text", "code", "code_name"}
std::string ReplyJson(const Message& m) {
  std::string out = "{\"line\": " + Num(m.line) + ", \"ms\": " + Num(m.ms) +
                    ", \"us\": " + (m.us ? Num(*m.us) : "null") + ", \"can_id\": " + Num(m.can_id) +
                    ", \"bytes\": " + Str(Hex(m.payload));
  const ByteView p = m.payload;
  // The emptiness test has to come first, as there is no first byte to read in an empty payload.
  if (!p.empty() && p[0] == kNegativeResponse) {
    out += ", \"kind\": \"negative\"";
    // The response code is the third byte, so a shorter negative reply gets neither code nor
    // code_name. The code is written in decimal: 0x31 appears as 49.
    if (p.size() >= 3) out += ", \"code\": " + Num(p[2]) + ", \"code_name\": " + Str(ResponseCodeName(p[2]));
  } else {
    const std::vector<uint8_t> data = ReplyData(p);
    out += ", \"kind\": \"positive\", \"data\": " + Str(Hex(data)) + ", \"text\": " + Str(PrintableText(data));
  }
  return out + "}";
}

// There are three results: null when the identifier was not read, bytes with text when the data is
// printable, and bytes with a null text when it is not.
std::string IdJson(const IdText& id) {
  if (!id.data) return "null";
  return "{\"bytes\": " + Str(Hex(*id.data)) + ", \"text\": " +
         (IsPrintable(*id.data) ? Str(TextOf(*id.data)) : "null") + "}";
}

std::string ReportJson(const LogReport& r) {
  std::string out = "  {\n    \"file\": " + Str(r.file) + ",\n";
  // A log that could not be read yields only its file and error. The normal path writes error as
  // null, so a reader can test the same key in both cases before using the rest.
  if (r.error) {
    return out + "    \"error\": {\"line\": " + Num(r.error->line) + ", \"message\": " + Str(r.error->message) +
           "}\n  }";
  }
  out += "    \"error\": null,\n";
  out += "    \"adapter\": {\"label\": " + Str(r.adapter) + ", \"port\": " + Str(r.port) +
         ", \"serial_baud\": " + Opt(r.serial_baud) + ", \"can_bitrate\": " + Opt(r.can_bitrate) +
         ", \"st_max\": " + Opt(r.st_max) + "},\n";
  // An empty time string means the time is not known and is written as null, not as "".
  out += "    \"started_at\": " + (r.started_at.empty() ? "null" : Str(r.started_at)) +
         ", \"saved_at\": " + (r.saved_at.empty() ? "null" : Str(r.saved_at)) +
         ", \"duration_ms\": " + Num(r.duration_ms) + ", \"complete\": " + (r.complete ? "true" : "false") + ",\n";
  out += "    \"verdict\": " + Str(VerdictText(r)) + ", \"end\": " + Str(PassEndName(r.end.kind)) +
         ", \"requests_sent\": " + Num(static_cast<uint64_t>(r.end.sent)) +
         ", \"requests_planned\": " + Num(static_cast<uint64_t>(r.end.planned)) + ",\n";
  out += "    \"identification\": {" + Str(IdLabel(r.id_texts[0].lid)) + ": " + IdJson(r.id_texts[0]) + ", " +
         Str(IdLabel(r.id_texts[1].lid)) + ": " + IdJson(r.id_texts[1]) + ", " + Str(IdLabel(r.id_texts[2].lid)) +
         ": " + IdJson(r.id_texts[2]) + "},\n";
  // A definition's log: its name, protocol and reply identifier, and what
  // its fault memory held (absent from the default meter's report).
  if (!r.definition.empty() || r.uds || r.fault_memory_read) {
    out += "    \"definition\": " + Str(r.definition) + ", \"protocol\": " + Str(r.uds ? "UDS" : "KWP2000") +
           ", \"reply_id\": " + Num(r.reply_id) + ",\n";
    out += "    \"fault_memory\": ";
    // Null says the fault memory was not read; an object with an empty codes list says it was read
    // and held none.
    if (!r.fault_memory_read) {
      out += "null,\n";
    } else {
      out += "{\"status_availability\": " + (r.status_availability ? Num(*r.status_availability) : "null") +
             ", \"codes\": [";
      for (size_t i = 0; i < r.fault_codes.size(); ++i) {
        const FaultCode& c = r.fault_codes[i];
        // The std::string is needed for the joining to compile, because two plain character
        // pointers cannot be added.
        out += (i == 0 ? "" : ", ") + std::string("{\"code\": ") + Str(DtcText(c.code, c.bytes)) +
               ", \"raw\": " + Num(c.code) + ", \"status\": " + Num(c.status) + ", \"status_bits\": ";
        if (r.uds) {
          out += "[";
          // The loop over names has no index, so this flag decides whether a comma is due.
          bool first = true;
          for (const char* name : UdsStatusBits(c.status)) {
            out += (first ? "" : ", ") + Str(name);
            first = false;
          }
          out += "]";
        } else {
          out += "null";  // KWP2000's status byte is not UDS's
        }
        out += "}";
      }
      out += "]},\n";
    }
  }
  // What a meter definition decodes (absent when none decodes the log).
  if (r.values) out += "    \"values\": " + ValuesJson(r) + ",\n";
  out += "    \"support_maps\": [";
  // Map k occupies bytes 4k to 4k+3 of support_maps, so map 2 is bytes 8 to 11. A map that was not
  // received is written as null instead of its stored bytes, which would look like a real answer.
  for (size_t k = 0; k < 8; ++k) {
    if (k > 0) out += ", ";
    if (!r.maps_received[k]) {
      out += "null";
      continue;
    }
    out += Str(Hex(std::vector<uint8_t>(r.support_maps.begin() + static_cast<std::ptrdiff_t>(4 * k),
                                        r.support_maps.begin() + static_cast<std::ptrdiff_t>(4 * k + 4))));
  }
  out += "],\n    \"grid\": [";
  for (size_t lid = 0; lid < 256; ++lid) {
    // Breaks the line before identifiers 16, 32 and so on, giving sixteen names to a line. The
    // position in the array is the identifier itself, so no entry may be skipped.
    if (lid > 0) out += lid % 16 == 0 ? ",\n             " : ", ";
    out += Str(CellName(r.grid[lid]));
  }
  out += "],\n    \"requests\": [";
  for (size_t i = 0; i < r.requests.size(); ++i) {
    const Request& q = r.requests[i];
    out += i == 0 ? "\n" : ",\n";
    // Each request must have at least one send, because front() on an empty list is undefined. An
    // empty payload is allowed and gives an empty service name. late_during is meaningful only
    // beside a late reply and is null without one, and timing tells whether the duration came from
    // frames or from the log.
    out += "      {\"number\": " + Num(static_cast<uint64_t>(q.number)) + ", \"phase\": " +
           Num(static_cast<uint64_t>(q.phase)) + ", \"request\": " + Str(Hex(q.payload)) +
           ", \"service\": " + Str(q.payload.empty() ? "" : ServiceName(q.payload[0])) +
           ", \"line\": " + Num(q.sends.front().line) + ", \"sends\": " + Num(q.sends.size()) +
           ", \"outcome\": " + Str(OutcomeName(q.outcome)) +
           ", \"expected_refusal\": " + (ExpectedRefusal(q) ? "true" : "false") +
           ", \"reply\": " + (q.reply ? ReplyJson(*q.reply) : "null") +
           ", \"pending\": " + Num(static_cast<uint64_t>(q.pending)) + ", \"busy\": " +
           Num(static_cast<uint64_t>(q.busy)) + ", \"late_reply\": " + (q.late_reply ? ReplyJson(*q.late_reply) : "null") +
           ", \"late_during\": " + (q.late_reply ? Num(static_cast<uint64_t>(q.late_during)) : "null") +
           ", \"duration_ms\": " + Ms(q.duration_ms) + ", \"timing\": " + Str(q.timed_by_frames ? "frames" : "log") +
           ", \"events\": [";
    for (size_t k = 0; k < q.events.size(); ++k) {
      const Event& e = q.events[k];
      if (k > 0) out += ", ";
      // Only an answer to an earlier request names another request; for the other kinds
      // other_request is not used and null is written.
      out += "{\"kind\": " + Str(EventName(e.kind)) + ", \"request\": " +
             (e.kind == EventKind::kReplyToEarlier ? Num(static_cast<uint64_t>(e.other_request)) : "null") +
             ", \"reply\": " + ReplyJson(e.reply) + "}";
    }
    out += "]}";
  }
  // With no requests the array closes at once as []; otherwise the bracket goes on a line of its
  // own.
  out += r.requests.empty() ? "],\n" : "\n    ],\n";
  out += "    \"errors\": [";
  for (size_t i = 0; i < r.errors.size(); ++i) {
    const ErrorEntry& e = r.errors[i];
    out += i == 0 ? "" : ", ";
    out += "{\"line\": " + Num(e.line) + ", \"ms\": " + Num(e.ms) + ", \"text\": " + Str(e.text) +
           ", \"meaning\": " + Str(e.meaning) + "}";
  }
  out += "],\n    \"since_previous\": ";
  if (const auto& since = r.since_previous) {
    out += "{\"file\": " + Str(since->file) + ", \"saved_at\": " + Str(since->saved_at) + ", \"summary\": " +
           Str(since->summary) + ", \"differing\": " + Num(static_cast<uint64_t>(since->differing)) +
           ", \"changes\": [";
    for (size_t i = 0; i < since->changes.size(); ++i) out += (i == 0 ? "" : ", ") + Str(since->changes[i]);
    out += "]";
    // Where a definition decoded the values (absent otherwise, as before).
    if (r.values) {
      out += ", \"value_changes\": [";
      for (size_t i = 0; i < since->value_changes.size(); ++i) {
        out += (i == 0 ? "" : ", ") + Str(since->value_changes[i]);
      }
      out += "]";
    }
    out += "}";
  } else {
    out += "null";
  }
  out += ",\n    \"notes\": [";
  for (size_t i = 0; i < r.notes.size(); ++i) out += (i == 0 ? "" : ", ") + Str(r.notes[i]);
  // Ends without a newline, because RenderJson puts either a comma or the closing bracket next.
  return out + "]\n  }";
}

}  // namespace

std::string JsonText(const std::string& utf8) { return Str(utf8); }

// Separators go in front of each report, so none is left trailing. An empty list gives [] and a
// newline.
std::string RenderJson(const std::vector<LogReport>& reports) {
  std::string out = "[";
  for (size_t i = 0; i < reports.size(); ++i) out += (i == 0 ? "\n" : ",\n") + ReportJson(reports[i]);
  return out + (reports.empty() ? "]\n" : "\n]\n");
}

}  // namespace quelbrix::report
