// quelbrix-report: readable reports of exchange logs. See --help.
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "platform/os.h"
#include "report_cli.h"
#include "report_texts.h"

namespace {

int Run(int argc, char** argv) {
  using namespace quelbrix::report;
  quelbrix::UseUtf8Console();
  std::string error;
  const std::vector<std::string> args = quelbrix::ExpandWildcards(quelbrix::Utf8Arguments(argc, argv));
  // Before the arguments' errors are worded and any log is read: a report
  // keeps the texts made as it reads.
  SetReportLanguage(LanguageArgument(args).value_or(quelbrix::SystemUiLanguage()));
  const auto options = ParseReportArgs(args, error);
  if (!options) {
    std::cerr << UsageErrorText(error);
    return kExitUsage;
  }
  if (options->help) {
    std::cout << ReportHelpText();
    return kExitReported;
  }
  ReportOptions run = *options;
  run.meters_dir = quelbrix::UserMetersDir();  // --meter NAME: the user's definitions too
  if (run.mode == ReportMode::kHistory && run.dirs.empty()) run.default_log_dir = quelbrix::DefaultLogDir();
  return RunMode(run, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // A file far larger than any log, given by name.
    std::cerr << "quelbrix-report: out of memory" << std::endl;
    return quelbrix::report::kExitTrouble;
  }
}
