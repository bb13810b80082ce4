/*
 * Finds the previous read-out of a report's meter, compares the two and stores the outcome in the
 * report for the renderers. The entry that takes folders checks the report and lists the logs,
 * then passes the listing to the other, which searches and compares. Both return -1 when there is
 * nothing to compare with, and the report then gets no section.
 */
#include "since_section.h"

#include "history.h"
#include "log_folder.h"
#include "readout_values.h"
#include "render_readouts.h"

namespace quelbrix::report {

namespace {

std::string Plain(const std::string& text) { return text; }

std::vector<LidDiff> Differing(const ReadoutDiff& diff) {
  std::vector<LidDiff> lids;
  for (const LidDiff& d : diff.lids) {
    // An identifier that was not compared, such as one a cut log does not reach, is no difference.
    if (d.change != LidChange::kUnchanged && d.change != LidChange::kNotCompared) lids.push_back(d);
  }
  return lids;
}

}  // namespace

std::vector<std::string> ChangeLines(const ReadoutDiff& diff) {
  std::vector<std::string> lines;
  for (const LidDiff& d : Differing(diff)) lines.push_back(ChangeLine(d, "", "", Plain));
  return lines;
}

int AddSincePrevious(LogReport& report, const std::vector<std::string>& dirs, const std::bitset<256>& ignore) {
  if (!IsReadout(report) || !ParseLogName(report.file)) return -1;  // no folder to list
  return AddSincePreviousIn(
      report, ListDatedLogs(dirs.empty() ? std::vector<std::string>{FolderOf(report.file)} : dirs), ignore);
}

int AddSincePreviousIn(LogReport& report, const std::vector<DatedLog>& listing, const std::bitset<256>& ignore) {
  LogReport previous;
  const std::optional<HistoryEntry> found = FindPreviousIn(report.file, report, listing, previous);
  // Without values there is no definition to pass, and only `ignore` leaves identifiers out.
  if (!found) return -1;
  // The fields the definition says change at every read are left out.
  const ReadoutDiff diff = DiffReadouts(previous, report, ignore, report.values ? report.values->definition : nullptr);
  SinceSection section;
  section.file = found->path;
  section.saved_at = previous.saved_at;
  section.summary = DiffSummary(diff);
  section.differing = diff.Differing();
  section.changed = Differing(diff);
  section.changes = ChangeLines(diff);
  for (const FieldDiff& f : diff.fields) {
    if (f.changed) section.value_changes.push_back(FieldChangeLine(f));
  }
  report.since_previous = std::move(section);
  return diff.Differing();
}

}  // namespace quelbrix::report
