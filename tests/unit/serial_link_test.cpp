#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/ftdi/ftdi_kind.h"
#include "adapters/ftdi/ftdi_module.h"
#include "adapters/port_lines.h"
#include "adapters/slcan/slcan_module.h"
#include "log/exchange_log.h"
#include "log_texts.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/forwarding_serial_port.h"
#include "platform/os.h"
#include "serial/serial_link.h"

namespace quelbrix {
namespace {

class SerialLinkTest : public ::testing::Test {
 protected:
  SerialLinkTest() {
    LogSettings s;
    s.messages = true;
    s.port = "COM5";
    s.st_max = 1000;
    s.can_bit_rate = 500000;
    log_.Configure(s);
    log_.LogStartTick = clock_.TickMs();
  }
  // Our adapter's port opened as the cycle opens it, with the lines it writes.
  uint32_t Open(uint8_t kind = akTreldox) {
    AdapterPassSettings settings;
    settings.port = "COM5";
    settings.options = "kind=" + std::to_string(kind);
    module_.Configure(settings);
    return OpenAdapterPort(module_, log_, "COM5", [] { return true; });
  }
  void Close() { CloseAdapterPort(module_, log_, "COM5"); }

  std::vector<std::string> Texts() const {  // log lines without their time stamps
    std::vector<std::string> out;
    for (const std::string& line : log_.LogLines) out.push_back(line.substr(12));
    return out;
  }

  VirtualClock clock_;
  FakeSerialPort port_{clock_};
  ExchangeLog log_{clock_, [this] { return module_.ReportedBaud(); }};
  AdapterEnvironment env_{log_, clock_, [](int32_t) {}, [] { return true; }, nullptr, nullptr};
  FtdiModule module_{env_, std::make_unique<ForwardingSerialPort>(port_)};
};

const std::vector<std::string> kKind0Calls = {
    "Open COM5", "Purge 15", "SetEventMask 0", "GetSettings", "SetSettings 833333", "SetRts",
    "SetDtr", "ClrDtr", "SetQueues 4096 300", "SetTimeouts", "GetSettings"};

TEST_F(SerialLinkTest, AdapterKind0GetsTheLinePulseAndItsLabel) {
  EXPECT_EQ(Open(akBarventik), 0u);
  EXPECT_EQ(port_.calls, kKind0Calls);
  EXPECT_EQ(clock_.sleeps, std::vector<uint32_t>{100});  // between SETDTR and CLRDTR
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Open COM5 Baud=833333(833333) STMAX=1000 DEV=BARVENTIK",
                         "CAN11 SPEED=500000 b/s"}));
}

TEST_F(SerialLinkTest, OtherAdapterKindsGetNoLineOperation) {
  for (uint8_t kind : {uint8_t{1}, uint8_t{7}}) {
    port_.calls.clear();
    log_.LogLines.clear();
    EXPECT_EQ(Open(kind), 0u);
    EXPECT_EQ(port_.calls,
              (std::vector<std::string>{"Open COM5", "Purge 15", "SetEventMask 0", "GetSettings",
                                        "SetSettings 833333", "SetQueues 4096 300", "SetTimeouts",
                                        "GetSettings"}))
        << "kind " << int(kind);
    EXPECT_TRUE(clock_.sleeps.empty());
    EXPECT_EQ(Texts().at(0), "Open COM5 Baud=833333(833333) STMAX=1000 DEV=TRELDOX");
  }
}

TEST_F(SerialLinkTest, AnAsciiAdaptersLineRunsAtItsOwnRateWithoutLineOperations) {
  LogSettings s;
  s.messages = true;
  s.port = "COM5";
  s.can_bit_rate = 500000;
  const SlcanModule* shown = nullptr;
  ExchangeLog log(clock_, [&shown] { return shown->ReportedBaud(); });
  log.Configure(s);
  SlcanModule slcan(AdapterEnvironment{log, clock_, [](int32_t) {}, [] { return true; }, nullptr, nullptr},
                    std::make_unique<ForwardingSerialPort>(port_));
  shown = &slcan;
  AdapterPassSettings settings;
  settings.port = "COM5";
  settings.options = "baud=115200";
  slcan.Configure(settings);
  EXPECT_EQ(OpenAdapterPort(slcan, log, "COM5", [] { return true; }), 0u);
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"Open COM5", "Purge 15", "SetEventMask 0", "GetSettings",
                                                   "SetSettings 115200", "SetQueues 4096 300", "SetTimeouts",
                                                   "GetSettings"}));
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_EQ(LogTexts(log), (std::vector<std::string>{"Open COM5 Baud=115200(115200) STMAX=0 DEV=SLCAN",
                                                      "CAN11 SPEED=500000 b/s"}));
}

