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
#include "e2e/worker_rig.h"
#include "platform/os.h"
#include "support/wait_and_count.h"
#include "base/cp1251.h"
#include "worker/tc1.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;
using testing_support::Count;
using testing_support::WaitFor;
using e2e::Profile;
using e2e::ReadLines;
using e2e::SimProcess;
using e2e::WorkerE2eTest;


// Runs the worker thread through whole or interrupted cycles and judges them by the log, the
// simulator's trace and the shared block. The tests act as the window does: they store control
// bits in the block and watch State or Control for the worker's answer. AllLogLines ends the
// worker before it reads, because the last lines are sure to be saved only then; a test must
// therefore finish steering the worker first.
TEST_F(WorkerE2eTest, FullScanOfTheDefaultMeter) {
  StartSim("default.json");
  RunOneCycle();
  const auto lines = AllLogLines();
  // 4 opening lines, 36 request and reply pairs, at least one pair of phase 2 and the closing
  // line. Stopping here on a shorter log keeps the fixed indexes below in range.
  ASSERT_GE(lines.size(), 4u + 2 * 36 + 2 + 1);
  EXPECT_EQ(lines[0], "Open ttyQ Baud=833333(833333) STMAX=1000 DEV=TRELDOX");
  EXPECT_EQ(lines[1], "CAN11 SPEED=500000 b/s");
  EXPECT_EQ(lines[2], "--- Start Init Adapter ---");
  EXPECT_EQ(lines[3], "--- End Init Adapter ---");

  // Phase 1: the 36 probes, each with its reply line.
  const char* probes[36] = {"10 C0", "21 81", "21 82", "21 83"};
  // Just the first four entries are set, the rest of the array being null; the loops add 4
  // services times 8 range starts, which makes 36.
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
  // This is 76, the first line after the probes. The loop ends at the first line that is not a
  // request, which has to be the closing one.
  size_t i = 4 + 2 * 36;
  while (i + 1 < lines.size() && lines[i].rfind("TxD[KWP]: ", 0) == 0) {
    // Cuts the 10 characters of the tag and the 12 of the identifier, leaving for example "21 01 "
    // with its trailing blank.
    reads.push_back(lines[i].substr(22));
    i += 2;
  }
  const std::vector<std::string> want = {"21 01 ", "21 02 ", "21 05 ", "21 10 ", "21 1F ", "21 81 ",
                                         "21 82 ", "21 83 ", "21 90 ", "21 F0 ", "21 FE ", "10 81 "};
  EXPECT_EQ(reads, want);
  EXPECT_EQ(lines[i - 1], "RxD[KWP]: 00 00 07 63 50 81 ");
  EXPECT_EQ(lines[i], "Close ttyQ");
  // With the 12 requests above, i ends at 100 and the log has 101 lines, so nothing may follow the
  // close.
  EXPECT_EQ(lines.size(), i + 1);
  EXPECT_EQ(Count(lines, "RxD[KWP]: No Data"), 0u);

  EXPECT_EQ(block_->MeterId.Str(), "XXXXX-12ABC");
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
  EXPECT_EQ(block_->OsError.load(), 0u);
  EXPECT_EQ(block_->State.load(), stIdle);
  EXPECT_EQ(LogFileCount(), 1u);
}

TEST_F(WorkerE2eTest, StopDuringInitialisationEndsItBeforeTheFilter) {
  StartSim("fault-no-echo.json");  // the bit timing's echo never comes: 600 ms to press Stop
  StartWorker();
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stAdapterInit; }, std::chrono::seconds(10)));
  // Stop clears the start bit but keeps ctlAlive, so the cycle ends while the thread lives on.
  block_->Control.store(ctlAlive);
  ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stIdle; }, std::chrono::seconds(10)));
  const auto lines = AllLogLines();
  EXPECT_EQ(Count(lines, "--- Start Init Adapter ---"), 1u);
  EXPECT_EQ(Count(lines, "--- End Init Adapter ---"), 0u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 0u);
  EXPECT_EQ(Count(lines, "Open ttyQ"), 1u);
  // A stopped cycle still has to close its port.
  EXPECT_EQ(lines.back(), "Close ttyQ");
  // These lines still carry their time stamps, hence the search within the line. 53 opens the
  // filter frame.
  for (const std::string& l : ReadLines((dir_ / "trace.txt").string())) {
    EXPECT_EQ(l.find("H>A 53 "), std::string::npos) << l;  // no filter was sent
  }
  // A stop by the user must not be reported as an error.
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
}

TEST_F(WorkerE2eTest, StartPressedAgainDuringTheScanGivesOneCycle) {
  StartSim("slow-meter.json");
  StartWorker();
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stExchange; }, std::chrono::seconds(10)));
  block_->Control.store(ctlAlive);             // Stop: Start becomes clickable again
  block_->Control.store(ctlAlive | ctlStart);  // and is clicked while the scan runs
  // The test stores nothing more, so the start bit can only be cleared by the worker: the running
  // cycle has to use up the second press as well.
  ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlAlive; }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second cycle would start by now
  EXPECT_EQ(block_->State.load(), stIdle);
  const auto lines = AllLogLines();
  EXPECT_EQ(Count(lines, "Open ttyQ"), 1u);
  // 10 81 is the last request of a full scan, so finding it once shows that one scan ran to its
  // end.
  EXPECT_EQ(Count(lines, "TxD[KWP]: 00 00 07 43 10 81 "), 1u);
}

}  // namespace
}  // namespace quelbrix
