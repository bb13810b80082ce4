/*
 * Writes the history of a set of log folders as aligned terminal text or as JSON. Both forms go
 * through the meters and each meter's read-outs in the order the History holds them, then through
 * the logs that are not read-outs; sorting and grouping are done before. The text form builds its
 * columns from Padded, When and Count, and the JSON form builds each log's object with EntryJson,
 * which adds a field's value through FieldJson.
 */
#include <cmath>
#include <cstdio>

#include "readout_values.h"
#include "render.h"
#include "render_readouts.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

// The width counts characters, not bytes, so Cyrillic text lines up. A longer text is kept whole
// and pushes the rest of its line to the right.
std::string Padded(std::string text, size_t width) {
  const size_t chars = Characters(text);
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

std::string When(const HistoryEntry& e) {
  if (!e.name) return Padded(Tr(Rt::TimeUnknown), 22);  // as wide as a time and its " #N"
  std::string when = FormatTime(e.name->saved);
  // Only a second or later log of the same time shows its number: sequence 2 adds " #2", sequence
  // 1 three spaces, which keeps the next column in place.
  return e.name->sequence > 1 ? when + " #" + std::to_string(e.name->sequence) : when + "   ";
}

// "1 meter", "2 meters"; in Russian the count after the word, whatever it is.
std::string Count(size_t n, Rt what) {
  // The English plural is an "s" put after the whole text, so the text must end with its noun: 0
  // gives "0 meters", 1 gives "1 meter".
  return Format(what, {std::to_string(n)}) + (n == 1 || ReportLanguage() == UiLanguage::Russian ? "" : "s");
}

const char* FieldStatusKey(FieldReading::Status status) {
  switch (status) {
    case FieldReading::Status::kTooShort: return "too_short";
    case FieldReading::Status::kNotRead: return "not_read";
    case FieldReading::Status::kNoDefinition: return "no_definition";
    case FieldReading::Status::kNoField: return "no_field";
    case FieldReading::Status::kValue: break;
  }
  return "value";
}

std::string FieldJson(const FieldReading& f) {
  std::string number = "null";
  // JSON has no way to write infinity or NaN, so these become null like a missing number.
  if (f.number && std::isfinite(*f.number)) {
    char text[64];
    // Seventeen significant digits are enough to read back the same double; the price is that 0.1
    // is written as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", *f.number);
    number = text;
  }
  return "{\"status\": " + JsonText(FieldStatusKey(f.status)) + ", \"name\": " +
         (f.name.empty() ? "null" : JsonText(f.name)) + ", \"value\": " + JsonText(f.text) + ", \"number\": " + number +
         ", \"unit\": " + (f.unit.empty() ? "null" : JsonText(ShownDefinitionText(f.unit))) + "}";
}

std::string EntryJson(const HistoryEntry& e) {
  // Time and sequence come from the log's name; when it could not be taken apart, both are null
  // but their keys remain.
  std::string out = "{\"file\": " + JsonText(e.path) +
                    ", \"saved_at\": " + (e.name ? JsonText(FormatTime(e.name->saved)) : "null") +
                    ", \"sequence\": " + (e.name ? std::to_string(e.name->sequence) : "null") +
                    ", \"outcome\": " + JsonText(e.outcome);
  // The end, the adapter and the counts exist only for a read-out. For another log the keys are
  // absent, not null.
  if (e.read_out) out += std::string(", \"end\": \"") + PassEndName(e.end) + "\"";
  if (e.read_out) {
    out += ", \"adapter\": " + JsonText(e.adapter) + ", \"answered\": " + std::to_string(e.answered) +
           ", \"refused\": " + std::to_string(e.refused) + ", \"silent\": " + std::to_string(e.silent) +
           ", \"supported\": " + std::to_string(e.supported);
  }
  if (e.field) out += ", \"field\": " + FieldJson(*e.field);
  return out + "}";
}

}  // namespace

