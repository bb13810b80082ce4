// The worker's cycle and handshake, on the fake port. Single-threaded tests
// run Execute on the test thread in virtual time and act "meanwhile" from the
// clock's sleep hook; threaded tests run the real thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/ftdi/adapter_init.h"
#include "adapters/ftdi/ftdi_module.h"
#include "app/form1.h"
#include "fake_adapter.h"
#include "meter/shipped_meters.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/forwarding_serial_port.h"
#include "platform/os.h"
#include "support/error_lines.h"
#include "support/wait_and_count.h"
#include "worker/tc1.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;
using testing_support::Count;
using testing_support::kAdapterResetLine;
using testing_support::kDeviceMissingLine;
using testing_support::kEcuSilentLine;
using testing_support::WaitFor;
using Bytes = std::vector<uint8_t>;

// Lets a test keep the fake port the worker owns (and frees).
using PortRef = ForwardingSerialPort;

// Our adapter's module on the test's scripted port.
AdapterMaker FtdiOn(SerialPort& port) {
  return [&port](const AdapterEnvironment& env) {
    return std::make_unique<FtdiModule>(env, std::make_unique<PortRef>(port));
  };
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Log lines of a file without their time stamps.
std::vector<std::string> FileLines(const fs::path& p) {
  std::vector<std::string> out;
  const std::string all = ReadAll(p);
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) break;
    out.push_back(all.substr(pos + 12, end - pos - 12));
    pos = end + 2;
  }
  return out;
}


class WorkerCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two build trees testing at once out of each other's folders.
    dir_ = fs::temp_directory_path() / ("qworker-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    block_->ExeDir.Assign(dir_.string() + "/");
    block_->PortName.Assign("COM5");
    WriteScanSettings(*block_);  // the window's fixed settings
    block_->Control.store(ctlEnded);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An adapter that echoes every command frame; `meter` may answer 0x60 frames.
  void EchoingAdapter(std::function<void(const Bytes& frame)> meter = nullptr) {
    port_.on_write = [this, meter](const Bytes& frame) {
      if (on_frame) on_frame(frame);
      if (frame.size() < 2) return;
      port_.Arrive(frame, 1);
      if (meter && frame[0] == 0x60) meter(frame);
    };
  }

  // Runs Execute on this thread: Start on the first poll, the exit request
  // once the cycle has ended.
  void RunOneStartPress() {
    bool started = false;
    clock_.on_sleep = [&](uint32_t ms) {
      if (on_sleep) on_sleep(ms);
      if (ms != 20) return;
      if (!started) {
        block_->Control.store(ctlAlive | ctlStart);
        started = true;
      } else if (!block_->StartRequested()) {
        block_->Control.store(ctlExit);
      }
    };
    TC1 worker(clock_, FtdiOn(port_));
    worker.Block = block_.get();
    worker.IdleWait = [this](uint16_t) { clock_.SleepMs(20); };  // idle in virtual time
    worker.Execute();
    clock_.on_sleep = nullptr;
  }

  fs::path LogFile() const { return dir_ / "070324_090502.log"; }

  std::unique_ptr<TScanBlock> block_ = std::make_unique<TScanBlock>();
  VirtualClock clock_;
  FakeSerialPort port_{clock_};
  std::function<void(const Bytes&)> on_frame;
  std::function<void(uint32_t)> on_sleep;
  fs::path dir_;
};

TEST_F(WorkerCycleTest, HeldPortIsRetriedEvery300msUntilStop) {
  port_.FailStep(PortStep::Open, 16);  // EBUSY on Linux
  int retries = 0;
  on_sleep = [&](uint32_t ms) {
    if (ms == 300 && ++retries == 3) block_->Control.store(ctlAlive);  // Stop
  };
  RunOneStartPress();
  // Stop came during the third pause: that pause's pass still runs.
  EXPECT_EQ(retries, 3);
  // Every pass in the same second: a file of its own each, in turn.
  std::vector<std::string> lines;
  for (const char* name : {"070324_090502.log", "070324_090502_2.log", "070324_090502_3.log", "070324_090502_4.log"}) {
    const auto pass = FileLines(dir_ / name);
    lines.insert(lines.end(), pass.begin(), pass.end());
  }
  EXPECT_FALSE(fs::exists(dir_ / "070324_090502_5.log"));
  const std::string busy = ErrorText(16);
  ASSERT_FALSE(busy.empty());
  EXPECT_EQ(Count(lines, busy), 4u);
  EXPECT_EQ(Count(lines, "Port "), 4u);
  EXPECT_EQ(Count(lines, "Close COM5"), 4u);
  EXPECT_EQ(Count(lines, "Open "), 0u);
  EXPECT_EQ(lines.at(0), "Port " + SerialPortPath("COM5") + ": " + busy);  // the path the name stands for
  EXPECT_EQ(lines.at(1), busy);
  EXPECT_EQ(lines.at(2), "Close COM5");
  EXPECT_EQ(lines.at(3), "Continue COM5 Baud=0(833333) STMAX=1000 RTS=ON");
  EXPECT_EQ(lines.at(4), "CAN11 SPEED=500000 b/s");
  EXPECT_EQ(block_->OsError.load(), 16u);  // still shown after the cycle
  EXPECT_EQ(block_->State.load(), stIdle);
  EXPECT_EQ(block_->Control.load(), ctlExit);
}

