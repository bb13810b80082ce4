// quelbrix-soak: many scans back to back through one worker (the window's
// TC1 thread, the POSIX serial port), each against a fresh quelbrix-sim on
// a pseudo-terminal, rotating through the simulator's profiles. Reports the
// process's resident memory and open descriptors before the first pass,
// after the first round of profiles (the baseline) and at the end, and every profile's
// outcomes. See --help.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "e2e/sim_process.h"
#include "worker/scan_block.h"
#include "worker/tc1.h"

namespace quelbrix::soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Drives one TC1 worker thread through many scans and fails the run if a pass hangs, its log is
// incomplete or the process has grown. ParseArgs fills the Options that Run works from. Run talks
// to the worker through one shared TScanBlock: it sets the port name, stores the start bit, then
// polls until the bit clears, the log ends with the close line and Control is back to plain
// ctlAlive. That order matters, because block and log directory are reused by the next pass. Two
// Measure readings, after the baseline pass and after the last, decide whether anything leaked.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Growth of the resident set tolerated between the end of the first round
// and the end: allocator noise, far below what a leak of one buffer per
// pass over a thousand passes would add.
constexpr long kRssSlackKiB = 1024;

const char kHelp[] =
    "Usage: quelbrix-soak [--count N] [--profiles DIR] [--pass-limit SECONDS] [--keep-logs DIR]\n"
    "\n"
    "Runs N scans (default 1000) one after the other through one worker thread,\n"
    "each against a fresh quelbrix-sim with the next profile of DIR (default: the\n"
    "simulator's profiles, *.json in name order, round after round). After every\n"
    "pass its log must be written and end with the port's close, and the worker\n"
    "must be polling again. Prints the process's resident memory (VmRSS) and open\n"
    "file descriptors before the first pass, after the first round of profiles (or\n"
    "the first half of a shorter run: the baseline) and at the end, and per\n"
    "profile how its passes ended.\n"
    "\n"
    "  --count N             passes to run (default 1000)\n"
    "  --profiles DIR        simulator profiles to rotate through\n"
    "  --pass-limit SECONDS  a pass that runs longer hangs (default 120)\n"
    "  --keep-logs DIR       keep every pass's log there as NNNN-<profile>.log\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status:\n"
    "  0  every pass ended in time with its log, and neither the resident memory\n"
    "     (beyond 1 MiB of allocator slack) nor the descriptors grew after the\n"
    "     baseline\n"
    "  1  a pass hung, a log was missing or incomplete, the simulator did not\n"
    "     start, the worker stopped, or memory or descriptors grew\n"
    "  2  bad arguments\n";

struct Options {
  int count = 1000;
  fs::path profiles = QUELBRIX_SIM_PROFILES;
  int pass_limit_s = 120;
  // Empty means the logs are not kept; Run then deletes each one after checking it.
  fs::path keep_logs;
};

struct Usage {
  long rss_kib = 0;
  int fds = 0;
};

Usage Measure() {
  Usage u;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number starts after the six characters of "VmRSS:"; strtol skips the padding and stops
    // at the unit, so "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      // Skips "." and ".."; the remaining entries are named by descriptor number.
      if (entry->d_name[0] != '.') ++u.fds;
    }
    closedir(dir);
    --u.fds;  // the listing's own descriptor
  }
  return u;
}

std::string Shown(const Usage& u) {
  return "RSS " + std::to_string(u.rss_kib) + " KiB, " + std::to_string(u.fds) + " fds";
}

// Polls every 5 ms and returns at once, without sleeping, when the condition already holds. Past
// the limit it asks once more, so a change made during the last sleep still counts as success.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A file that cannot be opened gives an empty string, which the caller's close-line test treats as
// not finished yet.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The only DDMMYY_hhmmss.log in `dir`, empty when there is none.
fs::path LogIn(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Six digits, "_", six digits and ".log" make 17 characters, with the underscore at index 6
    // and the extension at 13. The size test comes first because substr throws when its start lies
    // beyond the end.
    if (name.size() == 17 && name.substr(6, 1) == "_" && name.substr(13) == ".log") return entry.path();
  }
  return {};
}

// How a pass ended, in the window's words.
std::string Outcome(const TScanBlock& block) {
  // An OS error takes precedence over ErrorKind, so a pass that has both is counted under its OS
  // error. A kind without a text is shown by its number.
  if (block.OsError.load() != 0) return "OS error " + std::to_string(block.OsError.load());
  if (block.ErrorKind.load() == ekNone) return "scan complete";
  if (const char* text = ErrorKindText(block.ErrorKind.load())) return text;
  return "ErrorKind " + std::to_string(block.ErrorKind.load());
}

