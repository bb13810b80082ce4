#include <cmath>
#include <cstdio>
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

std::string Text(const FieldSpec& spec, const uint8_t* bytes) {
  std::string out;
  for (size_t i = 0; i < spec.length; ++i) {
    const uint8_t b = bytes[i];
    if (b == 0) break;  // a C string's end: the rest is filler
    if (spec.text == FieldText::Ascii) {
      if (b >= 0x20 && b <= 0x7E) {
        out += static_cast<char>(b);
      } else {
        out += kReplacement;
      }
    } else if (b < 0x20 || b == 0x7F || b == 0x98) {
      out += kReplacement;  // a control character, or the one byte CP1251 leaves undefined
    } else {
      out += Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(&b), 1));
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> FieldByteMasks(const FieldSpec& spec) {
  const size_t bytes = spec.Bytes();
  std::vector<uint8_t> masks(bytes, spec.text != FieldText::None ? 0xFF : 0x00);
  if (spec.text != FieldText::None) return masks;
  // Bit k of the number the bytes make lies in its k / 8-th byte from the
  // least significant end: the last byte big-endian, the first little-endian.
  for (int k = spec.bit; k < spec.bit + spec.bits; ++k) {
    const size_t from_low = static_cast<size_t>(k / 8);
    const size_t at = spec.order == FieldOrder::Big ? bytes - 1 - from_low : from_low;
    masks[at] = static_cast<uint8_t>(masks[at] | 1u << (k % 8));
  }
  return masks;
}

FieldValue DecodeField(const FieldSpec& spec, const uint8_t* data, size_t size) {
  FieldValue value;
  const size_t need = spec.Bytes();
  if (need == 0 || spec.byte + need > size) return value;
  value.present = true;
  const uint8_t* bytes = data + spec.byte;
  if (spec.text != FieldText::None) {
    value.text = Text(spec, bytes);
    return value;
  }
  uint64_t assembled = 0;
  for (size_t i = 0; i < need; ++i) {
    const uint8_t b = spec.order == FieldOrder::Big ? bytes[i] : bytes[need - 1 - i];
    assembled = assembled << 8 | b;
  }
  value.raw = (assembled >> spec.bit) & Mask(spec.bits);
  if (!spec.values.empty() || !spec.flags.empty()) return value;
  const double raw = spec.is_signed ? static_cast<double>(Signed(value.raw, spec.bits)) : static_cast<double>(value.raw);
  const double number = raw * spec.scale + spec.offset;
  value.number = number;
  value.below_min = spec.min && number < *spec.min;
  value.above_max = spec.max && number > *spec.max;
  return value;
}

int FieldDecimals(const FieldSpec& spec) {
  if (spec.decimals >= 0) return spec.decimals;
  // The fewest digits that show the scale's and the offset's steps exactly.
  int digits = 0;
  for (double step : {spec.scale, spec.offset}) {
    step = std::fabs(step);
    int d = 0;
    while (d < 6 && std::fabs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-9) ++d;
    if (d > digits) digits = d;
  }
  return digits;
}

std::string FieldNumber(double value, int decimals, UiLanguage language) {
  if (!std::isfinite(value)) return "?";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals < 0 ? 0 : decimals, value);
  std::string text = buffer;
  if (text == "-0" || text.rfind("-0.", 0) == 0) {
    // -0.0 and the like: no sign on a zero
    bool zero = true;
    for (char c : text.substr(1)) zero = zero && (c == '0' || c == '.');
    if (zero) text.erase(0, 1);
  }
  const size_t point = text.find('.');
  const size_t start = text[0] == '-' ? 1 : 0;
  const size_t end = point == std::string::npos ? text.size() : point;
  std::string grouped = text.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    if (i > start && (end - i) % 3 == 0) grouped += ' ';
    grouped += text[i];
  }
  if (point != std::string::npos) {
    grouped += language == UiLanguage::Russian ? ',' : '.';
    grouped += text.substr(point + 1);
  }
  return grouped;
}

ShownValue ShowField(const FieldSpec& spec, const FieldValue& value, UiLanguage language) {
  ShownValue shown;
  if (!value.present) {
    shown.kind = ShownValue::Kind::TooShort;
    return shown;
  }
  if (spec.text != FieldText::None) {
    shown.text = value.text;
    return shown;
  }
  if (!spec.values.empty()) {
    const int64_t raw = spec.is_signed ? Signed(value.raw, spec.bits) : static_cast<int64_t>(value.raw);
    for (const FieldEnumEntry& entry : spec.values) {
      if (entry.value == raw) {
        shown.text = entry.label.In(language);
        return shown;
      }
    }
    shown.kind = ShownValue::Kind::Unlabelled;
    shown.text = std::to_string(raw);
    return shown;
  }
  if (!spec.flags.empty()) {
    for (const FieldFlag& flag : spec.flags) {
      if (flag.bit >= 64 || ((value.raw >> flag.bit) & 1) == 0) continue;
      if (!shown.text.empty()) shown.text += ", ";
      shown.text += flag.label.In(language);
    }
    if (shown.text.empty()) shown.kind = ShownValue::Kind::NoFlags;
    return shown;
  }
  shown.text = FieldNumber(value.number.value_or(0.0), FieldDecimals(spec), language);
  if (!spec.unit.empty()) shown.text += " " + spec.unit;
  return shown;
}

}  // namespace quelbrix
