// The real worker thread against the simulator over a pseudo-terminal, with
// the POSIX back-end: the rig the end-to-end worker tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "e2e/sim_process.h"
#include "support/wait_and_count.h"
#include "worker/tc1.h"

namespace quelbrix::e2e {

namespace fs = std::filesystem;
using testing_support::WaitFor;

inline std::string Strip(const std::string& line) { return line.size() > 12 ? line.substr(12) : line; }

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
  std::vector<std::string> AllLogLines() { return AllLogLines(dir_ / "logs"); }
  std::vector<std::string> AllLogLines(const fs::path& folder) {
    EndWorker();
    return LogLinesIn(folder);
  }
  // The same while the worker runs on: only what has been saved so far.
  static std::vector<std::string> LogLinesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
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

}  // namespace quelbrix::e2e
