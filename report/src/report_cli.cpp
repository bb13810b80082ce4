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
#include "since_section.h"

namespace quelbrix::report {

std::optional<ReportOptions> ParseReportArgs(const std::vector<std::string>& args, std::string& error) {
  ReportOptions options;
  int modes = 0;
  for (ArgCursor cursor(args); cursor.Next();) {
    const std::string& arg = cursor.Arg();
    modes += arg == "--history" || arg == "--diff" || arg == "--previous" ? 1 : 0;
    auto value = [&](std::string& into) { return cursor.Value(into, error); };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--html") {
      if (!value(options.html)) return std::nullopt;
    } else if (arg == "--history") {
      options.mode = ReportMode::kHistory;
    } else if (arg == "--diff") {
      std::string old_log, new_log;
      if (!value(old_log) || !cursor.Value(new_log, error)) {
        error = "--diff needs OLD and NEW";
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
    } else if (arg == "--frames") {
      std::string file;
      if (!value(file)) return std::nullopt;
      options.frames.push_back(file);
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option: " + arg;
      return std::nullopt;
    } else {
      options.logs.push_back(arg);
    }
  }
  if (options.help) return options;
  if (modes > 1) {
    error = "--history, --diff and --previous go alone";
    return std::nullopt;
  }
  if (options.mode == ReportMode::kHistory) {
    // Every other argument is a folder.
    options.dirs.insert(options.dirs.end(), options.logs.begin(), options.logs.end());
    options.logs.clear();
    if (!options.html.empty() || !options.frames.empty()) {
      error = "--history lists read-outs: --html and --frames are for reports and diffs";
      return std::nullopt;
    }
    return options;
  }
  if (options.mode != ReportMode::kReport) {
    if (options.logs.size() != (options.mode == ReportMode::kDiff ? 2u : 1u) || !options.frames.empty()) {
      error = options.mode == ReportMode::kDiff ? "--diff takes OLD and NEW and no other log"
                                                : "--previous takes one LOG and no other";
      return std::nullopt;
    }
    return options;
  }
  if (options.logs.empty()) {
    error = "no LOG given";
    return std::nullopt;
  }
  if (options.frames.size() > options.logs.size()) {
    error = "more --frames files than logs";
    return std::nullopt;
  }
  return options;
}

std::string ReportHelpText() {
  return "Usage: quelbrix-report [--json] [--html FILE] [--frames CANDUMP]... [--dir DIR]... LOG...\n"
         "       quelbrix-report --history [--json] [DIR...]\n"
         "       quelbrix-report --diff OLD NEW [--json] [--html FILE] [--ignore LIDS]\n"
         "       quelbrix-report --previous LOG [--dir DIR]... [--json] [--html FILE] [--ignore LIDS]\n"
         "\n"
         "Reads exchange logs (DDMMYY_hhmmss.log: CP1251, CR LF or LF, also a log cut\n"
         "short) and reports each read-out: adapter, port and bit rates; when the scan\n"
         "ran and how long it took; the meter's identification (0x83) and the texts of\n"
         "0x81 and 0x82; the support map of the 256 local identifiers as a 16 x 16 grid\n"
         "(A answered, R refused, ? silent, S supported but not read, . not supported);\n"
         "one row per request with its outcome (positive with the data as hex and text,\n"
         "negative with the KWP2000 response code's name, response pending and busy\n"
         "where they came, late or unexpected replies where they came, no reply) and\n"
         "its time; and the errors the log records. When the log's folder (or the\n"
         "folders given with --dir) holds an earlier read-out of the same meter, the\n"
         "report has a section on what changed since it.\n"
         "\n"
         "Read-outs:\n"
         "  --history [DIR...]  lists the read-outs in the folders (default: the folder\n"
         "                   the programs write their logs to) grouped by meter (the\n"
         "                   replies to 0x81, 0x82 and 0x83), newest first: time,\n"
         "                   adapter, outcome, identifiers read, file; then the logs\n"
         "                   that are not read-outs and why\n"
         "  --diff OLD NEW   what differs between two read-outs: the identification,\n"
         "                   and per local identifier unchanged, changed (both bytes,\n"
         "                   the changed ones marked), only in one, now negative or\n"
         "                   positive again (with the response code's name); a summary\n"
         "  --previous LOG   the diff of LOG against the newest earlier read-out of the\n"
         "                   same meter in LOG's folder (or the --dir folders)\n"
         "  --dir DIR        a folder of the history for --previous and the report's\n"
         "                   section (repeatable)\n"
         "  --ignore LIDS    identifiers the diffs leave out, hex, comma-separated\n"
         "                   (\"05,0x90\"): counters and clocks that change at every read\n"
         "\n"
         "Formats:\n"
         "  (default)        UTF-8 text on standard output, one report per LOG\n"
         "  --json           JSON on standard output instead: one array, one object\n"
         "                   per LOG (schema: report/README.md)\n"
         "  --html FILE      also write one self-contained HTML page (inline style, no\n"
         "                   scripts, no other files) with the grid in colour\n"
         "\n"
         "  --frames CANDUMP a candump frame log of the same scan (quelbrix-scan\n"
         "                   --candump): request times then come from its microseconds\n"
         "                   instead of the log's milliseconds. The first --frames goes\n"
         "                   with the first LOG, the second with the second, ...\n"
         "  -h, --help       this text\n"
         "\n"
         "A file that cannot be read gets one line on standard error naming the file\n"
         "and the line (\"quelbrix-report: FILE:LINE: ...\"); the others are still\n"
         "reported.\n"
         "\n"
         "Exit status:\n"
         "  0  every LOG was reported\n"
         "  1  a LOG or a CANDUMP could not be read, or a CANDUMP is not of its LOG's\n"
         "     scan (each named on standard error); the other logs were reported\n"
         "  2  bad arguments\n"
         "  3  the HTML file could not be written\n"
         "With --diff and --previous, as diff has it:\n"
         "  0  the read-outs are the same (identification and every identifier)\n"
         "  1  they differ\n"
         "  2  trouble: a log could not be read, no earlier read-out of the meter,\n"
         "     bad arguments, or the HTML file could not be written\n"
         "With --history: 0 listed (unreadable logs are listed as such), 2 no folder\n"
         "could be read or bad arguments.\n";
}

namespace {

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(quelbrix::PathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  int status = kExitReported;
  std::vector<LogReport> reports;
  std::map<std::string, std::vector<DatedLog>> listings;  // by folder
  for (size_t i = 0; i < options.logs.size(); ++i) {
    LogReport r = ReportFile(options.logs[i]);
    if (r.error) {
      status = kExitUnreadable;
      err << "quelbrix-report: " << r.file;
      if (r.error->line > 0) err << ":" << r.error->line;
      err << ": " << r.error->message << std::endl;
      reports.push_back(std::move(r));
      continue;
    }
    ApplyLogTiming(r);
    // Each folder is listed once, however many of its logs are reported.
    const std::string folder = options.dirs.empty() ? FolderOf(r.file) : std::string();
    auto listing = listings.find(folder);
    if (listing == listings.end() && IsReadout(r)) {
      listing = listings.emplace(folder, ListDatedLogs(options.dirs.empty() ? std::vector<std::string>{folder}
                                                                             : options.dirs)).first;
    }
    if (listing != listings.end()) AddSincePreviousIn(r, listing->second, options.ignore);
    if (i < options.frames.size()) {
      const std::string& path = options.frames[i];
      std::string text;
      const std::optional<std::string> problem =
          ReadFile(path, text) ? ApplyFrameLog(text, r) : std::optional<std::string>("cannot read the file");
      if (problem) {
        status = kExitUnreadable;
        err << "quelbrix-report: " << path << ": " << *problem << std::endl;
        r.notes.push_back("frame log " + path + " not used: " + *problem);
      } else {
        r.notes.push_back("request times from the frame log " + path);
      }
    }
    if (!options.json) out << (i > 0 ? "\n" : "") << RenderText(r);
    reports.push_back(std::move(r));
  }
  if (options.json) out << RenderJson(reports);
  out.flush();
  if (!options.html.empty()) {
    std::ofstream page(quelbrix::PathFromUtf8(options.html), std::ios::binary | std::ios::trunc);
    page << RenderHtml(reports);
    page.close();
    if (!page) {
      err << "quelbrix-report: " << options.html << ": cannot write the HTML file" << std::endl;
      return kExitHtmlNotWritten;
    }
  }
  return status;
}

}  // namespace quelbrix::report
