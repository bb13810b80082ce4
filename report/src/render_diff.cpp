/*
 * Writes the comparison of two read-outs, already worked out as a ReadoutDiff, as terminal text,
 * JSON or an HTML page. The three Render functions walk the same parts: identification,
 * identifiers, decoded values where a definition decodes them, and codes where the fault memories
 * were compared. The summary closes the text and the JSON but stands above the identifier table in
 * HTML. The helpers that put the two sides of a difference into words take the marks and the
 * escape function from their caller, so text and HTML can share them. Texts follow
 * ReportLanguage(), while the JSON's kinds and changes are fixed words.
 */
#include <algorithm>
#include <cstdio>

#include "dtc_names.h"
#include "kwp_names.h"
#include "readout_values.h"
#include "render.h"
#include "render_readouts.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

// The data-identifier bit chooses four digits or two, and the mask keeps the low 16 bits for
// printing: 0x83 without the bit gives "0x83", 0xF187 with it "0xF187". Eight characters hold the
// longest result, "0xFFFF" and its terminator.
std::string LidName(uint32_t lid) {
  char text[8];
  std::snprintf(text, sizeof text, lid & kDataIdentifierBit ? "0x%04X" : "0x%02X", lid & 0xFFFF);
  return text;
}

// "C1678-9A  new  status 2F", "P0143  status changed  20 -> 60".
std::string CodeLine(const CodeDiff& d) {
  char status[24];
  if (d.change == CodeChange::kStatus) {
    std::snprintf(status, sizeof status, "%02X -> %02X", d.old_status, d.new_status);
  } else {
    // A code held by one side only has one status to show: the new one when the code is new, the
    // old one when it is gone.
    std::snprintf(status, sizeof status, "%02X", d.change == CodeChange::kNew ? d.new_status : d.old_status);
  }
  return DtcText(d.code, d.bytes) + "  " + CodeChangeName(d.change) + "  " + Format(Rt::CodeStatus, {status});
}

// Hex of a positive reading with the changed bytes wrapped in `open`/`close`.
std::string MarkedHex(const std::vector<uint8_t>& bytes, const std::vector<bool>& changed, const std::string& open,
                      const std::string& close) {
  // With "[" and "]" as marks, bytes 01 02 03 and only the second one changed give "01 [02] 03".
  // Adjacent changed bytes are wrapped one by one.
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    const std::string hex = Hex({bytes[i]});
    // The marks may be fewer than the bytes; a byte beyond their end is written unmarked, and the
    // size test must come first to keep the index in range.
    out += i < changed.size() && changed[i] ? open + hex + close : hex;
  }
  return out.empty() ? Tr(Rt::NoData) : out;
}

// Both readings of a changed positive identifier, its changed bytes marked.
std::pair<std::string, std::string> Sides(const LidDiff& d, const std::string& open, const std::string& close,
                                          std::string (*escape)(const std::string&)) {
  // kChanged alone does not say that there are bytes to compare, so the old reading must be
  // positive as well. Every other case is told by ReadingText.
  if (d.change == LidChange::kChanged && d.old_reading.kind == Reading::kPositive) {
    const std::vector<bool> marks = ChangedBytes(d);
    // The marked hex skips `escape`: it would turn HTML marks into visible text, and hex digits
    // and spaces need none.
    return {MarkedHex(d.old_reading.data, marks, open, close), MarkedHex(d.new_reading.data, marks, open, close)};
  }
  return {escape(ReadingText(d.old_reading)), escape(ReadingText(d.new_reading))};
}

// The escape function for terminal text, where nothing needs escaping; HtmlText takes its place
// for HTML.
std::string Plain(const std::string& text) { return text; }

// A log without a known time of saving is headed by its file alone.
std::string Header(const LogReport& r) {
  return r.file + (r.saved_at.empty() ? "" : Format(Rt::Saved, {r.saved_at}));
}


// Only a positive reading carries "bytes" and only a negative one "code" and "code_name"; the
// other kinds are the kind alone, so a script has to look at "kind" first.
std::string ReadingJson(const LidReading& r) {
  switch (r.kind) {
    case Reading::kAbsent:
    case Reading::kNotRead:
    case Reading::kSilent: return std::string("{\"kind\": \"") + ReadingKey(r.kind) + "\"}";
    case Reading::kPositive: return "{\"kind\": \"positive\", \"bytes\": " + JsonText(Hex(r.data)) + "}";
    case Reading::kNegative:
      return "{\"kind\": \"negative\", \"code\": " + std::to_string(r.code) +
             ", \"code_name\": " + JsonText(ResponseCodeName(r.code)) + "}";
  }
  return "null";
}

