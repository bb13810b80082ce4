// What a read-out changed since the meter's previous one, for the window
// and the runner.
#pragma once
#include <string>
#include <vector>

#include "platform/ui_language.h"

namespace quelbrix::report {
struct SincePrevious {
  bool read_out = false;          // the log is a read-out of an identified meter
  bool first = true;              // no earlier read-out of this meter in the folders
  int changed = 0;                // identifiers that differ from it (as the diff counts them)
  std::string previous_file;      // the read-out compared with
  std::string previous_saved_at;  // "YYYY-MM-DD hh:mm:ss"
  // The log's scan was stopped before its end (then nothing is compared):
  // how many requests it sent of those planned by then.
  bool stopped = false;
  int requests_sent = 0, requests_planned = 0;
  bool ran_to_end = false;  // the scan sent its closing 10 81
  int fault_codes = -1;     // the codes of the fault memory the log read; -1: it read none
};
// Compares the read-out in `log_path` with the newest read-out of the same
// meter saved before it in `dirs` (the log's own folder when empty).
SincePrevious CompareWithPrevious(const std::string& log_path, const std::vector<std::string>& dirs);
// Writes the HTML report of `log_path`, with its section on the meter's
// previous read-out in `dirs` (the log's own folder when empty), to
// `html_path`, in `language` (the window's). Empty when written, else the
// reason (one line, in that language).
std::string WriteHtmlReport(const std::string& log_path, const std::vector<std::string>& dirs,
                            const std::string& html_path, UiLanguage language = UiLanguage::English);
}  // namespace quelbrix::report
