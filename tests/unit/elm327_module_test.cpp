// The ELM327 module's opening, reset and set-up against a scripted
// interface: a genuine one, clones with their faults, a silent one, one at
// 115200 baud.
#include <gtest/gtest.h>

#include "adapters/port_lines.h"
#include "platform/fake/forwarding_serial_port.h"
#include "log_texts.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "adapters/elm327/elm327_module.h"
#include "fake_elm327.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/virtual_clock.h"
#include "platform/os.h"
#include "base/error_kind.h"
#include "transport/transport.h"

namespace quelbrix {
namespace {

class Elm327ModuleTest : public ::testing::Test {
 protected:
  Elm327ModuleTest() {
    LogSettings s;
    s.messages = true;
    s.port = "ttyUSB0";
    s.st_max = 1000;
    s.can_bit_rate = 500000;
    s.nominal_baud = 38400;
    log_.Configure(s);
    log_.LogStartTick = clock_.TickMs();
    settings_.port = "ttyUSB0";
    settings_.can = AdapterSettings{500000, 0x763, 0xFFF};
    settings_.isotp = IsoTpParams{8, 2};
  }

  InitOutcome OpenAndInitialise() {
    module_.Configure(settings_);
    if (OpenAdapterPort(module_, log_, "ttyUSB0", [] { return true; }) != 0) return InitOutcome::NoAnswer;
    return module_.Initialise([this] { return wanted_; });
  }

  std::vector<std::string> Texts() const { return LogTexts(log_); }
  bool Logged(const std::string& text) const { return LogHasLine(log_, text); }

  VirtualClock clock_;
  FakeSerialPort port_{clock_};
  FakeElm327 elm_{port_, clock_};
  ExchangeLog log_{clock_, [this] { return module_.ReportedBaud(); }};
  std::vector<int32_t> reported_;
  AdapterEnvironment env_{log_, clock_, [this](int32_t kind) { reported_.push_back(kind); }, [] { return true; },
                          nullptr, nullptr};
  Elm327Module module_{env_, std::make_unique<ForwardingSerialPort>(port_)};
  AdapterPassSettings settings_;
  bool wanted_ = true;
};

const std::vector<std::string> kSetup = {"ATE0",    "ATL0",      "ATS0",      "ATH1",        "ATSP6",
                                         "ATAT0",   "ATST7D",    "ATCAF1",    "ATSH743",     "ATCRA763",
                                         "ATFCSH743", "ATFCSD300802", "ATFCSM1"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Elm327ModuleTest, GenuineInterfaceIsResetIdentifiedAndSetUp) {
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  EXPECT_EQ(elm_.commands, Join({"ATZ", "ATI", "ATBRD08"}, kSetup));
  // The interface takes the faster line, confirmed at the new rate.
  EXPECT_EQ(port_.settings().BaudRate, 500000u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Open ttyUSB0 Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5",
                                               "CAN11 SPEED=500000 b/s", "ELM327: line moved to 500000 baud (ATBRD08)",
                                               "--- Start Init Adapter ---", "--- End Init Adapter ---"}));
  CloseAdapterPort(module_, log_, "ttyUSB0");
  EXPECT_EQ(Texts().back(), "Close ttyUSB0");
  EXPECT_FALSE(port_.is_open());
}

// With the traffic flag the commands and answers are in the log, the reset's
// after the port line.
TEST_F(Elm327ModuleTest, TrafficOfTheResetFollowsThePortLine) {
  settings_.log_traffic = true;
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  const std::vector<std::string> texts = Texts();
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(texts[0].rfind("Open ttyUSB0", 0), 0u);
  EXPECT_EQ(texts[2], "TxD: ATZ<CR>");
  EXPECT_EQ(texts[3], "RxD: ATZ<CR>");  // the echo
  EXPECT_EQ(texts[4], "RxD: ELM327 v1.5<CR>");
  EXPECT_EQ(texts[5], "RxD: >");
  EXPECT_TRUE(Logged("TxD: ATCRA763<CR>"));
}