// Scripts match these words, so they stay the same in either report language, unlike the names
// LidChangeName gives a person.
const char* ChangeKey(LidChange change) {
  switch (change) {
    case LidChange::kUnchanged: return "unchanged";
    case LidChange::kChanged: return "changed";
    case LidChange::kOnlyOld: return "only_old";
    case LidChange::kOnlyNew: return "only_new";
    case LidChange::kNowNegative: return "now_negative";
    case LidChange::kPositiveAgain: return "positive_again";
    case LidChange::kNotCompared: return "not_compared";
  }
  return "";
}

// A missing identification becomes JSON null, so that a script need not recognise the text
// IdentificationValue writes for it.
std::string IdJson(const std::optional<std::vector<uint8_t>>& data) {
  return data ? JsonText(IdentificationValue(data)) : "null";
}

// One side of a field: its value, or "(no value)" where the identifier's
// reply was not positive.
std::string SideText(const FieldDiff& f, bool new_side) {
  const bool read = new_side ? f.new_read : f.old_read;
  if (!read) return Tr(Rt::FieldNoValue);
  // The size of the side's own data goes along because a reply too short for the field is
  // explained by how many bytes it holds.
  return FieldValueText(*f.def, new_side ? f.new_value : f.old_value, new_side ? f.new_size : f.old_size,
                        ReportLanguage());
}

// "123 456 km -> 124 002 km, +546 km", the value alone when unchanged.
std::string FieldSides(const FieldDiff& f, const std::string& arrow) {
  // An unchanged field is written once, from the new side.
  if (!f.changed) return SideText(f, true);
  std::string text = SideText(f, false) + arrow + SideText(f, true);
  // The difference needs a number on both sides; a field read as a label or flags, or missing from
  // one reply, ends after the new value. 123456 and 124002 with the unit km add ", +546 km".
  if (f.old_value.number && f.new_value.number) {
    text += ", " + FieldDifferenceText(*f.def, *f.old_value.number, *f.new_value.number, ReportLanguage());
  }
  return text;
}

std::string LeftOutText(const ReadoutDiff& diff) {
  std::string names;
  for (const FieldDef* def : diff.left_out) names += (names.empty() ? "" : ", ") + FieldNameIn(*def, ReportLanguage());
  return Format(Rt::ValuesLeftOut, {names});
}

// There are two kinds of absence: null when the identifier had no positive reply on this side, and
// an object with "present": false when it was read but the field has no value there. "value" is a
// text in the report's language, so scripts should compute with "number".
std::string FieldJson(const FieldDiff& f, bool new_side) {
  if (!(new_side ? f.new_read : f.old_read)) return "null";
  const FieldValue& v = new_side ? f.new_value : f.old_value;
  return "{\"value\": " + JsonText(SideText(f, new_side)) + ", \"present\": " + (v.present ? "true" : "false") +
         ", \"number\": " + FieldJsonNumber(*f.def, v.number) + "}";
}

// Without a definition the section is left out altogether, heading included; with one but no
// fields it says so under the heading.
std::string ValuesDiffText(const ReadoutDiff& diff) {
  if (!diff.definition) return "";
  size_t width = 0;
  // A first pass finds the widest name. It counts characters and not bytes, as a Cyrillic letter
  // takes two bytes in UTF-8 and would push the columns apart.
  for (const FieldDiff& f : diff.fields) width = std::max(width, Characters(FieldNameIn(*f.def, ReportLanguage())));
  std::string out = "\n" + Format(Rt::ValuesHeading, {DefinitionLabel(*diff.definition)}) + "\n";
  for (const FieldDiff& f : diff.fields) {
    std::string name = FieldNameIn(*f.def, ReportLanguage());
    // `width` is the maximum over these same names in the same language, so the unsigned
    // subtraction cannot wrap: with a widest name of 12, a name of 7 characters gets 5 spaces.
    name.append(width - Characters(name), ' ');
    out += "  " + IdLabel(f.info->id) + "  " + name + "  " + FieldSides(f, " -> ") + "\n";
  }
  if (diff.fields.empty()) out += std::string("  ") + Tr(Rt::None) + "\n";
  if (!diff.left_out.empty()) out += "  " + LeftOutText(diff) + "\n";
  return out;
}

}  // namespace

std::string FieldChangeLine(const FieldDiff& f) {
  return IdLabel(f.info->id) + " " + FieldNameIn(*f.def, ReportLanguage()) + ": " + FieldSides(f, " -> ");
}

