#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "adapters/adapter_registry.h"
#include "app/scan_runner.h"
#include "app/window_args.h"
#include "platform/os.h"
#include "unit/in_language.h"

namespace quelbrix {
namespace {
namespace fs = std::filesystem;

TEST(ScanRunnerArgs, AcceptedAndRefused) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::string port;
    std::string options;  // the model's own, as its module reads them
    std::string log_dir;
    bool retry;
    std::string adapter = "";
  } cases[] = {
      {{}, true, "", "", "", false},  // the program's log folder
      {{"--port", "ttyUSB3"}, true, "ttyUSB3", "", "", false},
      {{"--port", "ttyUSB3", "--kind", "0"}, true, "ttyUSB3", "kind=0", "", false},
      {{"--log-dir", "/tmp/x", "--retry"}, true, "", "", "/tmp/x", true},
      {{"--candump", "frames.log"}, true, "", "", "", false},
      {{"--adapter", "ftdi", "--port", "/dev/pts/3"}, true, "/dev/pts/3", "", "", false, "ftdi"},
      {{"--adapter", "slcan", "--port", "ttyACM0"}, true, "ttyACM0", "", "", false, "slcan"},
      {{"--port", "COM4", "--adapter", "elm327", "--baud", "115200"}, true, "COM4", "baud=115200", "", false, "elm327"},
#ifndef _WIN32
      {{"--adapter", "socketcan", "--port", "can0"}, true, "can0", "", "", false, "socketcan"},
      {{"--adapter", "socketcan"}, true, "", "", "", false, "socketcan"},
#else
      {{"--adapter", "socketcan", "--port", "can0"}, false, "", "", "", false},  // Linux's own
#endif
      // A model without a port: discovery finds the first of that model.
      {{"--adapter", "elm327"}, true, "", "", "", false, "elm327"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto options = ParseScanArgs(c.args, error);
    ASSERT_EQ(options.has_value(), c.ok) << ::testing::PrintToString(c.args);
    if (!c.ok) continue;
    EXPECT_EQ(options->adapter.port, c.port);
    EXPECT_EQ(options->adapter.options, c.options);
    EXPECT_EQ(options->adapter.adapter, c.adapter);
    EXPECT_EQ(options->log_dir, c.log_dir);
    EXPECT_EQ(options->retry, c.retry);
    // Only a named model narrows discovery.
    const bool named = std::find(c.args.begin(), c.args.end(), "--adapter") != c.args.end();
    EXPECT_EQ(DiscoveredType(options->adapter), named ? c.adapter : std::string());
  }
  std::string error;
  EXPECT_TRUE(ParseScanArgs({"--help"}, error)->help);
  EXPECT_TRUE(ParseScanArgs({"--find"}, error)->find);
  // --find --port: that one port is asked for the model's answer.
  const auto one = ParseScanArgs({"--find", "--adapter", "elm327", "--port", "rfcomm0", "--baud", "9600"}, error);
  ASSERT_TRUE(one.has_value()) << error;
  EXPECT_TRUE(one->find);
  EXPECT_EQ(one->adapter.port, "rfcomm0");
  EXPECT_EQ(one->adapter.options, "baud=9600");
  EXPECT_EQ(ParseScanArgs({"--candump", "f.log"}, error)->candump, "f.log");
  EXPECT_TRUE(ParseScanArgs({}, error)->candump.empty());
}

TEST(ScanRunnerArgs, RefusedWithAMessageNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    std::string named;  // what the message must name
  } cases[] = {
      {{"--candump"}, "--candump"},
      {{"--kind", "0"}, "--kind"},  // only with --port
      {{"--port", "ttyUSB3", "--kind", "2"}, "--kind"},
      {{"--port"}, "--port"},
      {{"--log-dir", ""}, "--log-dir"},
      {{"ttyUSB0"}, "ttyUSB0"},
      {{"--adapter", "can232", "--port", "ttyACM0"}, "--adapter"},
      {{"--adapter", "slcan", "--baud", "115200"}, "--baud"},  // discovery takes the rate it found
      {{"--adapter", "slcan", "--port", "ttyACM0", "--kind", "0"}, "--kind"},
      {{"--port", "ttyUSB0", "--baud", "115200"}, "--baud"},  // the FTDI line is fixed
#ifndef _WIN32
      {{"--adapter", "socketcan", "--port", "can0", "--baud", "115200"}, "--baud"},  // no line at all
#endif
      {{"--adapter", "elm327", "--port", "COM4", "--baud", "fast"}, "--baud"},
      {{"--adapter", "elm327", "--port", "COM4", "--baud", "38400x"}, "--baud"},
      {{"--adapter", "elm327", "--port", "COM4", "--baud", "299"}, "--baud"},
      {{"--adapter", "elm327", "--port", "COM4", "--baud", "4000001"}, "--baud"},
      {{"--adapter", "elm327", "--port", "COM4", "--baud", "99999999999"}, "--baud"},
      // --find --port asks that port for an answer: only slcan and ELM327 give one.
      {{"--find", "--port", "ttyUSB0"}, "--find with --port"},
      {{"--find", "--adapter", "ftdi", "--port", "ttyUSB0", "--kind", "0"}, "--adapter slcan or elm327"},
#ifndef _WIN32
      {{"--port", "can0", "--adapter", "socketcan", "--find"}, "--find with --port"},
#endif
  };
  InLanguage english(UiLanguage::English);
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseScanArgs(c.args, error).has_value()) << ::testing::PrintToString(c.args);
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    // The window takes the same adapter options and refuses them alike.
    std::string window_error;
    EXPECT_FALSE(ParseWindowArgs(c.args, window_error).has_value()) << ::testing::PrintToString(c.args);
    const bool find = std::find(c.args.begin(), c.args.end(), "--find") != c.args.end();  // the runner's own
    if (c.named.rfind("--", 0) == 0 && c.named != "--candump" && c.named != "--log-dir" && !find) {
      EXPECT_EQ(window_error, error);
    }
  }
}

