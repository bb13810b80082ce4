// The slcan module's port, set-up and close on the scripted adapter: the
// command sequence, each firmware style, the adapter left open by an
// earlier run, refusals and silence, and the set-up again after a frame the
// adapter refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/slcan/slcan_setup.h"
#include "can/can_frame_log.h"
#include "fake_slcan.h"

namespace quelbrix::testing {
namespace {

using Strings = std::vector<std::string>;
const Strings kSetupLines = {"", "C", "V", "S6", "O"};
constexpr uint32_t kWait = SlcanSetup::kAnswerWaitMs;

TEST(SlcanSetup, BitRateCommands) {
  const std::pair<uint32_t, const char*> rates[] = {
      {10000, "S0"},  {20000, "S1"},  {50000, "S2"},  {100000, "S3"},  {125000, "S4"},
      {250000, "S5"}, {500000, "S6"}, {800000, "S7"}, {1000000, "S8"},
  };
  for (const auto& [rate, command] : rates) EXPECT_EQ(SlcanBitRateCommand(rate), command) << rate;
  for (uint32_t rate : {0u, 33333u, 83333u, 750000u, 500001u}) EXPECT_FALSE(SlcanBitRateCommand(rate)) << rate;
}

// Each firmware style, its channel closed or left open by an earlier run:
// the same commands, the adapter ready, and a request answered.
TEST(SlcanSetup, EveryFirmwareStyleComesUp) {
  struct Case {
    const char* name;
    FakeSlcan::Style style;
    bool left_open;
    bool stamps;
    uint32_t longest_ms;  // the set-up's time
  };
  const Case cases[] = {
      {"Lawicel", FakeSlcan::Style::Lawicel, false, false, 10},
      {"LawicelLeftOpen", FakeSlcan::Style::Lawicel, true, false, 10},
      {"LawicelTimeStamps", FakeSlcan::Style::Lawicel, false, true, 10},
      {"CrOnly", FakeSlcan::Style::CrOnly, false, false, 10},
      {"CrOnlyLeftOpen", FakeSlcan::Style::CrOnly, true, false, 10},
      // Nothing but V is answered: S6 and O each wait out their limit.
      {"NoAcknowledgements", FakeSlcan::Style::Silent, false, false, 2 * kWait + 1},
      {"NoAcknowledgementsLeftOpen", FakeSlcan::Style::Silent, true, true, 2 * kWait + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSlcan a;
    a.style = c.style;
    a.open = c.left_open;
    a.stamps = c.stamps;
    a.on_frame = [&](const SentCanFrame& f) {
      if (f.id == 0x743 && f.data[1] == 0x10) a.Send(0x763, {0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}, 3);
    };
    ASSERT_EQ(OpenAdapterPort(a.module, a.log, "ttyACM0", [] { return true; }), 0u);
    const uint32_t start = a.clock.TickMs();
    EXPECT_EQ(a.Init(), InitOutcome::Ready);
    EXPECT_LE(a.clock.TickMs() - start, c.longest_ms);
    EXPECT_EQ(a.lines, kSetupLines);
    EXPECT_TRUE(a.open);
    EXPECT_EQ(a.TextsWith("--- End Init Adapter ---").size(), 1u);

    const uint8_t request[12] = {0x00, 0x00, 0x07, 0x43, 0x10, 0xC0};
    ASSERT_TRUE(a.transport().IsoTpSend(6, request));
    int32_t length = 0;
    uint8_t buffer[4096] = {};
    ASSERT_TRUE(a.transport().IsoTpReceive(length, buffer, 500));
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x00, 0x00, 0x07, 0x63, 0x50, 0xC0}));
    EXPECT_EQ(a.lines.back(), "t74380210C00000000000");
  }
}

