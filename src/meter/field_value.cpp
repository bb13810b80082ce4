#include <charconv>
#include <cmath>
#include <system_error>
#include <string_view>

#include "base/cp1251.h"
#include "meter/field.h"

namespace quelbrix {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

uint64_t Mask(uint8_t bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

int64_t Signed(uint64_t raw, uint8_t bits) {
  if (bits >= 64) return static_cast<int64_t>(raw);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((raw ^ sign) - sign);
}

std::string Text(const FieldDef& def, const uint8_t* bytes) {
  std::string out;
  const char* chars = reinterpret_cast<const char*>(bytes);
  size_t run = 0;  // where the bytes not yet converted begin (CP1251)
  size_t i = 0;
  for (; i < def.length && bytes[i] != 0; ++i) {  // a zero byte is a C string's end: the rest is filler
    const uint8_t b = bytes[i];
    const bool good = def.text == FieldText::Ascii ? b >= 0x20 && b <= 0x7E
                                                    // a control character, or the one byte CP1251 leaves undefined
                                                    : !(b < 0x20 || b == 0x7F || b == 0x98);
    if (good) continue;
    out += Cp1251ToUtf8(std::string_view(chars + run, i - run));
    out += kReplacement;
    run = i + 1;
  }
  // Mostly every byte is a character: the one conversion is the text.
  if (run == 0) return Cp1251ToUtf8(std::string_view(chars, i));
  return out.append(Cp1251ToUtf8(std::string_view(chars + run, i - run)));
}

}  // namespace

std::vector<uint8_t> FieldByteMasks(const FieldDef& def) {
  const size_t bytes = def.Bytes();
  std::vector<uint8_t> masks(bytes, def.text != FieldText::None ? 0xFF : 0x00);
  if (def.text != FieldText::None) return masks;
  // Bit k of the number the bytes make lies in its k / 8-th byte from the
  // least significant end: the last byte big-endian, the first little-endian.
  for (int k = def.bit; k < def.bit + def.bits; ++k) {
    const size_t from_low = static_cast<size_t>(k / 8);
    const size_t at = def.order == FieldOrder::Big ? bytes - 1 - from_low : from_low;
    masks[at] = static_cast<uint8_t>(masks[at] | 1u << (k % 8));
  }
  return masks;
}

FieldValue DecodeField(const FieldDef& def, const uint8_t* data, size_t size) {
  FieldValue value;
  const size_t need = def.Bytes();
  if (need == 0 || def.byte + need > size) return value;
  value.present = true;
  const uint8_t* bytes = data + def.byte;
  if (def.text != FieldText::None) {
    value.text = Text(def, bytes);
    return value;
  }
  uint64_t assembled = 0;
  for (size_t i = 0; i < need; ++i) {
    const uint8_t b = def.order == FieldOrder::Big ? bytes[i] : bytes[need - 1 - i];
    assembled = assembled << 8 | b;
  }
  value.raw = (assembled >> def.bit) & Mask(def.bits);
  if (!def.values.empty() || !def.flags.empty()) return value;
  const double raw = def.is_signed ? static_cast<double>(Signed(value.raw, def.bits)) : static_cast<double>(value.raw);
  const double number = raw * def.scale + def.offset;
  value.number = number;
  value.below_min = def.min && number < *def.min;
  value.above_max = def.max && number > *def.max;
  return value;
}

int FieldDecimals(const FieldDef& def) {
  if (def.decimals >= 0) return def.decimals;
  // The fewest digits that show the scale's and the offset's steps exactly.
  int digits = 0;
  for (double step : {def.scale, def.offset}) {
    double scaled = std::fabs(step);
    int d = 0;
    while (d < 6 && std::fabs(scaled - std::round(scaled)) > 1e-9) {
      scaled *= 10.0;
      ++d;
    }
    if (d > digits) digits = d;
  }
  return digits;
}

std::string FieldPlainNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  // The largest double has 309 digits before the point.
  char buffer[400];
  const auto [end, failed] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  if (failed != std::errc()) return "";
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  // -0.0 and the like: no sign on a zero.
  if (text[0] == '-' && text.find_first_not_of("0.", 1) == std::string_view::npos) text.remove_prefix(1);
  return std::string(text);
}

std::string FieldNumber(double value, int decimals, UiLanguage language) {
  const std::string text = FieldPlainNumber(value, decimals);
  if (text.empty()) return "?";
  const size_t point = text.find('.');
  const size_t start = text[0] == '-' ? 1 : 0;
  const size_t digits_end = point == std::string::npos ? text.size() : point;
  std::string grouped;
  grouped.reserve(text.size() + text.size() / 3);
  grouped.append(text, 0, start);
  for (size_t i = start; i < digits_end; ++i) {
    if (i > start && (digits_end - i) % 3 == 0) grouped += ' ';
    grouped += text[i];
  }
  if (point != std::string::npos) {
    grouped += language == UiLanguage::Russian ? ',' : '.';
    grouped.append(text, point + 1);
  }
  return grouped;
}

ShownValue ShowField(const FieldDef& def, const FieldValue& value, UiLanguage language) {
  ShownValue shown;
  if (!value.present) {
    shown.kind = ShownValue::Kind::TooShort;
    return shown;
  }
  if (def.text != FieldText::None) {
    shown.text = value.text;
    return shown;
  }
  if (!def.values.empty()) {
    const int64_t raw = def.is_signed ? Signed(value.raw, def.bits) : static_cast<int64_t>(value.raw);
    for (const FieldEnumEntry& entry : def.values) {
      if (entry.value == raw) {
        shown.text = entry.label.In(language);
        return shown;
      }
    }
    shown.kind = ShownValue::Kind::Unlabelled;
    shown.text = std::to_string(raw);
    return shown;
  }
  if (!def.flags.empty()) {
    for (const FieldFlag& flag : def.flags) {
      if (flag.bit >= 64 || ((value.raw >> flag.bit) & 1) == 0) continue;
      if (!shown.text.empty()) shown.text += ", ";
      shown.text += flag.label.In(language);
    }
    if (shown.text.empty()) shown.kind = ShownValue::Kind::NoFlags;
    return shown;
  }
  shown.text = FieldNumber(value.number.value_or(0.0), FieldDecimals(def), language);
  if (!def.unit.empty()) shown.text += " " + def.unit;
  return shown;
}

}  // namespace quelbrix