TEST_F(Elm327ModuleTest, CloneRefusingTheReceiveAddressGetsFilterAndMask) {
  elm_.refused = {"ATCRA763"};
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  std::vector<std::string> want = Join({"ATZ", "ATI", "ATBRD08"}, kSetup);
  want.insert(want.begin() + 3 + 10, {"ATCF763", "ATCM7FF"});
  EXPECT_EQ(elm_.commands, want);
  EXPECT_TRUE(Logged("ELM327: ATCRA763 refused (?), receive address through ATCF763 and ATCM7FF"));
}

TEST_F(Elm327ModuleTest, CloneRefusingFilterAndMaskTooIsNamed) {
  elm_.refused = {"ATCRA763", "ATCF763"};
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::NoAnswer);
  EXPECT_TRUE(Logged("ELM327: ATCF763 / ATCM7FF refused too: no receive filter"));
  EXPECT_FALSE(Logged("--- End Init Adapter ---"));
}

// What the interface refuses decides the set-up: only the protocol, the
// request header and a receive filter are needed; every other refusal is
// noted and the host does without.
struct RefusalCase {
  const char* name;
  std::set<std::string> refused;
  InitOutcome outcome;
  int32_t reported;                  // the error kind the module reports, ekNone for none
  std::vector<std::string> unsent;   // set-up commands that never go out
  const char* note;                  // the log line that says what it costs
};

TEST_F(Elm327ModuleTest, RefusedCommandsAreFatalOnlyWhenTheScanNeedsThem) {
  const RefusalCase cases[] = {
      {"NoAdaptiveTiming", {"ATAT0"}, InitOutcome::Ready, ekNone, {},
       "ELM327: ATAT0 refused (?): its adaptive timing stays; the host's own bounds hold"},
      {"NoTimeOut", {"ATST7D"}, InitOutcome::Ready, ekNone, {},
       "ELM327: ATST7D refused (?): its own time-out holds; the host's own bounds hold"},
      {"NoEchoOff", {"ATE0"}, InitOutcome::Ready, ekNone, {}, "ELM327: ATE0 refused (?): its echo lines are passed over"},
      {"NoFlowControl", {"ATFCSH743"}, InitOutcome::Ready, ekNone, {"ATFCSD300802", "ATFCSM1"},
       "ELM327: ATFCSH743 refused (?): this interface cannot set the flow control's header; the host sends the "
       "flow control itself (ATCAF0)"},
      {"NoFlowControlMode", {"ATFCSM1"}, InitOutcome::Ready, ekNone, {},
       "ELM327: ATFCSM1 refused (?): this interface cannot set the flow control's header; the host sends the flow "
       "control itself (ATCAF0)"},
      {"NoFlowControlNorFormattingOff", {"ATFCSH743", "ATCAF0"}, InitOutcome::Ready, ekNone, {"ATFCSD300802"},
       "ELM327: ATFCSH743 refused (?), ATCAF0 refused (?): this interface can neither set the flow control's "
       "header nor let the host send it; its own goes to 75B, which the meter does not hear, so segmented "
       "replies end after their first frame"},
      {"NoProtocol", {"ATSP6"}, InitOutcome::NoAnswer, ekElmNoIso15765, {"ATAT0", "ATSH743"}, "ELM327: ATSP6 refused (?)"},
      {"NoHeader", {"ATSH743"}, InitOutcome::NoAnswer, ekElmNoHeader, {"ATCRA763"}, "ELM327: ATSH743 refused (?)"},
      {"NoFilter", {"ATCRA763", "ATCM7FF"}, InitOutcome::NoAnswer, ekElmNoFilter, {"ATFCSH743"},
       "ELM327: ATCF763 / ATCM7FF refused too: no receive filter"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.LogLines.clear();
    reported_.clear();
    elm_.commands.clear();
    elm_.refused = c.refused;
    EXPECT_EQ(OpenAndInitialise(), c.outcome);
    EXPECT_TRUE(Logged(c.note));
    for (const std::string& command : c.unsent) {
      EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), command), 0) << command;
    }
    EXPECT_EQ(reported_, c.reported == ekNone ? std::vector<int32_t>{} : std::vector<int32_t>{c.reported});
    EXPECT_EQ(Logged("--- End Init Adapter ---"), c.outcome == InitOutcome::Ready);
    CloseAdapterPort(module_, log_, "ttyUSB0");
  }
}