int Run(const Options& opt) {
  std::vector<fs::path> profiles;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(opt.profiles, ec)) {
    if (entry.path().extension() == ".json") profiles.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting makes a pass number stand for the same
  // profile in every run over the same directory.
  std::sort(profiles.begin(), profiles.end());
  if (profiles.empty()) {
    std::cerr << "quelbrix-soak: no *.json profiles in " << opt.profiles << "\n";
    return kExitUsage;
  }
  if (!opt.keep_logs.empty()) fs::create_directories(opt.keep_logs, ec);

  // The process id keeps simultaneous runs apart. Clearing the directory first matters because
  // LogIn returns the first matching name, so a leftover log could be taken for that of the first
  // pass.
  const fs::path logs = fs::temp_directory_path() / ("quelbrix-soak-" + std::to_string(getpid()));
  fs::remove_all(logs, ec);
  fs::create_directories(logs);

  auto block = std::make_unique<TScanBlock>();
  WriteScanSettings(*block);
  block->ExeDir.Assign(logs.string() + "/");
    // Starting from ctlEnded means that the ctlAlive awaited below can only have come from the
    // worker.
    block->Control.store(ctlEnded);

  const Usage before = Measure();
  auto* worker = new TC1();  // frees itself when its thread ends
  worker->Block = block.get();
  worker->Resume();
  if (!WaitFor([&] { return block->Control.load() == ctlAlive; }, std::chrono::seconds(10))) {
    std::cerr << "quelbrix-soak: the worker did not start\n";
    return kExitFailed;
  }

  const size_t round = profiles.size();
  // Growth is measured from the end of the first round of profiles, or of
  // the first half of a shorter run.
  const int baseline_pass = std::min(static_cast<int>(round), std::max(1, opt.count / 2));
  Usage after_round = before;
  std::map<std::string, std::map<std::string, int>> outcomes;
  double longest_s = 0;
  std::string longest_profile;
  const auto started = Clock::now();
  int failed = 0;
  // Raising the count also ends the pass loop, so the first failed pass is the last one run.
  auto fail = [&](int pass, const std::string& profile, const std::string& what) {
    std::cerr << "pass " << pass << " (" << profile << "): " << what << "\n";
    ++failed;
  };

  for (int pass = 1; pass <= opt.count && failed == 0; ++pass) {
    // Passes count from 1 and the list from 0: with 5 profiles, pass 5 takes index 4 and pass 6
    // starts again at index 0.
    const fs::path& profile = profiles[static_cast<size_t>(pass - 1) % round];
    const std::string name = profile.stem().string();
    auto sim = std::make_unique<e2e::SimProcess>(std::vector<std::string>{"--profile", profile.string()});
    if (!sim->ok() || sim->pty_path().rfind("/dev/", 0) != 0) {
      fail(pass, name, "the simulator did not start");
      break;
    }
    const std::string port = sim->pty_path();  // a path opens as given
    // Set before the start bit is stored, while the worker is still idle, so that the pass opens
    // this simulator's terminal.
    block->PortName.Assign(port);

    const auto pass_start = Clock::now();
    block->Control.store(ctlAlive | ctlStart);  // the Start button
    if (!WaitFor([&] { return !block->StartRequested(); }, std::chrono::seconds(opt.pass_limit_s))) {
      fail(pass, name, "the pass still runs after " + std::to_string(opt.pass_limit_s) + " s");
      break;
    }
    // The start bit clears before the port is closed and the log saved: the
    // pass is over once the log ends with the close.
    const std::string close_line = "Close " + port + "\r\n";
    fs::path log;
    std::string text;
    // Each poll looks up and reads the log afresh. The last path found stays in `log`, which lets
    // the failure message tell a missing file from an unfinished one.
    const bool saved = WaitFor(
        [&] {
          log = LogIn(logs);
          if (log.empty()) return false;
          text = ReadAll(log);
          // The size test guards the subtraction below, which would wrap around for a text shorter
          // than the close line.
          return text.size() >= close_line.size() &&
                 text.compare(text.size() - close_line.size(), close_line.size(), close_line) == 0;
        },
        std::chrono::seconds(10));
    const double took = std::chrono::duration<double>(Clock::now() - pass_start).count();
    if (!saved) {
      fail(pass, name, log.empty() ? "no log file" : "the log does not end with \"" + close_line.substr(0, close_line.size() - 2) + "\"");
      break;
    }
    // Compares the whole value, not just the start bit: the block may be read for the outcome and
    // set up for the next pass only once the worker is idle again.
    if (!WaitFor([&] { return block->Control.load() == ctlAlive; }, std::chrono::seconds(5))) {
      fail(pass, name, "the worker is not polling after the pass");
      break;
    }
    ++outcomes[name][Outcome(*block)];
    if (took > longest_s) {
      longest_s = took;
      longest_profile = name;
    }
    if (!opt.keep_logs.empty()) {
      char number[16];
      // Zero padding keeps the names in pass order: pass 7 gives "0007-" before the profile name.
      std::snprintf(number, sizeof number, "%04d-", pass);
      fs::rename(log, opt.keep_logs / (number + name + ".log"), ec);
    }
    // The next pass must find an empty directory. Terminal names can be reused, so an old log
    // could end with the very close line that pass waits for. After a successful rename there is
    // nothing left to remove, which is no error.
    fs::remove(log, ec);
    sim.reset();  // stopped, its pipe closed
    // Taken after the simulator is gone, so that its pipe does not count in the baseline; the
    // final reading is taken in the same state.
    if (pass == baseline_pass) after_round = Measure();
  }
  const double total_s = std::chrono::duration<double>(Clock::now() - started).count();
  // Read before the exit request, so the worker thread is running in this reading as it was in the
  // baseline.
  const Usage end = Measure();

  block->Control.store(ctlExit);
  // The worker uses the block until it reports ctlEnded, and the block is freed when this function
  // returns, hence the wait.
  if (!WaitFor([&] { return block->Control.load() == ctlEnded; }, std::chrono::seconds(30))) {
    std::cerr << "quelbrix-soak: the worker did not end on the exit request\n";
    ++failed;
  }
  fs::remove_all(logs, ec);

  std::cout << "passes:            " << opt.count << " over " << round << " profiles, "
            << static_cast<long>(total_s) << " s (longest pass " << longest_s << " s, " << longest_profile
            << ")\n";
  std::cout << "before first pass: " << Shown(before) << "\n";
  std::cout << "baseline (pass " << baseline_pass << "): " << Shown(after_round) << "\n";
  std::cout << "at the end:        " << Shown(end) << "\n";
  for (const auto& [profile, counts] : outcomes) {
    std::cout << "  " << profile << ":";
    for (const auto& [outcome, n] : counts) std::cout << " " << n << "x " << outcome << ";";
    std::cout << "\n";
  }
  // Descriptors get no slack: a single one more than at the baseline fails the run.
  if (end.fds > after_round.fds) {
    std::cerr << "open descriptors grew from " << after_round.fds << " to " << end.fds << "\n";
    ++failed;
  }
  // With a baseline of 9000 KiB, 10024 KiB still passes and 10025 fails.
  if (end.rss_kib > after_round.rss_kib + kRssSlackKiB) {
    std::cerr << "resident memory grew from " << after_round.rss_kib << " to " << end.rss_kib << " KiB\n";
    ++failed;
  }
  std::cout << (failed == 0 ? "soak passed" : "soak FAILED") << std::endl;
  return failed == 0 ? kExitPassed : kExitFailed;
}

// Returns false for an unknown option, a missing value or a number below 1. Help does not stop the
// parsing, so a bad argument after it still counts as an error.
bool ParseArgs(int argc, char** argv, Options& opt, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and advances `i` past it. When there is none it returns false, so
    // the option matches no branch and ends in the final else.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "--count" && value(v)) {
      // atoi gives 0 for text that does not start with a number, which the check below rejects.
      opt.count = std::atoi(v.c_str());
      if (opt.count < 1) return false;
    } else if (arg == "--profiles" && value(v)) {
      opt.profiles = v;
    } else if (arg == "--pass-limit" && value(v)) {
      opt.pass_limit_s = std::atoi(v.c_str());
      if (opt.pass_limit_s < 1) return false;
    } else if (arg == "--keep-logs" && value(v)) {
      opt.keep_logs = v;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace quelbrix::soak

int main(int argc, char** argv) {
  using namespace quelbrix::soak;
  Options opt;
  bool help = false;
  if (!ParseArgs(argc, argv, opt, help)) {
    std::cerr << "quelbrix-soak: bad arguments\n\n" << kHelp;
    return kExitUsage;
  }
  if (help) {
    std::cout << kHelp;
    return kExitPassed;
  }
  return Run(opt);
}
