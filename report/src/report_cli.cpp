/*
 * Turns the command line into a ReportOptions and runs what it asks for. ParseReportArgs collects
 * the arguments, checks that they go together and leaves its reason in `error` when they do not;
 * RunMode then hands the options to the run of their mode. In RunReport a log is read, timed,
 * decoded, compared with its predecessor and matched with its frame log, in that order, before it
 * is rendered. The error texts are in the report's language, so that has to be set before the
 * parsing, which is why LanguageArgument looks ahead for it.
 */
#include "report_cli.h"

#include <fstream>
#include <map>
#include <iterator>
#include <ostream>

#include "base/arg_cursor.h"
#include "base/utf8_path.h"
#include "frame_timing.h"
#include "render.h"
#include "scan_report.h"
#include "history.h"
#include "log_folder.h"
#include "meter/meter_catalog.h"
#include "readout_values.h"
#include "since_section.h"
#include "report_texts.h"

namespace quelbrix::report {

// Notes the arguments in one pass and checks how they combine after the loop, so `--csv --json`
// and `--json --csv` are refused alike. On nullopt `error` holds the reason.
std::optional<ReportOptions> ParseReportArgs(const std::vector<std::string>& args, std::string& error) {
  ReportOptions options;
  int modes = 0;
  for (ArgCursor cursor(args); cursor.Next();) {
    const std::string& arg = cursor.Arg();
    // Counts the mode options as they come, the same one twice included. `options.mode` keeps just
    // the last of them, so it could not show that two were given.
    modes += arg == "--history" || arg == "--diff" || arg == "--previous" || arg == "--check-meter" ? 1 : 0;
    auto value = [&](std::string& into) { return cursor.Value(into, error); };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--csv") {
      options.csv = true;
    } else if (arg == "--meter") {
      if (!value(options.meter)) return std::nullopt;
    } else if (arg == "--field") {
      if (!value(options.field)) return std::nullopt;
    } else if (arg == "--check-meter") {
      if (!value(options.check_meter)) return std::nullopt;
      options.mode = ReportMode::kCheckMeter;
    } else if (arg == "--html") {
      if (!value(options.html)) return std::nullopt;
    } else if (arg == "--history") {
      options.mode = ReportMode::kHistory;
    } else if (arg == "--diff") {
      std::string old_log, new_log;
      if (!value(old_log) || !cursor.Value(new_log, error)) {
        // Replaces the cursor's own message: whichever of the two names is lacking, the user is
        // told that both are needed.
        error = Tr(Rt::ArgDiffNeedsTwo);
        return std::nullopt;
      }
      options.mode = ReportMode::kDiff;
      options.logs = {old_log, new_log};
    } else if (arg == "--previous") {
      std::string log;
      if (!value(log)) return std::nullopt;
      options.mode = ReportMode::kPrevious;
      options.logs = {log};
    } else if (arg == "--dir") {
      std::string dir;
      if (!value(dir)) return std::nullopt;
      options.dirs.push_back(dir);
    } else if (arg == "--ignore") {
      std::string list;
      if (!value(list) || !ParseLidList(list, options.ignore, error)) return std::nullopt;
    } else if (arg == "--lang") {
      // Refused as quelbrix and quelbrix-scan refuse it.
      std::string lang;
      if (!value(lang)) return std::nullopt;
      options.lang = ParseLanguageOption(lang, error);
      if (!options.lang) return std::nullopt;
    } else if (arg == "--frames") {
      std::string file;
      if (!value(file)) return std::nullopt;
      options.frames.push_back(file);
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = Format(Rt::ArgUnknownOption, {arg});
      return std::nullopt;
    } else {
      // A lone "-" lands here too, as the test above wants more than one character. Whether the
      // argument is a log or a folder depends on the mode, which is settled only after the loop.
      options.logs.push_back(arg);
    }
  }
  // Help goes before the checks of combinations, so `--help --json --csv` still prints it. An
  // unknown option or a missing value has already returned from the loop with its error.
  if (options.help) return options;
  if (modes > 1) {
    error = Tr(Rt::ArgModesAlone);
    return std::nullopt;
  }
  if (!options.field.empty() && options.mode != ReportMode::kHistory) {
    error = Tr(Rt::ArgFieldWithHistory);
    return std::nullopt;
  }
  if (options.csv && (options.json || options.mode != ReportMode::kReport)) {
    error = Tr(options.mode == ReportMode::kCheckMeter ? Rt::ArgCheckMeterAlone : Rt::ArgCsvOrJson);
    return std::nullopt;
  }
  if (options.mode == ReportMode::kCheckMeter) {
    if (!options.html.empty() || !options.frames.empty() || options.json || !options.meter.empty()) {
      error = Tr(Rt::ArgCheckMeterAlone);
      return std::nullopt;
    }
    return options;
  }
  if (options.mode == ReportMode::kHistory) {
    // Every other argument is a folder.
    options.dirs.insert(options.dirs.end(), options.logs.begin(), options.logs.end());
    options.logs.clear();
    if (!options.html.empty() || !options.frames.empty()) {
      error = Tr(Rt::ArgHistoryFormats);
      return std::nullopt;
    }
    return options;
  }
  if (options.mode != ReportMode::kReport) {
    if (options.logs.size() != (options.mode == ReportMode::kDiff ? 2u : 1u) || !options.frames.empty()) {
      error = Tr(options.mode == ReportMode::kDiff ? Rt::ArgDiffTakesTwo : Rt::ArgPreviousTakesOne);
      return std::nullopt;
    }
    return options;
  }
  if (options.logs.empty()) {
    error = Tr(Rt::ArgNoLog);
    return std::nullopt;
  }
  if (options.frames.size() > options.logs.size()) {
    error = Tr(Rt::ArgMoreFrames);
    return std::nullopt;
  }
  return options;
}

