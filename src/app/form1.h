// The main form's logic, apart from any window toolkit: each toolkit (FLTK on
// Linux, Win32 on Windows, a console for quelbrix-scan) implements TFormView
// and forwards its events to TForm1's handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/meter_menu.h"
#include "app/ui_texts.h"
#include "platform/d2xx.h"
#include "platform/os.h"
#include "worker/scan_block.h"

namespace quelbrix {

enum class FormControl { Label1, Label2, Label3, Label4, Label5, Label6, Button1, Button2,
                         Label7, Label8, Button3, Label9, Label10, Button4, Label11, Label12, ComboBox1,
                         Label13, Label14, Label15 };

// Labels widen to their text; buttons and the drop-down keep their size.
enum class ControlKind { Label, Button, DropDown };

// The designer's form: client area, controls, positions and first texts.
// Rows below the designer's 122 pixels grew it, 28 pixels each: what
// changed since the meter's previous read-out and the report's button;
// the log (its folder, then the file a pass saved) and the button that
// opens its folder; the choice of meter definition, a drop-down. The count
// of requests sits beside the phase. A new row goes below the last, with
// kClientHeight 28 pixels more. Below the changes row, the lines of the
// fields the chosen definition marks to show (none for the default meter):
// the rows under them move down by ShownFieldsHeight, the form grows by it.
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 206;
constexpr int kLabelFontPx = 13;   // bold sans, 10 pt at 96 dpi
constexpr int kButtonFontPx = 11;  // sans, 8 pt at 96 dpi
constexpr int kTimerIntervalMs = 100;
constexpr uint32_t kTimerPauseMs = 20;  // each tick ends with this sleep
constexpr char kAppTitle[] = "QUELBRIX";

struct ControlDef {
  FormControl id;
  ControlKind kind;
  int left, top, width, height;  // labels widen to their text
  TextId text;
  // A label whose text may be longer (a folder's path): at most this wide,
  // its text shortened at the front with "..." to fit; 0: no limit.
  int max_width = 0;
};
inline constexpr ControlDef kForm1Controls[] = {
    {FormControl::Label5, ControlKind::Label, 8, 10, 55, 16, TextId::DeviceCaption},
    {FormControl::Label6, ControlKind::Label, 8, 34, 52, 16, TextId::MeterCaption},
    {FormControl::Button1, ControlKind::Button, 64, 56, 75, 25, TextId::Start},
    {FormControl::Button2, ControlKind::Button, 176, 56, 75, 25, TextId::Stop},
    {FormControl::Label3, ControlKind::Label, 8, 88, 47, 16, TextId::StatusCaption},
    {FormControl::Label1, ControlKind::Label, 72, 88, 54, 16, TextId::Idle},
    {FormControl::Label4, ControlKind::Label, 8, 104, 55, 16, TextId::ErrorsCaption},
    {FormControl::Label2, ControlKind::Label, 72, 104, 12, 16, TextId::NoErrors},
    {FormControl::Label7, ControlKind::Label, 8, 128, 0, 16, TextId::None},
    {FormControl::Label8, ControlKind::Label, 88, 128, 0, 16, TextId::None},
    {FormControl::Button3, ControlKind::Button, 236, 122, 75, 25, TextId::Report},
    {FormControl::Label9, ControlKind::Label, 8, 156, 0, 16, TextId::LogCaption},
    {FormControl::Label10, ControlKind::Label, 72, 156, 0, 16, TextId::None, 158},
    {FormControl::Button4, ControlKind::Button, 236, 150, 75, 25, TextId::LogFolder},
    {FormControl::Label11, ControlKind::Label, 200, 88, 0, 16, TextId::None},
    {FormControl::Label12, ControlKind::Label, 8, 184, 0, 16, TextId::MeterChoiceCaption},
    {FormControl::ComboBox1, ControlKind::DropDown, 72, 178, 239, 25, TextId::None},
    // The shown fields' lines, "odometer: 123 456 km", kept to the form's
    // width (the value at the end); hidden beyond the definition's count.
    {FormControl::Label13, ControlKind::Label, 8, 150, 0, 16, TextId::None, 303},
    {FormControl::Label14, ControlKind::Label, 8, 166, 0, 16, TextId::None, 303},
    {FormControl::Label15, ControlKind::Label, 8, 182, 0, 16, TextId::None, 303},
};
inline constexpr FormControl kShownFieldLines[] = {FormControl::Label13, FormControl::Label14, FormControl::Label15};
constexpr int kShownFieldsTop = 150;  // the first line's; the rows from here down move

// How far the rows below the changes row move for `lines` shown fields'
// lines: 16 pixels a line and 4 before the next row; 0 for none.
constexpr int ShownFieldsHeight(size_t lines) { return lines == 0 ? 0 : static_cast<int>(lines) * 16 + 4; }
// A control's top with `lines` shown fields' lines.
int ControlTop(const ControlDef& def, size_t lines);

// The control's row of the table; nullptr for none.
const ControlDef* FindControlDef(FormControl id);

// `text` shortened at the front to "..." and the rest that fits `max_width`
// as `width_of` measures it (the whole text when it fits), on a character
// boundary of the UTF-8; what the views show in a label with a limit.
std::string ElideFront(const std::string& text, int max_width, const std::function<int(const std::string&)>& width_of);

// What the form needs from a toolkit. Texts are UTF-8.
class TFormView {
 public:
  virtual ~TFormView() = default;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetText(FormControl control, const std::string& text) = 0;
  virtual void SetEnabled(FormControl button, bool enabled) = 0;
  // Modal, with an OK button.
  virtual void MessageBox(const std::string& text, const std::string& title) = 0;
  // Handles the window messages that are due, the timer's ticks included;
  // may wait a little for them, never long.
  virtual void ProcessMessages() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // A log file could not be saved: the form's message saying so, where the
  // save tried and where the lines went. A message box unless the view has
  // said so already.
  virtual void LogNotSaved(const std::string& text) { MessageBox(text, kAppTitle); }
  // The drop-down's entries and the one chosen; a view without one (the
  // console's) ignores it.
  virtual void SetChoices(FormControl /*drop_down*/, const std::vector<std::string>& /*texts*/, size_t /*chosen*/) {}
  // The shown fields' lines the form has (0-3): that many of
  // kShownFieldLines visible, the rows below at ControlTop, the client
  // area kClientHeight + ShownFieldsHeight(lines) high.
  virtual void SetShownFieldLines(size_t /*lines*/) {}
};

// What discovery gives the form: the Label5 line (CP1251), empty when no
// device opened, and a device that was found but refused for lack of
// permission, when that is why none opened.
struct FoundAdapter {
  FoundAdapter(std::string text = std::string()) : line(std::move(text)) {}
  std::string line;
  std::optional<DeniedDevice> denied;
  // Everything discovery found, in its order, when asked for the list
  // (quelbrix-scan --find): "* slcan      CANable slcan [ttyACM0]", the
  // one a scan would use marked.
  std::vector<std::string> listing;
  std::string problem;  // UTF-8: why the driver's library is unusable, when it is
  // The model discovery looked for (--adapter); empty: any, ours first.
  std::string sought;
  // The models it asked (as --adapter names them) and the devices and
  // ports that would not open.
  std::vector<std::string> searched;
  std::vector<RefusedPort> refused;
};

// The message when discovery found nothing, UTF-8, one line each: when one
// model was looked for, its descriptor's text (not_found); when every model
// was, the models searched; then each
// port that would not open and why, the device this user may not open and
// the fix, and why the driver's library is unusable (said to concern our
// adapter when the others were looked for too).
std::string NoAdapterText(const FoundAdapter& found);

// What the read-out in a saved log changed since the same meter's previous
// read-out in the log's folder.
struct ReadOutChanges {
  bool read_out = false;  // the log is a read-out of an identified meter
  bool first = true;      // no earlier read-out of this meter
  int changed = 0;        // identifiers that differ from it
  std::string previous_saved_at;  // "YYYY-MM-DD hh:mm:ss"
  // The scan was stopped before its end (Stop, the window closed, Ctrl-C),
  // as the report reads the log: then nothing is compared. Requests sent of
  // those planned by then.
  bool stopped = false;
  int requests_sent = 0, requests_planned = 0;
  bool ran_to_end = false;  // the scan sent its closing 10 81
  int fault_codes = -1;     // the codes of the fault memory the scan read; -1: it read none
  // The fields its definition marks to show, in the window's language: a
  // name and its value ("odometer", "123 456 km"); none for the default.
  std::vector<std::pair<std::string, std::string>> shown_fields{};
};

// What the form takes from the system; the front-ends fill in the real ones
// (SystemFormServices), tests fill in their own.
struct TFormServices {
  // Fills PortName, Adapter and AdapterOptions; returns the Label5 line and, when no
  // device opened, a device this user may not open.
  std::function<FoundAdapter(TScanBlock&)> find_adapter;
  // As find_adapter, and the whole list in `listing`; may be left empty.
  std::function<FoundAdapter(TScanBlock&)> list_adapters;
  // Creates the worker on the block and resumes it.
  std::function<void(TScanBlock&)> start_worker;
  std::function<std::string()> file_version;
  // Folder of the log files, ending in the path separator.
  std::function<std::string()> exe_dir;
  // Takes the bytes of a log file that could not be written (CP1251, CR LF)
  // on the worker thread and says where its lines went: a UTF-8 sentence for
  // the message, empty when they are lost. Optional: without it they are.
  std::function<std::string(const std::string& path, std::string_view bytes, uint32_t error)>
      keep_unsaved_log;
  // What the read-out in the saved log `log_path` changed since the meter's
  // previous one. Runs on a thread of its own, never the worker's: it reads
  // the folder. Optional: without it the form shows no changes.
  std::function<ReadOutChanges(const std::string& log_path)> changes_since_previous;
  // The fields the definition `log_path` names marks to show, read out:
  // name and value in the window's language. Asked with the changes, on
  // their thread, when the chosen definition marks any. Optional.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string& log_path)> shown_fields;
  // Writes the HTML report of `log_path` to `html_path`: empty when written,
  // else the reason (one line). Runs on a thread of its own. Optional.
  std::function<std::string(const std::string& log_path, const std::string& html_path)> write_report;
  // Opens a file in the system's browser without waiting for it: 0, else
  // the OS error code. Runs on a thread of its own. Optional.
  std::function<uint32_t(const std::string& path)> open_in_browser;
  // The log folder chosen and checked at the start, as the runner checks
  // its own: a folder no file can be created in ends the window before
  // discovery, with a message naming it. Optional: exe_dir, unchecked.
  std::function<LogFolder()> log_folder;
  // Opens the folder `dir` in the file manager, `file` in it selected
  // where the system can (empty: none), without waiting: 0, else the OS
  // error code. Runs on a thread of its own. Optional.
  std::function<uint32_t(const std::string& dir, const std::string& file)> open_folder;
  // The meter definitions to choose from (ListMeters of the user's
  // folder), read again each time the list opens or an entry is chosen:
  // a file mended or added meanwhile is offered as it now is. Optional:
  // without it the window offers no choice and reads what its block names.
  std::function<std::vector<MeterChoice>()> list_meters;
};

// The real discovery, worker, version and executable folder.
// `only_type`: only adapters of this model (--adapter). Given `port`, the
// list (--find) is that port's alone, asked for `only_type`'s answer with
// the model's `options` given (baud=N: at that rate only).
TFormServices SystemFormServices(std::string only_type = {}, std::string port = {}, std::string options = {});

class TForm1 {
 public:
  TForm1(TScanBlock& block, TFormView& view, TFormServices services);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void FormCreate();
  std::string MyVersion();
  void Button1Click();
  void Button2Click();
  // Report: the HTML report of the last scan's log, written beside it and
  // opened in the browser, off the window's thread.
  void Button3Click();
  // Folder: the log folder in the file manager, the last scan's log
  // selected, off the window's thread.
  void Button4Click();
  void Timer1Timer();
  void FormClose();
  // The choice of meter: its list about to open (read again), an entry of
  // it chosen. One that cannot be used is said in a message and keeps
  // Start disabled while it is chosen; the worker is given none of it.
  void ComboBox1DropDown();
  void ComboBox1Change(size_t index);