// quelbrix-scan without --retry: a failed open ends the cycle at once, one
// attempt and one log, nothing for a later pass to open.
TEST_F(WorkerCycleTest, OpenOnceMakesOneAttemptAndEndsTheCycle) {
  port_.FailStep(PortStep::Open, 16);
  block_->OpenOnce.store(true);
  int pauses = 0;
  on_sleep = [&](uint32_t ms) {
    if (ms == 300 && ++pauses == 2) block_->Control.store(ctlAlive);  // bounds a retry loop
  };
  RunOneStartPress();
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(Count(port_.calls, "Open COM5"), 1u);
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(Count(lines, ErrorText(16)), 1u);
  EXPECT_EQ(block_->OsError.load(), 16u);
  EXPECT_FALSE(block_->ExchangeBegan.load());
  EXPECT_EQ(block_->Control.load(), ctlExit);
}

TEST_F(WorkerCycleTest, SilentAdapterEndsTheCycleWithDeviceMissing) {
  RunOneStartPress();
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(lines.at(0), "Open COM5 Baud=833333(833333) STMAX=1000 DEV=TRELDOX");
  EXPECT_EQ(lines.at(1), "CAN11 SPEED=500000 b/s");
  EXPECT_EQ(lines.at(2), "--- Start Init Adapter ---");
  EXPECT_EQ(lines.at(3), kDeviceMissingLine);
  EXPECT_EQ(lines.at(4), "Close COM5");
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(block_->ErrorKind.load(), ekNoDevice);
  EXPECT_EQ(block_->OsError.load(), 0u);
  EXPECT_EQ(Count(port_.calls, "Open COM5"), 1u);  // no retry
  EXPECT_FALSE(block_->ExchangeBegan.load());
  EXPECT_TRUE(block_->ErrorSeen(ekNoDevice));
}

