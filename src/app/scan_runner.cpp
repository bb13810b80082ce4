#include "app/scan_runner.h"

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/arg_cursor.h"
#include "base/cp1251.h"
#include "base/utf8_path.h"
#include "can/can_frame_log.h"
#include "platform/os.h"
#include "worker/tc1.h"

namespace quelbrix {
namespace fs = std::filesystem;

namespace {

// The parts of --help that differ between the systems.
#ifdef _WIN32
constexpr char kLogFallbackHelp[] = "%LOCALAPPDATA%\\QUELBRIX\\logs";
constexpr char kLookupHelp[] = "The adapter is found through FTD2XX.DLL, which FTDI's D2XX driver installs.\n";
#else
constexpr char kLogFallbackHelp[] =
    "$XDG_STATE_HOME/quelbrix/logs, by\n"
    "                 default ~/.local/state/quelbrix/logs";
constexpr char kLookupHelp[] = "Environment: QUELBRIX_SYSFS replaces /sys and QUELBRIX_DEV replaces /dev.\n";
#endif
constexpr auto kPumpStep = std::chrono::milliseconds(5);
constexpr char kFindEcusNeeds[] = "--find-ecus needs an adapter that sends to any identifier (ftdi, slcan, socketcan)";

// "0x700-0x7FF" or "700-7ff".
bool ParseEcuRange(const std::string& text, uint16_t& first, uint16_t& last) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  auto id = [](std::string part, uint16_t& out) {
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) part = part.substr(2);
    if (part.empty() || part.size() > 3) return false;
    unsigned value = 0;
    for (char c : part) {
      const int nibble = c >= '0' && c <= '9' ? c - '0'
                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      if (nibble < 0) return false;
      value = value * 16 + static_cast<unsigned>(nibble);
    }
    if (value > 0x7FF) return false;
    out = static_cast<uint16_t>(value);
    return true;
  };
  return id(text.substr(0, dash), first) && id(text.substr(dash + 1), last) && first <= last;
}
constexpr auto kWorkerStartLimit = std::chrono::seconds(5);

}  // namespace

std::optional<ScanOptions> ParseScanArgs(const std::vector<std::string>& args, std::string& error) {
  ScanOptions options;
  AdapterArgs adapter;
  for (ArgCursor cursor(args); cursor.Next();) {
    const std::string& arg = cursor.Arg();
    auto value = [&](std::string& into) { return cursor.Value(into, error); };
    if (const auto step = adapter.Take(cursor, error); step != AdapterArgs::Step::NotMine) {
      if (step == AdapterArgs::Step::Failed) return std::nullopt;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--lang") {
      if (!TakeLanguage(cursor, options.lang, error)) return std::nullopt;
    } else if (arg == "--find") {
      options.find = true;
    } else if (arg == "--log-dir") {
      if (!value(options.log_dir)) return std::nullopt;
    } else if (arg == "--retry") {
      options.retry = true;
    } else if (arg == "--candump") {
      if (!value(options.candump)) return std::nullopt;
    } else if (arg == "--meters") {
      options.meters = true;
    } else if (arg == "--find-ecus") {
      options.find_ecus = true;
    } else if (arg == "--ecu-range") {
      std::string range;
      if (!value(range)) return std::nullopt;
      if (!ParseEcuRange(range, options.ecu_first, options.ecu_last)) {
        error = "--ecu-range takes FIRST-LAST, 11-bit identifiers in hex (0x700-0x7FF), not " + range;
        return std::nullopt;
      }
    } else if (bool taken = false; !options.meter.Take(cursor, taken, error) || taken) {
      if (!error.empty()) return std::nullopt;
    } else {
      error = "unknown argument: " + arg;
      return std::nullopt;
    }
  }
  if (!adapter.Finish(error, options.find)) return std::nullopt;
  options.adapter = adapter.Choice();
  if (options.find_ecus && options.meter.Given()) {
    error = "--find-ecus reads no meter: it goes without --meter, --request-id and --reply-id";
    return std::nullopt;
  }
  if (options.find_ecus && options.adapter.adapter == "elm327") {
    error = kFindEcusNeeds;
    return std::nullopt;
  }
  return options;
}

