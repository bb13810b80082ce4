// quelbrix-report's command line: options, help, and the run over the files.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quelbrix::report {

// Exit statuses, as --help documents them.
constexpr int kExitReported = 0;
constexpr int kExitUnreadable = 1;  // a LOG or FRAMES file could not be read or does not fit
constexpr int kExitUsage = 2;
constexpr int kExitHtmlNotWritten = 3;

struct ReportOptions {
  bool help = false;
  bool json = false;
  std::string html;                 // empty: no page
  std::vector<std::string> logs;
  std::vector<std::string> frames;  // the n-th goes with the n-th log
};

std::optional<ReportOptions> ParseReportArgs(const std::vector<std::string>& args, std::string& error);
std::string ReportHelpText();

// Reads every log (and its frame log), prints the reports to `out` and one
// line per unreadable file to `err`; returns the exit status.
int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quelbrix::report