// The log of a set-up with the adapter's traffic, and without it.
TEST(SlcanSetup, LogLines) {
  FakeSlcan a;
  ASSERT_EQ(OpenAdapterPort(a.module, a.log, "ttyACM0", [] { return true; }), 0u);
  ASSERT_EQ(a.Init(), InitOutcome::Ready);
  EXPECT_EQ(a.Texts(), (Strings{"Open ttyACM0 Baud=115200(115200) STMAX=1000 DEV=SLCAN", "CAN11 SPEED=500000 b/s",
                                "--- Start Init Adapter ---",
                                "TxD: <CR>", "TxD: C<CR>", "TxD: V<CR>",
                                "RxD: <BEL>",  // nothing half-written to end: refused
                                "RxD: <BEL>",  // already closed
                                "RxD: V1013<CR>",
                                "TxD: S6<CR>", "RxD: <CR>",
                                "TxD: O<CR>", "RxD: <CR>",
                                "--- End Init Adapter ---"}));

  FakeSlcan quiet;
  quiet.settings.log_traffic = false;
  quiet.module.Configure(quiet.settings);
  ASSERT_EQ(quiet.Start(), InitOutcome::Ready);
  EXPECT_EQ(quiet.Texts(), (Strings{"Open ttyACM0 Baud=115200(115200) STMAX=1000 DEV=SLCAN", "CAN11 SPEED=500000 b/s",
                                    "--- Start Init Adapter ---", "--- End Init Adapter ---"}));
}

// An adapter left open on a busy bus streams frames through the set-up.
TEST(SlcanSetup, FramesDuringTheSetUpArePassedOver) {
  FakeSlcan a;
  a.open = true;
  for (uint32_t ms = 0; ms < 100; ms += 1) {
    a.Send(0x7E8, {0x03, 0x41, 0x0C, 0x1A}, 1);
    a.Raw("T18DAF11080641000000000000\rr7E80\r", 0);  // extended and remote frames
  }
  a.Raw("t7638");  // and one cut short by the refusal of the first CR
  ASSERT_EQ(a.Start(), InitOutcome::Ready);
  EXPECT_EQ(a.lines, kSetupLines);
}