std::string ScanHelpText() {
  return "Usage: quelbrix-scan " + AdapterUsageText() + "\n"
         "                     [--meter FILE|NAME [--request-id ID] [--reply-id ID]]\n"
         "                     [--log-dir DIR] [--retry] [--candump FILE]\n"
         "       quelbrix-scan --find [--adapter MODEL [--port NAME [--baud N]]]\n"
         "       quelbrix-scan --meters\n"
         "       quelbrix-scan --find-ecus [--ecu-range FIRST-LAST] [adapter options]\n"
         "\n"
         + Text(TextId::ScanHelpOutput) +
         "identified meter the CHANGED: line (how many identifiers differ from this\n"
         "meter's previous read-out in the log's folder, or \"first read-out\"; for a\n"
         "scan stopped before its end \"stopped after N of M\" requests), and the log\n"
         "file (LOG:). When the meter definition reads the fault memory, a DTC: line\n"
         "after METER: gives how many codes it holds.\n"
         "\n"
         + AdapterOptionsHelp() + MeterOptionsHelp() +
         "  --meters       only list the meter definitions: the shipped ones and the\n"
         "                 user's (status 0)\n"
         "  --find-ecus    instead of a read-out, send tester present (3E 00, nothing\n"
         "                 else) to each identifier of the range, one after the other,\n"
         "                 100 ms each, and print an ECU: line for each answer: the\n"
         "                 identifier asked and the one the answer came from (not with\n"
         "                 the ELM327, which sends to one identifier)\n"
         "  --ecu-range FIRST-LAST  the identifiers --find-ecus asks (hex; default\n"
         "                 0x700-0x7FF: at most 26 s)\n"
         "  --log-dir DIR  folder of the log files (default: the program's folder when\n"
         "                 it is writable, else " + kLogFallbackHelp + ")\n"
         "  --retry        keep retrying a port that fails to open, every 300 ms, until\n"
         "                 Ctrl-C (default: stop as soon as an open has failed)\n"
         + Text(TextId::LanguageHelp) +
         "  --candump FILE also write every CAN frame sent and received to FILE, one\n"
         "                 candump line each: (seconds.microseconds) can0 id#data T|R\n"
         "                 (T sent, R received); python-can, SavvyCAN, canplayer and\n"
         "                 quelbrix-report --frames read it\n"
         "  --find         only find the adapters: print the DEVICE: line of the one a\n"
         "                 scan would use, then every adapter found, in the order they\n"
         "                 are tried, with its model; * marks the one used (status 0\n"
         "                 found, 3 none, 7 not permitted). With --adapter slcan or\n"
         "                 elm327 and --port, only that port is asked for the\n"
         "                 adapter's answer (at --baud when given)\n"
         "  -h, --help     this text\n"
         "\n"
         "Ctrl-C once stops (the running step completes, the log is saved); twice asks\n"
         "the worker to end (the log is saved); a third time abandons the run at once\n"
         "(status 130, the pass's log is lost).\n"
         "\n"
         "Exit status:\n"
         "  0  the scan ran (the meter's answers, or their absence, are in the log)\n"
         "  1  the worker thread could not be started\n"
         "  2  bad arguments, the log folder is missing, not writable or its path too\n"
         "     long, the --candump file cannot be written, or the meter definition is\n"
         "     refused (the line names its file, its line and what is wrong)\n"
         "  3  no adapter found, or it is held by another program\n"
         "  4  the serial port could not be opened or set up\n"
         "  5  the adapter did not initialise (it does not answer, or cannot run the\n"
         "     meter definition's bus)\n"
         "  6  stopped with Ctrl-C before the scan began\n"
         "  7  an adapter was found, but this user may not open it (the message\n"
         "     names the device, its group and the command that gives access)\n"
         "  8  a log file could not be written; its lines went to standard error\n"
         "  9  the adapter dropped a frame and was re-initialised: the scan was cut\n"
         "     short (the log holds what it read)\n"
         "  10 the --candump file could not be written to its end (the exchange log\n"
         "     was saved)\n"
         "  11 stopped with Ctrl-C during the scan, before its end (the log holds what\n"
         "     it read; CHANGED: says stopped after N of M requests)\n"
         "\n"
         + kLookupHelp;
}

