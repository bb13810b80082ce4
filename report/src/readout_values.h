// What a read-out's bytes mean: the values a meter definition's fields
// decode from the replies a log holds, and their texts as a person reads
// them. The definition is the one --meter names or the one the log names
// (its first line, "Meter definition: KEY (NAME)[ FILE=PATH]"); a log of
// the default meter names none and is decoded only by --meter.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lid_change.h"
#include "meter/meter_definition.h"
#include "platform/ui_language.h"

namespace quelbrix::report {

struct LogReport;

// One identifier the definition names, as the read-out holds it.
struct IdentifierValues {
  const IdentifierInfo* info = nullptr;  // in the definition
  LidReading reading;                    // the last read of it in the log
  std::vector<FieldValue> fields;        // one per info->fields, when the reading is positive
};

struct ReadoutValues {
  std::shared_ptr<const MeterDefinition> definition;
  // Local identifiers first, then data identifiers, each in order.
  std::vector<IdentifierValues> identifiers;
};

// The definition a log names: its key and, for a file of the user's, the
// file. Empty when it names none (the default meter, an ECU sweep).
struct NamedDefinition {
  std::string key;
  std::string file;
};
NamedDefinition NamedDefinitionOf(const LogReport& report);

// The definitions that decode the logs of one run: --meter's for every log
// when one was chosen, else the one each log names, each read once.
class DefinitionCache {
 public:
  explicit DefinitionCache(std::shared_ptr<const MeterDefinition> chosen = nullptr) : chosen_(std::move(chosen)) {}
  // The definition that decodes `report`; nullptr when none does, `error`
  // then says why (its fault None: the log names no definition).
  std::shared_ptr<const MeterDefinition> For(const LogReport& report, DefinitionError& error);
  const std::shared_ptr<const MeterDefinition>& chosen() const { return chosen_; }

 private:
  std::shared_ptr<const MeterDefinition> chosen_;
  std::map<std::pair<std::string, std::string>, std::pair<std::shared_ptr<const MeterDefinition>, DefinitionError>>
      named_;
};

// The values `definition` decodes from the read-out.
ReadoutValues DecodeValues(const LogReport& report, std::shared_ptr<const MeterDefinition> definition);

// Decodes the report's values with the definition the cache gives it
// (report.values), or notes why a definition it names does not decode it.
void AddValues(LogReport& report, DefinitionCache& definitions);

// The field's bytes within `data` (as many as it holds of them).
std::vector<uint8_t> FieldBytes(const FieldDef& def, const std::vector<uint8_t>& data);

// The texts of one field's value, in `language` (the window asks in its own).
// "123 456 km", "oil pressure, service due", "7 (no label)", "(no flag
// set)", "(not in the reply: its data holds 3 bytes, the field needs 4)".
std::string FieldValueText(const FieldDef& def, const FieldValue& value, size_t data_size, UiLanguage language);
// "above its maximum 16 V", "below its minimum -40 °C"; empty within them.
std::string FieldLimitText(const FieldDef& def, const FieldValue& value, UiLanguage language);
// Where the field lies in the data: "bytes 0-3", "byte 2, bit 4", "bytes 1-2, bits 3-14".
std::string FieldPlaceText(const FieldDef& def, UiLanguage language);
// The number without its unit in the field's digits, as FieldNumber writes it.
std::string FieldNumberText(const FieldDef& def, double number, UiLanguage language);
// A field's number as JSON has it: FieldPlainNumber's text, null for none
// or one that is not finite.
std::string FieldJsonNumber(const FieldDef& def, std::optional<double> number);
// "+546 km", "-0.4 V": the new number less the old, with the unit.
std::string FieldDifferenceText(const FieldDef& def, double old_number, double new_number, UiLanguage language);

// The definition's identifier `id` (a local one, or a data identifier), or nullptr.
const IdentifierInfo* FindIdentifier(const MeterDefinition& definition, uint16_t id, bool data_identifier);
// The definition's field `key` and its identifier, or {nullptr, nullptr}.
std::pair<const IdentifierInfo*, const FieldDef*> FindField(const MeterDefinition& definition, const std::string& key);

// "sim-default (sim/meters/sim-default.toml)": the definition as the report names it.
std::string DefinitionLabel(const MeterDefinition& definition);

// A text of a definition as the report shows it: UTF-8 with each control
// character as U+FFFD (a definition from anywhere may hold a terminal's
// escapes in a name).
std::string ShownDefinitionText(std::string_view utf8);
// No byte of a control character (C0, DEL, or a C1's lead byte): a text
// ShownDefinitionText gives back as it is.
bool IsPlainDefinitionText(std::string_view utf8);
// Names in `language` (the other when the definition gives only one).
inline std::string IdentifierNameIn(const IdentifierInfo& info, UiLanguage language) {
  const std::string& name = language == UiLanguage::Russian ? info.name_ru : info.name_en;
  return ShownDefinitionText(name.empty() ? (language == UiLanguage::Russian ? info.name_en : info.name_ru) : name);
}
inline std::string FieldNameIn(const FieldDef& def, UiLanguage language) {
  return ShownDefinitionText(def.name.In(language));
}

}  // namespace quelbrix::report
