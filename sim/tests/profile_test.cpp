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

TEST(SimProfile, ReadsTheElm327Faults) {
  const Profile p = MustParse(R"({"faults": {
    "elm_banner": "ELM327 v2.1", "elm_refuses": ["at fcs", "ATAT"], "elm_count_digit_ignored": true,
    "elm_reset_ms": 2500, "elm_extra_prompt": true, "elm_no_banner": true, "elm_headers_ignored": true,
    "elm_prompt_after_pending": true, "elm_buffer_full": ["21 83"], "elm_buffer_full_below_st_ms": 10,
    "elm_brd_refused": true
  }})");
  const Faults& f = p.faults;
  EXPECT_EQ(f.elm_banner, "ELM327 v2.1");
  EXPECT_EQ(f.elm_refuses, (std::vector<std::string>{"ATFCS", "ATAT"}));  // read as the interface reads
  EXPECT_TRUE(f.elm_count_digit_ignored && f.elm_extra_prompt && f.elm_no_banner && f.elm_headers_ignored &&
              f.elm_prompt_after_pending && f.elm_brd_refused);
  EXPECT_FALSE(f.elm_no_count_digit);
  EXPECT_EQ(f.elm_reset, milliseconds(2500));
  EXPECT_EQ(f.elm_buffer_full_below_st_ms, 10U);
  const Faults none = MustParse("{}").faults;
  EXPECT_FALSE(none.elm_banner || !none.elm_refuses.empty() || none.elm_reset || none.elm_buffer_full_below_st_ms);
}

TEST(SimProfile, ReadsTheExchangeFaults) {
  const Profile p = MustParse(R"({"faults": {
    "response_pending": [{"request": "21 83", "count": 3, "interval_ms": 200},
                         {"request": ["0x31"], "count": "forever", "interval_ms": 50}],
    "busy": [{"request": "21 00", "count": 2}, {"request": "10"}],
    "late_reply": [{"request": "21 80", "delay_ms": 700}],
    "echo_after_reply": true,
    "gap": {"request": "3B 00", "frame": 2, "after_bytes": 13, "duration_ms": 90}
  }})");
  const Faults& f = p.faults;
  ASSERT_EQ(f.response_pending.size(), 2U);
  EXPECT_EQ(f.response_pending[0].request, (Bytes{0x21, 0x83}));
  EXPECT_EQ(f.response_pending[0].count, 3U);
  EXPECT_EQ(f.response_pending[0].interval, milliseconds(200));
  EXPECT_EQ(f.response_pending[1].request, (Bytes{0x31}));
  EXPECT_FALSE(f.response_pending[1].count.has_value());
  EXPECT_EQ(f.response_pending[1].interval, milliseconds(50));
  ASSERT_EQ(f.busy.size(), 2U);
  EXPECT_EQ(f.busy[0].request, (Bytes{0x21, 0x00}));
  EXPECT_EQ(f.busy[0].count, 2U);
  EXPECT_EQ(f.busy[1].count, 1U);  // once unless told
  ASSERT_EQ(f.late_reply.size(), 1U);
  EXPECT_EQ(f.late_reply[0].request, (Bytes{0x21, 0x80}));
  EXPECT_EQ(f.late_reply[0].delay, milliseconds(700));
  EXPECT_TRUE(f.echo_after_reply);
  ASSERT_TRUE(f.gap.has_value());
  EXPECT_EQ(f.gap->request, (Bytes{0x3B, 0x00}));
  EXPECT_EQ(f.gap->frame, 2U);
  EXPECT_EQ(f.gap->after_bytes, 13U);
  EXPECT_EQ(f.gap->duration, milliseconds(90));

  const Profile defaults = MustParse(R"({"faults": {"gap": {"request": "3B 00"}}})");
  ASSERT_TRUE(defaults.faults.gap.has_value());
  EXPECT_EQ(defaults.faults.gap->frame, 1U);
  EXPECT_EQ(defaults.faults.gap->after_bytes, 7U);
  EXPECT_EQ(defaults.faults.gap->duration, milliseconds(150));
}

