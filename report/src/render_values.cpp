// The values a meter definition decodes from a read-out, in the report's
// text, page and JSON, and as CSV for the workshop's spreadsheets.

#include "readout_diff.h"
#include "readout_values.h"
#include "render.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

// `text` of `chars` characters and blanks to `width` characters after it.
void AppendPadded(std::string& out, std::string_view text, size_t chars, size_t width) {
  out += text;
  if (chars < width) out.append(width - chars, ' ');
}

// The hex of the field's bytes the data holds ("-" for none).
std::string FieldHex(const FieldDef& def, const std::vector<uint8_t>& data) {
  if (def.byte >= data.size()) return "-";
  return Hex(ByteView(data.data() + def.byte, std::min(data.size() - def.byte, def.Bytes())));
}

// The same appended to `out`.
void AppendFieldHex(std::string& out, const FieldDef& def, const std::vector<uint8_t>& data) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (def.byte >= data.size()) {
    out += '-';
    return;
  }
  const size_t end = def.byte + std::min(data.size() - def.byte, def.Bytes());
  for (size_t i = def.byte; i < end; ++i) {
    if (i != def.byte) out += ' ';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0x0F];
  }
}

// One field's row, in the report's language.
struct FieldRow {
  std::string name, value, place, bytes, limit;
  size_t name_chars = 0, value_chars = 0, place_chars = 0;  // what a column's width counts
  bool present = false;
};

FieldRow RowOf(const FieldDef& def, const FieldValue& value, const std::vector<uint8_t>& data) {
  const UiLanguage language = ReportLanguage();
  FieldRow row;
  row.name = FieldNameIn(def, language);
  row.value = FieldValueText(def, value, data.size(), language);
  row.place = FieldPlaceText(def, language);
  row.bytes = FieldHex(def, data);
  row.limit = FieldLimitText(def, value, language);
  row.present = value.present;
  row.name_chars = Characters(row.name);
  row.value_chars = Characters(row.value);
  row.place_chars = Characters(row.place);
  return row;
}

// "0x05  odometer", and what the read-out holds of it when that is no positive reply.
std::string IdentifierLine(const IdentifierValues& v) {
  std::string line = IdLabel(v.info->id) + "  " + IdentifierNameIn(*v.info, ReportLanguage());
  if (v.reading.kind != Reading::kPositive) return line + ": " + ReadingText(v.reading);
  if (v.info->fields.empty()) return line + ": " + ReadingText(v.reading);
  return line;
}

// The number as a spreadsheet of the language reads it: no grouping, the
// language's decimal mark.
std::string PlainNumber(const FieldDef& def, double number) {
  std::string out = FieldPlainNumber(number, FieldDecimals(def));
  if (ReportLanguage() == UiLanguage::Russian) {
    for (char& c : out) c = c == '.' ? ',' : c;
  }
  return out;
}