// `escape` is applied to the change's name and the arrow too, while `open` and `close` go in as
// given. The caller must pass marks that are already in the output's own form.
std::string ChangeLine(const LidDiff& d, const std::string& open, const std::string& close,
                       std::string (*escape)(const std::string&)) {
  const auto [old_side, new_side] = Sides(d, open, close, escape);
  return LidName(d.lid) + " " + escape(LidChangeName(d.change)) + ": " + old_side + escape(" -> ") + new_side;
}

std::string RenderDiffText(const LogReport& a, const LogReport& b, const ReadoutDiff& diff) {
  std::string out = "--- " + Header(a) + "\n+++ " + Header(b) + "\n\n" + Tr(Rt::Identification) + "\n";
  for (size_t i = 0; i < 3; ++i) {
    const std::string old_text = IdentificationValue(diff.old_ids[i]);
    // The raw values are compared, not their texts. An identification missing from both logs
    // counts as the same and is written once; one missing from a single log shows as a change.
    out += "  " + IdLabel(diff.id_labels[i]) + "  " +
           (diff.old_ids[i] == diff.new_ids[i] ? old_text
                                               : old_text + " -> " + IdentificationValue(diff.new_ids[i])) +
           "\n";
  }
  out += std::string("\n") + Tr(Rt::IdentifiersMarked) + "\n";
  for (const LidDiff& d : diff.lids) {
    std::string line = "  " + LidName(d.lid) + "  ";
    // Padded to 24 characters. The length is capped at 24 before it is subtracted, so a longer
    // name gets no spaces instead of a wrapped, huge count; a name of 9 characters gets 15.
    std::string name = LidChangeName(d.change);
    // The longest: "only in the new read-out".
    name += std::string(24 - std::min<size_t>(24, Characters(name)), ' ');
    line += name + "  ";
    // Unchanged readings are alike, so one is enough; the others show both sides, with changed
    // bytes in brackets.
    if (d.change == LidChange::kUnchanged) {
      line += ReadingText(d.new_reading);
    } else {
      const auto [old_side, new_side] = Sides(d, "[", "]", Plain);
      line += old_side + " -> " + new_side;
    }
    out += line + "\n";
  }
  if (diff.lids.empty()) out += std::string("  ") + Tr(Rt::None) + "\n";
  out += ValuesDiffText(diff);
  // An empty list of codes means "no differences" only if both memories were compared, so the flag
  // decides whether the section appears and the list only whether it says "none".
  if (diff.codes_compared) {
    out += std::string("\n") + Tr(Rt::DiffFaultMemory) + "\n";
    for (const CodeDiff& d : diff.codes) out += "  " + CodeLine(d) + "\n";
    if (diff.codes.empty()) out += std::string("  ") + Tr(Rt::None) + "\n";
  }
  return out + "\n" + Tr(Rt::Summary) + DiffSummary(diff) + "\n";
}