  // FormCreate found no adapter, or no log folder to write to, and told
  // the application to end.
  bool Terminated() const { return terminated_; }
  // It was the log folder that ended it.
  bool LogFolderRefused() const { return log_folder_refused_; }
  // Start was pressed in this window: a pass of its own ran or runs.
  bool Scanned() const { return scanned_; }
  // The device FormCreate found but may not open, when that ended it.
  const std::optional<DeniedDevice>& Denied() const { return denied_; }
  // What the last scan's read-out changed, as the window shows it; nothing
  // while it is not known.
  const std::optional<ReadOutChanges>& ShownChanges() const { return shown_changes_; }
  // The choice of meter as the drop-down shows it.
  const MeterMenu& Meters() const { return meters_; }

 private:
  // Says that a save failed, once per Start press: a port that keeps
  // failing is retried every 300 ms, and a message per pass would leave no
  // moment to press Stop.
  void TellLogNotSaved();
  // After a scan: the log its last pass saved, what it changed since the
  // meter's previous read-out, the report's button.
  void FollowSavedLog(bool scanning);
  void ShowChanges(const std::optional<ReadOutChanges>& changes);
  void EnableReport(bool enabled);
  void TellReportOutcome();
  // The log row: the folder until a pass of this window saved (or failed
  // to save) its log, then the file's name or that it was not saved.
  void ShowLogRow(bool scanning);
  void TellFolderOutcome();
  // The list read again, the entry chosen kept as it was given to the
  // worker unless `fresh_chosen`; the drop-down told when it changed.
  void ReadMeterList(bool fresh_chosen);
  void ShowMeterList();
  // The chosen definition's shown fields' lines, and what they show.
  // `fresh`: another definition was chosen, the lines' values go.
  void FitShownFieldLines(bool fresh);
  void ShowFields(const std::optional<ReadOutChanges>& changes);
  bool MeterRefused() const;