// What makes the set-up fail: each ends within its bound, with a log line
// that says why, and the cycle reports the adapter absent.
TEST(SlcanSetup, Failures) {
  struct Case {
    const char* name;
    std::function<void(FakeSlcan&)> arrange;
    Strings lines;  // written by the set-up
    const char* log_line;
    uint32_t elapsed_ms;
  };
  const Case cases[] = {
      {"Dead", [](FakeSlcan& a) { a.dead = true; }, {"", "C", "V"}, "SLCAN: no answer from the adapter", kWait},
      {"GarbageOnly",
       [](FakeSlcan& a) {
         a.dead = true;
         a.before_answer = [&a](const std::string&) { a.Raw(std::string("\xF0\x00\x83\r", 4), 1); };
       },
       {"", "C", "V"}, "SLCAN: no answer from the adapter", kWait},
      {"BitRateRefused", [](FakeSlcan& a) { a.refused_lines = {"S6"}; }, {"", "C", "V", "S6"},
       "SLCAN: S6 refused (BEL)", 0},
      {"OpenRefused", [](FakeSlcan& a) { a.refused_lines = {"O"}; }, kSetupLines, "SLCAN: O refused (BEL)", 0},
      {"OpenNotAcknowledged", [](FakeSlcan& a) { a.unanswered_lines = {"O"}; }, kSetupLines,
       "SLCAN: O not acknowledged", SlcanSetup::kAckedWaitMs},
      {"BitRateNotAcknowledged", [](FakeSlcan& a) { a.unanswered_lines = {"S6"}; }, {"", "C", "V", "S6"},
       "SLCAN: S6 not acknowledged", SlcanSetup::kAckedWaitMs},
      {"NoBitRateCommand", [](FakeSlcan& a) { a.settings.can.can_bit_rate = 83333; }, {},
       "SLCAN: no bit-rate command for 83333 b/s", 0},
      {"NotWritten", [](FakeSlcan& a) { a.port.FailStep(PortStep::Write, 5, 0, 3); }, {"", "C", "V"},
       "SLCAN: S6 not written", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSlcan a;
    c.arrange(a);
    a.module.Configure(a.settings);
    ASSERT_EQ(OpenAdapterPort(a.module, a.log, "ttyACM0", [] { return true; }), 0u);
    const uint32_t start = a.clock.TickMs();
    EXPECT_EQ(a.Init(), InitOutcome::NoAnswer);
    const uint32_t elapsed = a.clock.TickMs() - start;
    if (c.elapsed_ms != 0) {
      EXPECT_GE(elapsed, c.elapsed_ms);
      EXPECT_LE(elapsed, c.elapsed_ms + 3 * kWait);
    }
    EXPECT_EQ(a.lines, c.lines);
    EXPECT_EQ(a.TextsWith(c.log_line).size(), 1u);
    EXPECT_TRUE(a.TextsWith("--- End Init Adapter ---").empty());
    // A meter definition's rate without an S code is said as such, not as
    // an adapter that does not answer.
    EXPECT_EQ(a.reported, std::string(c.name) == "NoBitRateCommand" ? std::vector<int32_t>{ekBusNotSupported}
                                                                     : std::vector<int32_t>{});
  }
}

// A firmware that acknowledges nothing is not required to acknowledge S6 or O.
TEST(SlcanSetup, SilenceToTheBitRateIsNormalWithoutAcknowledgements) {
  FakeSlcan a;
  a.style = FakeSlcan::Style::Silent;
  a.unanswered_lines = {"S6", "O"};
  EXPECT_EQ(a.Start(), InitOutcome::Ready);
}

// Stop pressed during the set-up: the bit rate is set, the channel not opened.
TEST(SlcanSetup, WithdrawnBeforeOpening) {
  FakeSlcan a;
  a.still_wanted = false;
  EXPECT_EQ(a.Start(), InitOutcome::Withdrawn);
  EXPECT_EQ(a.lines, (Strings{"", "C", "V", "S6"}));
  EXPECT_FALSE(a.open);
}

// A frame the adapter refuses: the transport sets the adapter up again
// through the cycle and ends the send as an adapter reset; when it does not
// come back, the cycle has reported the adapter absent.
TEST(SlcanSetup, RefusedFrameSetsTheAdapterUpAgain) {
  for (const bool comes_back : {true, false}) {
    SCOPED_TRACE(comes_back);
    FakeSlcan a;
    a.refused_frames = {1};
    ASSERT_EQ(a.Start(), InitOutcome::Ready);
    // Gone once the frame was refused: the set-up again hears nothing.
    if (!comes_back) a.before_answer = [&a](const std::string& line) { a.dead = a.dead || line.empty(); };
    const size_t before = a.lines.size();
    const uint8_t request[12] = {0x00, 0x00, 0x07, 0x43, 0x21, 0x83};
    EXPECT_FALSE(a.transport().IsoTpSend(6, request));
    EXPECT_EQ(a.reinitialisations, 1);
    const Strings again = a.LinesFrom(before + 1);
    if (comes_back) {
      EXPECT_EQ(again, kSetupLines);
      EXPECT_EQ(a.transport().LastErrorKind(), ekAdapterReset);
      EXPECT_EQ(a.error_kind, ekNone);
    } else {
      EXPECT_EQ(again, (Strings{"", "C", "V"}));
      EXPECT_EQ(a.transport().LastErrorKind(), ekNone);
      EXPECT_EQ(a.error_kind, ekNoDevice);
    }
  }
}

TEST(SlcanModule, OpensTheLineAtItsRate) {
  struct Case {
    uint32_t line_baud;
    uint32_t expected;
  };
  for (const Case c : {Case{0, 115200}, Case{57600, 57600}, Case{1000000, 1000000}}) {
    SCOPED_TRACE(c.line_baud);
    FakeSlcan a;
    a.settings.options = c.line_baud != 0 ? "baud=" + std::to_string(c.line_baud) : "";
    a.module.Configure(a.settings);
    EXPECT_EQ(a.module.NominalBaud(), c.expected);
    ASSERT_EQ(OpenAdapterPort(a.module, a.log, "ttyACM0", [] { return true; }), 0u);
    // 8N1, no line operation (no DTR pulse, no RTS).
    EXPECT_EQ(a.port.calls, (Strings{"Open ttyACM0", "Purge 15", "SetEventMask 0", "GetSettings",
                                     "SetSettings " + std::to_string(c.expected), "SetQueues 4096 300", "SetTimeouts",
                                     "GetSettings"}));
    EXPECT_EQ(a.port.settings().ByteSize, 8);
    EXPECT_EQ(a.port.settings().Parity, 0);
    EXPECT_EQ(a.port.settings().StopBits, 0);
    EXPECT_EQ(a.module.ReportedBaud(), c.expected);
  }
}

TEST(SlcanModule, OpenFailureIsTheOsError) {
  FakeSlcan a;
  a.port.FailStep(PortStep::Open, 2);
  EXPECT_EQ(OpenAdapterPort(a.module, a.log, "ttyACM0", [] { return true; }), 2u);
  CloseAdapterPort(a.module, a.log, "ttyACM0");  // the cycle closes whatever happened
  EXPECT_TRUE(a.lines.empty());  // no C to a port that is not open
  EXPECT_EQ(a.Texts().back(), "Close ttyACM0");
}

// The pass's end closes the CAN channel, so the next run finds it closed;
// a second Close changes nothing.
TEST(SlcanModule, CloseLeavesTheChannelClosed) {
  for (const FakeSlcan::Style style : {FakeSlcan::Style::Lawicel, FakeSlcan::Style::Silent}) {
    FakeSlcan a;
    a.style = style;
    ASSERT_EQ(a.Start(), InitOutcome::Ready);
    const uint32_t start = a.clock.TickMs();
    CloseAdapterPort(a.module, a.log, "ttyACM0");
    EXPECT_LE(a.clock.TickMs() - start, style == FakeSlcan::Style::Lawicel ? 5u : 0u);
    EXPECT_EQ(a.lines.back(), "C");
    EXPECT_FALSE(a.open);
    EXPECT_FALSE(a.port.is_open());
    EXPECT_EQ(a.Texts().back(), "Close ttyACM0");
    const size_t written = a.lines.size();
    CloseAdapterPort(a.module, a.log, "ttyACM0");
    EXPECT_EQ(a.lines.size(), written);
  }
}

}  // namespace
}  // namespace quelbrix::testing