TEST_F(SerialLinkTest, SettingsAndTimeoutsAreTheAdaptersLine) {
  Open();
  const Dcb& dcb = port_.settings();
  EXPECT_EQ(dcb.BaudRate, 833333u);
  EXPECT_EQ(dcb.Flags, 0x1u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, 0);
  EXPECT_EQ(dcb.StopBits, 0);
  ASSERT_EQ(port_.applied_timeouts.size(), 1u);
  const CommTimeouts& t = port_.applied_timeouts[0];
  EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0xFFFFFFFFu);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 100u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 5u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST_F(SerialLinkTest, OpenLineShowsTheRateTheDriverReports) {
  port_.reported_baud = 38400;  // e.g. Wine on a pseudo-terminal
  EXPECT_EQ(Open(), 0u);
  EXPECT_EQ(Texts().at(0), "Open COM5 Baud=38400(833333) STMAX=1000 DEV=TRELDOX");
  EXPECT_EQ(module_.ReportedBaud(), 38400u);
}

// Each step failing in turn: the open returns its code, nothing after it
// runs, and nothing is logged but a failed open itself, with the path the
// port's name stands for.
TEST_F(SerialLinkTest, AFailingStepStopsTheOpenWithItsCode) {
  struct Case {
    PortStep step;
    size_t calls_made;  // journal entries up to and including the failed one
    uint32_t dcb_baud;  // what the "Continue " line would print afterwards
  } cases[] = {
      {PortStep::Open, 1, 0},         {PortStep::Purge, 2, 0},
      {PortStep::SetEventMask, 3, 0}, {PortStep::GetSettings, 4, 0},
      {PortStep::SetSettings, 5, 833333}, {PortStep::SetRts, 6, 833333},
      {PortStep::SetDtr, 7, 833333},  {PortStep::ClrDtr, 8, 833333},
      {PortStep::SetQueues, 9, 833333}, {PortStep::SetTimeouts, 10, 833333},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    FakeSerialPort port(clock);
    SerialLink link(port, clock);
    ExchangeLog log(clock, [&link] { return link.PortDcb.BaudRate; });
    LogSettings settings;
    settings.messages = true;
    log.Configure(settings);
    AdapterEnvironment env{log, clock, [](int32_t) {}, [] { return true; }, nullptr, nullptr};
    FtdiModule module(env, std::make_unique<ForwardingSerialPort>(port));
    AdapterPassSettings pass;
    pass.port = "COM12";
    pass.options = "kind=0";
    module.Configure(pass);
    port.FailStep(c.step, 1000 + static_cast<uint32_t>(c.step));
    EXPECT_EQ(OpenAdapterPort(module, log, "COM12", [] { return true; }), 1000u + static_cast<uint32_t>(c.step))
        << port.calls.back();
    ASSERT_EQ(port.calls.size(), c.calls_made) << port.calls.back();
    EXPECT_EQ(port.calls.front(), "Open COM12");
    if (c.step == PortStep::Open) {
      ASSERT_EQ(log.LogLines.size(), 1u);
      EXPECT_EQ(log.LogLines[0].substr(12), "Port " + SerialPortPath("COM12") + ": " + ErrorText(1000));
    } else {
      EXPECT_TRUE(log.LogLines.empty()) << port.calls.back();
    }
    EXPECT_EQ(module.ReportedBaud(), c.dcb_baud) << port.calls.back();
  }
}

TEST_F(SerialLinkTest, TheFinalReadBackFailingIsAFailureToo) {
  port_.FailStep(PortStep::GetSettings, 31, 0, /*after=*/1);
  EXPECT_EQ(Open(), 31u);
  EXPECT_EQ(port_.calls.back(), "GetSettings");
  EXPECT_EQ(port_.calls.size(), 8u);
  EXPECT_TRUE(log_.LogLines.empty());
}

TEST_F(SerialLinkTest, CloseAlwaysLogs) {
  port_.FailStep(PortStep::Open, 5);
  EXPECT_EQ(Open(), 5u);
  Close();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Port " + SerialPortPath("COM5") + ": " + ErrorText(5), "Close COM5"}));
  EXPECT_EQ(port_.calls.back(), "Close");
}

TEST_F(SerialLinkTest, WithoutMessagesTheSameSetUpAndNoLines) {
  log_.Configure(LogSettings{});
  EXPECT_EQ(Open(akBarventik), 0u);
  Close();
  std::vector<std::string> want = kKind0Calls;
  want.push_back("Close");
  EXPECT_EQ(port_.calls, want);
  EXPECT_TRUE(log_.LogLines.empty());
}

}  // namespace
}  // namespace quelbrix