  TScanBlock& block_;
  TFormView& view_;
  TFormServices services_;
  bool terminated_ = false;
  bool log_folder_refused_ = false;
  bool closing_ = false;
  bool sink_set_ = false;
  bool telling_ = false;  // a message about a lost log is open
  bool told_this_start_ = false;
  uint32_t failures_told_ = 0;
  std::optional<DeniedDevice> denied_;
  // Start was pressed in this window: its block's log is this window's scan.
  bool scanned_ = false;
  std::string report_log_;  // the saved log of the last scan; empty: none
  bool report_enabled_ = false;
  std::string compared_log_;  // the log whose changes are shown
  std::optional<ReadOutChanges> shown_changes_;
  std::future<ReadOutChanges> changes_;
  std::string changes_log_;  // the log changes_ is about
  std::future<std::string> report_;  // the message about a report, empty when it opened
  std::string log_dir_;  // where the logs go, ending in the path separator
  std::string log_row_;  // what the log row shows
  std::string progress_;  // what the count beside the phase shows
  std::future<std::string> folder_;  // the message about the folder, empty when it opened
  std::shared_ptr<const MeterDefinition> named_meter_;  // what the command line chose
  MeterMenu meters_;
  bool choice_enabled_ = true;
  size_t field_lines_ = 0;  // the shown fields' lines the form has
  std::vector<std::string> field_texts_;  // what they show
};

// Stores a whole value into Control unless it holds ctlEnded: once no worker
// runs, nothing else may be stored, or a close would wait for ever. Returns
// whether the value was stored.
bool StoreControlUnlessEnded(TScanBlock& block, uint16_t value);

// The group whose members may open a denied device: its node's group, or
// dialout where that is unknown or root.
std::string AccessGroup(const DeniedDevice& device);

// The line the no-adapter message adds for a device this user may not
// open: the device and the fix. UTF-8.
std::string DeniedLine(const DeniedDevice& device);

// The fixed settings FormCreate writes once an adapter was found.
void WriteScanSettings(TScanBlock& block);

// The texts of the timer's tick, UTF-8. No text for a State the worker never
// stores (the label keeps its text).
std::optional<std::string> StatusText(const TScanBlock& block);
std::string ErrorLine(const TScanBlock& block);
std::string MeterLine(const TScanBlock& block);
// Beside the phase while the exchange runs: "17 of 48" in English, requests done of
// those planned so far; empty otherwise.
std::string ProgressText(const TScanBlock& block);

// A shown field's line: its name and its value ("odometer: 123 456 km").
std::string ShownFieldText(const std::pair<std::string, std::string>& field);

// The last row's texts, UTF-8: its caption and what changed (3, the
// ChangedSince text and the previous read-out's time, 14.12.26 10:22:41 in
// Russian, 2026-12-14 10:22:41 in English; or FirstReadOut), or that the
// scan was stopped (stopped at 40 of 293 requests); both empty when the log is
// neither a read-out nor stopped.
std::string ChangesCaption(const ReadOutChanges& changes);
std::string ChangesText(const ReadOutChanges& changes);

// The HTML report's file beside a log: the same name, ".html".
std::string ReportPath(const std::string& log_path);

// The message at the start when no log can be written into the folder
// chosen: the folder tried and why, and the program's folder passed over
// and why, when it was. UTF-8.
std::string LogFolderText(const LogFolder& folder);

// The log row's text after a pass: the saved file's name (without its
// folder), or that it was not saved.
std::string LogRowText(const std::string& file, bool saved);

// The message when the folder could not be opened (`error`, the OS's code).
std::string FolderNotOpenedText(const std::string& dir, uint32_t error);

// The message when the report could not be written (`reason`, one line) or,
// written, not opened (`error`, the OS's code). UTF-8.
std::string ReportNotWrittenText(const std::string& html_path, const std::string& reason);
std::string ReportNotOpenedText(const std::string& html_path, uint32_t error);

// The message about the last log that could not be saved (UTF-8): the file
// it tried, the system's reason and where its lines went.
std::string LogNotSavedText(const TScanBlock& block);

// What a program without a window says on standard error about a log file
// it could not write, then the log's lines, UTF-8 with one line end each.
std::string UnsavedLogText(std::string_view program, const std::string& path, std::string_view bytes,
                           uint32_t error);

}  // namespace quelbrix
