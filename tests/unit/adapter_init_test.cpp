/*
 * Checks which frames the adapter's initialisation writes, in what order and at what time, along
 * with its log lines and its outcome. Each test builds a FakeAdapter, sets its echo, log and
 * settings switches, calls SetBitTiming or Init, and then compares the recorded port writes and
 * log lines with the expected ones. The switches have to be set before the call, because the whole
 * exchange runs inside it. The frame constants describe one full run, and the parameterised cases
 * expect that run whole, cut short at the step that failed, or without its bit timing.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "adapters/ftdi/adapter_init.h"
#include "fake_adapter.h"

namespace quelbrix::testing {
namespace {

// Builds the whole 34-byte filter frame: command 0x53, length 0x20 (32), then eight entries of
// four bytes. Only entries 0 and 6 vary; the other six hold the same open pattern. Both arguments
// must be four bytes long, or the length byte no longer matches the payload.
Bytes FilterFrame(Bytes entry0, Bytes entry6) {
  Bytes f = {0x53, 0x20};
  const Bytes open = {0xFF, 0x1F, 0xFF, 0xFF};
  for (int e = 0; e < 8; ++e) {
    const Bytes& entry = e == 0 ? entry0 : e == 6 ? entry6 : open;
    f.insert(f.end(), entry.begin(), entry.end());
  }
  return f;
}

// Lines of the initialisation itself, without the raw traffic.
std::vector<std::string> InitLines(const FakeAdapter& a) {
  std::vector<std::string> out;
  for (const std::string& line : a.log.LogLines) {
    // The text under test starts at character 12 of a log line. A line shorter than that would
    // make substr throw.
    const std::string text = line.substr(12);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    if (text.rfind("TxD: ", 0) != 0 && text.rfind("RxD: ", 0) != 0) out.push_back(text);
  }
  return out;
}

// ---------------------------------------------------------------- bit timing

TEST(AdapterBitTiming, RatesSamplePointsAndJumpWidths) {
  struct Case {
    uint32_t rate, sample, jump;
    Bytes frame;  // empty: nothing sent
    std::string line;
  };
  // The rows fit a third byte whose low six bits are 1000000 / rate, truncated, minus one: 300000
  // gives 3 - 1 = 2, hence 0x82, while the line still shows the requested rate. At 15625 the value
  // is 63, the most six bits can hold. The top two bits carry the jump width in steps of 5%, from
  // 5% (0x00) to 20% (0xC0). Sample point and jump width go to the nearest step and are held
  // within 60 to 85% and 5 to 20%, so 62 becomes 60 and 63 becomes 65.
  const Case cases[] = {
      {500000, 80, 15, {0x55, 0x03, 0x81, 0xFE, 0x03}, "SET: BAUD=500000b/s SAMP=80% SJW=15%"},
      {1000000, 80, 15, {0x55, 0x03, 0x80, 0xFE, 0x03}, "SET: BAUD=1000000b/s SAMP=80% SJW=15%"},
      {300000, 80, 15, {0x55, 0x03, 0x82, 0xFE, 0x03}, "SET: BAUD=300000b/s SAMP=80% SJW=15%"},
      {125000, 80, 15, {0x55, 0x03, 0x87, 0xFE, 0x03}, "SET: BAUD=125000b/s SAMP=80% SJW=15%"},
      {15625, 80, 15, {0x55, 0x03, 0xBF, 0xFE, 0x03}, "SET: BAUD=15625b/s SAMP=80% SJW=15%"},
      {15624, 80, 15, {}, ""},
      {1000001, 80, 15, {}, ""},
      {500000, 0, 15, {0x55, 0x03, 0x81, 0xFA, 0x07}, "SET: BAUD=500000b/s SAMP=60% SJW=15%"},
      {500000, 62, 15, {0x55, 0x03, 0x81, 0xFA, 0x07}, "SET: BAUD=500000b/s SAMP=60% SJW=15%"},
      {500000, 63, 15, {0x55, 0x03, 0x81, 0xFB, 0x06}, "SET: BAUD=500000b/s SAMP=65% SJW=15%"},
      {500000, 72, 15, {0x55, 0x03, 0x81, 0xFC, 0x05}, "SET: BAUD=500000b/s SAMP=70% SJW=15%"},
      {500000, 73, 15, {0x55, 0x03, 0x81, 0xFD, 0x04}, "SET: BAUD=500000b/s SAMP=75% SJW=15%"},
      {500000, 90, 15, {0x55, 0x03, 0x81, 0xFF, 0x02}, "SET: BAUD=500000b/s SAMP=85% SJW=15%"},
      {500000, 80, 2, {0x55, 0x03, 0x01, 0xFE, 0x03}, "SET: BAUD=500000b/s SAMP=80% SJW=5%"},
      {500000, 80, 7, {0x55, 0x03, 0x01, 0xFE, 0x03}, "SET: BAUD=500000b/s SAMP=80% SJW=5%"},
      {500000, 80, 8, {0x55, 0x03, 0x41, 0xFE, 0x03}, "SET: BAUD=500000b/s SAMP=80% SJW=10%"},
      {500000, 80, 17, {0x55, 0x03, 0x81, 0xFE, 0x03}, "SET: BAUD=500000b/s SAMP=80% SJW=15%"},
      {500000, 80, 18, {0x55, 0x03, 0xC1, 0xFE, 0x03}, "SET: BAUD=500000b/s SAMP=80% SJW=20%"},
      {500000, 80, 100, {0x55, 0x03, 0xC1, 0xFE, 0x03}, "SET: BAUD=500000b/s SAMP=80% SJW=20%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.sample) + "/" + std::to_string(c.jump));
    FakeAdapter a;
    a.init.SetBitTiming(c.rate, c.sample, c.jump);
    // A rate outside 15625 to 1000000 must leave no trace at all, neither a frame nor a SET line.
    if (c.frame.empty()) {
      EXPECT_TRUE(a.port.writes.empty());
      EXPECT_TRUE(a.log.LogLines.empty());
    } else {
      ASSERT_EQ(a.port.writes.size(), 1u);
      EXPECT_EQ(a.port.writes[0], c.frame);
      EXPECT_EQ(InitLines(a), std::vector<std::string>{c.line});
    }
  }
}

TEST(AdapterBitTiming, LineOnlyWithAdapterTraffic) {
  FakeAdapter a;
  // With the second switch off the SET line disappears, but the frame is still written: logging
  // must not decide what is sent.
  a.SetLogging(true, false);
  a.init.SetBitTiming(500000, 80, 15);
  EXPECT_EQ(a.port.writes.size(), 1u);
  EXPECT_TRUE(a.log.LogLines.empty());
}

TEST(AdapterFilter, EncodesCodeAndMask) {
  struct Case {
    uint32_t id, mask;
    Bytes entry0, entry6;
  };
  // An identifier is split into its upper eight bits and its lower three, the latter shifted left
  // by two. For 0x763 that is 0x763 >> 3 = 0xEC and 3 << 2 = 0x0C. The masks 0xFFF and 0x7FF
  // encode alike because only eleven bits count.
  const Case cases[] = {
      {0x763, 0xFFF, {0xEC, 0x0C, 0, 0}, {0xFF, 0x1C, 0, 0}},
      {0x7E8, 0x7FF, {0xFD, 0x00, 0, 0}, {0xFF, 0x1C, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t block[32];
    BuildFilterBlock(c.id, c.mask, block);
    const Bytes expected = FilterFrame(c.entry0, c.entry6);
    // BuildFilterBlock yields the payload alone, so the command and length bytes of the expected
    // frame are skipped.
    EXPECT_EQ(Bytes(block, block + 32), Bytes(expected.begin() + 2, expected.end()));
  }
}

// ---------------------------------------------------------------- InitAdapter

const Bytes kReset = {0x5F, 0x00};
// Sent twice in a full run, as the second frame and again as the closing one.
const Bytes kSync = {0x52, 0x00};
const Bytes kTiming = {0x55, 0x03, 0x81, 0xFE, 0x03};
// These are the entries for identifier 0x763 with mask 0xFFF, which the tests expect when they
// leave the response settings untouched.
const Bytes kFilter = FilterFrame({0xEC, 0x0C, 0, 0}, {0xFF, 0x1C, 0, 0});

TEST(AdapterInit, SendsFiveFramesEachAfterTheEchoOfTheOneBefore) {
  FakeAdapter a;
  // The delay makes the waiting visible in the write times: with 40 ms per echo the fifth write
  // comes at start + 160. Frames sent without waiting for the echo would show the same tick.
  a.echo_delay_ms = 40;
  const uint32_t start = a.clock.TickMs();
  EXPECT_EQ(a.Init(), InitOutcome::Ready);
  EXPECT_EQ(a.port.writes, (std::vector<Bytes>{kReset, kSync, kTiming, kFilter, kSync}));
  ASSERT_EQ(a.write_ticks.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(a.write_ticks[i], start + 40 * i);
  EXPECT_EQ(InitLines(a), (std::vector<std::string>{"--- Start Init Adapter ---",
                                                    "SET: BAUD=500000b/s SAMP=80% SJW=15%",
                                                    "--- End Init Adapter ---"}));
}

// One run of Init: which writes stay unanswered, the settings, and what must come out. The end
// line is expected exactly in the cases that finish as Ready.
struct InitCase {
  const char* name;
  std::set<size_t> silent_writes;  // 1-based
  bool start_requested;
  uint32_t bit_rate;
  InitOutcome outcome;
  std::vector<Bytes> frames;
  bool end_line;
};

// GoogleTest finds this overload by argument type and prints the case name in place of a raw dump
// of the struct.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class AdapterInitOutcome : public ::testing::TestWithParam<InitCase> {};

TEST_P(AdapterInitOutcome, FramesAndOutcome) {
  const InitCase& c = GetParam();
  FakeAdapter a;
  a.silent_writes = c.silent_writes;
  a.start_requested = c.start_requested;
  a.settings.can_bit_rate = c.bit_rate;
  EXPECT_EQ(a.Init(), c.outcome);
  EXPECT_EQ(a.port.writes, c.frames);
  EXPECT_EQ(a.LinesWith("--- End Init Adapter ---").size(), c.end_line ? 1u : 0u);
  // The start line appears once even when the run fails or is withdrawn, so a start without an end
  // in the log marks an unfinished initialisation.
  EXPECT_EQ(a.LinesWith("--- Start Init Adapter ---").size(), 1u);
}

constexpr bool kRun = true;
constexpr auto kReady = InitOutcome::Ready;
constexpr auto kNoAnswer = InitOutcome::NoAnswer;
const Bytes kTiming1M = {0x55, 0x03, 0x80, 0xFE, 0x03};

// The first two commands may go unanswered, but the bit timing, the filter and the closing command
// each need their echo, and the first of these to miss it is the last frame sent. An out-of-range
// bit rate only drops the timing frame: four frames go out and the outcome is still Ready. The
// lambda turns the case names into test names, so they must be unique and contain no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterInitOutcome,
    ::testing::Values(
        InitCase{"AllEchoed", {}, kRun, 500000, kReady, {kReset, kSync, kTiming, kFilter, kSync}, true},
        InitCase{"OpeningCommandsIgnored", {1, 2}, kRun, 500000, kReady,
                 {kReset, kSync, kTiming, kFilter, kSync}, true},
        // Without the bit timing the adapter would run at an unknown rate.
        InitCase{"BitTimingNotEchoed", {3}, kRun, 500000, kNoAnswer, {kReset, kSync, kTiming}, false},
        InitCase{"SilentAdapter", {1, 2, 3, 4, 5}, kRun, 500000, kNoAnswer, {kReset, kSync, kTiming}, false},
        InitCase{"FilterNotEchoed", {4}, kRun, 500000, kNoAnswer, {kReset, kSync, kTiming, kFilter}, false},
        InitCase{"ClosingCommandNotEchoed", {5}, kRun, 500000, kNoAnswer,
                 {kReset, kSync, kTiming, kFilter, kSync}, false},
        InitCase{"StopBeforeTheFilter", {}, false, 500000, InitOutcome::Withdrawn, {kReset, kSync, kTiming}, false},
        InitCase{"OneMegabit", {}, kRun, 1000000, kReady, {kReset, kSync, kTiming1M, kFilter, kSync}, true},
        InitCase{"BitRateTooLow", {}, kRun, 15624, kReady, {kReset, kSync, kFilter, kSync}, true},
        InitCase{"BitRateTooHigh", {}, kRun, 1000001, kReady, {kReset, kSync, kFilter, kSync}, true}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST(AdapterInit, SilentAdapterGivesUpAfterAbout1800Ms) {
  FakeAdapter a;
  a.echo = false;
  const uint32_t start = a.clock.TickMs();
  EXPECT_EQ(a.Init(), InitOutcome::NoAnswer);
  // Each unanswered command costs six reads of 100 ms, so three of them take 3 * 600 ms.
  EXPECT_EQ(a.Elapsed(start), 1800u);  // three commands, the bit timing the last
}

// Control is read once, right after the bit timing: a Stop while that
// command is in flight prevents the filter, a later one does not.
TEST(AdapterInit, StopIsHonouredOnlyUpToTheBitTiming) {
  for (const uint8_t stop_at : {uint8_t{0x55}, uint8_t{0x53}}) {
    FakeAdapter a;
    // The hook looks at the command byte, so the request is withdrawn while exactly that frame is
    // being handled: 0x55 is the bit timing, 0x53 the filter.
    a.after_write = [&](const Bytes& w) {
      if (w[0] == stop_at) a.start_requested = false;
    };
    const bool stopped_early = stop_at == 0x55;
    EXPECT_EQ(a.Init(), stopped_early ? InitOutcome::Withdrawn : InitOutcome::Ready);
    EXPECT_EQ(a.port.writes.size(), stopped_early ? 3u : 5u);
  }
}

TEST(AdapterInit, WithoutMessagesNothingIsLoggedButTheSameFramesGoOut) {
  FakeAdapter a;
  a.SetLogging(false, true);  // raw traffic alone records nothing
  EXPECT_EQ(a.Init(), InitOutcome::Ready);
  EXPECT_EQ(a.port.writes, (std::vector<Bytes>{kReset, kSync, kTiming, kFilter, kSync}));
  EXPECT_TRUE(a.log.LogLines.empty());
}

TEST(AdapterInit, OtherResponseIdAndMaskReachTheFilter) {
  FakeAdapter a;
  a.settings.response_id = 0x7E8;
  a.settings.response_mask = 0x7FF;
  EXPECT_EQ(a.Init(), InitOutcome::Ready);
  // Stops the test before index 3, the filter frame, is read from a list that may be too short.
  ASSERT_EQ(a.port.writes.size(), 5u);
  EXPECT_EQ(a.port.writes[3], FilterFrame({0xFD, 0x00, 0, 0}, {0xFF, 0x1C, 0, 0}));
}

}  // namespace
}  // namespace quelbrix::testing
