// quelbrix-scan: the window's start-up, one Start press and its close,
// without a screen. The form logic is the window's own (TForm1); a console
// view prints what the window would show.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/adapter_choice.h"
#include "app/form1.h"
#include "app/meter_args.h"
#include "worker/scan_block.h"

namespace quelbrix {

// Exit statuses, as --help documents them.
constexpr int kExitScanRan = 0;
constexpr int kExitFailure = 1;  // the worker could not be started
constexpr int kExitUsage = 2;
constexpr int kExitNoAdapter = 3;
constexpr int kExitPortFailed = 4;
constexpr int kExitAdapterSilent = 5;
constexpr int kExitStopped = 6;  // Ctrl-C before the scan began
constexpr int kExitNotPermitted = 7;  // an adapter was found, but this user may not open it
constexpr int kExitLogNotSaved = 8;   // a log file could not be written (its lines went to stderr)
constexpr int kExitAdapterReset = 9;  // the adapter dropped a frame: the scan was cut short
constexpr int kExitFramesLost = 10;   // the --candump file could not be written to its end
constexpr int kExitScanStopped = 11;  // Ctrl-C during the scan: stopped before its end
constexpr int kExitAbandoned = 130;   // the third Ctrl-C

struct ScanOptions {
  bool help = false;
  std::optional<UiLanguage> lang{};  // --lang; none: the system's
  bool find = false;  // only report what discovery finds
  AdapterChoice adapter{};  // model, port (empty: discovery), FTDI kind, line rate
  std::string log_dir{};  // empty: the program's log folder (DefaultLogDir)
  bool retry = false;   // keep retrying a port that fails to open, as the window does
  std::string candump{};  // the CAN frame log's file; empty: none
  MeterArgs meter{};      // --meter, --request-id, --reply-id
  bool meters = false;    // only list the meter definitions to choose from
  bool find_ecus = false;  // tester present to each identifier of the range instead of a read-out
  uint16_t ecu_first = 0x700;
  uint16_t ecu_last = 0x7FF;
};

// Parses the arguments after the program name. On failure returns nullopt
// and puts the reason into `error`.
std::optional<ScanOptions> ParseScanArgs(const std::vector<std::string>& args, std::string& error);

std::string ScanHelpText();

// What quelbrix-scan and quelbrix say about bad arguments: the one error
// and where the help is, each line after the program's name.
std::string UsageErrorText(std::string_view program, const std::string& error);

// The outcome of a run, read from the scan block after the cycle ended;
// `frames_lost`: the --candump file failed on a write; `stopped_in_scan`:
// the scan began and was stopped before its end.
int ScanExitStatus(const TScanBlock& block, bool frames_lost = false, bool stopped_in_scan = false);

// What quelbrix-scan says about a device this user may not open: the
// device, its group and the command that gives access. Lines end in '\n'.
std::string DeniedAdvice(const DeniedDevice& device);

// The CHANGED: line of a saved log: "CHANGED: 3" (identifiers that differ
// from the meter's previous read-out), "CHANGED: first read-out", or for a
// scan stopped before its end "CHANGED: stopped after 40 of 293" (none
// compared); none when the log is neither a read-out nor stopped.
std::optional<std::string> ChangedLine(const ReadOutChanges& changes);

// The log file the cycle's last save wrote, as the log itself names it,
// made absolute; empty when that save wrote none or failed.
std::string SavedLogPath(const TScanBlock& block);

// The --candump file. The worker's frame log writes it, each line flushed
// so that a run cut short keeps what it exchanged; the first write that
// fails (a full disk) is remembered for the end of the run.
class FrameLogFile {
 public:
  FrameLogFile(std::string path, std::unique_ptr<std::ostream> stream);
  const std::string& Path() const { return path_; }
  bool Opened() const;
  void Write(std::string_view line);  // the worker thread only
  bool Failed() const { return failed_.load(); }
  // The system's reason for the failed write; empty when unknown.
  std::string Reason() const;

 private:
  std::string path_;
  std::unique_ptr<std::ostream> stream_;
  int error_ = 0;  // written before failed_ is set
  std::atomic<bool> failed_{false};
};

class ScanRunner final : public TFormView {
 public:
  // `interrupts` counts Ctrl-C presses (the first is Stop, the second the
  // exit request).
  // `frames`, when given, is the --candump file the services' worker writes.
  ScanRunner(TScanBlock& block, TFormServices services, ScanOptions options, std::ostream& out,
             std::ostream& err, const std::atomic<int>& interrupts,
             std::shared_ptr<const FrameLogFile> frames = nullptr);
  ~ScanRunner() override;
  ScanRunner(const ScanRunner&) = delete;
  ScanRunner& operator=(const ScanRunner&) = delete;

  int Run();
  // Shows how far the exchange is on standard error, rewriting one line in
  // place; for a terminal only (a file or a pipe gets nothing extra).
  void ShowProgress(bool on) { show_progress_ = on; }

  // TFormView: a console that prints the device line and every change of
  // the status and error lines.
  void SetCaption(const std::string&) override {}
  void SetText(FormControl control, const std::string& text) override;
  void SetEnabled(FormControl, bool) override {}
  void MessageBox(const std::string& text, const std::string& title) override;
  void ProcessMessages() override;
  void Sleep(uint32_t ms) override;
  // Said on standard error as the save failed, with the log's lines.
  void LogNotSaved(const std::string&) override {}

 private:
  void Observe();
  int Find();
  void PrintFoundEcus();
  // A log file the worker could not write: said so, its lines on stderr.
  void KeepUnsavedLog(const std::string& path, std::string_view bytes, uint32_t error);
  // The progress line on standard error: written over in place, cleared
  // before any other line is printed.
  void WriteProgress(const std::string& text);
  void ClearProgress();
  TFormServices RunnerServices(TFormServices services);

  TScanBlock& block_;
  // Kept from the services before the form takes them.
  std::function<FoundAdapter(TScanBlock&)> find_adapter_;
  std::function<FoundAdapter(TScanBlock&)> list_adapters_;
  std::function<std::string()> log_folder_;
  std::function<LogFolder()> choose_log_folder_;
  std::function<ReadOutChanges(const std::string&)> changes_since_previous_;
  TForm1 form_;
  ScanOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  const std::atomic<int>& interrupts_;
  std::shared_ptr<const FrameLogFile> frames_;
  std::string status_, error_;
  bool shown_status_ = false, shown_error_ = false;
  bool stopped_ = false, exit_requested_ = false;
  bool show_progress_ = false;
  size_t progress_columns_ = 0;  // of the progress line on standard error; 0: none shown
  std::mutex err_mutex_;  // the worker reports a lost log on err_
  std::chrono::steady_clock::time_point next_tick_;
};

// The form's services for the runner: the system's, with the log folder
// and, given --port, the port instead of discovery. Given `frames` (the open
// --candump file), the worker's CAN channel is tapped into it.
TFormServices ScanServices(const ScanOptions& options, TFormServices system,
                           std::shared_ptr<FrameLogFile> frames = nullptr);

}  // namespace quelbrix