// An interface that cannot set the flow control has formatting turned off
// after its refusal, so that the host sends the flow control itself; the
// rest of the set-up as on a genuine one.
TEST_F(Elm327ModuleTest, InterfaceWithoutFlowControlSettingsHasFormattingTurnedOff) {
  elm_.refused = {"ATFCSH743"};
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  std::vector<std::string> want = Join({"ATZ", "ATI", "ATBRD08"}, kSetup);
  want.resize(want.size() - 2);  // ATFCSD and ATFCSM do not go
  want.push_back("ATCAF0");
  EXPECT_EQ(elm_.commands, want);
}

// A command the interface leaves unanswered: it has stopped answering.
TEST_F(Elm327ModuleTest, UnansweredCommandIsNamed) {
  module_.Configure(settings_);
  ASSERT_EQ(OpenAdapterPort(module_, log_, "ttyUSB0", [] { return true; }), 0u);
  elm_.silent = true;
  EXPECT_EQ(module_.Initialise([] { return true; }), InitOutcome::NoAnswer);
  EXPECT_TRUE(Logged("ELM327: ATE0 not answered"));
  EXPECT_TRUE(reported_.empty());
}

// The interfaces whose timing put the set-up one command behind: a reset
// slower than the host's first wait (echoed, or not: the echo was left off
// by an earlier pass), an extra prompt after the reset, a reset without
// banner. Each is set up with every answer its own command's.
struct TimingCase {
  const char* name;
  uint32_t reset_ms;
  bool echo;
  bool banner;
  uint32_t extra_prompt_ms;
  std::vector<std::string> resets;  // the commands the interface takes before the set-up
};

TEST_F(Elm327ModuleTest, LateAndStrayAnswersStayWithTheirCommands) {
  const TimingCase cases[] = {
      {"Genuine", 300, true, true, 0, {"ATZ", "ATI", "ATBRD08"}},
      {"SlowResetEchoed", 2500, true, true, 0, {"ATZ", "ATI", "ATBRD08"}},
      // The second ATZ goes out at 1500 ms, into the first one's reset, and is lost.
      {"SlowResetWithoutEcho", 2500, false, true, 0, {"ATZ", "ATI", "ATBRD08"}},
      {"ExtraPrompt", 300, true, true, 60, {"ATZ", "ATI", "ATBRD08"}},
      {"NoBanner", 300, true, false, 0, {"ATZ", "ATI", "ATBRD08"}},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.LogLines.clear();
    elm_.commands.clear();
    elm_.reset_ms = c.reset_ms;
    elm_.echo = c.echo;
    elm_.reset_banner = c.banner;
    elm_.extra_prompt_ms = c.extra_prompt_ms;
    clock_.Advance(5000);  // the last pass's answers are over
    EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
    EXPECT_EQ(elm_.commands, Join(c.resets, kSetup));
    EXPECT_EQ(Texts().front(), "Open ttyUSB0 Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5");
    EXPECT_FALSE(Logged("ELM327: ATE0 refused (?): its echo lines are passed over"));
    CloseAdapterPort(module_, log_, "ttyUSB0");
  }
}

TEST_F(Elm327ModuleTest, InterfaceThatNeedsATZTwice) {
  elm_.atz_ignored = 1;
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  EXPECT_EQ(elm_.commands, Join({"ATZ", "ATZ", "ATI", "ATBRD08"}, kSetup));
  EXPECT_TRUE(Logged("Open ttyUSB0 Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5"));
}

TEST_F(Elm327ModuleTest, InterfaceAt115200IsFoundWhenNoRateIsGiven) {
  elm_.answers_at = 115200;
  elm_.brd = false;
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  EXPECT_EQ(elm_.commands, Join({"ATZ", "ATZ", "ATZ", "ATI", "ATBRD08"}, kSetup));
  EXPECT_EQ(port_.settings().BaudRate, 115200u);
  const std::vector<std::string> texts = Texts();
  // The port line names the rate the interface runs at.
  EXPECT_EQ(texts[0], "Open ttyUSB0 Baud=115200(115200) STMAX=1000 DEV=ELM327 v1.5");
  EXPECT_EQ(texts[2], "ELM327: no answer at 38400 baud, line set to 115200");
  EXPECT_EQ(texts[3], "ELM327: ATBRD08 refused: the line stays at 115200 baud");
}

