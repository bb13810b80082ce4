#include "meter/field_lint.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

namespace quelbrix {
namespace {

// Units a cluster's values come in, as definitions write them.
constexpr std::string_view kUnits[] = {
    "km", "km/h", "mi", "mph", "m", "cm", "mm", "rpm", "1/min", "°C", "°F", "K", "V", "mV", "A", "mA", "W", "kW",
    "%", "l", "ml", "l/h", "l/100km", "km/l", "bar", "mbar", "kPa", "Pa", "hPa", "psi", "s", "ms", "min", "h", "d",
    "days", "kg", "g", "Nm", "Hz", "kHz", "lx", "°", "км", "км/ч", "м", "об/мин", "В", "мВ", "А", "Вт", "л",
    "л/ч", "бар", "кПа", "с", "мс", "мин", "ч", "сут", "дн", "кг", "Гц",
};

// The (byte, bit) places a field covers in the identifier's data.
std::set<std::pair<size_t, int>> Places(const FieldDef& field) {
  std::set<std::pair<size_t, int>> places;
  const std::vector<uint8_t> masks = FieldByteMasks(field);
  for (size_t i = 0; i < masks.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      if ((masks[i] >> b) & 1) places.insert({field.byte + i, b});
    }
  }
  return places;
}

bool Fits(const FieldDef& field, int64_t value) {
  if (field.bits >= 64) return true;
  if (field.is_signed) {
    const int64_t half = int64_t{1} << (field.bits - 1);
    return value >= -half && value < half;
  }
  return value >= 0 && static_cast<uint64_t>(value) < (uint64_t{1} << field.bits);
}

FieldFinding Finding(FieldFinding::Kind kind, const IdentifierInfo& info, const FieldDef& field) {
  FieldFinding f;
  f.kind = kind;
  f.line = field.line;
  f.key = field.key;
  f.id = info.id;
  f.data_identifier = info.data_identifier;
  return f;
}

}  // namespace

size_t MostDataBytes(const IdentifierInfo& info) { return 4095 - (info.data_identifier ? 3 : 2); }

std::vector<FieldFinding> LintFields(const MeterDefinition& definition) {
  std::vector<FieldFinding> findings;
  size_t shown = 0;
  int shown_line = 0;
  for (const IdentifierInfo& info : definition.identifiers) {
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const FieldDef& field = info.fields[i];
      const std::set<std::pair<size_t, int>> mine = Places(field);
      for (size_t j = 0; j < i; ++j) {
        const std::set<std::pair<size_t, int>> theirs = Places(info.fields[j]);
        const bool shared = std::any_of(mine.begin(), mine.end(), [&](const auto& p) { return theirs.count(p) != 0; });
        if (shared) {
          FieldFinding f = Finding(FieldFinding::Kind::Overlap, info, field);
          f.other = info.fields[j].key;
          f.other_line = info.fields[j].line;
          findings.push_back(f);
        }
      }
      if (field.byte + field.Bytes() > MostDataBytes(info)) {
        FieldFinding f = Finding(FieldFinding::Kind::PastLongestReply, info, field);
        f.bytes = MostDataBytes(info);
        findings.push_back(f);
      }
      for (const FieldEnumEntry& entry : field.values) {
        if (Fits(field, entry.value)) continue;
        FieldFinding f = Finding(FieldFinding::Kind::ValueTooWide, info, field);
        f.value = entry.value;
        findings.push_back(f);
      }
      for (const FieldFlag& flag : field.flags) {
        if (flag.bit < field.bits) continue;
        FieldFinding f = Finding(FieldFinding::Kind::FlagPastField, info, field);
        f.value = flag.bit;
        findings.push_back(f);
      }
      if (!field.unit.empty() && std::find(std::begin(kUnits), std::end(kUnits), field.unit) == std::end(kUnits)) {
        FieldFinding f = Finding(FieldFinding::Kind::UnknownUnit, info, field);
        f.text = field.unit;
        findings.push_back(f);
      }
      if (field.show && ++shown == kMaxShownFields + 1) shown_line = field.line;
    }
  }
  if (shown > kMaxShownFields) {
    FieldFinding f;
    f.kind = FieldFinding::Kind::TooManyShown;
    f.line = shown_line;
    f.value = static_cast<int64_t>(shown);
    findings.push_back(f);
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const FieldFinding& a, const FieldFinding& b) { return a.line < b.line; });
  return findings;
}

std::vector<FieldFinding> FieldsBeyondReply(const IdentifierInfo& info, size_t data_size) {
  std::vector<FieldFinding> findings;
  for (const FieldDef& field : info.fields) {
    if (field.byte + field.Bytes() <= data_size) continue;
    FieldFinding f = Finding(FieldFinding::Kind::ShortReply, info, field);
    f.bytes = data_size;
    f.value = static_cast<int64_t>(field.byte + field.Bytes());
    findings.push_back(f);
  }
  return findings;
}

}  // namespace quelbrix