// A CSV cell: quoted when it holds the separator, a quote or a line break;
// a text that a spreadsheet would take for a formula (=, +, -, @ first)
// gets an apostrophe before it.
std::string CsvCell(const std::string& text, bool number = false) {
  std::string cell = text;
  if (!number && !cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@')) {
    cell = "'" + cell;
  }
  if (cell.find_first_of(";\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

const char* ReadingKey(Reading kind) {
  switch (kind) {
    case Reading::kAbsent: return "not_supported";
    case Reading::kNotRead: return "not_read";
    case Reading::kSilent: return "no_reply";
    case Reading::kNegative: return "negative";
    case Reading::kPositive: break;
  }
  return "positive";
}

void AppendValuesText(std::string& out, const LogReport& r) {
  if (!r.values) return;
  const ReadoutValues& values = *r.values;
  const UiLanguage language = ReportLanguage();
  // The columns' texts first, for their widths; the bytes and the limit
  // come last on a row and go straight into the text.
  struct Columns {
    std::string name_copy;   // only for a name that needed a character replaced
    std::string_view name;
    std::string value, place;
    size_t name_chars = 0, value_chars = 0, place_chars = 0;
  };
  size_t count = 0;
  for (const IdentifierValues& v : values.identifiers) count += v.fields.size();
  std::vector<Columns> rows(count);
  size_t name_width = 0, value_width = 0, place_width = 0, at = 0;
  for (const IdentifierValues& v : values.identifiers) {
    for (size_t k = 0; k < v.fields.size(); ++k) {
      const FieldDef& def = v.info->fields[k];
      Columns& row = rows[at++];
      const std::string_view name = def.name.In(language);
      if (IsPlainDefinitionText(name)) {
        row.name = name;
      } else {
        row.name_copy = ShownDefinitionText(name);
        row.name = row.name_copy;
      }
      row.value = FieldValueText(def, v.fields[k], v.reading.data.size(), language);
      row.place = FieldPlaceText(def, language);
      row.name_chars = Characters(row.name);
      row.value_chars = Characters(row.value);
      row.place_chars = Characters(row.place);
      name_width = std::max(name_width, row.name_chars);
      value_width = std::max(value_width, row.value_chars);
      place_width = std::max(place_width, row.place_chars);
    }
  }
  // A long value (a text, many flags) stands out past its column.
  value_width = std::min<size_t>(value_width, 20);
  // The report's text grows by the section once, while it is still short.
  out.reserve(out.capacity() + (count + values.identifiers.size()) * (name_width + value_width + place_width + 40));
  out += '\n';
  out.append(Format(Rt::ValuesHeading, {DefinitionLabel(*values.definition)})).append("\n");
  const Columns* next = rows.data();
  for (const IdentifierValues& v : values.identifiers) {
    const Columns* const first = next;
    next += v.fields.size();
    // What the log does not hold of the meter is no value of it.
    if (v.reading.kind == Reading::kAbsent) continue;
    out += "  ";
    out += IdentifierLine(v);
    out += '\n';
    for (size_t k = 0; k < v.fields.size(); ++k) {
      const Columns& row = first[k];
      const FieldDef& def = v.info->fields[k];
      out.append(8, ' ');
      AppendPadded(out, row.name, row.name_chars, name_width);
      out += "  ";
      AppendPadded(out, row.value, row.value_chars, value_width);
      out += "  ";
      out += row.place;
      out += ':';
      out.append(place_width + 1 - std::min(place_width, row.place_chars), ' ');
      AppendFieldHex(out, def, v.reading.data);
      if (v.fields[k].above_max || v.fields[k].below_min) {
        const std::string limit = FieldLimitText(def, v.fields[k], language);
        if (!limit.empty()) out.append("  ! ").append(limit);
      }
      out += '\n';
    }
  }
}

std::string ValuesHtml(const LogReport& r) {
  if (!r.values) return "";
  const ReadoutValues& values = *r.values;
  std::string out = "<h2>" + HtmlText(Format(Rt::ValuesHeading, {DefinitionLabel(*values.definition)})) +
                    "</h2>\n<table class=\"req\">\n<tr><th>" + Tr(Rt::DiffIdentifier) + "</th><th>" +
                    Tr(Rt::ColumnField) + "</th><th>" + Tr(Rt::ColumnValue) + "</th><th>" + Tr(Rt::ColumnPlace) +
                    "</th><th>" + Tr(Rt::ColumnRaw) + "</th></tr>\n";
  for (const IdentifierValues& v : values.identifiers) {
    if (v.reading.kind == Reading::kAbsent) continue;
    const std::string id = "<td>" + HtmlText(IdLabel(v.info->id) + " " + IdentifierNameIn(*v.info, ReportLanguage())) +
                           "</td>";
    if (v.fields.empty()) {
      out += "<tr>" + id + "<td colspan=\"4\">" + HtmlText(ReadingText(v.reading)) + "</td></tr>\n";
      continue;
    }
    for (size_t k = 0; k < v.fields.size(); ++k) {
      const FieldRow row = RowOf(v.info->fields[k], v.fields[k], v.reading.data);
      // Outside its limits red, not in the reply amber.
      const char* cls = !row.present ? "q" : (row.limit.empty() ? "a" : "r");
      out += "<tr>" + id + "<td>" + HtmlText(row.name) + "</td><td class=\"o " + cls + "\">" + HtmlText(row.value);
      if (!row.limit.empty()) out += "<div class=\"ev\">" + HtmlText(row.limit) + "</div>";
      out += "</td><td class=\"c\">" + HtmlText(row.place) + "</td><td class=\"b\">" + HtmlText(row.bytes) +
             "</td></tr>\n";
    }
  }
  return out + "</table>\n";
}

std::string ValuesJson(const LogReport& r) {
  const ReadoutValues& values = *r.values;
  const UiLanguage language = ReportLanguage();
  std::string out = "{\"definition\": " + JsonText(ShownDefinitionText(values.definition->key)) +
                    ", \"origin\": " + JsonText(ShownDefinitionText(values.definition->origin)) + ", \"identifiers\": [";
  bool first_id = true;
  for (const IdentifierValues& v : values.identifiers) {
    if (v.reading.kind == Reading::kAbsent) continue;
    out += std::string(first_id ? "\n      " : ",\n      ") + "{\"id\": " + JsonText(IdLabel(v.info->id)) +
           ", \"name\": " + JsonText(IdentifierNameIn(*v.info, language)) +
           ", \"reading\": " + JsonText(ReadingKey(v.reading.kind)) +
           ", \"bytes\": " + (v.reading.kind == Reading::kPositive ? JsonText(Hex(v.reading.data)) : "null") +
           ", \"fields\": [";
    first_id = false;
    for (size_t k = 0; k < v.fields.size(); ++k) {
      const FieldDef& def = v.info->fields[k];
      const FieldValue& value = v.fields[k];
      const bool text = def.text != FieldText::None;
      out += std::string(k == 0 ? "" : ", ") + "{\"key\": " + JsonText(def.key) +
             ", \"name\": " + JsonText(FieldNameIn(def, language)) + ", \"byte\": " + std::to_string(def.byte) +
             ", \"length\": " + std::to_string(def.Bytes()) + ", \"bit\": " + (text ? "null" : std::to_string(def.bit)) +
             ", \"bits\": " + (text ? "null" : std::to_string(def.bits)) +
             ", \"bytes\": " + JsonText(Hex(FieldBytes(def, v.reading.data))) +
             ", \"present\": " + (value.present ? "true" : "false") +
             ", \"value\": " + JsonText(FieldValueText(def, value, v.reading.data.size(), language)) +
             ", \"number\": " + FieldJsonNumber(def, value.number) +
             ", \"unit\": " + (def.unit.empty() ? "null" : JsonText(ShownDefinitionText(def.unit))) +
             ", \"raw\": " + (value.present && !text ? std::to_string(value.raw) : "null") +
             ", \"below_min\": " + (value.below_min ? "true" : "false") +
             ", \"above_max\": " + (value.above_max ? "true" : "false") + "}";
    }
    out += "]}";
  }
  return out + (first_id ? "]}" : "\n    ]}");
}

std::string RenderCsv(const std::vector<LogReport>& reports) {
  // UTF-8 with its byte-order mark (a spreadsheet opened by a double click
  // takes the file for the system's code page without it), ';' between the
  // cells, CR LF after each row.
  std::string out = "\xEF\xBB\xBF" + std::string(Tr(Rt::CsvHeader)) + "\r\n";
  const UiLanguage language = ReportLanguage();
  for (const LogReport& r : reports) {
    if (r.error || !r.values) continue;
    const std::string head = CsvCell(r.file) + ";" + CsvCell(r.saved_at) + ";" +
                             CsvCell(r.id_texts[2].data ? IdTextValue(r.id_texts[2]) : std::string()) + ";";
    for (const IdentifierValues& v : r.values->identifiers) {
      if (v.reading.kind == Reading::kAbsent) continue;
      const std::string id = CsvCell(IdLabel(v.info->id)) + ";" + CsvCell(IdentifierNameIn(*v.info, language)) + ";";
      for (size_t k = 0; k < v.info->fields.size(); ++k) {
        const FieldDef& def = v.info->fields[k];
        std::string value, unit, bytes, note;
        bool number = false;
        if (v.reading.kind != Reading::kPositive) {
          note = ReadingText(v.reading);
        } else {
          const FieldValue& field = v.fields[k];
          bytes = Hex(FieldBytes(def, v.reading.data));
          const std::string shown = FieldValueText(def, field, v.reading.data.size(), language);
          // A number in a cell of its own, the unit in the next: a column to add up.
          number = field.number.has_value();
          if (number) {
            value = PlainNumber(def, *field.number);
            unit = ShownDefinitionText(UnitIn(def.unit, language));
          } else {
            (field.present ? value : note) = shown;
          }
          if (const std::string limit = FieldLimitText(def, field, language); !limit.empty()) note = limit;
        }
        out += head + id + CsvCell(def.key) + ";" + CsvCell(FieldNameIn(def, language)) + ";" +
               CsvCell(value, number) + ";" + CsvCell(unit) + ";" + CsvCell(FieldPlaceText(def, language)) + ";" +
               CsvCell(bytes) + ";" + CsvCell(note) + "\r\n";
      }
    }
  }
  return out;
}

}  // namespace quelbrix::report