// An interface an earlier run left at 500000 baud (its closing reset lost)
// is found there, the last rate looked at.
TEST_F(Elm327ModuleTest, InterfaceLeftAt500000IsFoundThere) {
  elm_.answers_at = 500000;
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  EXPECT_EQ(elm_.commands, Join({"ATZ", "ATZ", "ATZ", "ATZ", "ATI"}, kSetup));
  const std::vector<std::string> texts = Texts();
  EXPECT_EQ(texts[0], "Open ttyUSB0 Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5");
  EXPECT_EQ(texts[3], "ELM327: no answer at 115200 baud, line set to 500000");
}

// A line that fails under the reset (the cable pulled) is the port's error,
// named as such, after the port line; not an interface that does not answer.
TEST_F(Elm327ModuleTest, LineFailingUnderTheResetIsAPortError) {
  port_.FailStep(PortStep::Read, 5, 0, 1);
  module_.Configure(settings_);
  EXPECT_EQ(OpenAdapterPort(module_, log_, "ttyUSB0", [] { return true; }), 5u);
  EXPECT_EQ(elm_.commands, std::vector<std::string>{"ATZ"});
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Open ttyUSB0 Baud=38400(38400) STMAX=1000 DEV=ELM327",
                                               "CAN11 SPEED=500000 b/s"}));
}

// A faster line: taken when the interface confirms it at the new rate;
// refused, or never heard at the new rate (a Bluetooth module that keeps its
// own rate), the line stays where it was and says why.
struct RateCase {
  const char* name;
  bool brd;
  bool unheard;
  uint32_t baud;
  std::vector<std::string> offers;
  std::vector<std::string> notes;
};

TEST_F(Elm327ModuleTest, FasterLineOnlyWhenConfirmed) {
  const RateCase cases[] = {
      {"Taken", true, false, 500000, {"ATBRD08"}, {"ELM327: line moved to 500000 baud (ATBRD08)"}},
      {"Refused", false, false, 38400, {"ATBRD08"}, {"ELM327: ATBRD08 refused: the line stays at 38400 baud"}},
      {"NotHeard", true, true, 38400, {"ATBRD08", "ATBRD23"},
       {"ELM327: 500000 baud not confirmed: the line stays at 38400 baud",
        "ELM327: 114285 baud not confirmed: the line stays at 38400 baud"}},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.LogLines.clear();
    elm_.commands.clear();
    elm_.brd = c.brd;
    elm_.brd_unheard = c.unheard;
    EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
    EXPECT_EQ(elm_.commands, Join(Join({"ATZ", "ATI"}, c.offers), kSetup));
    EXPECT_EQ(port_.settings().BaudRate, c.baud);
    const std::string rate = std::to_string(c.baud);
    EXPECT_EQ(Texts().front(), "Open ttyUSB0 Baud=" + rate + "(" + rate + ") STMAX=1000 DEV=ELM327 v1.5");
    for (const std::string& note : c.notes) EXPECT_TRUE(Logged(note)) << note;
    CloseAdapterPort(module_, log_, "ttyUSB0");
    // A moved interface is reset on closing, back to its own rate.
    EXPECT_EQ(elm_.commands.back(), c.baud == 38400 ? "ATFCSM1" : "ATZ");
    EXPECT_EQ(elm_.answers_at, 38400u);
    clock_.Advance(2000);
  }
}

TEST_F(Elm327ModuleTest, GivenRateIsTheOnlyOneTried) {
  settings_.options = "baud=115200";
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::NoAnswer);
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATZ"}));
  EXPECT_EQ(port_.settings().BaudRate, 115200u);
  EXPECT_TRUE(Logged("ELM327: no answer to ATZ at 115200 baud"));
}

// A silent interface: reset twice at 38400 baud, once at 115200 and
// 500000, each within its bound;
// the port is fine, the adapter does not answer.
TEST_F(Elm327ModuleTest, SilentInterfaceEndsWithinItsBound) {
  elm_.silent = true;
  const uint32_t start = clock_.TickMs();
  module_.Configure(settings_);
  EXPECT_EQ(OpenAdapterPort(module_, log_, "ttyUSB0", [] { return true; }), 0u);
  EXPECT_EQ(module_.Initialise([] { return true; }), InitOutcome::NoAnswer);
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATZ", "ATZ", "ATZ"}));
  EXPECT_LE(clock_.TickMs() - start, 4 * Elm327Setup::kResetTimeoutMs);
  const std::vector<std::string> texts = Texts();
  EXPECT_EQ(texts[0], "Open ttyUSB0 Baud=500000(38400) STMAX=1000 DEV=ELM327");
  EXPECT_TRUE(Logged("ELM327: no answer to ATZ at 38400, 115200 or 500000 baud"));
}