std::string RenderDiffJson(const LogReport& a, const LogReport& b, const ReadoutDiff& diff) {
  auto side = [](const LogReport& r) {
    return "{\"file\": " + JsonText(r.file) + ", \"saved_at\": " + (r.saved_at.empty() ? "null" : JsonText(r.saved_at)) +
           "}";
  };
  // The optional sections further down each end with their own comma, and the summary, which is
  // written in every diff, closes the object. A new section has to go before the summary and end
  // with a comma too.
  std::string out = "{\n  \"old\": " + side(a) + ",\n  \"new\": " + side(b) + ",\n  \"same_meter\": " +
                    (diff.same_meter ? "true" : "false") + ",\n  \"identification\": {";
  for (size_t i = 0; i < 3; ++i) {
    out += std::string(i == 0 ? "\n" : ",\n") + "    " + JsonText(IdLabel(diff.id_labels[i])) + ": {\"old\": " +
           IdJson(diff.old_ids[i]) +
           ", \"new\": " + IdJson(diff.new_ids[i]) +
           ", \"changed\": " + (diff.old_ids[i] == diff.new_ids[i] ? "false" : "true") + "}";
  }
  out += "\n  },\n  \"identifiers\": [";
  for (size_t i = 0; i < diff.lids.size(); ++i) {
    const LidDiff& d = diff.lids[i];
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"lid\": " + JsonText(LidName(d.lid)) +
           ", \"change\": " + JsonText(ChangeKey(d.change)) + ", \"old\": " + ReadingJson(d.old_reading) +
           ", \"new\": " + ReadingJson(d.new_reading) + ", \"changed_bytes\": [";
    // The same test as in Sides: in every other case "changed_bytes" stays an empty array, also
    // when a refusal's code is what changed.
    if (d.change == LidChange::kChanged && d.old_reading.kind == Reading::kPositive) {
      const std::vector<bool> marks = ChangedBytes(d);
      bool first = true;
      for (size_t k = 0; k < marks.size(); ++k) {
        // The array holds zero-based positions: marks of false, true, true give [1, 2]. `first` is
        // needed for the commas because the first changed byte need not be byte 0.
        if (!marks[k]) continue;
        out += (first ? "" : ", ") + std::to_string(k);
        first = false;
      }
    }
    out += "]}";
  }
  out += diff.lids.empty() ? "],\n" : "\n  ],\n";
  // Only where a definition decodes them: the default meter's diff as it was.
  if (diff.definition) {
    // "changed" here is the number of changed fields, whereas inside each field it is true or
    // false.
    out += "  \"values\": {\"definition\": " + JsonText(ShownDefinitionText(diff.definition->key)) +
           ", \"origin\": " + JsonText(ShownDefinitionText(diff.definition->origin)) +
           ", \"changed\": " + std::to_string(diff.fields_changed) + ", \"fields\": [";
    for (size_t i = 0; i < diff.fields.size(); ++i) {
      const FieldDiff& f = diff.fields[i];
      // The difference is new less old, and null unless both sides have a number. The test must
      // come before the subtraction, which dereferences both optionals.
      const bool numbers = f.old_value.number && f.new_value.number;
      const std::string difference =
          FieldJsonNumber(*f.def, numbers ? std::optional<double>(*f.new_value.number - *f.old_value.number) : std::nullopt);
      out += std::string(i == 0 ? "\n    " : ",\n    ") + "{\"id\": " + JsonText(IdLabel(f.info->id)) +
             ", \"key\": " + JsonText(f.def->key) + ", \"name\": " + JsonText(FieldNameIn(*f.def, ReportLanguage())) +
             ", \"changed\": " + (f.changed ? "true" : "false") + ", \"old\": " + FieldJson(f, false) +
             ", \"new\": " + FieldJson(f, true) + ", \"difference\": " + difference +
             ", \"unit\": " + (f.def->unit.empty() ? "null" : JsonText(ShownDefinitionText(f.def->unit))) + "}";
    }
    out += diff.fields.empty() ? "], \"left_out\": [" : "\n  ], \"left_out\": [";
    // Fields left out are listed by key, not by name as in the text form, so the list does not
    // depend on the language.
    for (size_t i = 0; i < diff.left_out.size(); ++i) out += (i == 0 ? "" : ", ") + JsonText(diff.left_out[i]->key);
    out += "]},\n";
  }
  // Only where both read their fault memory: the default meter's diff as it was.
  if (diff.codes_compared) {
    out += "  \"fault_memory\": [";
    for (size_t i = 0; i < diff.codes.size(); ++i) {
      const CodeDiff& d = diff.codes[i];
      // Indexed by the value of CodeChange, so the keys must stand in the order of its
      // enumerators; adding or moving one there means changing this table.
      static const char* const kKeys[3] = {"new", "gone", "status_changed"};
      // A new code has no old status and a code that is gone has no new one. These are written as
      // null, since 0 would read as a real status.
      out += std::string(i == 0 ? "" : ", ") + "{\"code\": " + JsonText(DtcText(d.code, d.bytes)) +
             ", \"change\": " + JsonText(kKeys[static_cast<int>(d.change)]) +
             ", \"old_status\": " + (d.change == CodeChange::kNew ? "null" : std::to_string(d.old_status)) +
             ", \"new_status\": " + (d.change == CodeChange::kGone ? "null" : std::to_string(d.new_status)) + "}";
    }
    out += "],\n";
  }
  // The counts let a script judge the result without taking the summary's text apart.
  out += "  \"summary\": {\"text\": " + JsonText(DiffSummary(diff)) + ", \"same\": " + (diff.Same() ? "true" : "false") +
         ", \"stopped\": " + (diff.Stopped() ? "true" : "false") +
         ", \"differing\": " + std::to_string(diff.Differing()) + ", \"unchanged\": " + std::to_string(diff.unchanged) +
         ", \"changed\": " + std::to_string(diff.changed) + ", \"now_negative\": " + std::to_string(diff.now_negative) +
         ", \"positive_again\": " + std::to_string(diff.positive_again) +
         ", \"only_old\": " + std::to_string(diff.only_old) + ", \"only_new\": " + std::to_string(diff.only_new) +
         ", \"not_compared\": " + std::to_string(diff.not_compared) + ", \"ignored\": " + std::to_string(diff.ignored) +
         "}\n}\n";
  return out;
}

