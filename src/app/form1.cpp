#include "app/form1.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>

#include "platform/os.h"
#include "base/cp1251.h"
#include "adapters/adapter_registry.h"
#include "discovery/discover_adapters.h"
#include "app/adapter_choice.h"

namespace quelbrix {
namespace {

// A task of the window's that has ended; its result waits to be taken.
template <typename T>
bool Ready(const std::future<T>& task) {
  return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The file's name without its folder ('/' or, on Windows, '\\').
std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const ControlDef* FindControlDef(FormControl id) {
  for (const ControlDef& def : kForm1Controls) {
    if (def.id == id) return &def;
  }
  return nullptr;
}

int ControlTop(const ControlDef& def, size_t lines) {
  for (const FormControl line : kShownFieldLines) {
    if (def.id == line) return def.top;
  }
  return def.top >= kShownFieldsTop ? def.top + ShownFieldsHeight(lines) : def.top;
}

std::string ShownFieldText(const std::pair<std::string, std::string>& field) {
  return field.first + ": " + field.second;
}

std::string ElideFront(const std::string& text, int max_width, const std::function<int(const std::string&)>& width_of) {
  if (max_width <= 0 || width_of(text) <= max_width) return text;
  constexpr char kEllipsis[] = "...";
  // Drop characters from the front until the rest fits after the dots.
  for (size_t from = 1; from < text.size(); ++from) {
    if ((static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) continue;  // inside a character
    const std::string shown = kEllipsis + text.substr(from);
    if (width_of(shown) <= max_width) return shown;
  }
  return kEllipsis;
}

void WriteScanSettings(TScanBlock& block) {
  block.CanBitRate = 500000;
  block.ResponseId = 0x763;
  block.ResponseMask = 0xFFF;
  block.FcBlockSize = 0;
  block.FcSeparationTime = 0;
  block.StMax = 1000;
  block.LogFlags = lfMessages | lfKwpTraffic;
}

std::string NoAdapterText(const FoundAdapter& found) {
  const bool every_model = found.sought.empty() && !found.searched.empty();
  std::string text;
  if (every_model) {
    std::vector<std::string> models;
    for (const std::string& name : found.searched) models.push_back(AdapterOrDefault(name).model);
    text = Format(TextId::NoAdapterOfAnyModel, {ListOf(models, Text(TextId::And))});
  } else {
    const AdapterDescriptor& adapter = AdapterOrDefault(found.sought);
    text = NotFoundIn(adapter.not_found, adapter.not_found_english, CurrentUiLanguage());
  }
  for (const RefusedPort& refused : found.refused) {
    if (found.denied && found.denied->port == refused.port) continue;  // its own line follows
    // Appended in two steps: MinGW's GCC 12 misreads "\n" + string at -O2.
    text += '\n';
    text += Format(TextId::RefusedPort, {refused.port, ErrorTextShown(refused.error)});
  }
  if (found.denied) {
    text += '\n';
    text += DeniedLine(*found.denied);
  }
  if (!found.problem.empty()) {
    text += '\n';
    if (every_model) text += Text(TextId::ForOurAdapter);
    text += found.problem;
  }
  return text;
}

std::optional<std::string> StatusText(const TScanBlock& block) {
  switch (block.State.load()) {
    case stIdle:
      return Text(TextId::Idle);
    case stOpening:
      return Text(TextId::Opening) + Cp1251ToUtf8(block.PortName.Str());
    case stExchange:
      return Text(TextId::Exchange);
    case stAdapterInit:
      return Text(TextId::AdapterInit);
    default:
      return std::nullopt;
  }
}

std::string ErrorLine(const TScanBlock& block) {
  const char* kind = ErrorKindShown(block.ErrorKind.load());
  std::string line = std::string(kind != nullptr ? kind : "-") + "/";
  const uint32_t os_error = block.OsError.load();
  // The system's texts are single-byte like the log's.
  line += os_error != 0 ? ErrorTextShown(os_error) : std::string("-");
  return line;
}

std::string ProgressText(const TScanBlock& block) {
  if (block.State.load() != stExchange) return std::string();
  // Done first: the worker stores the plan before the count it belongs to.
  const uint32_t done = block.RequestsDone.load();
  const uint32_t planned = block.RequestsPlanned.load();
  if (planned == 0) return std::string();
  return Format(TextId::Progress, {std::to_string(done < planned ? done : planned), std::to_string(planned)});
}

std::string MeterLine(const TScanBlock& block) {
  return Text(TextId::MeterCaption) + Cp1251ToUtf8(block.MeterId.Str());
}

std::string ChangesCaption(const ReadOutChanges& changes) {
  return changes.read_out || changes.stopped ? Text(TextId::ChangesCaption) : "";
}

std::string ChangesText(const ReadOutChanges& changes) {
  // A stopped read-out is neither the same nor different: no count.
  if (changes.stopped) {
    return Text(TextId::StoppedAt) + std::to_string(changes.requests_sent) + Text(TextId::StoppedOf) +
           std::to_string(changes.requests_planned);
  }
  if (!changes.read_out) return "";
  if (changes.first) return Text(TextId::FirstReadOut);
  // "2026-12-14 10:22:41" as 14 Dec 10:22:41: the month by its name, whose
  // place no reader of either language mistakes, and the time to the second
  // (the log's name). The whole date with its year would not fit the row
  // left of the report's button; the report's section names it.
  const std::string& at = changes.previous_saved_at;
  std::string text = std::to_string(changes.changed);
  const int month = at.size() >= 19 ? std::atoi(at.substr(5, 2).c_str()) : 0;
  if (month >= 1 && month <= 12) {
    const std::string_view months = Text(TextId::MonthAbbreviations);
    size_t begin = 0;
    for (int m = 1; m < month && begin != std::string_view::npos; ++m) {
      begin = months.find(' ', begin);
      if (begin != std::string_view::npos) ++begin;
    }
    if (begin != std::string_view::npos) {
      const std::string_view name = months.substr(begin, months.find(' ', begin) - begin);
      text += Text(TextId::ChangedSince) + std::to_string(std::atoi(at.substr(8, 2).c_str())) + " " +
              std::string(name) + " " + at.substr(11, 8);
    }
  }
  return text;
}

std::string ReportPath(const std::string& log_path) {
  constexpr std::string_view kLog = ".log";
  const bool named_log = log_path.size() >= kLog.size() &&
                         log_path.compare(log_path.size() - kLog.size(), kLog.size(), kLog) == 0;
  return (named_log ? log_path.substr(0, log_path.size() - kLog.size()) : log_path) + ".html";
}

std::string ReportNotWrittenText(const std::string& html_path, const std::string& reason) {
  std::string text = Text(TextId::ReportNotWritten) + html_path;
  if (!reason.empty()) text += "\n" + reason;
  return text;
}

std::string ReportNotOpenedText(const std::string& html_path, uint32_t error) {
  std::string text = Text(TextId::ReportNotOpened) + html_path;
  const std::string reason = ErrorTextShown(error);
  if (!reason.empty()) text += "\n" + reason;
  return text;
}

std::string LogFolderText(const LogFolder& folder) {
  std::string text = Format(TextId::LogFolderUnwritable, {folder.dir, ErrorTextShown(folder.error)});
  if (!folder.passed_over.empty()) {
    text += '\n';
    text += Format(TextId::ProgramFolderUnwritable, {folder.passed_over, ErrorTextShown(folder.passed_over_error)});
  }
  return text;
}

std::string LogRowText(const std::string& file, bool saved) {
  return saved ? FileName(file) : std::string(Text(TextId::LogNotSavedShort));
}

std::string FolderNotOpenedText(const std::string& dir, uint32_t error) {
  std::string text = Text(TextId::FolderNotOpened) + dir;
  const std::string reason = ErrorTextShown(error);
  if (!reason.empty()) text += "\n" + reason;
  return text;
}

std::string LogNotSavedText(const TScanBlock& block) {
  std::string text = Text(TextId::LogNotSaved) + Cp1251ToUtf8(block.LogFile.Str());
  const std::string reason = ErrorTextShown(block.LogSaveError.load());
  if (!reason.empty()) text += "\n" + reason;
  const std::string kept = block.UnsavedLogKept.Str();
  text += '\n';
  text += kept.empty() ? std::string(Text(TextId::LogLinesLost)) : kept;
  return text;
}

std::string UnsavedLogText(std::string_view program, const std::string& path, std::string_view bytes,
                           uint32_t error) {
  const std::string name(program);
  std::string text = name + ": " + Format(TextId::UnsavedLogHeader, {path, ErrorTextShown(error)}) + "\n" +
                     name + ": " + Text(TextId::UnsavedLogLinesFollow) + "\n";
  // The lines as the terminal shows text: UTF-8, one line end each.
  const std::string lines = Cp1251ToUtf8(bytes);
  text.reserve(text.size() + lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n') continue;
    text += lines[i];
  }
  return text;
}

bool StoreControlUnlessEnded(TScanBlock& block, uint16_t value) {
  uint16_t seen = block.Control.load();
  while (seen != ctlEnded) {
    if (block.Control.compare_exchange_weak(seen, value)) return true;
  }
  return false;
}

std::string AccessGroup(const DeniedDevice& device) {
  if (device.group.empty() || device.group == "root") return "dialout";
  return device.group;
}

std::string DeniedLine(const DeniedDevice& device) {
  const std::string group = AccessGroup(device);
  return Text(TextId::DeniedNoAccess) + device.path + Text(TextId::DeniedGroup) + group +
         "): sudo usermod -aG " + group + Text(TextId::DeniedRelogin);
}

TForm1::TForm1(TScanBlock& block, TFormView& view, TFormServices services)
    : block_(block), view_(view), services_(std::move(services)) {}

TForm1::~TForm1() {
  if (sink_set_) SetUnwrittenFileSink(nullptr);
}

std::string TForm1::MyVersion() {
  std::string version = services_.file_version ? services_.file_version() : std::string();
  if (version.size() > 255) version.resize(255);
  return version;
}

void TForm1::FormCreate() {
  view_.SetCaption(std::string(kAppTitle) + " v" + MyVersion());
  block_.Control.store(ctlEnded);
  // The folder first, as the runner checks it: a scan whose log cannot be
  // saved is not started, and discovery's seconds are not spent on one.
  if (services_.log_folder) {
    const LogFolder folder = services_.log_folder();
    if (folder.error != 0) {
      view_.MessageBox(LogFolderText(folder), kAppTitle);
      log_folder_refused_ = true;
      terminated_ = true;
      return;
    }
    log_dir_ = folder.dir;
  } else {
    log_dir_ = services_.exe_dir();
  }
  block_.ExeDir.Assign(log_dir_);  // cut to 255
  block_.PortName.Assign("");
  block_.Adapter.Assign("");
  block_.AdapterOptions.Assign("");

  const FoundAdapter found = services_.find_adapter(block_);
  if (!found.line.empty()) view_.SetText(FormControl::Label5, Cp1251ToUtf8(found.line));
  if (block_.PortName.Empty()) {
    denied_ = found.denied;
    view_.MessageBox(NoAdapterText(found), kAppTitle);
    terminated_ = true;
    return;
  }

  WriteScanSettings(block_);
  // Set before the worker runs: the lines of a log it cannot write are
  // handed on, and the block says where they went.
  failures_told_ = block_.LogSaveFailures.load();
  SetUnwrittenFileSink([&block = block_, keep = services_.keep_unsaved_log](
                           const std::string& path, std::string_view bytes, uint32_t error) {
    block.UnsavedLogKept.Assign(keep ? keep(path, bytes, error) : std::string());
  });
  sink_set_ = true;
  view_.SetEnabled(FormControl::Button3, false);  // no scan yet, no report
  if (services_.list_meters) {
    // The choice starts at what the command line named, the default else.
    named_meter_ = block_.Meter.Get();
    meters_ = MakeMeterMenu(services_.list_meters(), named_meter_);
    ShowMeterList();
    FitShownFieldLines(false);
  }
  log_row_ = log_dir_;
  view_.SetText(FormControl::Label10, log_row_);  // where this window's logs will go
  services_.start_worker(block_);
}

void TForm1::TellLogNotSaved() {
  const uint32_t failures = block_.LogSaveFailures.load();
  // A modal message lets the timer tick again: one message at a time.
  if (failures == failures_told_ || telling_ || told_this_start_) return;
  failures_told_ = failures;
  told_this_start_ = true;
  telling_ = true;
  view_.LogNotSaved(LogNotSavedText(block_));
  telling_ = false;
}

// Once the close has asked the worker to end, no click (nor a Stop from
// quelbrix-scan) may overwrite that request.
void TForm1::Button1Click() {
  if (closing_ || MeterRefused()) return;
  if (!StoreControlUnlessEnded(block_, ctlAlive | ctlStart)) return;
  told_this_start_ = false;
  // What the last scan changed belongs to it: the new one shows its own.
  scanned_ = true;
  ShowChanges(std::nullopt);
}

void TForm1::Button2Click() {
  if (!closing_) StoreControlUnlessEnded(block_, ctlAlive);
}

void TForm1::Timer1Timer() {
  if (const auto status = StatusText(block_)) view_.SetText(FormControl::Label1, *status);
  // Set only on a change: the idle tick touches no more than it did.
  if (std::string progress = ProgressText(block_); progress != progress_) {
    progress_ = std::move(progress);
    view_.SetText(FormControl::Label11, progress_);
  }
  view_.SetText(FormControl::Label2, ErrorLine(block_));
  // While the close waits for the worker both buttons stay off: a click
  // would overwrite the exit request.
  const bool start = (block_.Control.load() & ctlStart) != 0;
  view_.SetEnabled(FormControl::Button1, !start && !closing_ && !MeterRefused());
  view_.SetEnabled(FormControl::Button2, start && !closing_);
  // The meter is chosen between scans: a pass reads its definition at its start.
  if (const bool choice = !start && !closing_; !meters_.entries.empty() && choice != choice_enabled_) {
    choice_enabled_ = choice;
    view_.SetEnabled(FormControl::ComboBox1, choice);
  }
  view_.SetText(FormControl::Label6, MeterLine(block_));
  TellLogNotSaved();
  FollowSavedLog(start);
  ShowLogRow(start);
  TellReportOutcome();
  TellFolderOutcome();
  view_.Sleep(kTimerPauseMs);
}

void TForm1::ShowLogRow(bool scanning) {
  const std::string file = block_.LogFile.Str();
  const std::string text = !scanned_ || scanning || file.empty()
                               ? log_dir_
                               : LogRowText(file, block_.LogSaveError.load() == 0);
  // Set only on a change: the idle tick touches no more than it did.
  if (text == log_row_) return;
  log_row_ = text;
  view_.SetText(FormControl::Label10, text);
}

void TForm1::Button4Click() {
  if (folder_.valid() || closing_ || !services_.open_folder) return;
  auto open = [dir = log_dir_, file = report_log_, opener = services_.open_folder] {
    const uint32_t error = opener(dir, file);
    return error != 0 ? FolderNotOpenedText(dir, error) : std::string();
  };
  try {
    folder_ = std::async(std::launch::async, open);
  } catch (...) {
    view_.MessageBox(FolderNotOpenedText(log_dir_, 0), kAppTitle);
  }
}

void TForm1::TellFolderOutcome() {
  if (!Ready(folder_)) return;
  std::string message;
  try {
    message = folder_.get();
  } catch (...) {
    message = FolderNotOpenedText(log_dir_, 0);
  }
  if (!message.empty()) view_.MessageBox(message, kAppTitle);
}

void TForm1::ShowChanges(const std::optional<ReadOutChanges>& changes) {
  const ReadOutChanges none;
  const ReadOutChanges& shown = changes ? *changes : none;
  if (changes || !compared_log_.empty()) {
    view_.SetText(FormControl::Label7, ChangesCaption(shown));
    view_.SetText(FormControl::Label8, ChangesText(shown));
  }
  shown_changes_ = changes;
  if (!changes) compared_log_.clear();
  ShowFields(changes);
}

void TForm1::ShowFields(const std::optional<ReadOutChanges>& changes) {
  field_texts_.resize(std::size(kShownFieldLines));
  for (size_t i = 0; i < field_lines_; ++i) {
    std::string text = changes && i < changes->shown_fields.size() ? ShownFieldText(changes->shown_fields[i]) : "";
    // Set only on a change: the idle tick touches no more than it did.
    if (text == field_texts_[i]) continue;
    field_texts_[i] = std::move(text);
    view_.SetText(kShownFieldLines[i], field_texts_[i]);
  }
}

void TForm1::FitShownFieldLines(bool fresh) {
  const size_t lines = meters_.entries.empty() ? 0 : meters_.entries[meters_.chosen].shown_fields;
  // The lines were another definition's read-out: empty until this one's.
  if (fresh) ShowFields(std::nullopt);
  if (lines == field_lines_) return;
  field_lines_ = lines;
  view_.SetShownFieldLines(lines);
}

void TForm1::EnableReport(bool enabled) {
  // Set only on a change: the idle tick touches no more than it did.
  if (enabled == report_enabled_) return;
  report_enabled_ = enabled;
  view_.SetEnabled(FormControl::Button3, enabled);
}

// The worker clears the start bit before the pass's save, and a port that
// failed to open saves a pass of its own before the one that scanned: the
// log of the scan is the one the block names once the start bit is clear.
// A log named there earlier (a save this tick came too soon for) is
// replaced as soon as the next one is named; its changes are not shown.
void TForm1::FollowSavedLog(bool scanning) {
  if (Ready(changes_)) {
    std::optional<ReadOutChanges> changes;
    try {
      changes = changes_.get();
    } catch (...) {
      changes = ReadOutChanges{};  // nothing known: nothing shown
    }
    if (changes_log_ == report_log_ && !scanning) {
      compared_log_ = changes_log_;
      ShowChanges(changes);
    }
  }
  const std::string file = block_.LogFile.Str();
  const bool saved = scanned_ && !scanning && !closing_ && !file.empty() && block_.LogSaveError.load() == 0;
  report_log_ = saved ? file : std::string();
  EnableReport(saved && !report_.valid());
  if (!saved || report_log_ == compared_log_ || report_log_ == changes_log_) return;
  if (!services_.changes_since_previous || changes_.valid()) return;  // one at a time
  ShowChanges(std::nullopt);
  changes_log_ = report_log_;
  try {
    auto read = [changes = services_.changes_since_previous,
                 fields = field_lines_ > 0 ? services_.shown_fields : nullptr](const std::string& log) {
      ReadOutChanges read_out = changes(log);
      // A log that holds no read-out (the adapter did not open) has no values.
      if (fields && read_out.read_out) read_out.shown_fields = fields(log);
      return read_out;
    };
    changes_ = std::async(std::launch::async, std::move(read), report_log_);
  } catch (...) {
    // No thread: no changes shown, the window goes on.
  }
}

void TForm1::Button3Click() {
  if (report_log_.empty() || report_.valid() || closing_ || !services_.write_report) return;
  const std::string html = ReportPath(report_log_);
  auto make = [log = report_log_, html, write = services_.write_report, open = services_.open_in_browser] {
    const std::string reason = write(log, html);
    if (!reason.empty()) return ReportNotWrittenText(html, reason);
    const uint32_t error = open ? open(html) : 0;
    return error != 0 ? ReportNotOpenedText(html, error) : std::string();
  };
  try {
    report_ = std::async(std::launch::async, make);
  } catch (...) {
    view_.MessageBox(ReportNotWrittenText(html, ""), kAppTitle);
    return;
  }
  EnableReport(false);  // until this report is written and opened
}

void TForm1::TellReportOutcome() {
  if (!Ready(report_)) return;
  std::string message;
  try {
    message = report_.get();
  } catch (...) {
    message = ReportNotWrittenText(ReportPath(report_log_), "");
  }
  if (!message.empty()) view_.MessageBox(message, kAppTitle);
}

bool TForm1::MeterRefused() const {
  return !meters_.entries.empty() && !meters_.entries[meters_.chosen].refusal.empty();
}

void TForm1::ReadMeterList(bool fresh_chosen) {
  const MeterMenuEntry was = meters_.entries[meters_.chosen];
  MeterMenu fresh = MakeMeterMenu(services_.list_meters(), named_meter_);
  size_t at = fresh.entries.size();
  for (size_t i = 0; i < fresh.entries.size(); ++i) {
    if (fresh.entries[i].SameAs(was)) at = i;
  }
  if (at == fresh.entries.size()) {
    fresh.entries.push_back(was);  // its file is gone: what was read of it stays chosen
  } else if (!fresh_chosen) {
    fresh.entries[at] = was;
  }
  fresh.chosen = at;
  bool changed = fresh.chosen != meters_.chosen || fresh.entries.size() != meters_.entries.size();
  for (size_t i = 0; !changed && i < fresh.entries.size(); ++i) changed = fresh.entries[i].text != meters_.entries[i].text;
  meters_ = std::move(fresh);
  if (changed) ShowMeterList();
}

void TForm1::ShowMeterList() {
  std::vector<std::string> texts;
  for (const MeterMenuEntry& entry : meters_.entries) texts.push_back(entry.text);
  view_.SetChoices(FormControl::ComboBox1, texts, meters_.chosen);
}

void TForm1::ComboBox1DropDown() {
  if (closing_ || meters_.entries.empty()) return;
  // A refused definition chosen was given to no one: it is read afresh,
  // and once mended it is the one given. One given stays as it was given.
  const bool refused = MeterRefused();
  ReadMeterList(refused);
  if (refused && !MeterRefused()) {
    block_.Meter.Set(meters_.entries[meters_.chosen].definition);
    view_.SetEnabled(FormControl::Button1, (block_.Control.load() & ctlStart) == 0);
    FitShownFieldLines(false);
  }
}

void TForm1::ComboBox1Change(size_t index) {
  if (meters_.entries.empty() || index >= meters_.entries.size()) return;
  const MeterMenuEntry before = meters_.entries[meters_.chosen];
  if (closing_ || (block_.Control.load() & ctlStart) != 0) {
    // Off during a scan and the close: a late pick changes nothing.
    ShowMeterList();
    return;
  }
  meters_.chosen = index;
  ReadMeterList(true);  // the entry picked as its file now is
  const MeterMenuEntry& now = meters_.entries[meters_.chosen];
  // A second event of the same pick, or the entry chosen again unchanged.
  if (now == before) return;
  FitShownFieldLines(!now.SameAs(before));
  if (!now.refusal.empty()) {
    view_.SetEnabled(FormControl::Button1, false);
    view_.MessageBox(Format(TextId::MeterRefused, {now.refusal}), kAppTitle);
    return;
  }
  block_.Meter.Set(now.definition);
  view_.SetEnabled(FormControl::Button1, true);
}

void TForm1::FormClose() {
  StoreControlUnlessEnded(block_, ctlExit);
  if (closing_) return;  // a second close while the first one waits
  closing_ = true;
  view_.SetEnabled(FormControl::Button1, false);
  view_.SetEnabled(FormControl::Button2, false);
  view_.SetEnabled(FormControl::Button4, false);
  if (!meters_.entries.empty()) view_.SetEnabled(FormControl::ComboBox1, false);
  EnableReport(false);
  while (block_.Control.load() != ctlEnded) view_.ProcessMessages();
  TellLogNotSaved();  // the worker's last save came after the last tick
}

}  // namespace quelbrix