// A full scan against these gives the default meter's support maps and
// identification: only the fault differs.
TEST(SimProfile, ExchangeFaultProfilesKeepTheDefaultMeter) {
  const Profile base = MustLoad("default.json");
  for (const char* name : {"fault-pending.json", "fault-pending-forever.json", "fault-busy.json",
                           "fault-late-reply.json", "fault-echo-after-reply.json", "fault-gap.json",
                           "fault-first-frame-flood.json"}) {
    SCOPED_TRACE(name);
    const Profile p = MustLoad(name);
    EXPECT_EQ(p.identifiers, base.identifiers);
    EXPECT_EQ(p.sessions, base.sessions);
    EXPECT_EQ(p.reply_delay, base.reply_delay);
    EXPECT_EQ(p.block_size, base.block_size);
    EXPECT_EQ(p.st_min, base.st_min);
    EXPECT_EQ(p.answer_empty_maps, base.answer_empty_maps);
    EXPECT_TRUE(p.overrides.empty() && p.bus_traffic.empty());
    const Faults& f = p.faults;
    const size_t kinds = f.response_pending.size() + f.busy.size() + f.late_reply.size() +
                         (f.echo_after_reply ? 1 : 0) + (f.gap ? 1 : 0) + (f.first_frame_flood.empty() ? 0 : 1);
    EXPECT_EQ(kinds, 1U);
    EXPECT_FALSE(f.adapter_silent || !f.no_echo.empty() || f.meter_silent || !f.no_reply.empty() ||
                 f.wrong_sequence || f.flow_control_wait > 0 || f.flow_control_overflow || f.garbage ||
                 f.drop_line_after);
  }
}