int ScanExitStatus(const TScanBlock& block, bool frames_lost, bool stopped_in_scan) {
  if (block.PortName.Empty()) return kExitNoAdapter;
  if (block.LogSaveFailures.load() != 0) return kExitLogNotSaved;
  if (frames_lost) return kExitFramesLost;
  if (block.OsError.load() != 0) return kExitPortFailed;
  if (block.ErrorSeen(ekNoDevice) || block.ErrorSeen(ekBusNotSupported)) return kExitAdapterSilent;
  if (block.ErrorSeen(ekAdapterReset)) return kExitAdapterReset;
  if (!block.ExchangeBegan.load()) return kExitStopped;
  if (stopped_in_scan) return kExitScanStopped;
  return kExitScanRan;
}

std::optional<std::string> ChangedLine(const ReadOutChanges& changes) {
  // The lines scripts read stay English in either language.
  if (changes.stopped) {
    return "CHANGED: stopped after " + std::to_string(changes.requests_sent) + " of " +
           std::to_string(changes.requests_planned);
  }
  if (!changes.read_out) return std::nullopt;
  return "CHANGED: " + (changes.first ? std::string("first read-out") : std::to_string(changes.changed));
}

std::string SavedLogPath(const TScanBlock& block) {
  const std::string file = block.LogFile.Str();
  if (file.empty() || block.LogSaveError.load() != 0) return std::string();
  std::error_code ec;
  // By way of the path's own encoding: Windows would read the UTF-8 bytes in
  // the ANSI code page.
  const fs::path absolute = fs::absolute(PathFromUtf8(file), ec);
  return ec ? file : Utf8FromPath(absolute);
}

FrameLogFile::FrameLogFile(std::string path, std::unique_ptr<std::ostream> stream)
    : path_(std::move(path)), stream_(std::move(stream)) {}

bool FrameLogFile::Opened() const { return stream_ != nullptr && static_cast<bool>(*stream_); }

void FrameLogFile::Write(std::string_view line) {
  if (failed_.load() || stream_ == nullptr) return;
  errno = 0;
  stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
  stream_->flush();
  if (*stream_) return;
  error_ = errno;  // the failed write(2) of this thread
  failed_.store(true);
}

std::string FrameLogFile::Reason() const {
  return failed_.load() && error_ != 0 ? std::generic_category().message(error_) : std::string();
}

std::string DeniedAdvice(const DeniedDevice& device) {
  const std::string group = AccessGroup(device);
  std::string what = Cp1251ToUtf8(device.description);
  what = what.empty() ? device.path : what + " at " + device.path;
  std::string text = "quelbrix-scan: found " + what + ", but this user may not open it";
  const std::string reason = ErrorTextUtf8(device.error);
  if (!reason.empty()) text += " (" + reason + ")";
  text += "\nquelbrix-scan: " + device.path;
  text += device.group.empty() ? std::string(" has no group that gives access")
                               : " belongs to the group " + device.group;
  text += "; join the group " + group + ", then log out and in again:\n";
  text += "    sudo usermod -aG " + group + " $USER\n";
  return text;
}

TFormServices ScanServices(const ScanOptions& options, TFormServices system,
                           std::shared_ptr<FrameLogFile> frames) {
  if (!options.log_dir.empty()) {
    std::string dir = options.log_dir;
    if (dir.back() != '/' && dir.back() != kPathSeparator) dir += kPathSeparator;
    system.exe_dir = [dir] { return dir; };
  }
  system = WithAdapterChoice(options.adapter, std::move(system));
  if (frames) {
    system.start_worker = [frames](TScanBlock& block) {
      auto* worker = new TC1();  // frees itself when its thread ends
      worker->Block = &block;
      auto write = [frames](std::string_view line) { frames->Write(line); };
      worker->WrapCanChannel = [write](CanChannel& adapter) {
        return std::make_unique<CanFrameLog>(adapter, SystemClock(), write);
      };
      worker->TapFrames = [write](const uint8_t* image, bool transmitted) {
        write(CandumpLine(SystemClock().WallClockUs(), image, transmitted) + "\n");
      };
      worker->Resume();
    };
  }
  return system;
}

