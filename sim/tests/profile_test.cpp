// Reading profiles: every field, the shipped files, and the message a
// malformed profile gets.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_profiles.h"

namespace quelbrix::sim {
namespace {

using std::chrono::milliseconds;
using testing_support::MustLoad;
using testing_support::MustParse;

TEST(SimProfile, ReadsEveryField) {
  const Profile p = MustParse(R"({
    "name": "all fields",
    "reply_delay_ms": 25,
    "block_size": 4,
    "st_min": "0xF3",
    "sessions": [192, "0x89"],
    "answer_empty_maps": false,
    "identification": {"name": "id", "data": ["0x31", 50, "33"]},
    "identifiers": {"0x01": {"text": "AB"}, "1f": {"data": "0x0a 0B c"}},
    "overrides": [{"request": "30 20", "reply": "70 20 01"}],
    "bus_traffic": [{"id": "0x5A0", "data": "01 02", "period_ms": 100}],
    "faults": {
      "adapter_silent": true, "no_echo": ["0x52", 85], "meter_silent": true,
      "no_reply": ["21 83", "10"], "wrong_sequence": true, "flow_control_wait": 2,
      "garbage": {"bytes": "AA 55", "every": 3}, "drop_line_after": 9
    }
  })");
  EXPECT_EQ(p.name, "all fields");
  EXPECT_EQ(p.reply_delay, milliseconds(25));
  EXPECT_EQ(p.block_size, 4);
  EXPECT_EQ(p.st_min, 0xF3);
  EXPECT_EQ(p.sessions, (std::set<uint8_t>{0xC0, 0x89}));
  EXPECT_FALSE(p.answer_empty_maps);
  const std::map<uint8_t, Bytes> identifiers{{0x01, {'A', 'B'}}, {0x1F, {0x0A, 0x0B, 0x0C}}, {0x83, {0x31, 0x32, 0x33}}};
  EXPECT_EQ(p.identifiers, identifiers);
  ASSERT_EQ(p.overrides.size(), 1U);
  EXPECT_EQ(p.overrides[0].request, (Bytes{0x30, 0x20}));
  EXPECT_EQ(p.overrides[0].reply, (Bytes{0x70, 0x20, 0x01}));
  ASSERT_EQ(p.bus_traffic.size(), 1U);
  EXPECT_EQ(p.bus_traffic[0].id, 0x5A0);
  EXPECT_EQ(p.bus_traffic[0].data, (std::array<uint8_t, 8>{1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.bus_traffic[0].period, milliseconds(100));
  const Faults& f = p.faults;
  EXPECT_TRUE(f.adapter_silent);
  EXPECT_EQ(f.no_echo, (std::set<uint8_t>{0x52, 0x55}));
  EXPECT_TRUE(f.meter_silent);
  EXPECT_EQ(f.no_reply, (std::vector<Bytes>{{0x21, 0x83}, {0x10}}));
  EXPECT_TRUE(f.wrong_sequence);
  EXPECT_EQ(f.flow_control_wait, 2U);
  ASSERT_TRUE(f.garbage.has_value());
  EXPECT_EQ(f.garbage->bytes, (Bytes{0xAA, 0x55}));
  EXPECT_EQ(f.garbage->every, 3U);
  EXPECT_EQ(f.drop_line_after, 9U);
}

TEST(SimProfile, DefaultsOfAnEmptyProfile) {
  const Profile p = MustParse("{}");
  EXPECT_EQ(p.reply_delay, Micros{0});
  EXPECT_EQ(p.sessions, (std::set<uint8_t>{0x81, 0xC0}));
  EXPECT_TRUE(p.answer_empty_maps);
  EXPECT_TRUE(p.identifiers.empty());
  EXPECT_FALSE(p.faults.adapter_silent || p.faults.meter_silent || p.faults.wrong_sequence ||
               p.faults.flow_control_overflow || p.faults.garbage || p.faults.drop_line_after);
}

TEST(SimProfile, MalformedProfilesAreRefusedWithTheirPlace) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"identifiers": {"0x21": {"data": "01 0xZZ"}}})",
       R"(profile.json: identifiers["0x21"].data: "0xZZ" is not a hex byte)"},
      {R"({"identifiers": {"0x21": {"data": "123"}}})",
       R"(profile.json: identifiers["0x21"].data: "123" is not a hex byte)"},
      {R"({"identifiers": {"0x21": {"data": [1, 256]}}})",
       R"(profile.json: identifiers["0x21"].data[1]: expected an integer 0-255, got 256)"},
      {R"({"identifiers": {"0x121": {"data": "01"}}})",
       R"(profile.json: identifiers["0x121"]: not a local identifier (0x00-0xFF))"},
      {R"({"identifiers": {"0x21": "01 02"}})",
       R"(profile.json: identifiers["0x21"]: expected an object, got "01 02")"},
      {R"({"identifiers": {"0x21": {"data": "01", "text": "A"}}})",
       R"(profile.json: identifiers["0x21"]: needs exactly one of "data" and "text")"},
      {R"({"identifiers": {"0x21": {"dta": "01"}}})",
       R"(profile.json: identifiers["0x21"]: unknown key "dta")"},
      {R"({"identifiers": {"0x21": {"data": "01"}, "21": {"data": "02"}}})",
       R"(profile.json: identifiers["21"]: identifier given twice)"},
      {R"({"identification": {"text": "X"}, "identifiers": {"0x83": {"data": "01"}}})",
       R"(profile.json: identification: identifier 0x83 is also listed in identifiers)"},
      {R"({"reply_delay_ms": -1})", R"(profile.json: reply_delay_ms: expected an integer 0-60000, got -1)"},
      {R"({"reply_delay_ms": "5"})", R"(profile.json: reply_delay_ms: expected an integer 0-60000, got "5")"},
      {R"({"st_min": "0x1FF"})", R"(profile.json: st_min: "0x1FF" is not a hex byte)"},
      {R"({"sessions": "0xC0"})", R"(profile.json: sessions: expected an array, got "0xC0")"},
      {R"({"replydelay": 5})", R"(profile.json: unknown key "replydelay")"},
      {R"({"bus_traffic": [{"id": "0x800", "period_ms": 10}]})",
       R"(profile.json: bus_traffic[0].id: "0x800" is not an 11-bit identifier ("0x000"-"0x7FF"))"},
      {R"({"bus_traffic": [{"id": "0x5A0", "data": "1 2 3 4 5 6 7 8 9", "period_ms": 10}]})",
       R"(profile.json: bus_traffic[0].data: 9 bytes, at most 8 fit)"},
      {R"({"bus_traffic": [{"id": "0x5A0", "period_ms": 0}]})",
       R"(profile.json: bus_traffic[0].period_ms: expected an integer 1-3600000, got 0)"},
      {R"({"overrides": [{"request": "", "reply": "71"}]})",
       R"(profile.json: overrides[0].request: needs at least one byte)"},
      {R"({"faults": {"no_echo": ["0x52", "x"]}})", R"(profile.json: faults.no_echo[1]: "x" is not a hex byte)"},
      {R"({"faults": {"adapter_silent": 1}})", R"(profile.json: faults.adapter_silent: expected true or false, got 1)"},
      {R"({"faults": {"garbage": {"every": 2}}})", R"(profile.json: faults.garbage: needs "bytes")"},
      {R"({"faults": {"drop_line_after": 0}})",
       R"(profile.json: faults.drop_line_after: expected an integer 1-1000000, got 0)"},
      {R"({"faults": {"flow_control_wait": 1, "flow_control_overflow": true}})",
       R"(profile.json: faults: flow_control_wait and flow_control_overflow exclude each other)"},
      {R"({"faults": {"slow": true}})", R"(profile.json: faults: unknown key "slow")"},
      // Keys are shown escaped: the message stays one line.
      {R"({"na\nme": 1})", R"(profile.json: unknown key "na\nme")"},
      {R"({"identifiers": {"0x2\n1": {"data": "01"}}})",
       R"(profile.json: identifiers["0x2\n1"]: not a local identifier (0x00-0xFF))"},
      {R"([1, 2])", R"(profile.json: expected an object, got [1,2])"},
  };
  for (const Case& c : cases) {
    ProfileLoad load = ParseProfile(c.json, "profile.json");
    EXPECT_FALSE(load.profile.has_value()) << c.json;
    EXPECT_EQ(load.error, c.message) << c.json;
  }
}