TEST(WindowArgs, NoneByDefaultAndTheAdapterOptionsOfTheRunner) {
  std::string error;
  const auto none = ParseWindowArgs({}, error);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->help);
  EXPECT_TRUE(none->adapter.port.empty());
  EXPECT_EQ(AdapterOrDefault(none->adapter.adapter).name, std::string("ftdi"));
  const auto elm = ParseWindowArgs({"--adapter", "elm327", "--port", "ttyUSB1", "--baud", "115200"}, error);
  ASSERT_TRUE(elm.has_value());
  EXPECT_EQ(elm->adapter.adapter, "elm327");
  EXPECT_EQ(elm->adapter.port, "ttyUSB1");
  EXPECT_EQ(elm->adapter.options, "baud=115200");
  EXPECT_TRUE(ParseWindowArgs({"--help"}, error)->help);
  EXPECT_FALSE(ParseWindowArgs({"--retry"}, error).has_value());  // the runner's own option
  InLanguage english(UiLanguage::English);
  for (const std::string& text : {WindowHelpText(), ScanHelpText()}) {
    for (const char* option : {"--adapter ftdi|slcan|elm327", "--port NAME", "--baud N"}) {
      EXPECT_NE(text.find(option), std::string::npos) << option;
    }
  }
}

TEST(AdapterChoiceServices, APortPutsTheChosenAdapterIntoTheBlockInsteadOfDiscovery) {
  TFormServices system;
  bool discovered = false;
  system.find_adapter = [&discovered](TScanBlock&) {
    discovered = true;
    return FoundAdapter();
  };
  auto block = std::make_unique<TScanBlock>();
  AdapterChoice choice;
  WithAdapterChoice(choice, system).find_adapter(*block);
  EXPECT_TRUE(discovered);  // no port: discovery as without options
  choice.adapter = "slcan";
  choice.port = "ttyACM0";
  choice.options = "baud=230400";
  discovered = false;
  const FoundAdapter found = WithAdapterChoice(choice, system).find_adapter(*block);
  EXPECT_FALSE(discovered);
  EXPECT_EQ(found.line, "DEVICE: slcan [ttyACM0]");
  EXPECT_EQ(block->PortName.Str(), "ttyACM0");
  EXPECT_EQ(block->Adapter.Str(), "slcan");
  EXPECT_EQ(block->AdapterOptions.Str(), "baud=230400");
}

// The DEVICE line of a given port names the model, as discovery's lines do.
TEST(AdapterChoiceServices, TheDeviceLineOfAGivenPortNamesTheModel) {
  const struct {
    const char* adapter;
    const char* port;
    const char* line;
  } cases[] = {
      {"ftdi", "ttyUSB0", "DEVICE: FTDI [ttyUSB0]"},
      {"slcan", "/dev/pts/1", "DEVICE: slcan [/dev/pts/1]"},
      {"elm327", "COM4", "DEVICE: ELM327 [COM4]"},
      {"socketcan", "can0", "DEVICE: SocketCAN [can0]"},
  };
  for (const auto& c : cases) {
    AdapterChoice choice;
    choice.adapter = c.adapter;
    choice.port = c.port;
    auto block = std::make_unique<TScanBlock>();
    EXPECT_EQ(WithAdapterChoice(choice, TFormServices{}).find_adapter(*block).line, c.line);
  }
}

