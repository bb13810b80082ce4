// The real worker thread against the simulator over a pseudo-terminal, with
// the POSIX back-end; the log files are checked line by line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "e2e/sim_process.h"
#include "platform/os.h"
#include "support/wait_and_count.h"
#include "worker/cp1251.h"
#include "worker/tc1.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;
using testing_support::Count;
using testing_support::WaitFor;
using e2e::Profile;
using e2e::ReadLines;
using e2e::SimProcess;


std::string Strip(const std::string& line) { return line.size() > 12 ? line.substr(12) : line; }

class WorkerE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qe2e-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "dev");
    fs::create_directories(dir_ / "logs");
    setenv("QUELBRIX_DEV", (dir_ / "dev").c_str(), 1);
    block_->ExeDir.Assign((dir_ / "logs").string() + "/");
    block_->PortName.Assign("ttyQ");
    block_->AdapterKind = 1;
    WriteScanSettings(*block_);  // the window's fixed settings
    block_->Control.store(ctlEnded);
  }
  void TearDown() override {
    if (worker_started_) {
      if (block_->Control.load() != ctlEnded) block_->Control.store(ctlExit);
      EXPECT_TRUE(WaitFor([&] { return block_->Control.load() == ctlEnded; }, std::chrono::seconds(60)));
    }
    sim_.reset();
    unsetenv("QUELBRIX_DEV");
    fs::remove_all(dir_);
  }

  void StartSim(const std::string& profile, std::vector<std::string> extra = {}) {
    const std::string local = std::string(QUELBRIX_E2E_PROFILES) + "/" + profile;
    std::vector<std::string> args = {"--profile", fs::exists(local) ? local : Profile(profile), "--link", (dir_ / "dev" / "ttyQ").string(),
                                     "--trace", (dir_ / "trace.txt").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim_->ok());
  }

  void StartWorker() {
    auto* worker = new TC1();
    worker->Block = block_.get();
    worker->Resume();
    worker_started_ = true;
    ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlAlive; }, std::chrono::seconds(5)));
  }

  // One Start press; waits until the cycle has cleared the start bit.
  void RunOneCycle() {
    StartWorker();
    block_->Control.store(ctlAlive | ctlStart);
    ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlAlive; }, std::chrono::seconds(90)));
  }

  // The exit request, then the wait for the worker's last act: only then
  // is the last pass's log surely saved (the start bit clears before it).
  void EndWorker() {
    if (!worker_started_ || block_->Control.load() == ctlEnded) return;
    block_->Control.store(ctlExit);
    ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlEnded; }, std::chrono::seconds(60)));
  }

  // Every line of every log file, files in name order, time stamps removed;
  // ends the worker first.
  std::vector<std::string> AllLogLines() {
    EndWorker();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir_ / "logs")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
      for (const auto& l : ReadLines(f.string())) out.push_back(Strip(l));
    }
    return out;
  }
  size_t LogFileCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_ / "logs"), fs::directory_iterator()));
  }

  std::unique_ptr<TScanBlock> block_ = std::make_unique<TScanBlock>();
  std::unique_ptr<SimProcess> sim_;
  fs::path dir_;
  bool worker_started_ = false;
};


