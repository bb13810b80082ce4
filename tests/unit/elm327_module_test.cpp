// The ELM327 module's opening, reset and set-up against a scripted
// interface: a genuine one, clones with their faults, a silent one, one at
// 115200 baud.
#include <gtest/gtest.h>

#include "log_texts.h"

#include <string>
#include <vector>

#include "adapters/elm327/elm327_module.h"
#include "fake_elm327.h"
#include "platform/fake/fake_can_socket.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/virtual_clock.h"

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
    if (module_.Open() != 0) return InitOutcome::NoAnswer;
    return module_.Initialise([this] { return wanted_; });
  }

  std::vector<std::string> Texts() const { return LogTexts(log_); }
  bool Logged(const std::string& text) const { return LogHasLine(log_, text); }

  VirtualClock clock_;
  FakeSerialPort port_{clock_};
  FakeElm327 elm_{port_};
  ExchangeLog log_{clock_, [this] { return module_.ReportedBaud(); }};
  FakeCanSocket can_socket_{clock_};
  AdapterEnvironment env_{log_, port_, can_socket_, clock_, [](int32_t) {}, [] { return true; }, nullptr, nullptr};
  Elm327Module module_{env_};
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
  EXPECT_EQ(elm_.commands, Join({"ATZ", "ATI"}, kSetup));
  EXPECT_EQ(port_.settings().BaudRate, 38400u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Open ttyUSB0 Baud=38400(38400) STMAX=1000 DEV=ELM327 v1.5",
                                               "CAN11 SPEED=500000 b/s", "--- Start Init Adapter ---",
                                               "--- End Init Adapter ---"}));
  module_.Close();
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
  std::vector<std::string> want = Join({"ATZ", "ATI"}, kSetup);
  want.insert(want.begin() + 2 + 10, {"ATCF763", "ATCM7FF"});
  EXPECT_EQ(elm_.commands, want);
  EXPECT_TRUE(Logged("ELM327: ATCRA763 refused (?), receive address through ATCF763 and ATCM7FF"));
}

TEST_F(Elm327ModuleTest, CloneRefusingFilterAndMaskTooIsNamed) {
  elm_.refused = {"ATCRA763", "ATCF763"};
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::NoAnswer);
  EXPECT_TRUE(Logged("ELM327: ATCF763 / ATCM7FF refused too: no receive filter"));
  EXPECT_FALSE(Logged("--- End Init Adapter ---"));
}

// Any other command the interface refuses or leaves unanswered ends the
// set-up with a line naming it.
TEST_F(Elm327ModuleTest, RefusedOrUnansweredCommandIsNamed) {
  elm_.refused = {"ATFCSM1"};
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::NoAnswer);
  EXPECT_TRUE(Logged("ELM327: ATFCSM1 refused (?)"));
  EXPECT_EQ(elm_.commands.back(), "ATFCSM1");
}

TEST_F(Elm327ModuleTest, InterfaceThatNeedsATZTwice) {
  elm_.atz_ignored = 1;
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  EXPECT_EQ(elm_.commands, Join({"ATZ", "ATZ", "ATI"}, kSetup));
  EXPECT_TRUE(Logged("Open ttyUSB0 Baud=38400(38400) STMAX=1000 DEV=ELM327 v1.5"));
}

TEST_F(Elm327ModuleTest, InterfaceAt115200IsFoundWhenNoRateIsGiven) {
  elm_.answers_at = 115200;
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::Ready);
  EXPECT_EQ(elm_.commands, Join({"ATZ", "ATZ", "ATZ", "ATI"}, kSetup));
  EXPECT_EQ(port_.settings().BaudRate, 115200u);
  const std::vector<std::string> texts = Texts();
  EXPECT_EQ(texts[0], "Open ttyUSB0 Baud=115200(38400) STMAX=1000 DEV=ELM327 v1.5");
  EXPECT_EQ(texts[2], "ELM327: no answer at 38400 baud, line set to 115200");
}

TEST_F(Elm327ModuleTest, GivenRateIsTheOnlyOneTried) {
  settings_.line_baud = 115200;
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::NoAnswer);
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATZ"}));
  EXPECT_EQ(port_.settings().BaudRate, 115200u);
  EXPECT_TRUE(Logged("ELM327: no answer to ATZ at 115200 baud"));
}

// A silent interface: both rates, each reset twice, each within its bound;
// the port is fine, the adapter does not answer.
TEST_F(Elm327ModuleTest, SilentInterfaceEndsWithinItsBound) {
  elm_.silent = true;
  const uint32_t start = clock_.TickMs();
  module_.Configure(settings_);
  EXPECT_EQ(module_.Open(), 0u);
  EXPECT_EQ(module_.Initialise([] { return true; }), InitOutcome::NoAnswer);
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATZ", "ATZ", "ATZ"}));
  EXPECT_LE(clock_.TickMs() - start, 4 * Elm327Setup::kResetTimeoutMs);
  const std::vector<std::string> texts = Texts();
  EXPECT_EQ(texts[0], "Open ttyUSB0 Baud=115200(38400) STMAX=1000 DEV=ELM327");
  EXPECT_TRUE(Logged("ELM327: no answer to ATZ at 38400 baud or 115200"));
}

TEST_F(Elm327ModuleTest, OtherCanBitRateIsRefusedBeforeAnyCommand) {
  settings_.can.can_bit_rate = 250000;
  EXPECT_EQ(OpenAndInitialise(), InitOutcome::NoAnswer);
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATI"}));
  EXPECT_TRUE(Logged("ELM327: CAN bit rate 250000 b/s not supported (ATSP6: ISO 15765-4, 11 bit, 500 kbit/s)"));
}

TEST_F(Elm327ModuleTest, StopDuringTheSetUpWithdrawsIt) {
  int asked = 0;
  module_.Configure(settings_);
  ASSERT_EQ(module_.Open(), 0u);
  EXPECT_EQ(module_.Initialise([&asked] { return ++asked < 4; }), InitOutcome::Withdrawn);
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"ATZ", "ATI", "ATE0", "ATL0", "ATS0"}));
}

TEST_F(Elm327ModuleTest, PortThatDoesNotOpenGivesItsCodeAndNoPortLine) {
  port_.FailStep(PortStep::Open, 2);
  module_.Configure(settings_);
  EXPECT_EQ(module_.Open(), 2u);
  EXPECT_TRUE(elm_.commands.empty());
  EXPECT_TRUE(Texts().empty());
}

}  // namespace
}  // namespace quelbrix