// Texts from the logs and the definition pass through HtmlText before they are joined with tags;
// escaping a finished row would show its tags as text.
std::string RenderDiffHtml(const LogReport& a, const LogReport& b, const ReadoutDiff& diff) {
  std::string out =
      std::string("<!DOCTYPE html>\n<html lang=\"") + Tr(Rt::HtmlLang) +
      "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Tr(Rt::DiffTitle) + "</title>\n<style>";
  out += HtmlStyle();
  out += std::string("</style>\n</head>\n<body>\n<section>\n<h1>") + Tr(Rt::DiffHeading) +
         "</h1>\n<table class=\"info\">\n";
  out += std::string("<tr><th>") + Tr(Rt::DiffOld) + "</th><td>" + HtmlText(Header(a)) + "</td></tr>\n<tr><th>" +
         Tr(Rt::DiffNew) + "</th><td>" + HtmlText(Header(b)) + "</td></tr>\n";
  for (size_t i = 0; i < 3; ++i) {
    const bool same = diff.old_ids[i] == diff.new_ids[i];
    // The arrow and the mark are added outside HtmlText, and only the escaped value lies between
    // the tags.
    out += "<tr><th>" + IdLabel(diff.id_labels[i]) + "</th><td>" + HtmlText(IdentificationValue(diff.old_ids[i])) +
           (same ? "" : " &rarr; <mark>" + HtmlText(IdentificationValue(diff.new_ids[i])) + "</mark>") + "</td></tr>\n";
  }
  out += "</table>\n<p class=\"sum\">" + HtmlText(DiffSummary(diff)) + "</p>\n";
  out += std::string("<table class=\"req\">\n<tr><th>") + Tr(Rt::DiffIdentifier) + "</th><th>" + Tr(Rt::DiffChange) +
         "</th><th>" + Tr(Rt::DiffOld) + "</th><th>" + Tr(Rt::DiffNew) + "</th></tr>\n";
  for (const LidDiff& d : diff.lids) {
    // Both sides come back ready for HTML: marked hex with its tags, or a reading's text already
    // escaped. Escaping them again below would spoil them.
    const auto [old_side, new_side] = Sides(d, "<mark>", "</mark>", HtmlText);
    // Three looks are told apart: unchanged, not compared, and every real difference, whichever
    // way it went.
    const char* cls = d.change == LidChange::kUnchanged ? "n" : (d.change == LidChange::kNotCompared ? "q" : "r");
    out += "<tr><td>" + LidName(d.lid) + "</td><td class=\"o c " + cls + "\">" + LidChangeName(d.change) +
           "</td><td>" + old_side + "</td><td>" + new_side + "</td></tr>\n";
  }
  out += "</table>\n";
  if (diff.definition) {
    out += "<h2>" + HtmlText(Format(Rt::ValuesHeading, {DefinitionLabel(*diff.definition)})) +
           "</h2>\n<table class=\"req\">\n<tr><th>" + Tr(Rt::DiffIdentifier) + "</th><th>" + Tr(Rt::ColumnField) +
           "</th><th>" + Tr(Rt::ColumnValue) + "</th></tr>\n";
    // The row is put together here and not by FieldSides, because the new value gets its own mark
    // and each part must be escaped apart. What FieldSides shows, and when it adds the difference,
    // has to be kept in step with this.
    for (const FieldDiff& f : diff.fields) {
      out += "<tr><td>" + HtmlText(IdLabel(f.info->id)) + "</td><td>" + HtmlText(FieldNameIn(*f.def, ReportLanguage())) +
             "</td><td class=\"o " + (f.changed ? "r" : "n") + "\">" +
             (f.changed ? HtmlText(SideText(f, false)) + " &rarr; <mark>" + HtmlText(SideText(f, true)) + "</mark>" +
                              (f.old_value.number && f.new_value.number
                                   ? HtmlText(", " + FieldDifferenceText(*f.def, *f.old_value.number,
                                                                         *f.new_value.number, ReportLanguage()))
                                   : std::string())
                        : HtmlText(SideText(f, true))) +
             "</td></tr>\n";
    }
    out += "</table>\n";
    if (!diff.left_out.empty()) out += "<p>" + HtmlText(LeftOutText(diff)) + "</p>\n";
  }
  if (diff.codes_compared) {
    out += std::string("<h2>") + Tr(Rt::DiffFaultMemory) + "</h2>\n";
    for (const CodeDiff& d : diff.codes) out += "<p class=\"chg\">" + HtmlText(CodeLine(d)) + "</p>\n";
    if (diff.codes.empty()) out += std::string("<p>") + Tr(Rt::None) + "</p>\n";
  }
  return out + "</section>\n</body>\n</html>\n";
}

}  // namespace quelbrix::report
