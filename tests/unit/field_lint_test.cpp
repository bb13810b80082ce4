// The lint of a definition's fields: a clean file has no finding, and each
// fault put into it (a shifted offset, a width too large, an enumeration's
// value or a flag beyond the field, a unit that is no unit, a fourth shown
// field) is found at its line; a reply too short for a field names it.
#include "meter/field_lint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meter/meter_definition.h"

namespace quelbrix {
namespace {

// Takes one definition text that lints clean and, for each case, swaps a single piece of it,
// parses the result and expects LintFields to report exactly that fault. The same text, unchanged,
// then feeds FieldsBeyondReply with replies of different lengths. The numbers at the right are the
// lines of the text itself, and the expected 13, 19, 27, 32 and 38 are the `[[identifier.field]]`
// headers among them, so a line added or removed here moves those expectations too.
const std::string kClean =
    "format = 1\n"                                      // 1
    "protocol = \"KWP2000\"\n"                           // 2
    "[name]\n"                                           // 3
    "en = \"meter\"\n"                                   // 4
    "[bus]\n"                                            // 5
    "request_id = 0x743\n"                               // 6
    "reply_id = 0x763\n"                                 // 7
    "[[step]]\n"                                         // 8
    "read_local = [0x01, 0x10]\n"                        // 9
    "[[identifier]]\n"                                   // 10
    "local = 0x01\n"                                     // 11
    "name.en = \"speeds\"\n"                             // 12
    "[[identifier.field]]\n"                             // 13
    "name.en = \"vehicle speed\"\n"                      // 14
    "byte = 0\n"                                         // 15
    "bits = 16\n"                                        // 16
    "unit = \"km/h\"\n"                                  // 17
    "show = true\n"                                      // 18
    "[[identifier.field]]\n"                             // 19
    "name.en = \"engine speed\"\n"                       // 20
    "byte = 2\n"                                         // 21
    "bits = 16\n"                                        // 22
    "unit = \"rpm\"\n"                                   // 23
    "[[identifier]]\n"                                   // 24
    "local = 0x10\n"                                     // 25
    "name.en = \"lamps\"\n"                              // 26
    "[[identifier.field]]\n"                             // 27
    "name.en = \"gear\"\n"                               // 28
    "byte = 0\n"                                         // 29
    "bits = 4\n"                                         // 30
    "values = [{ value = 0, en = \"P\" }, { value = 15, en = \"fault\" }]\n"  // 31
    "[[identifier.field]]\n"                             // 32
    "name.en = \"mode\"\n"                               // 33
    "byte = 0\n"                                         // 34
    "bit = 4\n"                                          // 35
    "bits = 4\n"                                         // 36
    "show = true\n"                                      // 37
    "[[identifier.field]]\n"                             // 38
    "name.en = \"warning lamps\"\n"                      // 39
    "byte = 1\n"                                         // 40
    "flags = [{ bit = 0, en = \"oil\" }, { bit = 7, en = \"brake\" }]\n"  // 41
    "show = true\n";                                     // 42

// A text that does not parse fails the test with the parser's line and detail, then yields an
// empty definition, so the missing optional is not dereferenced.
MeterDefinition Parse(const std::string& text) {
  const DefinitionLoad load = ParseMeterDefinition(text, "meter.toml", "meter");
  EXPECT_TRUE(load.definition) << load.error.line << " " << load.error.detail;
  return load.definition ? *load.definition : MeterDefinition{};
}

// Works on its own copy, so kClean stays intact for the next case, and changes the first match
// only. A `from` that no longer occurs is reported here; otherwise the case would lint an
// unchanged text and hide why nothing was found.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The baseline for the fault cases, and it sits right at several limits: value 15 is the largest
// in 4 bits, gear and mode share byte 0 as bits 0-3 and 4-7 without overlapping, and three fields
// are shown.
TEST(FieldLint, ACleanDefinitionHasNoFinding) { EXPECT_TRUE(LintFields(Parse(kClean)).empty()); }

TEST(FieldLint, EachFaultPutInIsFoundAtItsLine) {
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    FieldFinding::Kind kind;
    int line;  // the faulty field's line (its table's): the finding's, or an overlap's other
  };
  // Each replacement leaves the lines above the faulty field's header as they were, so kClean's
  // numbering still holds. With `byte = 1` the engine speed takes bytes 1-2 and meets the vehicle
  // speed in byte 1; with `bits = 24` the vehicle speed takes bytes 0-2 and meets the engine speed
  // in byte 2; with `bit = 2` the mode takes bits 2-5 and meets the gear in bits 2-3.
  const Case cases[] = {
      {"a shifted offset", "byte = 2\n", "byte = 1\n", FieldFinding::Kind::Overlap, 19},
      {"a width too large", "bits = 16\nunit = \"km/h\"", "bits = 24\nunit = \"km/h\"", FieldFinding::Kind::Overlap, 13},
      {"a nibble's bit moved into the other", "bit = 4\n", "bit = 2\n", FieldFinding::Kind::Overlap, 32},
      {"an enumeration's value too wide", "value = 15,", "value = 16,", FieldFinding::Kind::ValueTooWide, 27},
      {"a flag beyond the field", "bit = 7, en = \"brake\"", "bit = 8, en = \"brake\"", FieldFinding::Kind::FlagPastField,
       38},
      {"a unit that is no unit", "unit = \"rpm\"", "unit = \"rmp\"", FieldFinding::Kind::UnknownUnit, 19},
      {"a fourth shown field", "unit = \"rpm\"", "unit = \"rpm\"\nshow = true", FieldFinding::Kind::TooManyShown, 0},
      {"beyond the longest reply", "byte = 2\n", "byte = 4092\n", FieldFinding::Kind::PastLongestReply, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FieldFinding> findings = LintFields(Parse(Replace(kClean, c.from, c.to)));
    // One fault must not bring further findings with it. The assertion also ends the test before
    // findings[0] is read from an empty list.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, c.kind);
    if (c.kind == FieldFinding::Kind::Overlap) {
      // An overlap concerns two fields, and the test leaves open which of them is reported as
      // `line` and which as `other_line`.
      EXPECT_TRUE(findings[0].line == c.line || findings[0].other_line == c.line)
          << findings[0].line << " / " << findings[0].other_line;
      EXPECT_NE(findings[0].key, findings[0].other);
    } else if (c.kind != FieldFinding::Kind::TooManyShown) {
      EXPECT_EQ(findings[0].line, c.line);
    } else {
      // Too many shown fields is a fault of the whole definition, so the count is checked instead
      // of a line: vehicle speed, engine speed, mode and warning lamps make 4, across both
      // identifiers.
      EXPECT_EQ(findings[0].value, 4);
    }
  }
}

TEST(FieldLint, AReplyTooShortNamesTheFieldsItLacks) {
  const MeterDefinition d = Parse(kClean);
  const IdentifierInfo& speeds = d.identifiers[0];
  // The engine speed is 16 bits from byte 2, so its last byte is byte 3 and four bytes are just
  // enough.
  EXPECT_TRUE(FieldsBeyondReply(speeds, 4).empty());
  const std::vector<FieldFinding> short_reply = FieldsBeyondReply(speeds, 3);
  ASSERT_EQ(short_reply.size(), 1u);
  EXPECT_EQ(short_reply[0].key, "engine_speed");
  EXPECT_EQ(short_reply[0].line, 19);
  // `bytes` is the length the reply had, `value` the length the field needs: 2 + 2 = 4.
  EXPECT_EQ(short_reply[0].bytes, 3u);
  EXPECT_EQ(short_reply[0].value, 4);
  // One byte is too short for the vehicle speed as well, which needs two.
  EXPECT_EQ(FieldsBeyondReply(speeds, 1).size(), 2u);
}

}  // namespace
}  // namespace quelbrix
