// A field's value from an identifier's data: byte orders, signs, bit
// fields across byte boundaries, scales and offsets, enumerations with and
// without a match, flags, texts with bytes that are no characters, limits,
// data too short for the field; and the value as a person reads it.
#include "meter/field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelbrix {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes small byte arrays through hand-built field definitions and checks both the decoded value
// and the text shown for it. The usual path is FieldDef to DecodeField to ShowField: the first
// gives place, width and meaning, the second the raw bits and perhaps a number, the third a kind
// and a string in the chosen language. FieldByteMasks is checked against DecodeField itself, and
// FieldNumber and FieldDecimals are also called directly. The tests share no state; each builds
// its definitions from this helper or from a default FieldDef.
FieldDef Number(uint16_t byte, uint8_t bits, FieldOrder order = FieldOrder::Big, uint8_t bit = 0) {
  FieldDef def;
  def.byte = byte;
  def.bits = bits;
  def.bit = bit;
  def.order = order;
  return def;
}

TEST(FieldValue, RawBitsInEitherOrderAndAcrossBytes) {
  struct Case {
    const char* name;
    FieldDef def;
    Bytes data;
    uint64_t raw;
  };
  const Bytes odometer = {0x00, 0x01, 0xE2, 0x40};
  // The bytes a field touches are joined in its order, shifted right by `bit` and cut to `bits`.
  // For 7 bits above bit 5, 0F E0 gives 0x0FE0, and shifted by 5 that is 0x7F. Twelve bits of AB
  // CD give 0xBCD from bit 0 but 0xABC from bit 4. In the "bit 3 clear" case each other bit is
  // set, so reading a neighbour would show.
  const Case cases[] = {
      {"32 bits big-endian", Number(0, 32), odometer, 0x0001E240},
      {"32 bits little-endian", Number(0, 32, FieldOrder::Little), odometer, 0x40E20100},
      {"16 bits from the third byte", Number(2, 16), odometer, 0xE240},
      {"one byte", Number(3, 8), odometer, 0x40},
      {"bit 3 of the second byte", Number(1, 1, FieldOrder::Big, 3), {0x00, 0x08}, 1},
      {"bit 3 clear", Number(1, 1, FieldOrder::Big, 3), {0xFF, 0xF7}, 0},
      {"12 bits across two big-endian bytes", Number(0, 12), {0xAB, 0xCD}, 0xBCD},
      {"12 bits above bit 4", Number(0, 12, FieldOrder::Big, 4), {0xAB, 0xCD}, 0xABC},
      {"12 bits across two little-endian bytes", Number(0, 12, FieldOrder::Little), {0xCD, 0xAB}, 0xBCD},
      {"a nibble above bit 4 of a byte", Number(0, 4, FieldOrder::Big, 4), {0x5A}, 0x5},
      {"64 bits", Number(0, 64), {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708},
      {"7 bits above bit 5: two bytes", Number(0, 7, FieldOrder::Big, 5), {0x0F, 0xE0}, 0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldValue value = DecodeField(c.def, c.data.data(), c.data.size());
    ASSERT_TRUE(value.present);
    EXPECT_EQ(value.raw, c.raw);
  }
}

TEST(FieldValue, SignScaleOffsetAndLimits) {
  struct Case {
    const char* name;
    FieldDef def;
    Bytes data;
    double number;
    bool below;
    bool above;
  };
  FieldDef temperature = Number(0, 8);
  temperature.offset = -40;
  temperature.min = -40;
  temperature.max = 130;
  FieldDef voltage = Number(0, 8);
  voltage.scale = 0.1;
  FieldDef s8 = Number(0, 8);
  s8.is_signed = true;
  FieldDef s12 = Number(0, 12);
  s12.is_signed = true;
  // Full width is the edge case for sign extension: shifting a 64-bit value by 64 is undefined in
  // C++, so code that works for 12 bits can fail here.
  FieldDef s64 = Number(0, 64);
  s64.is_signed = true;
  FieldDef limited = Number(0, 16);
  limited.max = 1000;
  // The number is raw * scale + offset: 0x5A is 90, less 40 is 50; 0x8A is 138, times 0.1 is 13.8.
  // A signed field takes its sign from its own top bit, so the 12 bits 0xFFE are 4094 - 4096 = -2
  // although the first byte is only 0x0F. Limits are inclusive, as -40 at a minimum of -40 is not
  // below it, and a value past its limit keeps its number, as 215 does.
  const Case cases[] = {
      {"offset", temperature, {0x5A}, 50.0, false, false},
      {"offset at its floor", temperature, {0x00}, -40.0, false, false},
      {"above its limit", temperature, {0xFF}, 215.0, false, true},
      {"scale", voltage, {0x8A}, 13.8, false, false},
      {"signed byte", s8, {0xFF}, -1.0, false, false},
      {"signed byte, positive", s8, {0x7F}, 127.0, false, false},
      {"signed 12 bits", s12, {0x0F, 0xFE}, -2.0, false, false},
      {"signed 64 bits", s64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, -2.0, false, false},
      {"limit", limited, {0x03, 0xE9}, 1001.0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldValue value = DecodeField(c.def, c.data.data(), c.data.size());
    ASSERT_TRUE(value.number.has_value());
    // A scale of 0.1 has no exact binary form, so the numbers are compared with a tolerance.
    EXPECT_NEAR(*value.number, c.number, 1e-9);
    EXPECT_EQ(value.below_min, c.below);
    EXPECT_EQ(value.above_max, c.above);
  }
}

// The bits a field covers (what the diff leaves out of a field that changes
// at every read) are exactly those whose flip changes its raw value.
TEST(FieldValue, TheBitsAFieldCoversAreTheBitsItReads) {
  const FieldDef specs[] = {Number(0, 32), Number(0, 12), Number(0, 12, FieldOrder::Big, 4),
                             Number(0, 12, FieldOrder::Little), Number(1, 1, FieldOrder::Big, 3),
                             Number(0, 7, FieldOrder::Big, 5), Number(0, 7, FieldOrder::Little, 5), Number(2, 64)};
  for (const FieldDef& def : specs) {
    SCOPED_TRACE(std::to_string(def.byte) + "/" + std::to_string(def.bit) + "/" + std::to_string(def.bits) +
                 (def.order == FieldOrder::Big ? " big" : " little"));
    const std::vector<uint8_t> masks = FieldByteMasks(def);
    // One mask per byte the field touches, counted from def.byte and not from the start of the
    // data. Twelve bits from bit 0 give 0F FF in big-endian order and FF 0F in little-endian.
    ASSERT_EQ(masks.size(), def.Bytes());
    Bytes data(def.byte + def.Bytes(), 0x5A);
    const uint64_t raw = DecodeField(def, data.data(), data.size()).raw;
    for (size_t i = 0; i < masks.size(); ++i) {
      for (int b = 0; b < 8; ++b) {
        Bytes flipped = data;
        flipped[def.byte + i] ^= static_cast<uint8_t>(1u << b);
        // Flipping one bit at a time makes DecodeField the reference: the raw value changes
        // exactly when the flipped bit belongs to the field.
        const bool read = DecodeField(def, flipped.data(), flipped.size()).raw != raw;
        EXPECT_EQ(read, ((masks[i] >> b) & 1) != 0) << "byte " << i << " bit " << b;
      }
    }
  }
  FieldDef text;
  text.text = FieldText::Ascii;
  text.length = 3;
  // A text takes whole bytes, as many as its `length`.
  EXPECT_EQ(FieldByteMasks(text), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
}

TEST(FieldValue, DataTooShortForTheFieldIsSaidSo) {
  const Bytes two = {0x01, 0x02};
  // Each of these needs a byte past the two given: bytes 0-3, bytes 1-2, byte 2 alone, and 9 bits
  // from byte 1 that spill into byte 2.
  for (const FieldDef& def : {Number(0, 32), Number(1, 16), Number(2, 8), Number(1, 9)}) {
    // `bits` is a uint8_t, which a stream would print as a character, hence the int.
    EXPECT_FALSE(DecodeField(def, two.data(), two.size()).present) << def.byte << "/" << int{def.bits};
    EXPECT_EQ(ShowField(def, FieldValue{}, UiLanguage::English).kind, ShownValue::Kind::TooShort);
  }
  // Fields that end exactly at the last byte are still there.
  EXPECT_TRUE(DecodeField(Number(1, 8), two.data(), two.size()).present);
  EXPECT_TRUE(DecodeField(Number(0, 16), two.data(), two.size()).present);
}

TEST(FieldValue, TextsWithBytesThatAreNoCharacters) {
  struct Case {
    const char* name;
    FieldText text;
    uint16_t length;
    Bytes data;
    const char* shown;
  };
  // A byte that is no character becomes U+FFFD, which is EF BF BD in UTF-8. Its literal is split
  // before the next letter because a hex escape takes in each hex digit that follows, so "\xBDB"
  // would be read as one escape. The shown text is UTF-8 for either encoding.
  const Case cases[] = {
      {"ascii", FieldText::Ascii, 5, {'K', 'O', 'M', 'B', 'I'}, "KOMBI"},
      {"ascii ends at its first zero", FieldText::Ascii, 6, {'W', 'Q', 'Z', 0, 'X', 'Y'}, "WQZ"},
      {"ascii: a byte above 0x7E", FieldText::Ascii, 3, {'A', 0xC0, 'B'}, "A\xEF\xBF\xBD" "B"},
      {"ascii: a control byte", FieldText::Ascii, 2, {0x07, 'B'}, "\xEF\xBF\xBD" "B"},
      {"cp1251", FieldText::Cp1251, 5, {0xD9, 0xE8, 0xF2, 0xEE, 0xEA}, "Щиток"},
      {"cp1251: the byte it leaves undefined", FieldText::Cp1251, 2, {0x98, 'x'}, "\xEF\xBF\xBD" "x"},
      {"shorter than its bytes: the field is not there", FieldText::Ascii, 8, {'A', 'B'}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldDef def;
    def.text = c.text;
    def.length = c.length;
    const FieldValue value = DecodeField(def, c.data.data(), c.data.size());
    const ShownValue shown = ShowField(def, value, UiLanguage::Russian);
    // A null `shown` marks a case whose data is shorter than `length`: no partial text is
    // expected, only TooShort.
    if (c.shown == nullptr) {
      EXPECT_EQ(shown.kind, ShownValue::Kind::TooShort);
      continue;
    }
    EXPECT_EQ(shown.kind, ShownValue::Kind::Value);
    EXPECT_EQ(shown.text, c.shown);
  }
}

TEST(FieldValue, EnumerationsAndFlagsInBothLanguages) {
  FieldDef gear = Number(0, 4);
  gear.values = {{0, {"park", "стоянка"}}, {1, {"drive", ""}}};
  FieldDef lamps = Number(0, 8);
  // Bit 3 is listed last on purpose of the checks below: 0x89 sets bits 0, 3 and 7, and the labels
  // come out in the order of this list, with ABS at the end, not in bit order.
  lamps.flags = {{0, {"high beam", "дальний свет"}}, {7, {"fog lamp", "противотуманный"}}, {3, {"", "ABS"}}};
  struct Case {
    const char* name;
    const FieldDef& def;
    uint8_t byte;
    UiLanguage language;
    ShownValue::Kind kind;
    const char* text;
  };
  // Where one language's label is empty, the other's is used, in either direction. A value without
  // a label shows its raw number. 0x76 sets bits 1, 2, 4, 5 and 6, none of which has a flag here,
  // so it counts as no flags.
  const Case cases[] = {
      {"a label", gear, 0x00, UiLanguage::English, ShownValue::Kind::Value, "park"},
      {"its Russian", gear, 0x00, UiLanguage::Russian, ShownValue::Kind::Value, "стоянка"},
      {"no Russian: the English", gear, 0x01, UiLanguage::Russian, ShownValue::Kind::Value, "drive"},
      {"no label for 5", gear, 0x05, UiLanguage::English, ShownValue::Kind::Unlabelled, "5"},
      {"the bits above the field are not its", gear, 0xF1, UiLanguage::English, ShownValue::Kind::Value, "drive"},
      {"flags set", lamps, 0x81, UiLanguage::English, ShownValue::Kind::Value, "high beam, fog lamp"},
      {"flags in Russian", lamps, 0x89, UiLanguage::Russian, ShownValue::Kind::Value,
       "дальний свет, противотуманный, ABS"},
      {"a flag without English: the Russian", lamps, 0x08, UiLanguage::English, ShownValue::Kind::Value, "ABS"},
      {"no flag set", lamps, 0x76, UiLanguage::English, ShownValue::Kind::NoFlags, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldValue value = DecodeField(c.def, &c.byte, 1);
    const ShownValue shown = ShowField(c.def, value, c.language);
    EXPECT_EQ(shown.kind, c.kind);
    EXPECT_EQ(shown.text, c.text);
    // Labelled values and flags carry no number, not even the 5 that has no label.
    EXPECT_FALSE(value.number.has_value());
  }
}

TEST(FieldValue, NumbersAsAPersonReadsThem) {
  FieldDef odometer = Number(0, 32);
  odometer.unit = "km";
  const Bytes km = {0x00, 0x01, 0xE2, 0x40};
  EXPECT_EQ(ShowField(odometer, DecodeField(odometer, km.data(), km.size()), UiLanguage::English).text, "123 456 km");
  FieldDef voltage = Number(0, 8);
  voltage.scale = 0.1;
  voltage.unit = "V";
  const uint8_t v = 0x8A;
  EXPECT_EQ(ShowField(voltage, DecodeField(voltage, &v, 1), UiLanguage::English).text, "13.8 V");
  EXPECT_EQ(ShowField(voltage, DecodeField(voltage, &v, 1), UiLanguage::Russian).text, "13,8 V");
  struct Case {
    double value;
    int decimals;
    UiLanguage language;
    const char* text;
  };
  // Digits are grouped in threes without counting the sign, and Russian takes a decimal comma.
  // -0.04 rounds to zero at one decimal and must then lose its minus.
  const Case cases[] = {
      {1234567.0, 0, UiLanguage::English, "1 234 567"},
      {-1234.5, 1, UiLanguage::Russian, "-1 234,5"},
      {999.0, 0, UiLanguage::English, "999"},
      {-0.04, 1, UiLanguage::English, "0.0"},
      {0.025, 3, UiLanguage::English, "0.025"},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldNumber(c.value, c.decimals, c.language), c.text) << c.value;
  FieldDef fine = Number(0, 8);
  fine.scale = 0.025;
  // Without a setting of its own, a field gets as many decimals as its scale or offset needs:
  // three for 0.025, one for an offset of -40.5. An explicit `decimals` takes precedence, even
  // when it shows fewer.
  EXPECT_EQ(FieldDecimals(fine), 3);
  fine.decimals = 1;
  EXPECT_EQ(FieldDecimals(fine), 1);
  FieldDef half = Number(0, 8);
  half.offset = -40.5;
  EXPECT_EQ(FieldDecimals(half), 1);
}

}  // namespace
}  // namespace quelbrix