namespace quelbrix::testing {
namespace {

// The frame log sits between the transport and the slcan channel: it holds
// the frames the adapter took and the meter's, as candump lines.
TEST(SlcanModule, TheFrameLogSeesTheFrames) {
  FakeSlcan a;
  a.on_frame = [&a](const SentCanFrame& f) {
    if (f.id == 0x743) a.Send(0x763, {0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}, 3);
  };
  std::vector<std::string> candump;
  SlcanModule module(AdapterEnvironment{
      a.log, a.clock, [](int32_t) {}, [] { return true; },
      [&](CanChannel& inner) -> std::unique_ptr<CanChannel> {
        return std::make_unique<CanFrameLog>(inner, a.clock, [&](std::string_view line) { candump.emplace_back(line); });
      },
      nullptr}, std::make_unique<ForwardingSerialPort>(a.port));
  module.Configure(a.settings);
  ASSERT_EQ(OpenAdapterPort(module, a.log, "ttyACM0", [] { return true; }), 0u);
  ASSERT_EQ(module.Initialise([] { return true; }), InitOutcome::Ready);
  const uint8_t request[12] = {0x00, 0x00, 0x07, 0x43, 0x10, 0xC0};
  ASSERT_TRUE(module.MessageTransport().IsoTpSend(6, request));
  int32_t length = 0;
  uint8_t buffer[4096] = {};
  ASSERT_TRUE(module.MessageTransport().IsoTpReceive(length, buffer, 500));
  ASSERT_EQ(candump.size(), 2u);
  EXPECT_NE(candump[0].find(" can0 743#0210C00000000000 T"), std::string::npos) << candump[0];
  EXPECT_NE(candump[1].find(" can0 763#0250C00000000000 R"), std::string::npos) << candump[1];
}

}  // namespace
}  // namespace quelbrix::testing