TEST(ScanRunnerExit, StatusFromTheScanBlock) {
  // What the cycle left in the block, and the status it gives.
  const struct {
    const char* port;
    uint32_t os_error;
    std::vector<int32_t> kinds;  // reported in this order
    bool exchange_began;
    uint32_t save_failures;
    bool frames_lost;
    int status;
    bool stopped_in_scan = false;
  } cases[] = {
      // Stopped during the scan: a status of its own, below the faults.
      {"ttyUSB0", 0, {}, true, 0, false, kExitScanStopped, true},
      {"ttyUSB0", 0, {ekNoEcu}, true, 0, false, kExitScanStopped, true},
      {"ttyUSB0", 0, {ekAdapterReset}, true, 0, false, kExitAdapterReset, true},
      {"ttyUSB0", 0, {}, true, 1, false, kExitLogNotSaved, true},
      {"ttyUSB0", 0, {}, true, 0, true, kExitFramesLost, true},
      {"", 0, {}, false, 0, false, kExitNoAdapter},
      {"ttyUSB0", 13, {}, false, 0, false, kExitPortFailed},
      {"ttyUSB0", 0, {ekNoDevice}, false, 0, false, kExitAdapterSilent},
      {"ttyUSB0", 0, {}, false, 0, false, kExitStopped},
      {"ttyUSB0", 0, {}, true, 0, false, kExitScanRan},
      {"ttyUSB0", 0, {ekNoEcu}, true, 0, false, kExitScanRan},  // a silent meter is in the log
      {"ttyUSB0", 0, {ekFlowControl}, true, 0, false, kExitScanRan},  // the scan went on
      // A scan cut short by the adapter, whatever was reported before it.
      {"ttyUSB0", 0, {ekAdapterReset}, true, 0, false, kExitAdapterReset},
      {"ttyUSB0", 0, {ekFlowControl, ekAdapterReset}, true, 0, false, kExitAdapterReset},
      {"ttyUSB0", 0, {ekFlowControl, ekNoDevice}, true, 0, false, kExitAdapterSilent},
      // Lost output outranks how the pass went.
      {"ttyUSB0", 0, {}, true, 0, true, kExitFramesLost},
      {"ttyUSB0", 0, {ekAdapterReset}, true, 0, true, kExitFramesLost},
      {"ttyUSB0", 0, {}, true, 1, true, kExitLogNotSaved},
      {"ttyUSB0", 13, {}, false, 2, false, kExitLogNotSaved},
      {"ttyUSB0", 0, {ekNoDevice}, false, 1, false, kExitLogNotSaved},
  };
  for (const auto& c : cases) {
    auto block = std::make_unique<TScanBlock>();
    block->PortName.Assign(c.port);
    block->OsError.store(c.os_error);
    for (const int32_t kind : c.kinds) block->ReportError(kind);
    block->ExchangeBegan.store(c.exchange_began);
    block->LogSaveFailures.store(c.save_failures);
    EXPECT_EQ(ScanExitStatus(*block, c.frames_lost, c.stopped_in_scan), c.status)
        << c.os_error << " " << ::testing::PrintToString(c.kinds) << " " << c.exchange_began << " "
        << c.save_failures << " " << c.frames_lost;
  }
  // All distinct, none the success value.
  const std::set<int> statuses{kExitScanRan,      kExitFailure,  kExitUsage,         kExitNoAdapter,
                               kExitPortFailed,   kExitAdapterSilent, kExitStopped, kExitNotPermitted,
                               kExitLogNotSaved,  kExitAdapterReset,  kExitFramesLost, kExitScanStopped};
  EXPECT_EQ(statuses.size(), 12u);
  // Each in --help.
  for (const int status : statuses) {
    if (status > 1) {
      EXPECT_NE(ScanHelpText().find("\n  " + std::to_string(status) + " "), std::string::npos) << status;
    }
  }
  EXPECT_EQ(*statuses.begin(), kExitScanRan);
}

TEST(ScanRunnerLog, TheFileTheLastSaveWrote) {
  auto block = std::make_unique<TScanBlock>();
  EXPECT_EQ(SavedLogPath(*block), "");  // no save yet
  block->RecordSave("/var/logs/141226_101500.log", 0);
  EXPECT_EQ(SavedLogPath(*block), fs::absolute("/var/logs/141226_101500.log").string());
  block->RecordSave("logs/141226_101501.log", 0);  // a relative --log-dir
  EXPECT_EQ(SavedLogPath(*block), fs::absolute("logs/141226_101501.log").string());
  EXPECT_TRUE(fs::path(SavedLogPath(*block)).is_absolute());
  block->RecordSave("/full/141226_101502.log", 28);  // tried, not written: no file to name
  EXPECT_EQ(SavedLogPath(*block), "");
  block->RecordSave("", 0);  // a save with messages off writes none
  EXPECT_EQ(SavedLogPath(*block), "");
}