TEST_F(WorkerCycleTest, SilentMeterGivesNoDataAndEcuNotAnswering) {
  EchoingAdapter();
  block_->ExchangeBegan.store(true);  // left by an earlier pass: the pass clears it
  block_->ErrorsSeen.store(1u << ekAdapterReset);
  on_frame = [&](const Bytes& f) {
    if (f[0] == 0x5F) {
      EXPECT_FALSE(block_->ExchangeBegan.load());  // the reset, before the scan
    }
  };
  RunOneStartPress();
  // Recorded by the cycle itself: a reader after the cycle needs no luck.
  EXPECT_TRUE(block_->ExchangeBegan.load());
  EXPECT_EQ(block_->ErrorsSeen.load(), 1u << ekNoEcu);
  // The file this pass wrote, as the log itself names it.
  EXPECT_EQ(block_->LogFile.Str(), block_->ExeDir.Str() + "070324_090502.log");
  EXPECT_EQ(block_->LogSaveError.load(), 0u);
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(Count(lines, "--- End Init Adapter ---"), 1u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 37u);
  EXPECT_EQ(Count(lines, "RxD[KWP]: No Data"), 37u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: 00 00 07 43 10 81 "), 1u);
  EXPECT_EQ(lines.at(lines.size() - 2), kEcuSilentLine);
  EXPECT_EQ(lines.back(), "Close COM5");
  EXPECT_EQ(block_->ErrorKind.load(), ekNoEcu);
}

// A meter definition other than the default names itself in the log's first
// line and brings its identifiers and protocol; the default names nothing.
TEST_F(WorkerCycleTest, AMeterDefinitionNamesItselfAtTheTopOfTheLog) {
  EchoingAdapter();
  const ShippedMeter* shipped = FindShippedMeter("uds-cluster");
  ASSERT_NE(shipped, nullptr);
  DefinitionLoad load = ParseMeterDefinition(shipped->text, shipped->key, shipped->key);
  ASSERT_TRUE(load.definition);
  block_->Meter.Set(std::make_shared<const MeterDefinition>(std::move(*load.definition)));
  RunOneStartPress();
  auto lines = FileLines(LogFile());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Meter definition: uds-cluster (UDS cluster)");
  EXPECT_EQ(lines[1].rfind("Open COM5 ", 0), 0u) << lines[1];
  EXPECT_EQ(Count(lines, "TxD[UDS]: 00 00 07 14 10 03 "), 1u);
  EXPECT_EQ(Count(lines, "TxD["), 1u);  // the required session unanswered: nothing else
  EXPECT_EQ(Count(lines, "RxD[UDS]: No Data"), 1u);
  EXPECT_EQ(Count(lines, "Meter definition"), 1u);
  EXPECT_EQ(block_->ErrorKind.load(), ekNoEcu);

  // The default again: the log as it always was.
  fs::remove(LogFile());
  block_->Meter.Set(nullptr);
  RunOneStartPress();
  lines = FileLines(LogFile());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Open COM5 ", 0), 0u) << lines[0];
  EXPECT_EQ(Count(lines, "Meter definition"), 0u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: 00 00 07 43 "), 37u);
}

// Our adapter takes a definition's bus: the acceptance filter for its reply
// identifier and the bit timing of its rate where the adapter runs at it
// exactly; another rate is refused with its line before anything is sent.
// 29-bit identifiers are not carried at all.
TEST_F(WorkerCycleTest, OurAdapterTakesTheDefinitionsBus) {
  struct Case {
    const char* name;
    uint32_t bit_rate;
    bool extended;
    Bytes timing;  // the 0x55 frame; empty: none sent
    const char* refusal;
  };
  const Case cases[] = {
      {"250k", 250000, false, {0x55, 0x03, 0x83, 0xFE, 0x03}, nullptr},
      {"125k", 125000, false, {0x55, 0x03, 0x87, 0xFE, 0x03}, nullptr},
      {"83.3k", 83333, false, {0x55, 0x03, 0x8B, 0xFE, 0x03}, nullptr},
      {"300k", 300000, false, {}, "Adapter: no bit timing for 300000 b/s (it runs at 1000000/n b/s)"},
      {"29-bit", 500000, true, {}, "Meter definition: 29-bit identifiers are not carried by this version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> frames;
    EchoingAdapter();
    on_frame = [&](const Bytes& f) { frames.push_back(f); };
    MeterDefinition d;
    d.key = "test";
    d.origin = "test.toml";
    d.name_en = "Test";
    d.bus.bit_rate = c.bit_rate;
    d.bus.extended_ids = c.extended;
    d.read_out.protocol = DiagProtocol::Uds;
    d.read_out.request_id = 0x7C0;
    d.read_out.reply_id = 0x7C8;
    ReadStep session;
    session.kind = StepKind::Session;
    session.values = {0x03};
    d.read_out.steps = {session};
    block_->Meter.Set(std::make_shared<const MeterDefinition>(d));
    fs::remove(LogFile());
    RunOneStartPress();
    const auto lines = FileLines(LogFile());
    bool timing_sent = false;
    for (const Bytes& f : frames) timing_sent = timing_sent || f[0] == 0x55;
    if (c.refusal == nullptr) {
      ASSERT_FALSE(c.timing.empty());
      EXPECT_NE(std::find(frames.begin(), frames.end(), c.timing), frames.end());
      // The filter's acceptance code is 0x7C8 in the adapter's encoding.
      auto filter = std::find_if(frames.begin(), frames.end(), [](const Bytes& f) { return f[0] == 0x53; });
      ASSERT_NE(filter, frames.end());
      uint8_t want[32];
      BuildFilterBlock(0x7C8, 0xFFF, want);
      EXPECT_EQ(Bytes(filter->begin() + 2, filter->begin() + 34), Bytes(want, want + 32));
      EXPECT_EQ(Count(lines, "TxD[UDS]: 00 00 07 C0 10 03 "), 1u);
      EXPECT_EQ(Count(lines, "CAN11 SPEED=" + std::to_string(c.bit_rate) + " b/s"), 1u);
    } else {
      EXPECT_FALSE(timing_sent);
      EXPECT_EQ(Count(lines, c.refusal), 1u);
      EXPECT_EQ(Count(lines, "TxD["), 0u);
      EXPECT_EQ(block_->ErrorKind.load(), ekBusNotSupported);
    }
  }
}

// A request frame the adapter does not take in the middle of the scan ends
// the scan; the cycle says why: the adapter was re-initialised, or it is gone.
class WorkerDroppedFrameTest : public WorkerCycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WorkerDroppedFrameTest, EndsTheScanAndIsReported) {
  const bool adapter_comes_back = GetParam();
  bool dropped = false;
  // The phase the window sees at each command: initialisation, exchange, and
  // the re-initialisation after the drop shown as an initialisation again.
  std::vector<std::pair<uint8_t, int32_t>> phases;
  port_.on_write = [&](const Bytes& frame) {
    phases.emplace_back(frame[0], block_->State.load());
    // Request 21 00 (the fifth probe) is not echoed; after that the adapter
    // answers the re-initialisation, or nothing at all.
    const bool the_request = frame.size() == 14 && frame[0] == 0x60 && frame[7] == 0x21 && frame[8] == 0x00;
    if (the_request) dropped = true;
    if (the_request || (dropped && !adapter_comes_back)) return;
    port_.Arrive(frame, 1);
  };
  RunOneStartPress();
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 4u);  // nothing after the dropped request
  EXPECT_EQ(Count(lines, "--- Start Init Adapter ---"), 2u);
  EXPECT_EQ(lines.at(lines.size() - 2), adapter_comes_back ? kAdapterResetLine : kDeviceMissingLine);
  EXPECT_EQ(lines.back(), "Close COM5");
  EXPECT_EQ(block_->ErrorKind.load(), adapter_comes_back ? ekAdapterReset : ekNoDevice);
  EXPECT_EQ(block_->ErrorSeen(ekAdapterReset), adapter_comes_back);
  EXPECT_TRUE(block_->ExchangeBegan.load());
  EXPECT_EQ(Count(port_.calls, "Purge 10"), 1u);  // before the re-initialisation
  ASSERT_GE(phases.size(), 13u);
  for (size_t i = 0; i < phases.size(); ++i) {
    // Five initialisation commands, five requests (the last one dropped),
    // then the re-initialisation (three commands when the adapter is gone).
    const int32_t want = i >= 5 && i < 10 ? stExchange : stAdapterInit;
    EXPECT_EQ(phases[i].second, want) << "command " << i << " " << int(phases[i].first);
  }
  EXPECT_EQ(phases.size(), adapter_comes_back ? 15u : 13u);
  EXPECT_EQ(block_->State.load(), stIdle);
}

INSTANTIATE_TEST_SUITE_P(AdapterComesBack, WorkerDroppedFrameTest, ::testing::Bool());

// A flow-control frame the adapter does not take re-initialises it in the
// middle of a reply; the scan goes on, and so does the exchange phase the
// window shows.
TEST_F(WorkerCycleTest, ReinitialisationInTheScanReturnsToTheExchangePhase) {
  bool dropped = false;
  std::vector<int32_t> later_requests;  // the phase at each request after the drop
  port_.on_write = [&](const Bytes& frame) {
    const bool kwp = frame.size() == 14 && frame[0] == 0x60;
    if (kwp && frame[6] == 0x30 && !dropped) {  // the host's flow control: not taken
      dropped = true;
      return;
    }
    if (kwp && dropped && frame[6] == 0x02) later_requests.push_back(block_->State.load());
    port_.Arrive(frame, 1);
    if (kwp && frame[6] == 0x02 && frame[7] == 0x21 && frame[8] == 0x81) {  // a long reply begins
      port_.Arrive(testing::ReceivedFrame(0x763, {0x10, 0x14, 0x61, 0x81, 1, 2, 3, 4}), 1);
    }
  };
  RunOneStartPress();
  ASSERT_TRUE(dropped);
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(Count(lines, "--- Start Init Adapter ---"), 2u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 37u);  // the scan went on to its end
  ASSERT_EQ(later_requests.size(), 35u);
  for (const int32_t state : later_requests) EXPECT_EQ(state, stExchange);
  EXPECT_EQ(block_->ErrorKind.load(), ekFlowControl);
  EXPECT_FALSE(block_->ErrorSeen(ekAdapterReset));
}

// A log the cycle cannot save: its error is no port failure, the file it
// tried is named, and the failure is counted once.
TEST_F(WorkerCycleTest, FailedSaveIsRecordedApartFromThePort) {
  const fs::path blocker = dir_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  block_->ExeDir.Assign(blocker.string() + "/");
  RunOneStartPress();
  EXPECT_EQ(block_->OsError.load(), 0u);
  EXPECT_NE(block_->LogSaveError.load(), 0u);
  EXPECT_EQ(block_->LogFile.Str(), blocker.string() + "/070324_090502.log");
  EXPECT_EQ(block_->LogSaveFailures.load(), 1u);
  EXPECT_EQ(block_->ErrorKind.load(), ekNoDevice);
}

TEST_F(WorkerCycleTest, StopDuringInitialisationEndsItAfterTheBitTiming) {
  EchoingAdapter();
  on_frame = [&](const Bytes& f) {
    if (f[0] == 0x55) block_->Control.store(ctlAlive);
  };
  RunOneStartPress();
  ASSERT_EQ(port_.writes.size(), 3u);
  EXPECT_EQ(port_.writes[2], Bytes({0x55, 0x03, 0x81, 0xFE, 0x03}));
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(Count(lines, "--- End Init Adapter ---"), 0u);
  EXPECT_EQ(lines.back(), "Close COM5");
  EXPECT_EQ(Count(port_.calls, "Open COM5"), 1u);
}

// The window's close and Stop both clear the start bit: the scan ends after
// the request in progress (its wait runs to its bound), then the port is
// closed and the log saved.
TEST_F(WorkerCycleTest, ExitRequestDuringTheScanEndsItAfterTheRequestInProgress) {
  EchoingAdapter();
  on_frame = [&](const Bytes& f) {
    if (f[0] == 0x60 && f[6] == 0x02 && f[7] == 0x10 && f[8] == 0xC0) block_->Control.store(ctlExit);
  };
  RunOneStartPress();
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 1u);
  EXPECT_EQ(Count(lines, "RxD[KWP]: No Data"), 1u);
  EXPECT_EQ(lines.back(), "Close COM5");
  EXPECT_EQ(block_->Control.load(), ctlExit);  // the cycle's bit clears keep the 0
}

