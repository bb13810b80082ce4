/*
 * Finds the meter definition that applies to a log, decodes the log's replies with it and words
 * the values for the reports. AddValues joins the steps: DefinitionCache::For supplies the
 * definition or the reason there is none, DecodeValues takes the last readings through ReadingsOf
 * and DataReadingsOf, and the result is attached to the report. The results hold pointers into the
 * definition, so they share its ownership. Names and units from a definition may come from any
 * file and are stripped of control characters before they are shown.
 */
#include "readout_values.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <set>
#include <filesystem>
#include <system_error>

#include "base/utf8_path.h"
#include "meter/meter_catalog.h"
#include "meter/shipped_meters.h"
#include "readout_diff.h"
#include "report_texts.h"
#include "scan_report.h"

namespace quelbrix::report {
namespace {

std::string Number(size_t n) { return std::to_string(n); }

// " km": the unit after a number, in the language; nothing for a field without one.
std::string UnitAfter(const FieldDef& def, UiLanguage language) {
  // Appended, not "literal" + string: MinGW's GCC 12 sees an overlap in that insert (-Werror=restrict).
  std::string unit;
  if (def.unit.empty()) return unit;
  unit += ' ';
  return unit.append(ShownDefinitionText(UnitIn(def.unit, language)));
}

}  // namespace

// A quick test that may say no to harmless text but never yes to a control character. 0xC2 is in
// the table because it leads the UTF-8 form of U+0080 to U+009F; it also leads the degree sign, C2
// B0, which ShownDefinitionText then copies unchanged.
bool IsPlainDefinitionText(std::string_view utf8) {
  static constexpr auto kControl = [] {
    std::array<bool, 256> control{};
    for (int b = 0; b < 0x20; ++b) control[b] = true;
    control[0x7F] = control[0xC2] = true;
    return control;
  }();
  for (const char c : utf8) {
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be a negative
    // index.
    if (kControl[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

std::string ShownDefinitionText(std::string_view utf8) {
  // A definition from anywhere could hold a terminal's escapes in a name.
  if (IsPlainDefinitionText(utf8)) return std::string(utf8);
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The second byte decides: C2 9B is a control character, C2 B0 is not. An 0xC2 at the very end
    // has no second byte and is copied.
    const bool c1 = b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80;
    if (b < 0x20 || b == 0x7F || c1) {
      // These three bytes are U+FFFD in UTF-8, one for each control character.
      out += "\xEF\xBF\xBD";
      // Skips the second byte as well, which on its own would be invalid UTF-8.
      if (c1) ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

NamedDefinition NamedDefinitionOf(const LogReport& report) { return {report.definition_key, report.definition_file}; }

// Null with no fault means the log names no definition; null with a fault means the one it names
// could not be had. Callers need `error` to tell these apart, and it is reset at every call.
std::shared_ptr<const MeterDefinition> DefinitionCache::For(const LogReport& report, DefinitionError& error) {
  error = DefinitionError{};
  // A definition given by the user outranks whatever the log names.
  if (chosen_) return chosen_;
  const NamedDefinition named = NamedDefinitionOf(report);
  if (named.key.empty()) return nullptr;
  // Key and file together form the cache key, as the same meter name may come with different
  // files.
  auto it = named_.find({named.key, named.file});
  if (it == named_.end()) {
    DefinitionLoad load;
    if (!named.file.empty()) {
      // Only a plain file: a log from anywhere may name a pipe or a device.
      std::error_code ec;
      // Passing an error code keeps this from throwing: a missing or unreachable file gives false
      // and becomes an Unreadable fault.
      if (std::filesystem::is_regular_file(PathFromUtf8(named.file), ec)) {
        load = LoadMeterDefinition(named.file);
      } else {
        load.error = DefinitionError{named.file, 0, DefinitionFault::Unreadable, ""};
      }
    } else if (FindShippedMeter(named.key) != nullptr) {
      load = ResolveMeter(named.key, "");
    } else {
      load.error = DefinitionError{named.key, 0, DefinitionFault::UnknownMeter, named.key};
    }
    std::shared_ptr<const MeterDefinition> definition;
    if (load.definition) definition = std::make_shared<const MeterDefinition>(std::move(*load.definition));
    // Failures are stored too, so a file that does not load is tried once and not again for each
    // log that names it.
    it = named_.emplace(std::make_pair(named.key, named.file), std::make_pair(definition, load.error)).first;
  }
  error = it->second.second;
  return it->second.first;
}

// `definition` must not be null, as it is dereferenced at once.
ReadoutValues DecodeValues(const LogReport& report, std::shared_ptr<const MeterDefinition> definition) {
  ReadoutValues values;
  values.definition = std::move(definition);
  // Refers to the definition through `values`, because the parameter is empty after the move.
  const MeterDefinition& d = *values.definition;
  std::vector<const IdentifierInfo*> order;
  // Only the replies of the identifiers it names are taken out of the log.
  std::bitset<256> local_ids;
  std::set<uint16_t> data_ids;
  for (const IdentifierInfo& info : d.identifiers) {
    order.push_back(&info);
    if (info.data_identifier) {
      data_ids.insert(info.id);
    } else {
      // The mask keeps the index below 256; bitset::set throws for anything higher.
      local_ids.set(info.id & 0xFF);
    }
  }
  std::sort(order.begin(), order.end(), [](const IdentifierInfo* a, const IdentifierInfo* b) {
    // False sorts before true, so the local identifiers come first and the data identifiers after
    // them, each by number.
    return std::pair(a->data_identifier, a->id) < std::pair(b->data_identifier, b->id);
  });
  std::array<LidReading, 256> local_readings = local_ids.any() ? ReadingsOf(report, &local_ids) : std::array<LidReading, 256>{};
  std::map<uint16_t, LidReading> data_readings;
  if (!data_ids.empty()) data_readings = DataReadingsOf(report, &data_ids);
  values.identifiers.reserve(order.size());
  // Each identifier is named once in a definition: its reading is moved, not copied.
  for (const IdentifierInfo* info : order) {
    IdentifierValues v;
    v.info = info;
    if (info->data_identifier) {
      const auto it = data_readings.find(info->id);
      if (it != data_readings.end()) v.reading = std::move(it->second);
    } else {
      v.reading = std::move(local_readings[info->id & 0xFF]);
    }
    // Without a positive reply `fields` stays empty; with one it has an entry for each field of
    // the definition, in the same order.
    if (v.reading.kind == Reading::kPositive) {
      v.fields.reserve(info->fields.size());
      for (const FieldDef& field : info->fields) {
        // The size goes along because a reply may be shorter than the definition expects.
        v.fields.push_back(DecodeField(field, v.reading.data.data(), v.reading.data.size()));
      }
    }
    values.identifiers.push_back(std::move(v));
  }
  return values;
}

// A log that could not be read or that names no definition is left as it is. A definition that
// fails to load only adds a note, and the rest of the report stands.
void AddValues(LogReport& report, DefinitionCache& definitions) {
  if (report.error) return;
  DefinitionError error;
  std::shared_ptr<const MeterDefinition> definition = definitions.For(report, error);
  if (!definition) {
    if (error.fault != DefinitionFault::None) {
      report.notes.push_back(Format(Rt::NoteValuesNotDecoded, {DefinitionFaultText(error)}));
    }
    return;
  }
  // A definition that says nothing of what its identifiers hold adds nothing.
  if (definition->identifiers.empty()) return;
  report.values = std::make_shared<const ReadoutValues>(DecodeValues(report, std::move(definition)));
}

// A reply that ends inside the field gives the bytes there are: a four-byte field at byte 2 of a
// five-byte reply gives three. One that ends before the field gives none.
std::vector<uint8_t> FieldBytes(const FieldDef& def, const std::vector<uint8_t>& data) {
  if (def.byte >= data.size()) return {};
  const size_t end = std::min(data.size(), def.byte + def.Bytes());
  return std::vector<uint8_t>(data.begin() + def.byte, data.begin() + static_cast<std::ptrdiff_t>(end));
}

// Numbers and texts are settled first. What is left, such as labels, flags and values that are
// missing, goes to ShowField, whose kind chooses the wording.
std::string FieldValueText(const FieldDef& def, const FieldValue& value, size_t data_size, UiLanguage language) {
  // A number with its unit as the language writes it.
  if (value.present && value.number) return FieldNumberText(def, *value.number, language).append(UnitAfter(def, language));
  // A text as decoded: a byte that is no character (a control one among them) is U+FFFD already.
  if (value.present && def.text != FieldText::None) return value.text.empty() ? TrIn(Rt::Empty, language) : value.text;
  ShownValue shown = ShowField(def, value, language);
  switch (shown.kind) {
    case ShownValue::Kind::TooShort:
      // Names the bytes the reply has and the bytes it would need: a two-byte field at byte 4
      // needs 6.
      return FormatIn(Rt::FieldTooShort, language, {Number(data_size), Number(def.byte + def.Bytes())});
    case ShownValue::Kind::Unlabelled: return FormatIn(Rt::FieldUnlabelled, language, {shown.text});
    case ShownValue::Kind::NoFlags: return TrIn(Rt::FieldNoFlags, language);
    case ShownValue::Kind::Value: break;
  }
  if (shown.text.empty()) return TrIn(Rt::Empty, language);  // a text of filler only
  // A member of a local object is not moved by a plain return, so the move is written out.
  if (IsPlainDefinitionText(shown.text)) return std::move(shown.text);
  return ShownDefinitionText(shown.text);
}

std::string FieldNumberText(const FieldDef& def, double number, UiLanguage language) {
  return FieldNumber(number, FieldDecimals(def), language);
}

// Takes no language, as a JSON number must not follow local habits. A missing value, or one that
// yields no text, becomes null.
std::string FieldJsonNumber(const FieldDef& def, std::optional<double> number) {
  const std::string text = number ? FieldPlainNumber(*number, FieldDecimals(def)) : std::string();
  return text.empty() ? "null" : text;
}

// If both flags are set the upper limit is reported. A flag whose limit the definition lacks gives
// no text.
std::string FieldLimitText(const FieldDef& def, const FieldValue& value, UiLanguage language) {
  if (!value.above_max && !value.below_min) return "";
  if (value.above_max && def.max) {
    return FormatIn(Rt::FieldAboveMax, language,
                    {FieldNumberText(def, *def.max, language).append(UnitAfter(def, language))});
  }
  if (value.below_min && def.min) {
    return FormatIn(Rt::FieldBelowMin, language,
                    {FieldNumberText(def, *def.min, language).append(UnitAfter(def, language))});
  }
  return "";
}

std::string FieldPlaceText(const FieldDef& def, UiLanguage language) {
  const size_t bytes = def.Bytes();
  char first[8], last[8];
  // to_chars writes no end mark, so the length is worked out from the pointer it returns.
  const std::string_view from(first, static_cast<size_t>(std::to_chars(first, first + sizeof first, def.byte).ptr - first));
  const std::string_view to(last, static_cast<size_t>(
                                      std::to_chars(last, last + sizeof last, def.byte + bytes - 1).ptr - last));
  std::string text = bytes <= 1 ? FormatIn(Rt::FieldByte, language, {from}) : FormatIn(Rt::FieldBytes, language, {from, to});
  // A text, or a number that fills its bytes completely, is placed by its bytes alone.
  if (def.text != FieldText::None || (def.bit == 0 && def.bits == bytes * 8)) return text;
  if (def.bits == 1) return text.append(FormatIn(Rt::FieldBit, language, {Number(def.bit)}));
  // The last bit is included: three bits from bit 2 on are bits 2 to 4.
  return text.append(FormatIn(Rt::FieldBits, language, {Number(def.bit), Number(def.bit + def.bits - 1u)}));
}

std::string FieldDifferenceText(const FieldDef& def, double old_number, double new_number, UiLanguage language) {
  const double difference = new_number - old_number;
  std::string text = FieldNumberText(def, difference, language);
  // Anything without a minus gets a plus, a difference of zero included, so the text cannot be
  // taken for a value.
  if (text.empty() || text[0] != '-') text = "+" + text;
  return text + UnitAfter(def, language);
}

const IdentifierInfo* FindIdentifier(const MeterDefinition& definition, uint16_t id, bool data_identifier) {
  for (const IdentifierInfo& info : definition.identifiers) {
    // Both must match, since a local and a data identifier may have the same number.
    if (info.id == id && info.data_identifier == data_identifier) return &info;
  }
  return nullptr;
}

// The first match in the definition's order wins. The two pointers are either both set or both
// null, and are valid only as long as the definition lives.
std::pair<const IdentifierInfo*, const FieldDef*> FindField(const MeterDefinition& definition, const std::string& key) {
  for (const IdentifierInfo& info : definition.identifiers) {
    for (const FieldDef& field : info.fields) {
      if (field.key == key) return {&info, &field};
    }
  }
  return {nullptr, nullptr};
}

std::string DefinitionLabel(const MeterDefinition& definition) {
  std::string label = ShownDefinitionText(definition.key);
  // The origin is added only when it says more than the key does.
  if (definition.origin != definition.key) label += " (" + ShownDefinitionText(definition.origin) + ")";
  return label;
}

}  // namespace quelbrix::report
