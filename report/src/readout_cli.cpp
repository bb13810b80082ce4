// quelbrix-report --history, --diff and --previous.
#include <fstream>
#include <ostream>

#include "base/utf8_path.h"
#include "history.h"
#include "readout_values.h"
#include "render_readouts.h"
#include "report_cli.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

// The -1 for a character that is no hex digit is what ParseLidList tests for, so it must stay
// outside 0 to 15.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Call it only when r.error is set, since it is dereferenced unchecked. A line of 0 means the
// trouble belongs to no single line, and then only the file is named.
void Unreadable(const LogReport& r, std::ostream& err) {
  err << "quelbrix-report: " << r.file;
  if (r.error->line > 0) err << ":" << r.error->line;
  err << ": " << r.error->message << std::endl;
}

}  // namespace

// Identifiers are set as they are parsed, so after a false return `lids` still holds those in
// front of the bad item. "0x21,7" sets 0x21 and 0x07.
bool ParseLidList(const std::string& text, std::bitset<256>& lids, std::string& error) {
  size_t start = 0;
  // With `<=` an empty list and a trailing comma still give one more, empty item, which is refused
  // below.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    // The prefix goes only when something follows it: "0x" alone stays as it is and fails at the
    // x.
    if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) item = item.substr(2);
    int value = 0;
    bool ok = !item.empty() && item.size() <= 2;
    for (char c : item) {
      const int digit = HexDigit(c);
      ok = ok && digit >= 0;
      value = value * 16 + digit;
    }
    if (!ok) {
      error = Format(Rt::ArgIgnoreNotLid, {text.substr(start, end - start)});
      return false;
    }
    lids.set(static_cast<size_t>(value));
    start = end + 1;
  }
  return true;
}

int RunHistory(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> dirs =
      options.dirs.empty() ? std::vector<std::string>{options.default_log_dir} : options.dirs;
  std::shared_ptr<const MeterDefinition> chosen;
  if (!ChosenDefinition(options, chosen, err)) return kExitTrouble;
  // Checked before any folder is read. Without --meter this cannot be done, because each log may
  // name a definition of its own.
  if (chosen && !options.field.empty() && FindField(*chosen, options.field).second == nullptr) {
    // A field --meter's definition lacks is a slip of the pen: say which it has.
    std::string keys;
    for (const IdentifierInfo& info : chosen->identifiers) {
      for (const FieldDef& f : info.fields) keys += (keys.empty() ? "" : ", ") + f.key;
    }
    err << UsageErrorText(Format(Rt::ArgNoSuchField, {DefinitionLabel(*chosen), options.field, keys}));
    return kExitTrouble;
  }
  DefinitionCache definitions(chosen);
  // The query points at the cache, so `definitions` must live until ReadHistory has returned.
  const FieldQuery query{options.field, &definitions};
  const History history = ReadHistory(dirs, options.field.empty() ? nullptr : &query);
  for (const std::string& problem : history.problems) {
    err << "quelbrix-report: " << Format(Rt::CannotReadFolder, {problem}) << std::endl;
  }
  out << (options.json ? RenderHistoryJson(history, dirs) : RenderHistoryText(history, dirs));
  out.flush();
  // Folders that could not be read are only reported above; the run counts as failed when not one
  // could be read.
  return history.folders_read > 0 ? kExitSame : kExitTrouble;
}

// The new log is the last one named. The old one is the first for --diff, and for --previous it is
// looked up by FindPrevious.
int RunDiff(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  std::shared_ptr<const MeterDefinition> chosen;
  if (!ChosenDefinition(options, chosen, err)) return kExitTrouble;
  LogReport new_report = ReportFile(options.logs.back());
  LogReport old_report;
  if (options.mode == ReportMode::kDiff) {
    // Both are named when neither can be read.
    old_report = ReportFile(options.logs.front());
    if (old_report.error) Unreadable(old_report, err);
    if (new_report.error) Unreadable(new_report, err);
    if (old_report.error || new_report.error) return kExitTrouble;
  } else if (new_report.error) {
    Unreadable(new_report, err);
    return kExitTrouble;
  } else if (!FindPrevious(new_report.file, new_report, options.dirs, old_report)) {
    err << "quelbrix-report: " << new_report.file << ": "
        << Tr(IsReadout(new_report) ? Rt::NoEarlierReadout : Rt::NotReadout) << std::endl;
    return kExitTrouble;
  }
  // The values by --meter's definition, else by the one the new read-out
  // names, else the old one's: one definition decodes both.
  DefinitionCache definitions(chosen);
  DefinitionError problem;
  std::shared_ptr<const MeterDefinition> definition = definitions.For(new_report, problem);
  // The old log is asked only when the new one names no definition. If the new one names a
  // definition that fails to load, its fault is reported and the old one's is not used instead.
  if (!definition && problem.fault == DefinitionFault::None) definition = definitions.For(old_report, problem);
  if (!definition && problem.fault != DefinitionFault::None) {
    err << "quelbrix-report: " << Format(Rt::NoteValuesNotDecoded, {DefinitionFaultText(problem)}) << std::endl;
  }
  // A definition without identifiers could decode nothing, so the diff is made as if there were
  // none.
  if (definition && definition->identifiers.empty()) definition.reset();
  const ReadoutDiff diff = DiffReadouts(old_report, new_report, options.ignore, definition);
  out << (options.json ? RenderDiffJson(old_report, new_report, diff) : RenderDiffText(old_report, new_report, diff));
  out.flush();
  if (!options.html.empty()) {
    std::ofstream page(PathFromUtf8(options.html), std::ios::binary | std::ios::trunc);
    page << RenderDiffHtml(old_report, new_report, diff);
    // Closed before the test, so that a failure to write the last buffered bytes also shows in the
    // stream's state.
    page.close();
    if (!page) {
      err << "quelbrix-report: " << options.html << ": " << Tr(Rt::CannotWriteHtml) << std::endl;
      return kExitTrouble;
    }
  }
  // Tested first because Same() is false for a stopped read-out, which would otherwise be returned
  // as a difference.
  if (diff.Stopped()) return kExitStopped;
  return diff.Same() ? kExitSame : kExitDifferent;
}

}  // namespace quelbrix::report