TEST(SimProfile, LongDataMustFitOneMessage) {
  const std::string fits = "{\"identifiers\": {\"0x01\": {\"text\": \"" + std::string(4093, 'x') + "\"}}}";
  const std::string too_long = "{\"identifiers\": {\"0x01\": {\"text\": \"" + std::string(4094, 'x') + "\"}}}";
  EXPECT_TRUE(ParseProfile(fits, "p.json").profile.has_value());
  EXPECT_EQ(ParseProfile(too_long, "p.json").error,
            R"(p.json: identifiers["0x01"].text: 4094 bytes, at most 4093 fit)");
}

TEST(SimProfile, BrokenJsonAndMissingFilesNameTheirOrigin) {
  ProfileLoad broken = ParseProfile("{\n  \"name\": \"x\",\n}", "broken.json");
  EXPECT_FALSE(broken.profile.has_value());
  EXPECT_EQ(broken.error.rfind("broken.json: not valid JSON: ", 0), 0U) << broken.error;
  EXPECT_NE(broken.error.find("line 3"), std::string::npos) << broken.error;
  // A number beyond a double is refused like a syntax error, not thrown.
  EXPECT_EQ(ParseProfile(R"({"reply_delay_ms": 8e8000})", "huge.json").error,
            "huge.json: not valid JSON: number overflow parsing '8e8000'");

  ProfileLoad missing = LoadProfile("/nonexistent/quelbrix.json");
  EXPECT_FALSE(missing.profile.has_value());
  EXPECT_EQ(missing.error, "/nonexistent/quelbrix.json: cannot be read");
}

TEST(SimProfile, ShippedProfilesLoadAndEachFaultProfilePlaysAFault) {
  int fault_profiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUELBRIX_SIM_PROFILE_DIR)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const Profile p = MustLoad(name);
    EXPECT_FALSE(p.identifiers.empty());
    const Faults& f = p.faults;
    const bool any_fault = f.adapter_silent || !f.no_echo.empty() || f.meter_silent || !f.no_reply.empty() ||
                           f.wrong_sequence || f.flow_control_wait > 0 || f.flow_control_overflow ||
                           f.garbage || f.drop_line_after;
    EXPECT_EQ(any_fault, name.rfind("fault-", 0) == 0);
    if (any_fault) ++fault_profiles;
  }
  EXPECT_GE(fault_profiles, 9);
}

}  // namespace
}  // namespace quelbrix::sim