TEST_F(WorkerCycleTest, StopDuringTheScanEndsItAfterTheRequestInProgressInOneCycle) {
  EchoingAdapter();
  int kwp_frames = 0;
  on_frame = [&](const Bytes& f) {
    if (f[0] != 0x60) return;
    if (++kwp_frames == 2) block_->Control.store(ctlAlive);  // Stop
  };
  RunOneStartPress();
  EXPECT_EQ(Count(port_.calls, "Open COM5"), 1u);
  EXPECT_EQ(kwp_frames, 2);
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(Count(lines, "RxD[KWP]: No Data"), 2u);
  EXPECT_EQ(lines.back(), "Close COM5");
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);  // a stopped probe phase is no silent meter
}

TEST_F(WorkerCycleTest, UnexpectedFailureStillClosesAndSavesAndTheWorkerGoesOn) {
  EchoingAdapter();
  on_frame = [&](const Bytes& f) {
    if (f[0] == 0x60) throw std::runtime_error("boom");
  };
  RunOneStartPress();
  const auto lines = FileLines(LogFile());
  EXPECT_EQ(Count(lines, "Exception: boom"), 1u);
  EXPECT_EQ(lines.back(), "Close COM5");
  EXPECT_EQ(block_->State.load(), stIdle);
  EXPECT_EQ(Count(port_.calls, "Open COM5"), 1u);
  EXPECT_FALSE(port_.is_open());
}

