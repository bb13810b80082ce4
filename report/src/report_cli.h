// quelbrix-report's command line: options, help, and the run over the files.
#pragma once

#include <bitset>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meter/meter_definition.h"
#include "platform/ui_language.h"

namespace quelbrix::report {

// Exit statuses, as --help documents them.
constexpr int kExitReported = 0;
constexpr int kExitUnreadable = 1;  // a LOG or FRAMES file could not be read or does not fit
constexpr int kExitUsage = 2;
constexpr int kExitHtmlNotWritten = 3;
// --check-meter: the definition's faults and the fields the logs' replies do not hold.
constexpr int kExitNoFindings = 0;
constexpr int kExitFindings = 1;
// --diff and --previous, as diff has them.
constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;
constexpr int kExitStopped = 3;  // a read-out was stopped before its end: neither the same nor different

enum class ReportMode {
  kReport,    // LOG...
  kHistory,   // --history [DIR...]
  kDiff,      // --diff OLD NEW
  kPrevious,  // --previous LOG
  kCheckMeter,  // --check-meter FILE [LOG...]
};

struct ReportOptions {
  bool help = false;
  bool json = false;
  ReportMode mode = ReportMode::kReport;
  std::string html;                 // empty: no page
  std::vector<std::string> logs;    // --diff: OLD and NEW; --previous: LOG
  std::vector<std::string> frames;  // the n-th goes with the n-th log
  // --history's folders; --dir's for --previous and the report's section on
  // the previous read-out (empty: the log's own folder).
  std::vector<std::string> dirs;
  std::bitset<256> ignore;          // --ignore: identifiers the diffs leave out
  std::string default_log_dir;      // --history without a folder: the programs' log folder
  std::optional<UiLanguage> lang;   // --lang; none: the system's
  bool csv = false;                 // --csv: the decoded values, one row per field
  std::string meter;                // --meter FILE|NAME: decodes every log; empty: the one each log names
  std::string meters_dir;           // the user's folder of definitions (--meter NAME)
  std::string field;                // --history --field KEY
  std::string check_meter;          // --check-meter FILE|NAME
};

std::optional<ReportOptions> ParseReportArgs(const std::vector<std::string>& args, std::string& error);
// In the report's language (report_texts.h).
std::string ReportHelpText();
// The language --lang names, looked for before the arguments are parsed:
// their errors are in it. Nothing when none is named (or it is no language).
std::optional<UiLanguage> LanguageArgument(const std::vector<std::string>& args);
// What a usage error prints: the error and where the options are told.
std::string UsageErrorText(const std::string& error);

// Reads every log (and its frame log), prints the reports to `out` and one
// line per unreadable file to `err`; returns the exit status.
int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err);

// --history, --diff and --previous (readout_cli.cpp).
int RunHistory(const ReportOptions& options, std::ostream& out, std::ostream& err);
int RunDiff(const ReportOptions& options, std::ostream& out, std::ostream& err);
// --check-meter (check_meter.cpp).
int RunCheckMeter(const ReportOptions& options, std::ostream& out, std::ostream& err);

// What `options` ask for, by their mode: one of the above; the exit status.
int RunMode(const ReportOptions& options, std::ostream& out, std::ostream& err);

// --meter's definition: false (and the fault named on `err`) when it does
// not read; `chosen` stays empty without --meter.
bool ChosenDefinition(const ReportOptions& options, std::shared_ptr<const MeterDefinition>& chosen,
                      std::ostream& err);

// "05,0x90,F0" -> the identifiers; false (and the reason) for anything else.
bool ParseLidList(const std::string& text, std::bitset<256>& lids, std::string& error);

}  // namespace quelbrix::report
