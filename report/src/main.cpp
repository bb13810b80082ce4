// quelbrix-report: readable reports of exchange logs. See --help.
#include <iostream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "report_cli.h"

int main(int argc, char** argv) {
  using namespace quelbrix::report;
  quelbrix::UseUtf8Console();
  std::string error;
  const auto options = ParseReportArgs(quelbrix::ExpandWildcards(quelbrix::Utf8Arguments(argc, argv)), error);
  if (!options) {
    std::cerr << "quelbrix-report: " << error << "\n\n" << ReportHelpText();
    return kExitUsage;
  }
  if (options->help) {
    std::cout << ReportHelpText();
    return kExitReported;
  }
  return RunReport(*options, std::cout, std::cerr);
}
