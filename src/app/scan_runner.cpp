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

constexpr auto kPumpStep = std::chrono::milliseconds(5);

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
    auto value = [&](std::string& into) { return TakeValue(cursor, into, error); };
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
        error = Format(TextId::EcuRangeTakes, {range});
        return std::nullopt;
      }
    } else if (bool taken = false; !options.meter.Take(cursor, taken, error) || taken) {
      if (!error.empty()) return std::nullopt;
    } else {
      error = UnknownArgument(arg);
      return std::nullopt;
    }
  }
  if (!adapter.Finish(error, options.find)) return std::nullopt;
  options.adapter = adapter.Choice();
  if (options.find_ecus && options.meter.Given()) {
    error = Text(TextId::FindEcusNoMeter);
    return std::nullopt;
  }
  if (options.find_ecus && options.adapter.adapter == "elm327") {
    error = Text(TextId::FindEcusNeeds);
    return std::nullopt;
  }
  return options;
}

std::string ScanHelpText() {
  return Text(TextId::Usage) + std::string("quelbrix-scan ") + AdapterUsageText() + Text(TextId::ScanUsageTail) +
         "\n" + Text(TextId::ScanHelpAbout) + "\n" + AdapterOptionsHelp() + Text(TextId::HelpMeter) +
         Text(TextId::HelpMeters) + Text(TextId::HelpFindEcus) + Text(TextId::HelpLogDir) +
         Text(TextId::HelpRetry) + Text(TextId::HelpLang) + Text(TextId::HelpCandump) + Text(TextId::HelpFind) +
         Text(TextId::HelpHelp) + "\n" + Text(TextId::ScanHelpInterrupts) + "\n" +
         Text(TextId::ScanHelpExitStatus) + "\n" + Text(TextId::HelpLookup);
}

std::string UsageErrorText(std::string_view program, const std::string& error) {
  const std::string name(program);
  return name + ": " + error + "\n" + name + ": " + Format(TextId::UsagePointer, {name}) + "\n";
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
  if (!failed_.load() || error_ == 0) return std::string();
#ifdef _WIN32
  // The C runtime's numbers are not the system's: its own text.
  return std::generic_category().message(error_);
#else
  return ErrorTextShown(static_cast<uint32_t>(error_));
#endif
}

std::string DeniedAdvice(const DeniedDevice& device) {
  const std::string group = AccessGroup(device);
  const std::string description = Cp1251ToUtf8(device.description);
  std::string text = "quelbrix-scan: " + (description.empty()
                                             ? Format(TextId::DeniedFound, {device.path})
                                             : Format(TextId::DeniedFoundAt, {description, device.path}));
  const std::string reason = ErrorTextShown(device.error);
  if (!reason.empty()) text += " (" + reason + ")";
  text += "\nquelbrix-scan: ";
  text += device.group.empty() ? Format(TextId::DeniedNoGroup, {device.path})
                               : Format(TextId::DeniedBelongsTo, {device.path, device.group});
  text += Format(TextId::DeniedJoin, {group}) + "\n";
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
      worker->TapFrames = [write](const uint8_t* image, bool transmitted, uint8_t length) {
        write(CandumpLine(SystemClock().WallClockUs(), image, transmitted, length) + "\n");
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
      choose_log_folder_(services.log_folder),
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
  // It checks the log folder itself (Run), --log-dir's or the chosen one,
  // before the form starts, and the form writes into that one.
  services.log_folder = nullptr;
  services.exe_dir = [this] {
    std::string dir = options_.log_dir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != kPathSeparator) dir += kPathSeparator;
    return dir;
  };
  // The worker calls it: the text is taken now.
  services.keep_unsaved_log = [this, said = std::string(Text(TextId::LogLinesOnStderr))](
                                  const std::string& path, std::string_view bytes, uint32_t error) {
    KeepUnsavedLog(path, bytes, error);
    return said;
  };
  return services;
}

void ScanRunner::KeepUnsavedLog(const std::string& path, std::string_view bytes, uint32_t error) {
  ClearProgress();
  std::lock_guard<std::mutex> lock(err_mutex_);
  err_ << UnsavedLogText("quelbrix-scan", path, bytes, error) << std::flush;
}