TEST_F(WorkerCycleTest, LogsOnlyWhatTheFlagsAllow) {
  block_->LogFlags = lfKwpTraffic;  // no messages: nothing recorded, no file
  EchoingAdapter();
  RunOneStartPress();
  EXPECT_FALSE(fs::exists(LogFile()));
  EXPECT_TRUE(fs::is_empty(dir_));
}

// --- the real thread ---


class WorkerThreadTest : public WorkerCycleTest {
 protected:
  void StartWorker() {
    auto* worker = new TC1(SystemClock(), FtdiOn(port_));
    worker->Block = block_.get();
    worker->Resume();
    ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlAlive; }, std::chrono::seconds(5)));
  }
};

TEST_F(WorkerThreadTest, HandshakeExitWhileIdleEndsTheWorkerPromptly) {
  StartWorker();
  block_->Control.store(ctlExit);
  EXPECT_TRUE(WaitFor([&] { return block_->Control.load() == ctlEnded; }, std::chrono::seconds(5)));
}

TEST_F(WorkerThreadTest, HandshakeStartRunsOneCycleThenExitEndsIt) {
  EchoingAdapter();
  StartWorker();
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlAlive; }, std::chrono::seconds(30)));
  block_->Control.store(ctlExit);
  ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlEnded; }, std::chrono::seconds(5)));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    found = found || Count(FileLines(entry.path()), "TxD[KWP]: 00 00 07 43 10 81 ") == 1;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(block_->ErrorKind.load(), ekNoEcu);
}

}  // namespace
}  // namespace quelbrix