std::string ReportHelpText() { return Tr(Rt::Help); }

std::optional<UiLanguage> LanguageArgument(const std::vector<std::string>& args) {
  // The bound `i + 1 < size` keeps args[i + 1] inside the list: a --lang at the very end names
  // nothing, and an empty list ends the loop at once, where `size() - 1` would wrap round.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--lang") return ParseLanguageOption(args[i + 1]);
  }
  return std::nullopt;
}

// Two lines, each with its line break: for an option --x "quelbrix-report: unknown option: --x",
// then the pointer to --help. The caller adds no line break of its own.
std::string UsageErrorText(const std::string& error) {
  return "quelbrix-report: " + error + "\n" + Tr(Rt::UsagePointer) + "\n";
}

namespace {

// Binary mode keeps CR LF as it stands in the file. A file that does not open leaves `bytes`
// untouched; an empty one empties it.
bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(quelbrix::PathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool ChosenDefinition(const ReportOptions& options, std::shared_ptr<const MeterDefinition>& chosen,
                      std::ostream& err) {
  // Cleared first, so neither a run without --meter nor a failed load leaves an earlier definition
  // in place.
  chosen.reset();
  if (options.meter.empty()) return true;
  DefinitionLoad load = ResolveMeter(options.meter, options.meters_dir);
  if (!load.definition) {
    // An unknown name has no file to point at, so the fault is laid to the option that gave it.
    if (load.error.fault == DefinitionFault::UnknownMeter) load.error.origin = "--meter";
    err << "quelbrix-report: " << DefinitionFaultText(load.error) << std::endl;
    return false;
  }
  chosen = std::make_shared<const MeterDefinition>(std::move(*load.definition));
  return true;
}

int RunMode(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  // The switch has no default, so a compiler that warns about unhandled enumerators names a mode
  // added without a case here.
  switch (options.mode) {
    case ReportMode::kHistory: return RunHistory(options, out, err);
    case ReportMode::kDiff:
    case ReportMode::kPrevious: return RunDiff(options, out, err);
    case ReportMode::kCheckMeter: return RunCheckMeter(options, out, err);
    case ReportMode::kReport: break;
  }
  return RunReport(options, out, err);
}

int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  int status = kExitReported;
  std::shared_ptr<const MeterDefinition> chosen;
  if (!ChosenDefinition(options, chosen, err)) return kExitUsage;
  DefinitionCache definitions(chosen);
  std::vector<LogReport> reports;
  std::map<std::string, std::vector<DatedLog>> listings;  // by folder
  for (size_t i = 0; i < options.logs.size(); ++i) {
    LogReport r = ReportFile(options.logs[i]);
    if (r.error) {
      status = kExitUnreadable;
      err << "quelbrix-report: " << r.file;
      if (r.error->line > 0) err << ":" << r.error->line;
      err << ": " << r.error->message << std::endl;
      // An unreadable log stays in the list: the JSON and the page are rendered from it, while the
      // CSV passes over it. `i` moves on as well, so the frame logs of the following logs keep
      // their places.
      reports.push_back(std::move(r));
      continue;
    }
    ApplyLogTiming(r);
    // Before the section on the previous read-out, whose diff leaves out
    // what the definition says changes at every read.
    AddValues(r, definitions);
    if (options.csv && !r.values) err << "quelbrix-report: " << r.file << ": " << Tr(Rt::CsvNoValues) << std::endl;
    // Each folder is listed once, however many of its logs are reported.
    const std::string folder = options.dirs.empty() ? FolderOf(r.file) : std::string();
    // The key is the log's own folder, or one empty key for all logs when --dir is given, since
    // they then share the same listing.
    auto listing = listings.find(folder);
    if (listing == listings.end() && IsReadout(r)) {
      listing = listings.emplace(folder, ListDatedLogs(options.dirs.empty() ? std::vector<std::string>{folder}
                                                                             : options.dirs)).first;
    }
    if (listing != listings.end()) AddSincePreviousIn(r, listing->second, options.ignore);
    if (i < options.frames.size()) {
      const std::string& path = options.frames[i];
      std::string text;
      // Both ways to fail, a file that cannot be read and one that ApplyFrameLog refuses, end in
      // one message. The log is still reported, with a note on it, but the exit status tells of
      // the trouble.
      const std::optional<std::string> problem =
          ReadFile(path, text) ? ApplyFrameLog(text, r) : std::optional<std::string>(Tr(Rt::CannotReadFile));
      if (problem) {
        status = kExitUnreadable;
        err << "quelbrix-report: " << path << ": " << *problem << std::endl;
        r.notes.push_back(Format(Rt::NoteFramesNotUsed, {path, *problem}));
      } else {
        r.notes.push_back(Format(Rt::NoteFramesUsed, {path}));
      }
    }
    if (!options.json && !options.csv) out << (i > 0 ? "\n" : "") << RenderText(r);
    reports.push_back(std::move(r));
  }
  if (options.json) out << RenderJson(reports);
  if (options.csv) out << RenderCsv(reports);
  out.flush();
  if (!options.html.empty()) {
    std::ofstream page(quelbrix::PathFromUtf8(options.html), std::ios::binary | std::ios::trunc);
    page << RenderHtml(reports);
    // Closed before the test, because the last buffered bytes are written only now and a full disk
    // may show up only here. A page that did not open fails the same test.
    page.close();
    if (!page) {
      err << "quelbrix-report: " << options.html << ": " << Tr(Rt::CannotWriteHtml) << std::endl;
      // Takes the place of `status`: a page that was not written hides that a log was unreadable,
      // which `err` has already told.
      return kExitHtmlNotWritten;
    }
  }
  return status;
}

}  // namespace quelbrix::report