// The meter definition's bus: its identifiers in the header, the receive
// address and the flow control's header; its rate as the protocol (ISO
// 15765-4 at 500 and 250 kbit/s, the user protocol B for 500 kbit/s over a
// whole divisor), a rate the interface has no protocol for refused before
// any set-up command.
TEST_F(Elm327ModuleTest, TheDefinitionsBusIsSetUp) {
  struct Case {
    uint32_t bit_rate;
    std::vector<std::string> protocol;  // empty: refused
  };
  const Case cases[] = {
      {500000, {"ATSP6"}},
      {250000, {"ATSP8"}},
      {125000, {"ATPB8104", "ATSPB"}},
      {100000, {"ATPB8105", "ATSPB"}},
      {1000000, {}},
      {33333, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit_rate);
    log_.LogLines.clear();
    elm_.commands.clear();
    settings_.can = AdapterSettings{c.bit_rate, 0x77E, 0x7FF};
    settings_.can.request_id = 0x714;
    const InitOutcome outcome = OpenAndInitialise();
    if (c.protocol.empty()) {
      EXPECT_EQ(outcome, InitOutcome::NoAnswer);
      EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATI", "ATBRD08"}));
      EXPECT_TRUE(Logged("ELM327: CAN bit rate " + std::to_string(c.bit_rate) +
                         " b/s not supported (ATSP6 and ATSP8 for 500 and 250 kbit/s, the user protocol B for 500 "
                         "kbit/s over a whole divisor up to 64)"));
    } else {
      EXPECT_EQ(outcome, InitOutcome::Ready);
      std::vector<std::string> want = {"ATZ", "ATI", "ATBRD08", "ATE0", "ATL0", "ATS0", "ATH1"};
      want.insert(want.end(), c.protocol.begin(), c.protocol.end());
      want.insert(want.end(), {"ATAT0", "ATST7D", "ATCAF1", "ATSH714", "ATCRA77E", "ATFCSH714", "ATFCSD300802",
                               "ATFCSM1"});
      EXPECT_EQ(elm_.commands, want);
    }
    CloseAdapterPort(module_, log_, "ttyUSB0");
    clock_.Advance(2000);
  }
}

TEST_F(Elm327ModuleTest, StopDuringTheSetUpWithdrawsIt) {
  module_.Configure(settings_);
  ASSERT_EQ(OpenAdapterPort(module_, log_, "ttyUSB0", [] { return true; }), 0u);
  const auto stopped = [this] { return std::count(elm_.commands.begin(), elm_.commands.end(), "ATL0") == 0; };
  EXPECT_EQ(module_.Initialise(stopped), InitOutcome::Withdrawn);
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATI", "ATBRD08", "ATE0", "ATL0"}));
  EXPECT_TRUE(reported_.empty());
}

// Stop reaches the opening's waits: a silent interface (four resets of
// 1500 ms) or a slow one gives up within a stop slice of the stop.
TEST_F(Elm327ModuleTest, StopEndsTheOpeningAtOnce) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "slow reset");
    elm_.silent = silent;
    elm_.reset_ms = 4000;
    const uint32_t stop_at = clock_.TickMs() + 700;
    module_.Configure(settings_);
    const auto still_wanted = [this, stop_at] { return static_cast<int32_t>(clock_.TickMs() - stop_at) < 0; };
    EXPECT_EQ(OpenAdapterPort(module_, log_, "ttyUSB0", still_wanted), 0u);
    EXPECT_LE(clock_.TickMs() - stop_at, ElmSerial::kStopSliceMs);
    EXPECT_EQ(module_.Initialise(still_wanted), InitOutcome::Withdrawn);
    EXPECT_FALSE(Logged("ELM327: no answer to ATZ at 38400, 115200 or 500000 baud"));
    CloseAdapterPort(module_, log_, "ttyUSB0");
    clock_.Advance(5000);
  }
}