// A stream that takes nothing, as a full disk does.
class FullDiskBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

TEST(ScanRunnerFrames, AFailedWriteIsKeptWithItsReason) {
  auto buffer = std::make_shared<FullDiskBuffer>();
  FrameLogFile frames("frames.candump", std::make_unique<std::ostream>(buffer.get()));
  EXPECT_TRUE(frames.Opened());
  EXPECT_FALSE(frames.Failed());
  frames.Write("(1.000000) can0 743#0210C00000000000 T\n");
  EXPECT_TRUE(frames.Failed());
  errno = 0;
  frames.Write("(1.001000) can0 763#0250C00000000000 R\n");  // later frames change nothing
#ifdef _WIN32
  EXPECT_EQ(frames.Reason(), std::generic_category().message(ENOSPC));
#else
  EXPECT_EQ(frames.Reason(), ErrorTextIn(ENOSPC, UiLanguage::Russian));  // the tests' language
#endif

  FrameLogFile written("f", std::make_unique<std::ostringstream>());
  written.Write("line\n");
  EXPECT_FALSE(written.Failed());
  EXPECT_EQ(written.Reason(), "");
}

// The runner against a thread that keeps the worker's handshake and plays a
// scripted cycle.
class ScanRunnerRun : public ::testing::Test {
 protected:
  ~ScanRunnerRun() override {
    if (worker.joinable()) worker.join();
  }

