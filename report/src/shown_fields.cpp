/*
 * Turns the fields a definition marks `show` into label and value texts for the window. The path
 * overload reads the log, finds its definition and hands both to the other one, which looks up
 * each field's reply and decodes it. Trouble on the way, an exception included, gives that caller
 * an empty list.
 */
#include "shown_fields.h"

#include "meter/field_lint.h"
#include "readout_diff.h"
#include "readout_values.h"
#include "report_texts.h"
#include "scan_report.h"

namespace quelbrix::report {

std::vector<ShownField> ShownFieldsOf(const LogReport& report, const MeterDefinition& definition, UiLanguage language) {
  std::vector<ShownField> shown;
  if (report.error) return shown;
  // Each table is built when the first field needs it and then kept for the call, so a definition
  // with one kind of identifier never builds the other.
  std::optional<std::array<LidReading, 256>> local;
  std::optional<std::map<uint16_t, LidReading>> data;
  for (const IdentifierInfo& info : definition.identifiers) {
    for (const FieldDef& field : info.fields) {
      if (!field.show || shown.size() == kMaxShownFields) continue;
      LidReading reading;
      if (info.data_identifier) {
        if (!data) data = DataReadingsOf(report);
        if (const auto it = data->find(info.id); it != data->end()) reading = it->second;
      } else {
        if (!local) local = ReadingsOf(report);
        // The mask keeps the index inside the 256 entries.
        reading = (*local)[info.id & 0xFF];
      }
      ShownField f;
      f.label = FieldNameIn(field, language);
      if (reading.kind == Reading::kPositive) {
        f.value = FieldValueText(field, DecodeField(field, reading.data.data(), reading.data.size()),
                                 reading.data.size(), language);
      } else {
        f.value = TrIn(Rt::FieldNoValue, language);
      }
      shown.push_back(std::move(f));
    }
  }
  return shown;
}

std::vector<ShownField> ShownFieldsOf(const std::string& log_path, UiLanguage language) {
  try {
    const LogReport report = ReportFile(log_path);
    if (report.error) return {};
    DefinitionCache definitions;
    DefinitionError problem;
    const std::shared_ptr<const MeterDefinition> definition = definitions.For(report, problem);
    if (!definition) return {};
    return ShownFieldsOf(report, *definition, language);
  } catch (...) {
    // Out of memory on a huge file: nothing to show.
    return {};
  }
}

}  // namespace quelbrix::report
