/*
 * Checks how TOML meter definitions turn into read-outs, and how broken ones, or ones that would
 * send more than reads, are turned down with an origin, a line, a fault and a detail. The fault
 * tests start from a valid text, kUds or the longer kFields built on it, change one spot with
 * Replace, pass the result to Parse and compare the returned DefinitionLoad. The expected lines
 * count from the top of those texts, so a line added to either constant shifts the expectations
 * after it. Shipped definitions, loading from disk and the choice made on the command line are
 * tested alongside.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/meter_args.h"
#include "app/ui_texts.h"
#include "meter/meter_definition.h"
#include "meter/shipped_meters.h"
#include "scan/read_services.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;

// The second argument comes back as error.origin and the third as the definition's key, so the
// tests below can expect "test.toml" and "test".
DefinitionLoad Parse(const std::string& text) { return ParseMeterDefinition(text, "test.toml", "test"); }

// A small valid UDS definition; the fault cases change one line of it.
// Its lines: 1 format, 2 protocol, 3 [name], 4 en, 5 [bus], 6 bit_rate,
// 7 request_id, 8 reply_id, 9 [[step]], 10 session, 11 [[step]],
// 12 read_identifiers, 13 [[step]], 14 fault_memory.
const std::string kUds =
    "format = 1\n"
    "protocol = \"UDS\"\n"
    "[name]\n"
    "en = \"A cluster\"\n"
    "[bus]\n"
    "bit_rate = 250000\n"
    "request_id = 0x7C0\n"
    "reply_id = 0x7C8\n"
    "[[step]]\n"
    "session = 0x03\n"
    "[[step]]\n"
    "read_identifiers = [0xF187, 0xF18C]\n"
    "[[step]]\n"
    "fault_memory = \"19 02 FF\"\n";

// Works on its own copy and changes only the first match, so an anchor that occurs twice must be
// made longer, as "bit = 4\nbits = 4" is. An anchor that ends in \n and is replaced by an empty
// text removes the whole line and moves the later ones up by one.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // An anchor that no longer occurs fails the running test here, instead of letting an unchanged
  // text through unnoticed. It has to be EXPECT_NE: the fatal ASSERT forms return without a value
  // and so do not compile in a function that returns a string.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(MeterDefinition, TheDefaultFileGivesExactlyTheBuiltInReadOut) {
  const ShippedMeter* shipped = FindShippedMeter("default");
  ASSERT_NE(shipped, nullptr);
  const DefinitionLoad load = ParseMeterDefinition(shipped->text, "default", "default");
  ASSERT_TRUE(load.definition) << load.error.line << " " << load.error.detail;
  // Compares the parsed file with the built-in read-out as a whole. This only proves that the two
  // agree; the next test pins the values themselves.
  EXPECT_EQ(load.definition->read_out, DefaultReadOut());
  EXPECT_EQ(load.definition->bus, MeterBus{});
  EXPECT_TRUE(ReadsAsDefault(*load.definition));
  // The built-in definition takes its names from the same file.
  EXPECT_EQ(DefaultMeterDefinition().name_en, load.definition->name_en);
  // A definition that gives one language uses it for both names, so two different names show that
  // the default file really gives both.
  EXPECT_NE(DefaultMeterDefinition().name_ru, DefaultMeterDefinition().name_en);
}

// Spells out the built-in read-out as literals. If the default file and the built-in steps were
// changed together, the test above would still pass, and this one would fail.
TEST(MeterDefinition, TheBuiltInReadOutIsOurMetersAsItHasAlwaysRun) {
  const ReadOut& r = DefaultReadOut();
  EXPECT_EQ(r.protocol, DiagProtocol::Kwp2000);
  EXPECT_EQ(r.request_id, 0x743u);
  EXPECT_EQ(r.reply_id, 0x763u);
  EXPECT_EQ(r.timing, ReadTiming{});
  ASSERT_EQ(r.identification.size(), 1u);
  EXPECT_EQ(r.identification[0], (MeterIdentification{0x83, false, "XXXXX-", 5}));
  // Collecting the kinds into one list checks their number and their order in a single comparison:
  // six steps, opened and closed by a session.
  std::vector<StepKind> kinds;
  for (const ReadStep& s : r.steps) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<StepKind>{StepKind::Session, StepKind::ReadLocal, StepKind::ReadLocal,
                                          StepKind::ServiceProbes, StepKind::SupportedReads, StepKind::Session}));
  EXPECT_EQ(r.steps.front().values, std::vector<uint16_t>{0xC0});
  EXPECT_EQ(r.steps.back().values, std::vector<uint16_t>{0x81});
}

TEST(MeterDefinition, EveryShippedDefinitionLoads) {
  // A lower bound, so adding a shipped definition does not break the test, while losing one of the
  // first seven does. The default must also stay at the front of the list.
  ASSERT_GE(ShippedMeters().size(), 7u);
  EXPECT_EQ(ShippedMeters().front().key, "default");
  for (const ShippedMeter& m : ShippedMeters()) {
    const DefinitionLoad load = ParseMeterDefinition(m.text, m.key, m.key);
    ASSERT_TRUE(load.definition) << m.key << ":" << load.error.line << " " << load.error.detail;
    EXPECT_EQ(load.definition->key, m.key);
    EXPECT_FALSE(load.definition->name_en.empty());
    EXPECT_FALSE(load.definition->name_ru.empty());
    // Examples name their source and say they are not verified.
    if (m.key.starts_with("example-")) {
      EXPECT_NE(m.text.find("Source:"), std::string_view::npos) << m.key;
      EXPECT_NE(m.text.find("NOT YET VERIFIED ON A CAR"), std::string_view::npos) << m.key;
    }
  }
}

// The key of each example spells its identifiers in hexadecimal, request first: example-714-77e
// asks on 0x714 and listens on 0x77E. The reply cannot be worked out from the request, which is
// why both are listed: 0x720 to 0x728 is 8 up, while 0x75F to 0x65F is 0x100 down.
TEST(MeterDefinition, TheShippedExamplesAddressTheirClusters) {
  struct Case {
    const char* key;
    uint32_t request, reply;
  };
  for (const Case& c : {Case{"example-714-77e", 0x714, 0x77E}, Case{"example-7c0-7c8", 0x7C0, 0x7C8},
                        Case{"example-720-728", 0x720, 0x728}, Case{"example-75f-65f", 0x75F, 0x65F}}) {
    const ShippedMeter* m = FindShippedMeter(c.key);
    ASSERT_NE(m, nullptr) << c.key;
    const DefinitionLoad load = ParseMeterDefinition(m->text, m->key, m->key);
    ASSERT_TRUE(load.definition) << c.key;
    EXPECT_EQ(load.definition->read_out.protocol, DiagProtocol::Uds) << c.key;
    EXPECT_EQ(load.definition->read_out.request_id, c.request) << c.key;
    EXPECT_EQ(load.definition->read_out.reply_id, c.reply) << c.key;
  }
}

TEST(MeterDefinition, TheUdsClusterReadsTheIdentificationRangeAndTheFaultMemory) {
  const ShippedMeter* m = FindShippedMeter("uds-cluster");
  ASSERT_NE(m, nullptr);
  const DefinitionLoad load = ParseMeterDefinition(m->text, m->key, m->key);
  ASSERT_TRUE(load.definition);
  const ReadOut& r = load.definition->read_out;
  ASSERT_EQ(r.steps.size(), 4u);
  EXPECT_EQ(r.steps[0].kind, StepKind::Session);
  EXPECT_TRUE(r.steps[0].required);
  EXPECT_EQ(r.steps[1].kind, StepKind::ReadIdentifiers);
  // The range counts both ends: 0xF19F - 0xF180 + 1 = 32. The size together with the first and
  // last value catches a range that stops one short.
  ASSERT_EQ(r.steps[1].values.size(), 32u);
  EXPECT_EQ(r.steps[1].values.front(), 0xF180);
  EXPECT_EQ(r.steps[1].values.back(), 0xF19F);
  EXPECT_EQ(r.steps[2].kind, StepKind::FaultMemory);
  EXPECT_EQ(r.steps[2].request, (std::vector<uint8_t>{0x19, 0x02, 0xFF}));
  EXPECT_EQ(r.steps[3].values, std::vector<uint16_t>{0x01});
}

TEST(MeterDefinition, TheDefaultWithFaultMemoryAddsTheReadAndItsFallbackBeforeTheSessionEnds) {
  const ShippedMeter* m = FindShippedMeter("default-fault-memory");
  ASSERT_NE(m, nullptr);
  const DefinitionLoad load = ParseMeterDefinition(m->text, m->key, m->key);
  ASSERT_TRUE(load.definition);
  // A copy, because load is const and the added step is erased from the list further down.
  std::vector<ReadStep> steps = load.definition->read_out.steps;
  ASSERT_EQ(steps.size(), DefaultReadOut().steps.size() + 1);
  // The added step stands second from the end, just before the closing session. With six default
  // steps the list has seven and this is index 5. It is copied rather than referenced, so erasing
  // from the vector cannot touch it.
  const ReadStep fault = steps[steps.size() - 2];
  EXPECT_EQ(fault.kind, StepKind::FaultMemory);
  EXPECT_EQ(fault.request, (std::vector<uint8_t>{0x18, 0x02, 0xFF, 0x00}));
  EXPECT_EQ(fault.fallback, (std::vector<uint8_t>{0x18, 0x00, 0xFF, 0x00}));
  // Taking the added step out must leave exactly the default steps, which shows that nothing else
  // in the sequence was changed or moved.
  steps.erase(steps.end() - 2);
  EXPECT_EQ(steps, DefaultReadOut().steps);
}

TEST(MeterDefinition, AValidDefinitionReadsWhatItSays) {
  const DefinitionLoad load = Parse(kUds);
  ASSERT_TRUE(load.definition) << load.error.line << " " << load.error.detail;
  const MeterDefinition& d = *load.definition;
  EXPECT_EQ(d.key, "test");
  EXPECT_EQ(d.name_en, "A cluster");
  EXPECT_EQ(d.name_ru, "A cluster");  // one language given: the other falls back to it
  EXPECT_EQ(d.bus.bit_rate, 250000u);
  EXPECT_EQ(d.read_out.request_id, 0x7C0u);
  EXPECT_EQ(d.read_out.reply_id, 0x7C8u);
  // Steps keep the order of the file: index 0 is the session and index 1 the identifier read.
  EXPECT_EQ(d.read_out.steps[1].values, (std::vector<uint16_t>{0xF187, 0xF18C}));
  EXPECT_FALSE(ReadsAsDefault(d));
}

// The identifier tables and the fields their data holds, every key read.
const std::string kFields = kUds +
                            "[[identifier]]\n"
                            "data = 0xF190\n"
                            "name = { en = \"VIN\", ru = \"VIN\" }\n"
                            "[[identifier.field]]\n"
                            "name = { en = \"Maker's code\" }\n"
                            "byte = 0\n"
                            "text = \"ascii\"\n"
                            "length = 3\n"
                            "[[identifier]]\n"
                            "data = 0x0100\n"
                            "name.en = \"state\"\n"
                            "[[identifier.field]]\n"
                            "key = \"odo\"\n"
                            "name = { en = \"odometer\", ru = \"пробег\" }\n"
                            "byte = 1\n"
                            "bits = 24\n"
                            "order = \"little\"\n"
                            "scale = 0.1\n"
                            "decimals = 0\n"
                            "unit = \"km\"\n"
                            "min = 0\n"
                            "max = 1_000_000\n"
                            "show = true\n"
                            "[[identifier.field]]\n"
                            "name.en = \"gear\"\n"
                            "byte = 0\n"
                            "bit = 4\n"
                            "bits = 4\n"
                            "signed = true\n"
                            "values = [{ value = -1, en = \"reverse\", ru = \"задний ход\" }, { value = 0, en = \"neutral\" }]\n"
                            "[[identifier.field]]\n"
                            "name.ru = \"лампы\"\n"
                            "key = \"lamps\"\n"
                            "byte = 4\n"
                            "flags = [{ bit = 0, en = \"high beam\" }, { bit = 7, ru = \"противотуманный\" }]\n"
                            "changes = true\n";

TEST(MeterDefinition, IdentifiersAndTheFieldsTheirDataHolds) {
  const DefinitionLoad load = Parse(kFields);
  ASSERT_TRUE(load.definition) << load.error.line << " " << load.error.detail;
  ASSERT_EQ(load.definition->identifiers.size(), 2u);
  const IdentifierInfo& vin = load.definition->identifiers[0];
  EXPECT_EQ(vin.id, 0xF190);
  EXPECT_TRUE(vin.data_identifier);
  // The line kept for an identifier or a field is that of its table header, not of its first key.
  EXPECT_EQ(vin.line, 15);
  ASSERT_EQ(vin.fields.size(), 1u);
  // With no key given, one is made from the English name: letters become lower case, and the
  // apostrophe and the space each become an underscore.
  EXPECT_EQ(vin.fields[0].key, "maker_s_code");  // from the English name
  EXPECT_EQ(vin.fields[0].text, FieldText::Ascii);
  EXPECT_EQ(vin.fields[0].length, 3);
  EXPECT_EQ(vin.fields[0].line, 18);

  const IdentifierInfo& state = load.definition->identifiers[1];
  ASSERT_EQ(state.fields.size(), 3u);
  // Expected field built in full and compared in one go. Members not set here stay at FieldDef's
  // defaults, so the parser must leave those alone when the text does not mention them.
  FieldDef odo;
  odo.key = "odo";
  odo.name = {"odometer", "пробег"};
  odo.byte = 1;
  odo.bits = 24;
  odo.order = FieldOrder::Little;
  odo.scale = 0.1;
  odo.decimals = 0;
  odo.unit = "km";
  odo.min = 0;
  odo.max = 1000000;
  odo.show = true;
  odo.line = 26;
  EXPECT_EQ(state.fields[0], odo);
  const FieldDef& gear = state.fields[1];
  EXPECT_EQ(gear.key, "gear");
  EXPECT_EQ(gear.name.ru, "gear");  // one language given: the other falls back to it
  EXPECT_TRUE(gear.is_signed);
  EXPECT_EQ(gear.bit, 4);
  // The entries of values keep a missing language empty, unlike the names of fields, where one
  // language stands in for the other. The same holds for the flags below.
  EXPECT_EQ(gear.values, (std::vector<FieldEnumEntry>{{-1, {"reverse", "задний ход"}}, {0, {"neutral", ""}}}));
  const FieldDef& lamps = state.fields[2];
  // The fallback also works the other way round: only name.ru is given here. This field states its
  // key itself.
  EXPECT_EQ(lamps.name.en, "лампы");
  EXPECT_EQ(lamps.flags, (std::vector<FieldFlag>{{0, {"high beam", ""}}, {7, {"", "противотуманный"}}}));
  EXPECT_TRUE(lamps.changes);
  EXPECT_FALSE(lamps.show);
}

// A broken field is refused with its line like every other key.
TEST(MeterDefinition, ABrokenFieldIsRefusedWithItsLine) {
  struct Case {
    std::string from;
    std::string to;
    int line;
    DefinitionFault fault;
    // Compared exactly, including the space that ends the two FieldKind details.
    std::string detail;
  };
  // A bad value is reported on the line of its own key. A missing key, a key that does not suit
  // the kind of field, or a conflict between keys is reported on the field's header. So bit = 8
  // fails at 41 by itself, while bit = 7 with bits = 58 fails at 38: each number passes alone, but
  // 7 + 58 = 65 goes past 64 bits. A repeated key is likewise reported on the header of the second
  // field, 45, not on that of the first.
  const std::vector<Case> cases = {
      {"byte = 1\n", "", 26, DefinitionFault::MissingKey, "identifier.field.byte"},
      {"bits = 24", "bits = 65", 30, DefinitionFault::OutOfRange, "identifier.field.bits"},
      {"bit = 4\nbits = 4", "bit = 8\nbits = 4", 41, DefinitionFault::OutOfRange, "identifier.field.bit"},
      {"bit = 4\nbits = 4", "bit = 7\nbits = 58", 38, DefinitionFault::OutOfRange, "identifier.field.bits"},
      {"order = \"little\"", "order = \"middle\"", 31, DefinitionFault::OutOfRange, "identifier.field.order"},
      {"scale = 0.1", "scale = 0", 32, DefinitionFault::OutOfRange, "identifier.field.scale"},
      {"scale = 0.1", "scale = \"0.1\"", 32, DefinitionFault::WrongType, "identifier.field.scale"},
      {"scale = 0.1", "scale = inf", 32, DefinitionFault::OutOfRange, "identifier.field.scale"},
      {"max = 1_000_000", "max = -1", 36, DefinitionFault::OutOfRange, "identifier.field.max"},
      {"key = \"odo\"", "key = \"odo meter\"", 27, DefinitionFault::OutOfRange, "identifier.field.key"},
      {"key = \"lamps\"", "key = \"odo\"", 45, DefinitionFault::DuplicateValue, "identifier.field.key"},
      {"text = \"ascii\"", "text = \"utf8\"", 21, DefinitionFault::OutOfRange, "identifier.field.text"},
      {"length = 3\n", "", 18, DefinitionFault::MissingKey, "identifier.field.length"},
      {"length = 3", "length = 3\nbits = 8", 18, DefinitionFault::FieldKind, "text bit/bits/order/signed "},
      {"changes = true", "changes = true\nunit = \"x\"", 45, DefinitionFault::FieldKind, "flags scale/offset/unit/min/max "},
      {"flags = [{ bit = 0,", "flags = [{ bit = 64,", 49, DefinitionFault::OutOfRange, "identifier.field.flags.bit"},
      {"{ value = 0, en = \"neutral\" }", "{ value = 0 }", 44, DefinitionFault::MissingKey,
       "identifier.field.values.en"},
      {"show = true", "show = 1", 37, DefinitionFault::WrongType, "identifier.field.show"},
      {"unit = \"km\"", "unit = \"kilometres per hour\"", 34, DefinitionFault::OutOfRange, "identifier.field.unit"},
      {"decimals = 0", "decimals = 10", 33, DefinitionFault::OutOfRange, "identifier.field.decimals"},
      {"bits = 24", "bits = 24\nsize = 3", 31, DefinitionFault::UnknownKey, "identifier.field.size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string text = Replace(kFields, c.from, c.to);
    // Stops the test if the replacement changed nothing, since a valid text would then be parsed
    // and the failure would point at the wrong cause.
    ASSERT_NE(text, kFields);
    const DefinitionLoad load = Parse(text);
    ASSERT_FALSE(load.definition);
    EXPECT_EQ(load.error.line, c.line);
    EXPECT_EQ(load.error.fault, c.fault);
    EXPECT_EQ(load.error.detail, c.detail);
  }
}

// Each broken definition is refused with its line and what is wrong.
TEST(MeterDefinition, ABrokenDefinitionIsRefusedWithItsLineAndFault) {
  struct Case {
    std::string text;
    int line;
    DefinitionFault fault;
    // Empty means that the load must give an empty detail, except for Syntax, where the text comes
    // from the parser and is only required not to be empty.
    std::string detail;
  };
  const std::vector<Case> cases = {
      {Replace(kUds, "format = 1\n", "format = 2\n"), 1, DefinitionFault::UnsupportedFormat, "2"},
      {Replace(kUds, "format = 1\n", ""), 1, DefinitionFault::MissingKey, "format"},
      {Replace(kUds, "\"UDS\"", "\"OBD\""), 2, DefinitionFault::UnknownProtocol, "OBD"},
      {Replace(kUds, "en = \"A cluster\"", "en = 5"), 4, DefinitionFault::WrongType, "name.en"},
      {Replace(kUds, "bit_rate = 250000", "bitrate = 250000"), 6, DefinitionFault::UnknownKey, "bus.bitrate"},
      {Replace(kUds, "bit_rate = 250000", "bit_rate = 5000"), 6, DefinitionFault::OutOfRange, "bus.bit_rate"},
      {Replace(kUds, "request_id = 0x7C0", "request_id = 0x800"), 7, DefinitionFault::OutOfRange,
       "bus.request_id"},
      {Replace(kUds, "request_id = 0x7C0\n", ""), 5, DefinitionFault::MissingKey, "bus.request_id"},
      {Replace(kUds, "reply_id = 0x7C8", "reply_id = 0x7C0"), 8, DefinitionFault::SameIds, ""},
      {Replace(kUds, "session = 0x03", "session = 0x02"), 10, DefinitionFault::ProgrammingSession, "0x02"},
      {Replace(kUds, "session = 0x03", "session = 0x83"), 10, DefinitionFault::SuppressedReply, "10 83"},
      {Replace(kUds, "session = 0x03", "session = 0x03\nread_local = [1]"), 11, DefinitionFault::StepKind,
       "session, read_local"},
      {Replace(kUds, "session = 0x03", "sesion = 0x03"), 10, DefinitionFault::UnknownKey, "step.sesion"},
      {Replace(kUds, "session = 0x03", "required = true"), 9, DefinitionFault::StepKind, ""},
      {Replace(kUds, "[0xF187, 0xF18C]", "[0xF187, 0xF187]"), 12, DefinitionFault::DuplicateValue,
       "step.read_identifiers"},
      {Replace(kUds, "[0xF187, 0xF18C]", "[0x10000]"), 12, DefinitionFault::OutOfRange, "step.read_identifiers"},
      {Replace(kUds, "[0xF187, 0xF18C]", "{ first = 0xF190, last = 0xF180 }"), 12, DefinitionFault::OutOfRange,
       "step.read_identifiers.last"},
      {Replace(kUds, "\"19 02 FF\"", "\"19 0\""), 14, DefinitionFault::BadHex, "19 0"},
      {Replace(kUds, "\"19 02 FF\"", "\"19 02 FG\""), 14, DefinitionFault::BadHex, "19 02 FG"},
      {Replace(kUds, "\"19 02 FF\"", "\"22 F1 90\""), 14, DefinitionFault::NotRead, "0x22 ReadDataByIdentifier"},
      {Replace(kUds, "read_identifiers = [0xF187, 0xF18C]", "read_local = [0x81]"), 12,
       DefinitionFault::OtherProtocol, "step.read_local"},
      {Replace(kUds, "read_identifiers = [0xF187, 0xF18C]", "service_probes = true"), 12,
       DefinitionFault::ProbesNotHere, ""},
      {Replace(kUds, "read_identifiers = [0xF187, 0xF18C]", "read_identifiers = [0xF187]\nrequired = true"), 13,
       DefinitionFault::RequiredNotHere, ""},
      {Replace(kUds, "[[step]]\nsession = 0x03\n[[step]]\nread_identifiers = [0xF187, 0xF18C]\n[[step]]\n"
                     "fault_memory = \"19 02 FF\"\n",
               ""),
       1, DefinitionFault::NoSteps, ""},
      {Replace(kUds, "[bus]", "[bus"), 5, DefinitionFault::Syntax, ""},
      {"colour = \"red\"\n" + kUds, 1, DefinitionFault::UnknownKey, "colour"},
      {kUds + "colour = \"red\"\n", 15, DefinitionFault::UnknownKey, "step.colour"},
      {kUds + "[[identifier]]\nlocal = 0x05\nname = { en = \"odometer\" }\n", 16, DefinitionFault::OtherProtocol,
       "identifier.local"},
      {kUds + "[[identifier]]\ndata = 0xF190\n", 15, DefinitionFault::MissingKey, "identifier.name"},
  };
  for (const Case& c : cases) {
    const DefinitionLoad load = Parse(c.text);
    ASSERT_FALSE(load.definition) << c.text;
    EXPECT_EQ(load.error.origin, "test.toml");
    EXPECT_EQ(load.error.fault, c.fault) << c.text;
    EXPECT_EQ(load.error.line, c.line) << c.text;
    if (c.fault != DefinitionFault::Syntax) {
      EXPECT_EQ(load.error.detail, c.detail) << c.text;
    } else {
      EXPECT_FALSE(load.error.detail.empty());
    }
  }
}

// toml++ 3.3.0 has undefined behaviour when it asks whether a Cyrillic
// letter is whitespace: outside strings, or after a line-ending backslash.
// Such texts are refused as TOML refuses them, and Russian inside strings
// reads as written (the ASan+UBSan build runs these).
TEST(MeterDefinition, NonAsciiTextIsReadInStringsAndRefusedElsewhere) {
  const DefinitionLoad named = Parse(Replace(kUds, "en = \"A cluster\"", "ru = \"Щиток «Ё» №1\\u00e9\""));
  ASSERT_TRUE(named.definition);
  EXPECT_EQ(named.definition->name_ru, "Щиток «Ё» №1é");
  EXPECT_EQ(named.definition->name_en, "Щиток «Ё» №1é");
  struct Case {
    std::string text;
    int line;
    DefinitionFault fault;
    std::string detail;
  };
  // The two multi-line strings differ only in what follows the backslash. With the newline
  // directly after it, it joins the lines and the text loads; with a space and a letter it is no
  // line ending and the text is refused. A Cyrillic key in quotes is valid TOML, so it gets as far
  // as the key check and fails as UnknownKey. The byte strings are C0 AF, an overlong form that
  // UTF-8 forbids, and F3 B0 80 80, which is U+F0000 in a private-use plane.
  const std::vector<Case> cases = {
      {"щиток = 1\n" + kUds, 1, DefinitionFault::Syntax, ""},
      {Replace(kUds, "bit_rate = 250000", "bit_rate = 250000 Ё"), 6, DefinitionFault::Syntax, ""},
      {Replace(kUds, "en = \"A cluster\"", "en = \"\"\"a \\\nЩ\"\"\""), 4, DefinitionFault::None, ""},
      {Replace(kUds, "en = \"A cluster\"", "en = \"\"\"a \\ Щ\n\"\"\""), 4, DefinitionFault::Syntax, ""},
      {"\"ключ\" = 1\n" + kUds, 1, DefinitionFault::UnknownKey, "ключ"},
      {Replace(kUds, "en = \"A cluster\"", "en = \"\xC0\xAF\""), 4, DefinitionFault::Syntax,
       "not UTF-8, or a private-use character"},
      {Replace(kUds, "en = \"A cluster\"", "en = \"\xF3\xB0\x80\x80\""), 4, DefinitionFault::Syntax,
       "not UTF-8, or a private-use character"},
  };
  for (const Case& c : cases) {
    const DefinitionLoad load = Parse(c.text);
    EXPECT_EQ(load.error.fault, c.fault) << c.text;
    // The one accepted text has no error whose line or detail could be compared; its line in the
    // table is not used.
    if (c.fault == DefinitionFault::None) continue;
    EXPECT_EQ(load.error.line, c.line) << c.text;
    // In this table an empty detail means "not compared", unlike in the table of broken
    // definitions above, where it has to match.
    if (!c.detail.empty()) {
      EXPECT_EQ(load.error.detail, c.detail) << c.text;
    }
  }
}

// Read-only by construction: a definition that sends anything but reads
// is refused at load, naming the service.
TEST(MeterDefinition, AServiceThatDoesNotOnlyReadIsRefusedNamingIt) {
  struct Case {
    const char* protocol;
    const char* request;
    DefinitionFault fault;
    const char* detail;
  };
  // The service is judged and named by the protocol of the definition: 0x31 is RoutineControl in
  // UDS but StartRoutineByLocalIdentifier in KWP2000. A read service that belongs to the other
  // protocol gets OtherProtocol instead of NotRead. The right service is not enough either: 3E 80
  // fails because its 0x80 bit suppresses the reply, and 22 F1 because half an identifier is
  // missing.
  for (const Case& c : {
           Case{"UDS", "14 FF FF FF", DefinitionFault::NotRead, "0x14 ClearDiagnosticInformation"},
           Case{"UDS", "2E F1 90 41", DefinitionFault::NotRead, "0x2E WriteDataByIdentifier"},
           Case{"UDS", "31 01 02 03", DefinitionFault::NotRead, "0x31 RoutineControl"},
           Case{"UDS", "27 01", DefinitionFault::NotRead, "0x27 SecurityAccess"},
           Case{"UDS", "11 01", DefinitionFault::NotRead, "0x11 ECUReset"},
           Case{"UDS", "34 00 44 00 00 00 00", DefinitionFault::NotRead, "0x34 RequestDownload"},
           Case{"UDS", "23 14 00 10 04", DefinitionFault::NotRead, "0x23 ReadMemoryByAddress"},
           Case{"UDS", "2F F1 00 03", DefinitionFault::NotRead, "0x2F InputOutputControlByIdentifier"},
           Case{"UDS", "85 02", DefinitionFault::NotRead, "0x85 ControlDTCSetting"},
           Case{"UDS", "28 03 01", DefinitionFault::NotRead, "0x28 CommunicationControl"},
           Case{"UDS", "21 01", DefinitionFault::OtherProtocol, "0x21 ReadDataByLocalIdentifier"},
           Case{"UDS", "3E 80", DefinitionFault::SuppressedReply, "3E 80"},
           Case{"UDS", "22 F1", DefinitionFault::BadLength, "22 F1"},
           Case{"KWP2000", "3B 00 01", DefinitionFault::NotRead, "0x3B WriteDataByLocalIdentifier"},
           Case{"KWP2000", "31 00", DefinitionFault::NotRead, "0x31 StartRoutineByLocalIdentifier"},
           Case{"KWP2000", "30 00 01", DefinitionFault::NotRead, "0x30 InputOutputControlByLocalIdentifier"},
           Case{"KWP2000", "14 FF 00", DefinitionFault::NotRead, "0x14 ClearDiagnosticInformation"},
           Case{"KWP2000", "10 85", DefinitionFault::ProgrammingSession, "0x85"},
           Case{"KWP2000", "19 02 FF", DefinitionFault::OtherProtocol, "0x19 ReadDTCInformation"},
       }) {
    const std::string text = Replace(Replace(kUds, "\"UDS\"", std::string("\"") + c.protocol + "\""),
                                     "read_identifiers = [0xF187, 0xF18C]",
                                     std::string("request = \"") + c.request + "\"");
    const std::string fixed = std::string(c.protocol) == "KWP2000"
                                  ? Replace(text, "fault_memory = \"19 02 FF\"", "fault_memory = \"18 02 FF 00\"")
                                  : text;
    const DefinitionLoad load = Parse(fixed);
    ASSERT_FALSE(load.definition) << c.request;
    EXPECT_EQ(load.error.fault, c.fault) << c.request;
    EXPECT_EQ(load.error.line, 12) << c.request;
    EXPECT_EQ(load.error.detail, c.detail) << c.request;
  }
}

TEST(MeterDefinition, TheReadServicesOfEachProtocolAreTaken) {
  struct Case {
    DiagProtocol protocol;
    std::vector<uint8_t> request;
  };
  // The accepted counterpart of the refusals above. The forms differ by protocol: 3E needs a
  // second byte in UDS but stands alone in KWP2000, and a UDS 22 request may ask for two
  // identifiers at once, here F187 and F190.
  for (const Case& c : {Case{DiagProtocol::Uds, {0x10, 0x03}}, Case{DiagProtocol::Uds, {0x3E, 0x00}},
                        Case{DiagProtocol::Uds, {0x22, 0xF1, 0x87, 0xF1, 0x90}},
                        Case{DiagProtocol::Uds, {0x19, 0x0A}}, Case{DiagProtocol::Kwp2000, {0x10, 0xC0}},
                        Case{DiagProtocol::Kwp2000, {0x21, 0x83}}, Case{DiagProtocol::Kwp2000, {0x1A, 0x9B}},
                        Case{DiagProtocol::Kwp2000, {0x22, 0x10, 0x00}},
                        Case{DiagProtocol::Kwp2000, {0x18, 0x02, 0xFF, 0x00}},
                        Case{DiagProtocol::Kwp2000, {0x17, 0x01, 0x23}}, Case{DiagProtocol::Kwp2000, {0x3E}}}) {
    EXPECT_EQ(CheckReadRequest(c.protocol, c.request.data(), c.request.size()), RequestCheck::Ok)
        << static_cast<int>(c.request[0]);
  }
}

TEST(MeterDefinition, AFileIsReadWithItsNameAsKeyAndAMissingOneIsSaidSo) {
  const fs::path dir = fs::temp_directory_path() / ("quelbrix-meter-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  const fs::path file = dir / "my-cluster.toml";
  // The stream is a temporary that closes at the end of this statement, so the whole text is on
  // disk before it is loaded. Binary mode keeps the \n line ends as written on every platform.
  std::ofstream(file, std::ios::binary) << kUds;
  const DefinitionLoad load = LoadMeterDefinition(file.string());
  ASSERT_TRUE(load.definition);
  // The key is the file name without folder and extension, while origin keeps the path exactly as
  // it was passed in.
  EXPECT_EQ(load.definition->key, "my-cluster");
  EXPECT_EQ(load.definition->origin, file.string());

  const DefinitionLoad missing = LoadMeterDefinition((dir / "none.toml").string());
  EXPECT_EQ(missing.error.fault, DefinitionFault::Unreadable);
  EXPECT_EQ(missing.error.origin, (dir / "none.toml").string());

  // One byte over the limit. The content is a single TOML comment, so it holds no syntax error
  // that could be reported instead of the size.
  std::ofstream(dir / "big.toml", std::ios::binary) << std::string(kMaxDefinitionBytes + 1, '#');
  EXPECT_EQ(LoadMeterDefinition((dir / "big.toml").string()).error.fault, DefinitionFault::TooLarge);
  fs::remove_all(dir);
}

// What the command line chooses: nothing or `--meter default` alone is the
// built-in default read exactly as ever (no definition in the block);
// identifiers replace a definition's, and the same one twice is refused.
TEST(MeterDefinition, TheCommandLineChoosesAMeter) {
  struct Case {
    MeterArgs args;
    // Whether a definition is handed back. False together with an empty error is a success: the
    // built-in default is meant, and the pointer stays null.
    bool chosen;
    // Compared only when a definition is handed back; the zeros in the other rows are never looked
    // at.
    uint32_t request_id, reply_id;
    const char* error;
  };
  // An identifier that is not given stays as the definition has it: default with only a reply
  // keeps 0x743 and takes 0x7E8. The check for equal identifiers runs on the merged result, so
  // 0x77E as request clashes with the reply 0x77E that uds-cluster already has.
  const Case cases[] = {
      {{}, false, 0, 0, ""},
      {{"default", {}, {}}, false, 0, 0, ""},
      {{"default", {}, 0x7E8u}, true, 0x743, 0x7E8, ""},
      {{"uds-cluster", {}, {}}, true, 0x714, 0x77E, ""},
      {{"uds-cluster", 0x7C0u, 0x7C8u}, true, 0x7C0, 0x7C8, ""},
      {{"uds-cluster", 0x77Eu, {}}, false, 0, 0, "--reply-id: request_id and reply_id are the same"},
      {{"no-such-meter", {}, {}}, false, 0, 0, "--meter: no meter definition named no-such-meter"},
  };
  // The expected messages are English, so the language has to be set before the first call.
  SetUiLanguage(UiLanguage::English);
  for (const Case& c : cases) {
    std::shared_ptr<const MeterDefinition> meter;
    std::string error;
    const bool ok = ChooseMeter(c.args, "", meter, error);
    EXPECT_EQ(ok, *c.error == 0) << c.args.meter;
    EXPECT_EQ(meter != nullptr, c.chosen) << c.args.meter;
    if (meter) {
      EXPECT_EQ(meter->read_out.request_id, c.request_id);
      EXPECT_EQ(meter->read_out.reply_id, c.reply_id);
    }
    // Only the beginning of the message is compared, so text may follow it. With an empty
    // expectation this compares nothing, and success is judged by ok alone.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
  }
  // The language is shared state that outlives this test, so Russian is set again for whatever
  // runs next in the same process.
  SetUiLanguage(UiLanguage::Russian);
}

}  // namespace
}  // namespace quelbrix