// The adapters' own faults: only the adapter differs from the default meter.
TEST(SimProfile, AdapterFaultProfilesKeepTheDefaultMeter) {
  const Profile base = MustLoad("default.json");
  struct Case {
    const char* name;
    bool (*plays)(const Profile&);
  };
  const Case cases[] = {
      {"fault-slcan-left-open.json", [](const Profile& p) { return p.faults.slcan_left_open; }},
      {"fault-slcan-timestamps.json", [](const Profile& p) { return p.faults.slcan_timestamps; }},
      {"fault-slcan-bel.json", [](const Profile& p) { return p.faults.slcan_refuse_transmit == 5U; }},
      {"slcan-cr-ack.json", [](const Profile& p) { return p.slcan_transmit_ack == SlcanAck::kCr; }},
      {"fault-elm-no-cra.json", [](const Profile& p) { return p.faults.elm_no_cra; }},
      {"fault-elm-can-error.json", [](const Profile& p) { return p.faults.elm_can_error; }},
      {"fault-elm-buffer-full.json",
       [](const Profile& p) { return p.faults.elm_buffer_full == std::vector<Bytes>{{0x21, 0x83}}; }},
      {"fault-elm-double-atz.json", [](const Profile& p) { return p.faults.elm_double_atz; }},
      {"fault-elm-clone-v10.json",
       [](const Profile& p) {
         return p.faults.elm_no_count_digit &&
                p.faults.elm_refuses == std::vector<std::string>{"ATAT", "ATFCS", "ATCRA"};
       }},
      {"fault-elm-slow-reset.json", [](const Profile& p) { return p.faults.elm_reset == milliseconds(2500); }},
      {"fault-elm-extra-prompt.json", [](const Profile& p) { return p.faults.elm_extra_prompt; }},
      {"fault-elm-no-banner.json", [](const Profile& p) { return p.faults.elm_no_banner; }},
      {"fault-elm-headers-ignored.json", [](const Profile& p) { return p.faults.elm_headers_ignored; }},
      {"fault-elm-pending-prompt.json",
       [](const Profile& p) { return p.faults.elm_prompt_after_pending && p.faults.response_pending.size() == 1; }},
      {"fault-elm-count-ignored.json", [](const Profile& p) { return p.faults.elm_count_digit_ignored; }},
      {"fault-elm-count-ignored-st.json",
       [](const Profile& p) { return p.faults.elm_count_digit_ignored && p.faults.elm_interrupt_ignored; }},
      {"fault-elm-no-count-digit.json", [](const Profile& p) { return p.faults.elm_no_count_digit; }},
      {"fault-elm-buffer-full-st.json",
       [](const Profile& p) { return p.faults.elm_buffer_full_below_st_ms == 10U; }},
      {"fault-elm-prompt-twice.json", [](const Profile& p) { return p.faults.elm_prompt_twice == milliseconds(3); }},
      {"fault-elm-prompt-twice-late.json",
       [](const Profile& p) { return p.faults.elm_prompt_twice == milliseconds(30); }},
      {"fault-elm-busy-bus-monitor.json",
       [](const Profile& p) {
         return p.faults.elm_monitor_unfiltered && p.faults.elm_monitor_noise && !p.bus_traffic.empty() &&
                p.faults.elm_prompt_after_pending;
       }},
      {"fault-elm-busy-bus-headerless.json",
       [](const Profile& p) { return p.faults.elm_monitor_unfiltered && p.faults.elm_headers_ignored; }},
      {"fault-elm-cut-head.json", [](const Profile& p) { return p.faults.elm_cut_lines && p.faults.elm_cut_lines->head == 5; }},
      {"fault-elm-cut-tail.json", [](const Profile& p) { return p.faults.elm_cut_lines && p.faults.elm_cut_lines->tail == 3; }},
      {"fault-elm-late-segmented.json", [](const Profile& p) { return p.faults.late_reply.size() == 1; }},
      {"fault-elm-ma-prompt.json", [](const Profile& p) { return p.faults.elm_ma_answer == std::string(); }},
      {"fault-elm-ma-ok.json", [](const Profile& p) { return p.faults.elm_ma_answer == std::string("OK"); }},
      {"fault-elm-late-reply.json",
       [](const Profile& p) { return p.faults.late_reply.size() == 1 && p.faults.late_reply[0].delay == milliseconds(505); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Profile p = MustLoad(c.name);
    EXPECT_EQ(p.identifiers, base.identifiers);
    EXPECT_EQ(p.reply_delay, base.reply_delay);
    EXPECT_TRUE(c.plays(p));
  }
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
      {R"({"protocol": "OBD"})", R"(profile.json: protocol: expected "KWP2000" or "UDS", got "OBD")"},
      {R"({"request_id": "0x800"})",
       R"(profile.json: request_id: "0x800" is not an 11-bit identifier ("0x000"-"0x7FF"))"},
      {R"({"request_id": "0x763"})", R"(profile.json: reply_id: the same as request_id)"},
      {R"({"data_identifiers": {"0x1F190": {"text": "A"}}})",
       R"(profile.json: data_identifiers["0x1F190"]: not a data identifier (0x0000-0xFFFF))"},
      {R"({"fault_memory": {"codes": [{"code": "0x12345", "status": "0x08"}]}})",
       R"(profile.json: fault_memory.codes[0].code: "0x12345" is not a two-byte code ("0xNNNN"))"},
      {R"({"protocol": "UDS", "fault_memory": {"codes": [{"code": "0x123456"}]}})",
       R"(profile.json: fault_memory.codes[0]: needs "code" and "status")"},
      {R"({"fault_memory": {"mask": 1}})", R"(profile.json: fault_memory: unknown key "mask")"},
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
      {R"({"faults": {"elm_banner": ""}})",
       R"(profile.json: faults.elm_banner: expected 1-40 printable ASCII characters, got "")"},
      {R"({"faults": {"elm_refuses": ["CRA"]}})",
       R"(profile.json: faults.elm_refuses[0]: expected an AT command such as "ATCRA", got "CRA")"},
      {R"({"faults": {"elm_reset_ms": 0}})",
       R"(profile.json: faults.elm_reset_ms: expected an integer 1-60000, got 0)"},
      {R"({"faults": {"elm_buffer_full_below_st_ms": 10}})",
       R"(profile.json: faults: elm_buffer_full_below_st_ms needs elm_buffer_full)"},
      {R"({"faults": {"elm_buffer_full": ["21"], "elm_buffer_full_below_st_ms": 129}})",
       R"(profile.json: faults.elm_buffer_full_below_st_ms: expected an integer 1-128, got 129)"},
      {R"({"faults": {"elm_no_count_digit": true, "elm_count_digit_ignored": true}})",
       R"(profile.json: faults: elm_no_count_digit and elm_count_digit_ignored exclude each other)"},
      {R"({"faults": {"response_pending": {"request": "21 83", "count": 3, "interval_ms": 200}}})",
       R"(profile.json: faults.response_pending: expected an array, got {"count":3,"interval_ms":200,"request...)"},
      {R"({"faults": {"response_pending": [{"request": "21 83", "count": 3}]}})",
       R"(profile.json: faults.response_pending[0]: needs "request", "count" and "interval_ms")"},
      {R"({"faults": {"response_pending": [{"request": "21 83", "count": 0, "interval_ms": 200}]}})",
       R"(profile.json: faults.response_pending[0].count: expected an integer 1-1000 or "forever", got 0)"},
      {R"({"faults": {"response_pending": [{"request": "21 83", "count": "always", "interval_ms": 200}]}})",
       R"(profile.json: faults.response_pending[0].count: expected an integer 1-1000 or "forever", got "always")"},
      {R"({"faults": {"response_pending": [{"request": "21 83", "count": 3, "interval_ms": 0}]}})",
       R"(profile.json: faults.response_pending[0].interval_ms: expected an integer 1-60000, got 0)"},
      {R"({"faults": {"response_pending": [{"request": "", "count": 3, "interval_ms": 200}]}})",
       R"(profile.json: faults.response_pending[0].request: needs at least one byte)"},
      {R"({"faults": {"busy": [{"count": 2}]}})", R"(profile.json: faults.busy[0]: needs "request")"},
      {R"({"faults": {"first_frame_flood": [{"request": "21 81"}]}})",
       R"(profile.json: faults.first_frame_flood[0]: needs "request" and "interval_ms")"},
      {R"({"faults": {"first_frame_flood": [{"request": "21 81", "length": 7, "interval_ms": 300}]}})",
       R"(profile.json: faults.first_frame_flood[0].length: expected an integer 8-4095, got 7)"},
      {R"({"faults": {"busy": [{"request": "21 00", "times": 2}]}})",
       R"(profile.json: faults.busy[0]: unknown key "times")"},
      {R"({"faults": {"busy": [{"request": "21 00", "count": 1001}]}})",
       R"(profile.json: faults.busy[0].count: expected an integer 1-1000, got 1001)"},
      {R"({"faults": {"late_reply": [{"request": "21 80"}]}})",
       R"(profile.json: faults.late_reply[0]: needs "request" and "delay_ms")"},
      {R"({"faults": {"late_reply": [{"request": "21 8G", "delay_ms": 700}]}})",
       R"(profile.json: faults.late_reply[0].request: "8G" is not a hex byte)"},
      {R"({"faults": {"echo_after_reply": "yes"}})",
       R"(profile.json: faults.echo_after_reply: expected true or false, got "yes")"},
      {R"({"faults": {"gap": {"frame": 1}}})", R"(profile.json: faults.gap: needs "request")"},
      {R"({"faults": {"gap": {"request": "3B 00", "after_bytes": 14}}})",
       R"(profile.json: faults.gap.after_bytes: expected an integer 1-13, got 14)"},
      {R"({"faults": {"gap": {"request": "3B 00", "frame": 0}}})",
       R"(profile.json: faults.gap.frame: expected an integer 1-1000, got 0)"},
      {R"({"faults": {"gap": [{"request": "3B 00"}]}})",
       R"(profile.json: faults.gap: expected an object, got [{"request":"3B 00"}])"},
      {R"({"slcan": {"transmit_ack": "Z"}})",
       R"(profile.json: slcan.transmit_ack: expected "z", "cr" or "none", got "Z")"},
      {R"({"slcan": {"ack": "z"}})", R"(profile.json: slcan: unknown key "ack")"},
      {R"({"faults": {"slcan_refuse_transmit": 0}})",
       R"(profile.json: faults.slcan_refuse_transmit: expected an integer 1-1000000, got 0)"},
      {R"({"faults": {"elm_buffer_full": "21 83"}})",
       R"(profile.json: faults.elm_buffer_full: expected an array, got "21 83")"},
      {R"({"faults": {"elm_no_cra": 1}})", R"(profile.json: faults.elm_no_cra: expected true or false, got 1)"},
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
    EXPECT_FALSE(p.identifiers.empty() && p.data_identifiers.empty());
    const Faults& f = p.faults;
    const bool any_fault = f.adapter_silent || !f.no_echo.empty() || f.meter_silent || !f.no_reply.empty() ||
                           f.wrong_sequence || f.flow_control_wait > 0 || f.flow_control_overflow ||
                           f.garbage || f.drop_line_after || !f.response_pending.empty() || !f.busy.empty() ||
                           !f.late_reply.empty() || f.echo_after_reply || f.gap || f.slcan_left_open ||
                           f.slcan_timestamps || f.slcan_refuse_transmit || f.elm_no_cra || f.elm_can_error ||
                           !f.elm_buffer_full.empty() || f.elm_double_atz || !f.first_frame_flood.empty() ||
                           f.elm_banner || !f.elm_refuses.empty() || f.elm_no_count_digit ||
                           f.elm_count_digit_ignored || f.elm_reset || f.elm_extra_prompt || f.elm_no_banner ||
                           f.elm_headers_ignored || f.elm_prompt_after_pending || f.elm_brd_refused ||
                           f.elm_prompt_twice || f.elm_monitor_unfiltered || f.elm_monitor_noise ||
                           f.elm_cut_lines || f.elm_interrupt_ignored || f.elm_ma_answer;
    EXPECT_EQ(any_fault, name.rfind("fault-", 0) == 0);
    if (any_fault) ++fault_profiles;
  }
  EXPECT_GE(fault_profiles, 9);
}

}  // namespace
}  // namespace quelbrix::sim
