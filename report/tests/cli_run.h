// quelbrix-report run in process on its arguments, as its main runs it:
// the exit status and what it wrote to each stream.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "report_cli.h"

namespace quelbrix::report {

struct CliRun {
  int status;
  std::string out, err;
};

inline CliRun Cli(const std::vector<std::string>& args) {
  std::string error;
  auto options = ParseReportArgs(args, error);
  if (!options) return {kExitUsage, "", error};
  std::ostringstream out, err;
  const int status = RunMode(*options, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace quelbrix::report