ScanRunner::ScanRunner(TScanBlock& block, TFormServices services, ScanOptions options,
                       std::ostream& out, std::ostream& err, const std::atomic<int>& interrupts,
                       std::shared_ptr<const FrameLogFile> frames)
    : block_(block),
      find_adapter_(services.find_adapter),
      list_adapters_(services.list_adapters),
      log_folder_(services.exe_dir),
      changes_since_previous_(services.changes_since_previous),
      form_(block, *this, RunnerServices(std::move(services))),
      options_(std::move(options)),
      out_(out),
      err_(err),
      interrupts_(interrupts),
      frames_(std::move(frames)) {}

ScanRunner::~ScanRunner() = default;

TFormServices ScanRunner::RunnerServices(TFormServices services) {
  // The runner compares once the worker has ended, not on the form's ticks.
  services.changes_since_previous = nullptr;
  // The worker calls it: the text is taken now.
  services.keep_unsaved_log = [this, said = std::string(Text(TextId::LogLinesOnStderr))](
                                  const std::string& path, std::string_view bytes, uint32_t error) {
    KeepUnsavedLog(path, bytes, error);
    return said;
  };
  return services;
}

void ScanRunner::KeepUnsavedLog(const std::string& path, std::string_view bytes, uint32_t error) {
  std::lock_guard<std::mutex> lock(err_mutex_);
  err_ << UnsavedLogText("quelbrix-scan", path, bytes, error) << std::flush;
}

void ScanRunner::SetText(FormControl control, const std::string& text) {
  switch (control) {
    case FormControl::Label5:
      out_ << text << std::endl;
      break;
    case FormControl::Label1:
      if (!shown_status_ || text != status_) out_ << Text(TextId::StatusCaption) << ' ' << text << std::endl;
      status_ = text;
      shown_status_ = true;
      break;
    case FormControl::Label2:
      if (!shown_error_ || text != error_) out_ << Text(TextId::ErrorsCaption) << ' ' << text << std::endl;
      error_ = text;
      shown_error_ = true;
      break;
    default:
      break;  // METER: is printed once, at the end
  }
}

void ScanRunner::MessageBox(const std::string& text, const std::string& title) {
  err_ << title << ": " << text << std::endl;
}

void ScanRunner::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Acts on Ctrl-C between the window's timer ticks.
void ScanRunner::Observe() {
  const int interrupts = interrupts_.load();
  if (interrupts >= 1 && !stopped_) {
    stopped_ = true;
    if (block_.Control.load() != ctlEnded) form_.Button2Click();
  }
  if (interrupts >= 2 && !exit_requested_) {
    exit_requested_ = true;
    StoreControlUnlessEnded(block_, ctlExit);
  }
}

void ScanRunner::ProcessMessages() {
  std::this_thread::sleep_for(kPumpStep);
  Observe();
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_tick_) {
    next_tick_ = now + std::chrono::milliseconds(kTimerIntervalMs);
    form_.Timer1Timer();
  }
}

int ScanRunner::Find() {
  const FoundAdapter found = list_adapters_ ? list_adapters_(block_) : find_adapter_(block_);
  if (!found.line.empty()) out_ << Cp1251ToUtf8(found.line) << std::endl;
  for (const std::string& line : found.listing) out_ << Cp1251ToUtf8(line) << std::endl;
  if (!block_.PortName.Empty()) return kExitScanRan;
  if (found.denied) {
    err_ << DeniedAdvice(*found.denied) << std::flush;
    return kExitNotPermitted;
  }
  err_ << kAppTitle << ": " << NoAdapterText(found.sought) << std::endl;
  if (!found.problem.empty()) err_ << found.problem << std::endl;
  return kExitNoAdapter;
}

// "714 77E 7E 00" lines of the block as "ECU: 0x714 answered from 0x77E: 7E 00".
void ScanRunner::PrintFoundEcus() {
  const std::string found = block_.FoundEcus.Str();
  size_t lines = 0;
  for (size_t at = 0; at < found.size();) {
    size_t end = found.find('\n', at);
    if (end == std::string::npos) end = found.size();
    const std::string line = found.substr(at, end - at);
    at = end + 1;
    if (line.size() < 7) continue;
    out_ << "ECU: 0x" << line.substr(0, 3) << " answered from 0x" << line.substr(4, 3) << ":"
         << line.substr(7) << std::endl;
    ++lines;
  }
  if (lines == 0) out_ << "ECU: none answered" << std::endl;
}