TEST_F(WorkerE2eTest, FullScanOfTheDefaultMeter) {
  StartSim("default.json");
  RunOneCycle();
  const auto lines = AllLogLines();
  ASSERT_GE(lines.size(), 4u + 2 * 36 + 2 + 1);
  EXPECT_EQ(lines[0], "Open ttyQ Baud=833333(833333) STMAX=1000 DEV=TRELDOX");
  EXPECT_EQ(lines[1], "CAN11 SPEED=500000 b/s");
  EXPECT_EQ(lines[2], "--- Start Init Adapter ---");
  EXPECT_EQ(lines[3], "--- End Init Adapter ---");

  // Phase 1: the 36 probes, each with its reply line.
  const char* probes[36] = {"10 C0", "21 81", "21 82", "21 83"};
  std::vector<std::string> probe_list(probes, probes + 4);
  for (const char* s : {"21", "3B", "31", "30"}) {
    for (const char* p : {"00", "20", "40", "60", "80", "A0", "C0", "E0"}) {
      probe_list.push_back(std::string(s) + " " + p);
    }
  }
  for (size_t k = 0; k < 36; ++k) {
    EXPECT_EQ(lines[4 + 2 * k], "TxD[KWP]: 00 00 07 43 " + probe_list[k] + " ") << k;
    EXPECT_EQ(lines[5 + 2 * k].rfind("RxD[KWP]: 00 00 07 63 ", 0), 0u) << lines[5 + 2 * k];
  }
  EXPECT_EQ(lines[5], "RxD[KWP]: 00 00 07 63 50 C0 ");

  // Phase 2: the supported identifiers in ascending order, then 10 81.
  std::vector<std::string> reads;
  size_t i = 4 + 2 * 36;
  while (i + 1 < lines.size() && lines[i].rfind("TxD[KWP]: ", 0) == 0) {
    reads.push_back(lines[i].substr(22));
    i += 2;
  }
  const std::vector<std::string> want = {"21 01 ", "21 02 ", "21 05 ", "21 10 ", "21 1F ", "21 81 ",
                                         "21 82 ", "21 83 ", "21 90 ", "21 F0 ", "21 FE ", "10 81 "};
  EXPECT_EQ(reads, want);
  EXPECT_EQ(lines[i - 1], "RxD[KWP]: 00 00 07 63 50 81 ");
  EXPECT_EQ(lines[i], "Close ttyQ");
  EXPECT_EQ(lines.size(), i + 1);
  EXPECT_EQ(Count(lines, "RxD[KWP]: No Data"), 0u);

  EXPECT_EQ(block_->MeterId.Str(), "XXXXX-12ABC");
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
  EXPECT_EQ(block_->OsError.load(), 0u);
  EXPECT_EQ(block_->State.load(), stIdle);
  EXPECT_EQ(LogFileCount(), 1u);
}

TEST_F(WorkerE2eTest, PortHeldByAnotherProgramIsRetriedUntilStop) {
  StartSim("default.json");
  const int holder = open((dir_ / "dev" / "ttyQ").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  StartWorker();
  block_->Control.store(ctlAlive | ctlStart);
  // A few passes, about 300 ms apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  EXPECT_EQ(block_->OsError.load(), static_cast<uint32_t>(EBUSY));
  block_->Control.store(ctlAlive);  // Stop
  const auto lines = AllLogLines();
  close(holder);
  const std::string busy = ErrorText(EBUSY);
  const size_t passes = Count(lines, busy);
  EXPECT_GE(passes, 3u);
  EXPECT_LE(passes, 7u);
  EXPECT_EQ(Count(lines, "Close ttyQ"), passes);
  EXPECT_EQ(Count(lines, "Open "), 0u);
  EXPECT_EQ(lines[0], busy);
  EXPECT_EQ(lines[1], "Close ttyQ");
  // Every later pass's log begins with the lines the previous save wrote.
  EXPECT_EQ(Count(lines, "Continue ttyQ Baud=0(833333) STMAX=1000 RTS=ON"), passes - 1);
  EXPECT_EQ(Count(lines, "CAN11 SPEED=500000 b/s"), passes - 1);
}

TEST_F(WorkerE2eTest, SilentAdapterShowsDeviceMissingWithoutRetry) {
  StartSim("fault-adapter-silent.json");
  RunOneCycle();
  const auto lines = AllLogLines();
  EXPECT_EQ(Count(lines, "--- Start Init Adapter ---"), 1u);
  EXPECT_EQ(Count(lines, "--- End Init Adapter ---"), 0u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 0u);
  EXPECT_EQ(Count(lines, Utf8ToCp1251("Device отсутствует")), 1u);
  EXPECT_EQ(lines.back(), "Close ttyQ");
  EXPECT_EQ(Count(lines, "Open ttyQ"), 1u);
  EXPECT_EQ(block_->ErrorKind.load(), ekNoDevice);
}

TEST_F(WorkerE2eTest, SilentMeterGivesNoDataAndEcuNotAnswering) {
  StartSim("fault-meter-silent.json");
  RunOneCycle();
  const auto lines = AllLogLines();
  EXPECT_EQ(Count(lines, "RxD[KWP]: No Data"), 37u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 37u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: 00 00 07 43 10 81 "), 1u);
  EXPECT_EQ(Count(lines, Utf8ToCp1251("ECU не отвечает")), 1u);
  EXPECT_EQ(block_->ErrorKind.load(), ekNoEcu);
}

TEST_F(WorkerE2eTest, ExitRequestDuringTheScanLetsItFinishAndSave) {
  StartSim("default.json");
  StartWorker();
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stExchange; }, std::chrono::seconds(10)));
  block_->Control.store(ctlExit);
  ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlEnded; }, std::chrono::seconds(60)));
  const auto lines = AllLogLines();
  EXPECT_EQ(Count(lines, "TxD[KWP]: 00 00 07 43 10 81 "), 1u);
  EXPECT_EQ(lines.back(), "Close ttyQ");
}

