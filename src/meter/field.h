// What one field of an identifier's data holds, as a meter definition says
// it (its [[identifier.field]] table), and its value in one reply. No I/O.
//
// A field is read from the identifier's data: the reply's bytes after its
// service byte and the identifier it repeats (61 LID, 62 DID DID). Its bits
// are `bits` wide and start `bit` bits above the least significant end of
// the number that the bytes from `byte` on make, read in the field's byte
// order, as many bytes as `bit + bits` needs: a byte-aligned 32-bit value
// is byte = 0, bits = 32; bit 3 of the second byte is byte = 1, bit = 3,
// bits = 1; a 12-bit value across two big-endian bytes (its top 4 bits in
// the first byte's low nibble) is byte = 0, bits = 12. A text field is
// `length` bytes from `byte` on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui_language.h"

namespace quelbrix {

// A label in both languages; one of them may be empty and falls back to
// the other.
struct FieldLabel {
  std::string en;
  std::string ru;

  const std::string& In(UiLanguage language) const {
    const std::string& wanted = language == UiLanguage::Russian ? ru : en;
    return wanted.empty() ? (language == UiLanguage::Russian ? en : ru) : wanted;
  }
  bool operator==(const FieldLabel&) const = default;
};

enum class FieldOrder : uint8_t { Big, Little };
enum class FieldText : uint8_t { None, Ascii, Cp1251 };

struct FieldEnumEntry {
  int64_t value = 0;
  FieldLabel label;
  bool operator==(const FieldEnumEntry&) const = default;
};

struct FieldFlag {
  uint8_t bit = 0;  // of the field's value, 0 the least significant
  FieldLabel label;
  bool operator==(const FieldFlag&) const = default;
};

struct FieldDef {
  std::string key;  // how --field names it ("odometer"): letters, digits, '_' and '-'
  FieldLabel name;
  uint16_t byte = 0;
  uint8_t bit = 0;    // 0-7
  uint8_t bits = 8;   // 1-64, bit + bits at most 64
  FieldOrder order = FieldOrder::Big;
  bool is_signed = false;
  double scale = 1.0;
  double offset = 0.0;
  int decimals = -1;  // digits after the point; -1: as many as the scale has
  std::string unit;   // UTF-8, as written ("km", "°C", "V")
  FieldText text = FieldText::None;
  uint16_t length = 0;  // a text's bytes
  std::vector<FieldEnumEntry> values;  // the raw value's meaning
  std::vector<FieldFlag> flags;        // each set bit's meaning
  std::optional<double> min;           // limits of the scaled value
  std::optional<double> max;
  bool changes = false;  // changes at every read (a counter, a clock): the diff leaves it out
  bool show = false;     // shown in the window after a read-out
  int line = 0;          // in its definition file

  // The bytes the field covers from `byte` on.
  size_t Bytes() const { return text != FieldText::None ? length : (bit + bits + 7u) / 8u; }
  bool operator==(const FieldDef&) const = default;
};

// A field's value in one reply.
struct FieldValue {
  bool present = false;      // the data holds the field's bytes
  uint64_t raw = 0;          // the bits as read (numbers, enums, flags)
  std::optional<double> number;  // raw, signed if the field is, then scaled and offset (numbers only)
  std::string text;          // a text field's text, UTF-8 (a byte that is no character: U+FFFD)
  bool below_min = false;
  bool above_max = false;
  bool operator==(const FieldValue&) const = default;
};

// The bits the field covers, byte by byte from its `byte` on: element i
// holds the bits of data[byte + i] that are the field's.
std::vector<uint8_t> FieldByteMasks(const FieldDef& def);

// Reads `def` from the identifier's data.
FieldValue DecodeField(const FieldDef& def, const uint8_t* data, size_t size);

// The value as a person reads it, in `language`: "123 456 km", "2.5 V",
// an enumeration's label, the labels of the flags that are set, a text.
// What is no value (the data too short for the field, a raw value without
// a label, no flag set) is said by the caller's own texts.
struct ShownValue {
  enum class Kind { Value, TooShort, Unlabelled, NoFlags };
  Kind kind = Kind::Value;
  std::string text;  // Value: the value; Unlabelled: the raw number
};
ShownValue ShowField(const FieldDef& def, const FieldValue& value, UiLanguage language);

// The number with `decimals` places as a program reads it ("-1234.5"): no
// grouping, '.' for the point, no sign on a zero; empty when not finite.
std::string FieldPlainNumber(double value, int decimals);

// The number as ShowField writes it, without the unit: thousands grouped
// by a space, the decimal point '.' in English and ',' in Russian,
// `decimals` digits after it ("?" when not finite).
std::string FieldNumber(double value, int decimals, UiLanguage language);

// The digits after the point the field's scale and offset call for (0.1
// gives 1, 0.025 gives 3), unless the field names its own.
int FieldDecimals(const FieldDef& def);

}  // namespace quelbrix