int ScanRunner::Run() {
  if (options_.find) return Find();
  if (options_.log_dir.empty() && log_folder_) {
    options_.log_dir = log_folder_();
    if (options_.log_dir.size() > 1 && options_.log_dir.back() == '/') options_.log_dir.pop_back();
  }
  std::error_code ec;
  if (!fs::is_directory(PathFromUtf8(options_.log_dir), ec)) {
    // A file of that name is there, or nothing is.
    const bool exists = fs::exists(PathFromUtf8(options_.log_dir), ec);
    err_ << (exists ? "quelbrix-scan: not a folder: " : "quelbrix-scan: no such folder: ") << options_.log_dir
         << std::endl;
    return kExitUsage;
  }
  if (options_.log_dir.size() + 1 > 255) {
    err_ << "quelbrix-scan: the log folder's path is longer than 255 characters" << std::endl;
    return kExitUsage;
  }
  if (const uint32_t error = ProbeWritableFolder(options_.log_dir); error != 0) {
    err_ << "quelbrix-scan: cannot write logs into " << options_.log_dir << ": " << ErrorTextUtf8(error)
         << std::endl;
    return kExitUsage;
  }
  // Without --retry the cycle ends after one failed open: no second pass.
  block_.OpenOnce.store(!options_.retry);

  form_.FormCreate();
  if (form_.Terminated()) {
    if (!form_.Denied()) return kExitNoAdapter;
    err_ << DeniedAdvice(*form_.Denied()) << std::flush;
    return kExitNotPermitted;
  }

  // Start is pressed only once the worker runs: its first store of ctlAlive
  // would otherwise overwrite the press.
  const auto limit = std::chrono::steady_clock::now() + kWorkerStartLimit;
  while (block_.Control.load() == ctlEnded) {
    if (std::chrono::steady_clock::now() > limit) {
      err_ << "quelbrix-scan: the worker thread did not start" << std::endl;
      return kExitFailure;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The idle window first, as the technician sees it before the click.
  form_.Timer1Timer();
  next_tick_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimerIntervalMs);
  if (options_.find_ecus) {
    // Discovery may have found an ELM327: it sends to one identifier only.
    if (block_.Adapter.Str() == "elm327") {
      err_ << "quelbrix-scan: " << kFindEcusNeeds << std::endl;
      form_.FormClose();
      return kExitUsage;
    }
    block_.FoundEcus.Assign("");
    block_.EcuSweepFirst = options_.ecu_first;
    block_.EcuSweepLast = options_.ecu_last;
    block_.EcuSweepWanted.store(true);
  }
  if (interrupts_.load() == 0) form_.Button1Click();

  while (block_.StartRequested()) ProcessMessages();
  form_.FormClose();  // the cycle's closing steps run, then the worker ends
  form_.Timer1Timer();

  const std::string log = SavedLogPath(block_);
  if (options_.find_ecus) {
    PrintFoundEcus();
  } else {
    out_ << MeterLine(block_) << std::endl;
  }
  std::optional<ReadOutChanges> changes;
  if (!options_.find_ecus && !log.empty() && changes_since_previous_) changes = changes_since_previous_(log);
  // Beside METER:, the count of the fault memory's codes when the scan read it.
  if (changes && changes->fault_codes >= 0) out_ << "DTC: " << changes->fault_codes << std::endl;
  if (changes) {
    if (const auto line = ChangedLine(*changes)) out_ << *line << std::endl;
  }
  out_ << "LOG: " << log << std::endl;
  // Stopped before its end, as the log reads: also when an error came
  // before the Ctrl-C that cut the scan short.
  const bool stopped_in_scan =
      changes && (changes->stopped || (stopped_ && block_.ExchangeBegan.load() && !changes->ran_to_end));
  const bool frames_lost = frames_ != nullptr && frames_->Failed();
  if (frames_lost) {
    const std::string reason = frames_->Reason();
    err_ << "quelbrix-scan: the frame log could not be written to its end: " << frames_->Path()
         << (reason.empty() ? std::string() : ": " + reason) << std::endl;
  }
  return ScanExitStatus(block_, frames_lost, stopped_in_scan);
}

}  // namespace quelbrix