// A clone that sends a second prompt after every answer, soon or late:
// every answer stays with its command (a refused ATCRA is seen and filter
// and mask go in its place), and from the second stray prompt on each one
// is waited for before the next command.
TEST_F(Elm327ModuleTest, SecondPromptAfterEveryAnswerKeepsEachAnswerWithItsCommand) {
  for (const uint32_t late : {3u, 30u}) {
    SCOPED_TRACE(late);
    log_.LogLines.clear();
    elm_.commands.clear();
    elm_.prompt_twice_ms = late;
    elm_.refused = {"ATCRA763"};
    EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
    std::vector<std::string> want = Join({"ATZ", "ATI", "ATBRD08"}, kSetup);
    want.insert(want.begin() + 3 + 10, {"ATCF763", "ATCM7FF"});
    EXPECT_EQ(elm_.commands, want);
    EXPECT_TRUE(Logged("ELM327: ATCRA763 refused (?), receive address through ATCF763 and ATCM7FF"));
    EXPECT_TRUE(Logged("ELM327: the interface sends a second prompt after its answers; each is waited for before "
                       "the next command"));
    for (const std::string& text : Texts()) EXPECT_EQ(text.find(" not answered"), std::string::npos) << text;
    CloseAdapterPort(module_, log_, "ttyUSB0");
    clock_.Advance(2000);
  }
}

// Stop while the faster line is being agreed: no further offer goes out and
// no rate is said to be unconfirmed, since nothing failed.
TEST_F(Elm327ModuleTest, StopDuringTheLineRateHandshakeEndsIt) {
  elm_.brd_unheard = true;  // the first offer's handshake runs its full time
  module_.Configure(settings_);
  const auto still_wanted = [this] { return std::count(elm_.commands.begin(), elm_.commands.end(), "ATBRD08") == 0; };
  EXPECT_EQ(OpenAdapterPort(module_, log_, "ttyUSB0", still_wanted), 0u);
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATI", "ATBRD08"}));
  for (const std::string& text : Texts()) EXPECT_EQ(text.find("not confirmed"), std::string::npos) << text;
  EXPECT_EQ(module_.Initialise(still_wanted), InitOutcome::Withdrawn);
  CloseAdapterPort(module_, log_, "ttyUSB0");
}

// However the pass ended, the port closes with the interface at its prompt:
// one left monitoring is broken off first, so the next program's first
// command is not taken for the character that stops it.
TEST_F(Elm327ModuleTest, ClosingLeavesTheInterfaceAtItsPrompt) {
  elm_.brd = false;  // no reset on closing to hide it
  elm_.monitor = {{{5, "SEARCHING...\r"}}};
  ASSERT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  Transport& transport = module_.MessageTransport();
  const uint8_t request[6] = {0, 0, 7, 0x43, 0x10, 0xC0};
  uint8_t buffer[kMaxMessageImage];
  int32_t length = 0;
  ASSERT_TRUE(transport.IsoTpSend(6, request));
  EXPECT_FALSE(transport.IsoTpReceive(length, buffer, 500));   // NO DATA after 500 ms
  EXPECT_FALSE(transport.IsoTpReceive(length, buffer, 1000));  // listens on: monitoring
  ASSERT_EQ(elm_.commands.back(), "ATMA");
  const int interrupts = elm_.interrupts;
  CloseAdapterPort(module_, log_, "ttyUSB0");
  EXPECT_EQ(elm_.interrupts, interrupts + 1);
  EXPECT_FALSE(port_.is_open());
}

TEST_F(Elm327ModuleTest, PortThatDoesNotOpenGivesItsCodeAndItsPortLine) {
  port_.FailStep(PortStep::Open, 2);
  module_.Configure(settings_);
  EXPECT_EQ(OpenAdapterPort(module_, log_, "ttyUSB0", [] { return true; }), 2u);
  EXPECT_TRUE(elm_.commands.empty());
  // The port line names the path and the system's reason, as for every adapter.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Port " + SerialPortPath("ttyUSB0") + ": " + ErrorText(2)}));
}

}  // namespace
}  // namespace quelbrix
