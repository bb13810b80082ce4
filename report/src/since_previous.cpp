/*
 * Serves the window with two results for one log: the comparison with the meter's previous
 * read-out as plain values, and an HTML page holding it as a section. Both read the log, decode
 * its values and then add the section, in that order, because the comparison takes from those
 * values the definition that says which fields to leave out. Exceptions raised in this work end
 * here, as an empty result or a text.
 */
#include "since_previous.h"

#include <exception>
#include <fstream>

#include "base/utf8_path.h"
#include "frame_timing.h"
#include "history.h"
#include "readout_values.h"
#include "render.h"
#include "report_texts.h"
#include "since_section.h"

namespace quelbrix::report {

SincePrevious CompareWithPrevious(const std::string& log_path, const std::vector<std::string>& dirs) {
  SincePrevious result;
  try {
    LogReport report = ReportFile(log_path);
    result.read_out = IsReadout(report);
    result.ran_to_end = !report.error && report.end.closed_session;
    // A fault memory that was read and holds no code gives 0, apart from the -1 of one not read.
    if (!report.error && report.fault_memory_read) result.fault_codes = static_cast<int>(report.fault_codes.size());
    if (!report.error && report.end.kind == PassEnd::kStopped) {
      // Neither the same nor different: nothing to count.
      result.stopped = true;
      result.requests_sent = report.end.sent;
      result.requests_planned = report.end.planned;
      return result;
    }
    if (!result.read_out) return result;
    // The definition the log names says which fields change at every read.
    DefinitionCache definitions;
    AddValues(report, definitions);
    const int differing = AddSincePrevious(report, dirs);
    // A result of 0 goes on: an earlier read-out exists and nothing differs, so `first` becomes
    // false with `changed` at 0.
    if (differing < 0) return result;
    result.first = false;
    result.changed = differing;
    result.previous_file = report.since_previous->file;
    result.previous_saved_at = report.since_previous->saved_at;
  } catch (...) {
    // Out of memory on a huge file: reported as no read-out.
    return SincePrevious{};
  }
  return result;
}

namespace {

std::string WriteHtml(const std::string& log_path, const std::vector<std::string>& dirs,
                      const std::string& html_path) {
  try {
    LogReport report = ReportFile(log_path);
    if (report.error) {
      return report.error->line > 0 ? Format(Rt::AtLine, {std::to_string(report.error->line)}) + report.error->message
                                    : report.error->message;
    }
    ApplyLogTiming(report);
    DefinitionCache definitions;
    AddValues(report, definitions);
    AddSincePrevious(report, dirs);
    std::ofstream page(PathFromUtf8(html_path), std::ios::binary | std::ios::trunc);
    page << RenderHtml({report});
    page.close();
    // Closing flushes the stream, so this one test covers a failed open, a failed write and a
    // failed flush.
    if (!page) return Format(Rt::CannotWriteHtmlFile, {html_path});
  } catch (const std::exception& e) {
    return Tr(Rt::ReportFailed) + (": " + std::string(e.what()));
  } catch (...) {
    return Tr(Rt::ReportFailed);
  }
  return std::string();
}

}  // namespace

std::string WriteHtmlReport(const std::string& log_path, const std::vector<std::string>& dirs,
                            const std::string& html_path, UiLanguage language) {
  // The window's language for this report; quelbrix-report's own is set once.
  const UiLanguage before = ReportLanguage();
  SetReportLanguage(language);
  std::string problem = WriteHtml(log_path, dirs, html_path);
  // WriteHtml turns exceptions into a text, so the earlier language is put back after a failure
  // too.
  SetReportLanguage(before);
  return problem;
}

}  // namespace quelbrix::report