namespace {

// The columns a terminal gives UTF-8 text: its characters.
size_t Columns(std::string_view text) {
  size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

}  // namespace

// Carriage returns and blanks only: every console takes them (escape
// sequences need a Windows 10 console set up for them).
void ScanRunner::WriteProgress(const std::string& text) {
  const size_t columns = Columns(text);
  std::lock_guard<std::mutex> lock(err_mutex_);
  err_ << '\r' << text;
  if (columns < progress_columns_) err_ << std::string(progress_columns_ - columns, ' ');
  err_ << std::flush;
  progress_columns_ = columns;
}

void ScanRunner::ClearProgress() {
  std::lock_guard<std::mutex> lock(err_mutex_);
  if (progress_columns_ == 0) return;
  err_ << '\r' << std::string(progress_columns_, ' ') << '\r' << std::flush;
  progress_columns_ = 0;
}

void ScanRunner::SetText(FormControl control, const std::string& text) {
  switch (control) {
    case FormControl::Label5:
      ClearProgress();
      out_ << text << std::endl;
      break;
    case FormControl::Label1:
      if (!shown_status_ || text != status_) {
        ClearProgress();
        out_ << Text(TextId::StatusCaption) << ' ' << text << std::endl;
      }
      status_ = text;
      shown_status_ = true;
      break;
    case FormControl::Label2:
      if (!shown_error_ || text != error_) {
        ClearProgress();
        out_ << Text(TextId::ErrorsCaption) << ' ' << text << std::endl;
      }
      error_ = text;
      shown_error_ = true;
      break;
    case FormControl::Label11:  // the count beside the phase
      if (!show_progress_) break;
      if (text.empty()) {
        ClearProgress();
      } else {
        const uint32_t done = block_.RequestsDone.load();
        const uint32_t planned = block_.RequestsPlanned.load();
        WriteProgress(Format(TextId::ProgressLine,
                             {std::to_string(done < planned ? done : planned), std::to_string(planned)}));
      }
      break;
    default:
      break;  // METER: is printed once, at the end
  }
}

void ScanRunner::MessageBox(const std::string& text, const std::string& title) {
  // A device this user may not open is told by its advice alone (Run): the
  // window's "not found" would contradict its "found".
  if (form_.Denied()) return;
  ClearProgress();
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
  err_ << kAppTitle << ": " << NoAdapterText(found) << std::endl;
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
  if (options_.log_dir.empty() && choose_log_folder_) {
    // The folder tried last is the one named: the fall-back, when the
    // program's own folder was passed over.
    const LogFolder folder = choose_log_folder_();
    if (folder.error != 0) {
      err_ << "quelbrix-scan: " << Format(TextId::CannotWriteLogs, {folder.dir, ErrorTextShown(folder.error)})
           << std::endl;
      if (!folder.passed_over.empty()) {
        err_ << "quelbrix-scan: "
             << Format(TextId::ProgramFolderUnwritable,
                       {folder.passed_over, ErrorTextShown(folder.passed_over_error)})
             << std::endl;
      }
      return kExitUsage;
    }
    options_.log_dir = folder.dir;
  } else if (options_.log_dir.empty() && log_folder_) {
    options_.log_dir = log_folder_();
  }
  if (options_.log_dir.size() > 1 && options_.log_dir.back() == '/') options_.log_dir.pop_back();
  std::error_code ec;
  if (!fs::is_directory(PathFromUtf8(options_.log_dir), ec)) {
    // A file of that name is there, or nothing is.
    const bool exists = fs::exists(PathFromUtf8(options_.log_dir), ec);
    err_ << "quelbrix-scan: " << Format(exists ? TextId::NotAFolder : TextId::NoSuchFolder, {options_.log_dir})
         << std::endl;
    return kExitUsage;
  }
  if (options_.log_dir.size() + 1 > 255) {
    err_ << "quelbrix-scan: " << Text(TextId::FolderPathTooLong) << std::endl;
    return kExitUsage;
  }
  if (const uint32_t error = ProbeWritableFolder(options_.log_dir); error != 0) {
    err_ << "quelbrix-scan: " << Format(TextId::CannotWriteLogs, {options_.log_dir, ErrorTextShown(error)})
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
      err_ << "quelbrix-scan: " << Text(TextId::WorkerNotStarted) << std::endl;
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
      err_ << "quelbrix-scan: " << Text(TextId::FindEcusNeeds) << std::endl;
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
  ClearProgress();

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
    err_ << "quelbrix-scan: " << Format(TextId::FrameLogCutShort, {frames_->Path()})
         << (reason.empty() ? std::string() : ": " + reason) << std::endl;
  }
  return ScanExitStatus(block_, frames_lost, stopped_in_scan);
}

}  // namespace quelbrix