  TFormServices Services() {
    TFormServices s;
    s.find_adapter = [this](TScanBlock& b) {
      b.PortName.Assign(port);
      FoundAdapter found(port.empty() ? std::string() : "DEVICE: fake [" + port + "]");
      if (port.empty()) found.denied = denied;
      return found;
    };
    s.start_worker = [this](TScanBlock& b) {
      worker = std::thread([this, &b] {
        b.Control.store(ctlAlive);
        while (b.Control.load() != ctlExit) {
          if (b.StartRequested()) {
            do {
              cycle(b);
              ++passes;
            } while (b.StartRequested());
            b.ClearControl(static_cast<uint16_t>(~ctlAlive));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (on_exit) on_exit(b);  // the closing steps of an exit request
        b.Control.store(ctlEnded);
      });
    };
    s.file_version = [] { return std::string("1.0.0.1"); };
    s.exe_dir = [] { return std::string("./"); };
    if (services_hook) services_hook(s);
    return s;
  }
  std::function<void(TFormServices&)> services_hook;

  int Run(ScanOptions options = {}) {
    if (options.log_dir.empty()) options.log_dir = fs::temp_directory_path().string();
    ScanRunner runner(*block, Services(), options, out, err, interrupts, frames);
    return runner.Run();
  }

  static void Hold(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }
  // The LOG: line for a file the cycle saved (absolute on this system).
  static std::string LogLine(const char* file) { return "LOG: " + fs::absolute(file).string() + "\n"; }

  std::unique_ptr<TScanBlock> block = std::make_unique<TScanBlock>();
  std::string port = "ttyUSB0";
  std::function<void(TScanBlock&)> cycle;
  std::function<void(TScanBlock&)> on_exit;
  std::optional<DeniedDevice> denied;
  std::atomic<int> passes{0};
  std::thread worker;
  std::ostringstream out, err;
  std::atomic<int> interrupts{0};
  std::shared_ptr<FrameLogFile> frames;
};

TEST_F(ScanRunnerRun, ScanThatRanPrintsTheLinesAndExitsZero) {
  cycle = [](TScanBlock& b) {
    b.State.store(stOpening);
    Hold(std::chrono::milliseconds(150));
    b.EnterExchange();
    b.MeterId.Assign("\xCF\xD0\xC8\xC1\xCE\xD0");  // ПРИБОР
    Hold(std::chrono::milliseconds(150));
    b.ClearControl(ctlStart);
    b.State.store(stIdle);
    b.RecordSave("/var/logs/141226_101500.log", 0);
  };
  EXPECT_EQ(Run(), kExitScanRan);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("DEVICE: fake [ttyUSB0]\n", 0), 0u) << text;
  const std::string log_line = LogLine("/var/logs/141226_101500.log");
  for (const std::string& line : {std::string("Статус: Открытие ttyUSB0\n"), std::string("Статус: Обмен (- мс)\n"),
                                  std::string("Ошибки: -/-\n"), std::string("METER: ПРИБОР\n"), log_line}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // Changes only, each once; the scan's end shows idle last.
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Статус: Обмен"), 1u) << text;
  EXPECT_EQ(count("Ошибки: "), 1u) << text;
  EXPECT_LT(text.find("Статус: Обмен"), text.rfind("Статус: Простой")) << text;
  EXPECT_EQ(block->Control.load(), ctlEnded);
  EXPECT_EQ(passes.load(), 1);
}

// What the saved read-out changed since the meter's previous one is asked
// once the worker has ended, of the log the LOG: line names, and printed
// between METER: and LOG:, which stay as they are; a log that is no
// read-out gets no CHANGED: line.
TEST_F(ScanRunnerRun, ChangedLineBetweenMeterAndLogForAReadOut) {
  // The fields apart: MinGW's GCC 12 misreads a nested struct of strings
  // in a table as uninitialised at -O2.
  const struct {
    bool read_out, first;
    int changed;
    const char* line;  // empty: none
    int status = kExitScanRan;
    int stopped_after = -1;  // requests sent of 293 when stopped
  } cases[] = {
      {true, false, 3, "CHANGED: 3\n"},
      {true, false, 0, "CHANGED: 0\n"},
      {true, true, 0, "CHANGED: first read-out\n"},
      {false, true, 0, ""},
      // Stopped before its end, as the log reads: no count, a status of its own.
      {true, false, 0, "CHANGED: stopped after 40 of 293\n", kExitScanStopped, 40},
      {false, true, 0, "CHANGED: stopped after 12 of 293\n", kExitScanStopped, 12},
  };
  for (const auto& c : cases) {
    ReadOutChanges changes;
    changes.read_out = c.read_out;
    changes.first = c.first;
    changes.changed = c.changed;
    changes.previous_saved_at = "2026-12-14 10:22:41";
    changes.ran_to_end = c.stopped_after < 0;
    changes.stopped = c.stopped_after >= 0;
    changes.requests_sent = c.stopped_after;
    changes.requests_planned = 293;
    block = std::make_unique<TScanBlock>();
    out.str("");
    std::vector<std::string> asked;
    uint16_t control_when_asked = 0;
    services_hook = [&](TFormServices& s) {
      s.changes_since_previous = [&](const std::string& log) {
        asked.push_back(log);
        control_when_asked = block->Control.load();
        return changes;
      };
    };
    cycle = [](TScanBlock& b) {
      b.EnterExchange();
      b.MeterId.Assign("\xCF\xD0\xC8\xC1\xCE\xD0");  // ПРИБОР
      b.ClearControl(ctlStart);
      b.State.store(stIdle);
      b.RecordSave("/var/logs/141226_101500.log", 0);
    };
    EXPECT_EQ(Run(), c.status) << c.line;
    if (worker.joinable()) worker.join();
    const std::string log_line = LogLine("/var/logs/141226_101500.log");
    EXPECT_EQ(asked, std::vector<std::string>{log_line.substr(5, log_line.size() - 6)});
    EXPECT_EQ(control_when_asked, ctlEnded);
    const std::string text = out.str();
    const std::string tail = "METER: ПРИБОР\n" + std::string(c.line) + log_line;
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
  // No log saved: nothing to compare, no CHANGED: line.
  block = std::make_unique<TScanBlock>();
  out.str("");
  bool asked = false;
  services_hook = [&](TFormServices& s) {
    s.changes_since_previous = [&](const std::string&) {
      asked = true;
      return ReadOutChanges{true, true, 0, ""};
    };
  };
  cycle = [](TScanBlock& b) {
    b.EnterExchange();
    b.ClearControl(ctlStart);
    b.RecordSave("/var/logs/141226_101500.log", 28);
  };
  Run();
  EXPECT_FALSE(asked);
  EXPECT_EQ(out.str().find("CHANGED:"), std::string::npos) << out.str();
}

// The exchange is recorded by the cycle: a scan too short for the runner to
// see its phase, or one the runner was not scheduled during, still ran.
TEST_F(ScanRunnerRun, ScanTheRunnerNeverSawIsStillAScan) {
  cycle = [](TScanBlock& b) {
    b.EnterExchange();
    b.State.store(stIdle);
    b.ClearControl(ctlStart);
  };
  EXPECT_EQ(Run(), kExitScanRan);
  EXPECT_EQ(out.str().find("Статус: Обмен"), std::string::npos) << out.str();
}

// Without --retry the runner asks the cycle for one open attempt; the pass
// that failed ends the cycle, as the cycle reads the block.
TEST_F(ScanRunnerRun, PortThatFailsToOpenStopsAfterOnePass) {
  cycle = [](TScanBlock& b) {
    b.OsError.store(13);
    if (b.OpenOnce.load()) b.ClearControl(ctlStart);
    Hold(std::chrono::milliseconds(50));  // the pass's close and save, the 300 ms pause
  };
  EXPECT_EQ(Run(), kExitPortFailed);
  EXPECT_TRUE(block->OpenOnce.load());
  EXPECT_EQ(passes.load(), 1);
  EXPECT_NE(out.str().find("Ошибки: -/"), std::string::npos);
  EXPECT_NE(out.str().find("LOG: \n"), std::string::npos);
}

TEST_F(ScanRunnerRun, ScanCutShortByTheAdapter) {
  cycle = [](TScanBlock& b) {
    b.EnterExchange();
    b.ReportError(ekAdapterReset);
    b.ClearControl(ctlStart);
    b.State.store(stIdle);
  };
  EXPECT_EQ(Run(), kExitAdapterReset);
}

TEST_F(ScanRunnerRun, FrameLogThatFailsIsSaidWithItsOwnStatus) {
  auto buffer = std::make_shared<FullDiskBuffer>();
  frames = std::make_shared<FrameLogFile>("/full/frames.candump", std::make_unique<std::ostream>(buffer.get()));
  cycle = [this](TScanBlock& b) {
    b.EnterExchange();
    frames->Write("(1.000000) can0 743#0210C00000000000 T\n");  // as the worker's tap does
    b.ClearControl(ctlStart);
    b.State.store(stIdle);
    b.RecordSave("/var/logs/141226_101500.log", 0);
  };
  EXPECT_EQ(Run(), kExitFramesLost);
  EXPECT_EQ(err.str(), "quelbrix-scan: журнал кадров записан не до конца: /full/frames.candump: " +
                           frames->Reason() + "\n");
  EXPECT_NE(out.str().find(LogLine("/var/logs/141226_101500.log")), std::string::npos);  // the log was saved
}

TEST_F(ScanRunnerRun, RetryGoesOnUntilCtrlC) {
  cycle = [this](TScanBlock& b) {
    b.OsError.store(13);
    Hold(std::chrono::milliseconds(20));
    if (passes.load() == 4) interrupts.store(1);  // the technician gives up
  };
  ScanOptions options;
  options.retry = true;
  EXPECT_EQ(Run(options), kExitPortFailed);
  EXPECT_GE(passes.load(), 5);
}

// Ctrl-C during the exchange: stopped before its end, even when an error came
// first (the log then reads as that error's); a scan that had sent its last
// request when the Ctrl-C came ran to its end.
TEST_F(ScanRunnerRun, CtrlCDuringTheScanIsAStatusOfItsOwn) {
  for (const bool ran_to_end : {false, true}) {
    block = std::make_unique<TScanBlock>();
    out.str("");
    interrupts.store(0);
    services_hook = [ran_to_end](TFormServices& s) {
      s.changes_since_previous = [ran_to_end](const std::string&) {
        ReadOutChanges changes{true, true, 0, ""};
        changes.ran_to_end = ran_to_end;  // the log reads as failed: no "stopped" of its own
        return changes;
      };
    };
    cycle = [this](TScanBlock& b) {
      b.EnterExchange();
      b.ReportError(ekFlowControl);  // a reply broke off; the scan went on
      interrupts.store(1);
      while (b.StartRequested()) Hold(std::chrono::milliseconds(5));  // the runner presses Stop
      b.State.store(stIdle);
      b.RecordSave("/var/logs/141226_101500.log", 0);
    };
    EXPECT_EQ(Run(), ran_to_end ? kExitScanRan : kExitScanStopped) << ran_to_end;
    if (worker.joinable()) worker.join();
  }
}

TEST_F(ScanRunnerRun, SilentAdapter) {
  cycle = [](TScanBlock& b) {
    b.State.store(stAdapterInit);
    Hold(std::chrono::milliseconds(30));
    b.ReportError(ekNoDevice);
    b.ClearControl(ctlStart);
    b.State.store(stIdle);
  };
  EXPECT_EQ(Run(), kExitAdapterSilent);
}

// While the close waits for the worker, neither a failed save nor Ctrl-C
// (once, twice) may take back the exit request; the lost log's lines go to
// standard error and the status says the log was not saved.
TEST_F(ScanRunnerRun, CloseHoldsAgainstASaveErrorAndCtrlC) {
  cycle = [](TScanBlock& b) {
    b.EnterExchange();
    Hold(std::chrono::milliseconds(30));
    b.ClearControl(ctlStart);
    b.State.store(stIdle);
  };
  std::vector<uint16_t> seen;
  on_exit = [&](TScanBlock& b) {
    // The save as the cycle makes it: the bytes to the sink, then the record.
    ReportUnwrittenFile("/full/141226_101500.log", "0000000000: Open ttyUSB0\r\n\xCE\xE1\xEC\xE5\xED\r\n", 28);
    b.RecordSave("/full/141226_101500.log", 28);  // ENOSPC
    for (int press = 1; press <= 2; ++press) {
      Hold(std::chrono::milliseconds(60));  // several of the runner's steps
      seen.push_back(b.Control.load());
      interrupts.store(press);
    }
    Hold(std::chrono::milliseconds(60));
    seen.push_back(b.Control.load());
  };
  EXPECT_EQ(Run(), kExitLogNotSaved);
  EXPECT_NE(out.str().find("LOG: \n"), std::string::npos);  // no file to name
  EXPECT_EQ(seen, (std::vector<uint16_t>{ctlExit, ctlExit, ctlExit}));
  EXPECT_EQ(block->Control.load(), ctlEnded);
  EXPECT_EQ(err.str(), "quelbrix-scan: лог не сохранён: /full/141226_101500.log: " +
                           ErrorTextIn(28, UiLanguage::Russian) +
                           "\nquelbrix-scan: строки этого лога:\n"
                           "0000000000: Open ttyUSB0\nОбмен\n");
}

TEST_F(ScanRunnerRun, ALogFolderThatIsAFileOrMissingIsNamedSo) {
  const fs::path file = fs::temp_directory_path() / "quelbrix-runner-log-dir-file";
  std::ofstream(file) << "x";
  const struct {
    std::string dir;
    std::string said;
  } cases[] = {
      {file.string(), "quelbrix-scan: not a folder: " + file.string() + "\n"},
      {(file / "missing").string(), "quelbrix-scan: no such folder: " + (file / "missing").string() + "\n"},
      {(fs::temp_directory_path() / "quelbrix-no-such-folder").string(),
       "quelbrix-scan: no such folder: " + (fs::temp_directory_path() / "quelbrix-no-such-folder").string() + "\n"},
  };
  InLanguage english(UiLanguage::English);
  for (const auto& c : cases) {
    err.str("");
    ScanOptions options;
    options.log_dir = c.dir;
    EXPECT_EQ(Run(options), kExitUsage);
    EXPECT_EQ(err.str(), c.said);
    EXPECT_FALSE(worker.joinable());
  }
  // In Russian alike.
  err.str("");
  SetUiLanguage(UiLanguage::Russian);
  EXPECT_EQ(Run(ScanOptions{.log_dir = file.string()}), kExitUsage);
  EXPECT_EQ(err.str(), "quelbrix-scan: это не папка: " + file.string() + "\n");
  fs::remove(file);
}

TEST_F(ScanRunnerRun, LogFolderThatTakesNoFileEndsBeforeAnything) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a folder no file can be created in: Linux's /proc";
#endif
  ScanOptions options;
  options.log_dir = "/proc";  // a folder even root cannot create files in
  {
    InLanguage english(UiLanguage::English);
    EXPECT_EQ(Run(options), kExitUsage);
    EXPECT_FALSE(worker.joinable());
    EXPECT_EQ(err.str(), "quelbrix-scan: cannot write logs into /proc: No such file or directory\n");
  }
  err.str("");
  EXPECT_EQ(Run(options), kExitUsage);
  EXPECT_EQ(err.str(), "quelbrix-scan: в папку /proc нельзя записать логи: " +
                           ErrorTextIn(ENOENT, UiLanguage::Russian) + "\n");
}

TEST_F(ScanRunnerRun, FindReportsWhatDiscoveryFoundAndStartsNothing) {
  EXPECT_EQ(Run({.find = true}), kExitScanRan);
  EXPECT_EQ(out.str(), "DEVICE: fake [ttyUSB0]\n");
  EXPECT_FALSE(worker.joinable());
  port.clear();
  out.str("");
  EXPECT_EQ(Run({.find = true}), kExitNoAdapter);
  EXPECT_EQ(out.str(), "");
}

// Given the list, --find prints it after the DEVICE: line; a scan still
// takes only the first adapter.
TEST_F(ScanRunnerRun, FindPrintsTheListWhenDiscoveryGivesOne) {
  services_hook = [](TFormServices& s) {
    s.list_adapters = [](TScanBlock& b) {
      b.PortName.Assign("ttyACM0");
      FoundAdapter found("DEVICE: CANable slcan [ttyACM0]");
      found.listing = {"* slcan      CANable slcan [ttyACM0]", "  elm327     ELM327 v1.5 [ttyUSB1]"};
      return found;
    };
  };
  EXPECT_EQ(Run({.find = true}), kExitScanRan);
  EXPECT_EQ(out.str(), "DEVICE: CANable slcan [ttyACM0]\n* slcan      CANable slcan [ttyACM0]\n"
                       "  elm327     ELM327 v1.5 [ttyUSB1]\n");
  EXPECT_FALSE(worker.joinable());
}

// Without --log-dir the folder is the program's, else its fall-back: the
// message names the fall-back it tried, and the program's folder passed over.
TEST_F(ScanRunnerRun, TheDefaultLogFolderThatTakesNoFileIsNamedAsTried) {
  LogFolder chosen{"/home/u/.local/state/quelbrix/logs/", 13, "/usr/bin/", 30};
  services_hook = [&](TFormServices& s) { s.log_folder = [&] { return chosen; }; };
  {
    ScanRunner runner(*block, Services(), ScanOptions{}, out, err, interrupts, frames);
    EXPECT_EQ(runner.Run(), kExitUsage);
  }
  EXPECT_FALSE(worker.joinable());
  EXPECT_EQ(err.str(), "quelbrix-scan: в папку /home/u/.local/state/quelbrix/logs/ нельзя записать логи: " +
                           ErrorTextIn(13, UiLanguage::Russian) +
                           "\nquelbrix-scan: (в папку программы /usr/bin/ тоже нельзя: " +
                           ErrorTextIn(30, UiLanguage::Russian) + ")\n");
  // One that takes files is where the worker writes.
  const std::string dir = (fs::temp_directory_path() / "").string();
  chosen = LogFolder{dir, 0, "/usr/bin/", 30};
  cycle = [](TScanBlock& b) {
    b.ClearControl(ctlStart);
    b.State.store(stIdle);
  };
  err.str("");
  {
    ScanRunner runner(*block, Services(), ScanOptions{}, out, err, interrupts, frames);
    EXPECT_EQ(runner.Run(), kExitStopped);  // the scripted cycle never began the exchange
  }
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(block->ExeDir.Str(), dir);
}

TEST_F(ScanRunnerRun, AdapterThisUserMayNotOpenIsExplainedWithItsOwnStatus) {
  port.clear();
  denied = DeniedDevice{"ttyUSB0", "/dev/ttyUSB0", "dialout", "USB CAN", 13};
  // The advice alone, in the user's language: the window's message ("not
  // found") would contradict its "found".
  const std::string advice =
      "quelbrix-scan: найдено устройство USB CAN (/dev/ttyUSB0), но этому пользователю открывать его "
      "нельзя (" + ErrorTextIn(13, UiLanguage::Russian) + ")\n"
      "quelbrix-scan: /dev/ttyUSB0 принадлежит группе dialout; вступите в группу dialout, "
      "затем выйдите из системы и войдите снова:\n"
      "    sudo usermod -aG dialout $USER\n";
  EXPECT_EQ(Run(), kExitNotPermitted);
  EXPECT_FALSE(worker.joinable());
  EXPECT_EQ(err.str(), advice);
  err.str("");
  EXPECT_EQ(Run({.find = true}), kExitNotPermitted);
  EXPECT_EQ(err.str(), advice);
  err.str("");
  InLanguage english(UiLanguage::English);
  EXPECT_EQ(Run({.find = true}), kExitNotPermitted);
  EXPECT_EQ(err.str(),
            "quelbrix-scan: found USB CAN at /dev/ttyUSB0, but this user may not open it (" +
                ErrorTextIn(13, UiLanguage::English) + ")\n"
                "quelbrix-scan: /dev/ttyUSB0 belongs to the group dialout; join the group dialout, "
                "then log out and in again:\n"
                "    sudo usermod -aG dialout $USER\n");
}

TEST_F(ScanRunnerRun, NoAdapterEndsBeforeAnyWorker) {
  port.clear();
  EXPECT_EQ(Run(), kExitNoAdapter);
  EXPECT_FALSE(worker.joinable());
  EXPECT_EQ(err.str(), "QUELBRIX: FTDI чип не найден или занят!\n");
}

// Nothing found: the message names the model looked for; our FTDI
// adapter's own text when it was, alone or among the others.
TEST_F(ScanRunnerRun, NoAdapterSaysWhichModelWasLookedFor) {
  port.clear();
  const struct {
    const char* sought;
    const char* text;
  } cases[] = {
      {"", "FTDI чип не найден или занят!"},
      {"ftdi", "FTDI чип не найден или занят!"},
      {"slcan", "Адаптер slcan не найден или занят!"},
      {"elm327", "Адаптер ELM327 не найден или занят!"},
      {"socketcan", "CAN интерфейс (SocketCAN) не найден!"},
  };
  for (const auto& c : cases) {
    for (const bool find : {false, true}) {
      SCOPED_TRACE(std::string(c.text) + (find ? " --find" : ""));
      services_hook = [&c](TFormServices& s) {
        s.find_adapter = [&c](TScanBlock&) {
          FoundAdapter found;
          found.sought = c.sought;
          return found;
        };
      };
      err.str("");
      EXPECT_EQ(Run({.find = find}), kExitNoAdapter);
      EXPECT_EQ(err.str(), std::string("QUELBRIX: ") + c.text + "\n");
    }
  }
}

}  // namespace
}  // namespace quelbrix