std::string MeterLine(const MeterIdentity& meter, const std::array<uint16_t, 3>& labels) {
  // The meter's own text (0x83, a UDS cluster's F187) first, as the report names it.
  std::string out = IdentificationValue(meter[2]);
  // Slots 0 and 1 follow with their labels; slot 2 has been written above without one.
  for (size_t i = 0; i < 2; ++i) out += " · " + IdLabel(labels[i]) + " " + IdentificationValue(meter[i]);
  return out;
}

std::string RenderHistoryText(const History& h, const std::vector<std::string>& dirs) {
  std::string out = Tr(Rt::ReadoutsIn);
  for (const std::string& dir : dirs) out += " " + dir;
  size_t readouts = 0;
  // The heading names the total, so the read-outs are counted before any meter is written.
  for (const MeterHistory& m : h.meters) readouts += m.readouts.size();
  out += ": " + Count(readouts, Rt::ReadoutCount) + (ReportLanguage() == UiLanguage::Russian ? ", " : " of ") +
         Count(h.meters.size(), Rt::MeterCount) + ", " + Count(h.others.size(), Rt::OtherLogCount) + "\n";
  for (const MeterHistory& m : h.meters) {
    out += std::string("\n") + Tr(Rt::HistoryMeter) + MeterLine(m.meter, m.labels) + "\n";
    for (const HistoryEntry& e : m.readouts) {
      // What is left of the supported identifiers was not read: 14 supported with 11 answered, 1
      // refused and 1 silent leaves 1. The path comes last because its length varies and nothing
      // has to line up after it.
      out += "  " + When(e) + "  " + Padded(e.adapter, 24) + "  " + Padded(e.outcome, 8) + "  " +
             Padded(ReadCountsText(e.answered, e.refused, e.silent, e.supported - e.answered - e.refused - e.silent),
                    11) +
             "  " + (e.field ? Padded((e.field->name.empty() ? "" : e.field->name + " ") + e.field->text, 16) + "  "
                             : std::string()) +
             e.path + "\n";
    }
  }
  if (!h.others.empty()) {
    out += std::string("\n") + Tr(Rt::NotReadouts) + "\n";
    for (const HistoryEntry& e : h.others) out += "  " + When(e) + "  " + e.outcome + "  " + e.path + "\n";
  }
  return out;
}

std::string RenderHistoryJson(const History& h, const std::vector<std::string>& dirs) {
  std::string out = "{\n  \"folders\": [";
  for (size_t i = 0; i < dirs.size(); ++i) out += (i == 0 ? "" : ", ") + JsonText(dirs[i]);
  out += "],\n  \"problems\": [";
  // The text form has no place for these problems; only the JSON lists them.
  for (size_t i = 0; i < h.problems.size(); ++i) out += (i == 0 ? "" : ", ") + JsonText(h.problems[i]);
  out += "],\n  \"meters\": [";
  for (size_t i = 0; i < h.meters.size(); ++i) {
    const MeterHistory& m = h.meters[i];
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"identification\": {";
    for (size_t k = 0; k < 3; ++k) {
      // The slots keep their order here, unlike in MeterLine, because each one is found by its
      // label; a missing one is null.
      out += std::string(k == 0 ? "" : ", ") + JsonText(IdLabel(m.labels[k])) + ": " +
             (m.meter[k] ? JsonText(IdentificationValue(m.meter[k])) : "null");
    }
    out += "},\n     \"readouts\": [";
    for (size_t k = 0; k < m.readouts.size(); ++k) out += (k == 0 ? "\n      " : ",\n      ") + EntryJson(m.readouts[k]);
    out += "]}";
  }
  // An empty list closes on the line it was opened on, a filled one on a line of its own.
  out += h.meters.empty() ? "],\n" : "\n  ],\n";
  out += "  \"others\": [";
  for (size_t i = 0; i < h.others.size(); ++i) out += (i == 0 ? "\n    " : ",\n    ") + EntryJson(h.others[i]);
  return out + (h.others.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace quelbrix::report