TEST_F(WorkerE2eTest, StopDuringInitialisationEndsItBeforeTheFilter) {
  StartSim("fault-no-echo.json");  // the bit timing's echo never comes: 600 ms to press Stop
  StartWorker();
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stAdapterInit; }, std::chrono::seconds(10)));
  block_->Control.store(ctlAlive);
  ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stIdle; }, std::chrono::seconds(10)));
  const auto lines = AllLogLines();
  EXPECT_EQ(Count(lines, "--- Start Init Adapter ---"), 1u);
  EXPECT_EQ(Count(lines, "--- End Init Adapter ---"), 0u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 0u);
  EXPECT_EQ(Count(lines, "Open ttyQ"), 1u);
  EXPECT_EQ(lines.back(), "Close ttyQ");
  for (const std::string& l : ReadLines((dir_ / "trace.txt").string())) {
    EXPECT_EQ(l.find("H>A 53 "), std::string::npos) << l;  // no filter was sent
  }
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
}

TEST_F(WorkerE2eTest, StartPressedAgainDuringTheScanGivesOneCycle) {
  StartSim("slow-meter.json");
  StartWorker();
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stExchange; }, std::chrono::seconds(10)));
  block_->Control.store(ctlAlive);             // Stop: Start becomes clickable again
  block_->Control.store(ctlAlive | ctlStart);  // and is clicked while the scan runs
  ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlAlive; }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second cycle would start by now
  EXPECT_EQ(block_->State.load(), stIdle);
  const auto lines = AllLogLines();
  EXPECT_EQ(Count(lines, "Open ttyQ"), 1u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: 00 00 07 43 10 81 "), 1u);
}

TEST_F(WorkerE2eTest, LineDroppedMidScanEndsTheCycleAndTheWorkerGoesOn) {
  StartSim("fault-line-drop.json");
  RunOneCycle();
  // The worker goes on: a second Start runs a cycle, whose open now fails
  // with the line gone, and Stop ends its retries.
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(WaitFor([&] { return block_->OsError.load() != 0; }, std::chrono::seconds(10)));
  block_->Control.store(ctlAlive);
  const auto lines = AllLogLines();
  EXPECT_EQ(Count(lines, "Open ttyQ"), 1u);
  EXPECT_EQ(Count(lines, "--- End Init Adapter ---"), 1u);
  EXPECT_LT(Count(lines, "TxD[KWP]: "), 37u);
  EXPECT_GE(Count(lines, "Close ttyQ"), 2u);
  EXPECT_EQ(lines.back(), "Close ttyQ");
}

}  // namespace
}  // namespace quelbrix
