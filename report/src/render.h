// The three forms of a report: UTF-8 text for the terminal, JSON for
// scripts, and a self-contained HTML page to open, print or mail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scan_report.h"

namespace quelbrix::report {

std::string RenderText(const LogReport& report);
// One JSON array, one object per log (README: "JSON schema").
std::string RenderJson(const std::vector<LogReport>& reports);
// One page, one section per log; inline CSS, no scripts, no external files.
std::string RenderHtml(const std::vector<LogReport>& reports);
// The decoded values of the logs, one row per field (README: "--csv"):
// UTF-8 with a byte-order mark, ';' between cells, CR LF line ends.
std::string RenderCsv(const std::vector<LogReport>& reports);

// A report's values section (render_values.cpp) appended to `out`: nothing
// when nothing decoded it.
void AppendValuesText(std::string& out, const LogReport& report);
std::string ValuesHtml(const LogReport& report);
// The "values" object of the report's JSON; only for a report with values.
std::string ValuesJson(const LogReport& report);
// A reading's kind as JSON has it: "positive", "negative", "no_reply", "not_read", "not_supported".
const char* ReadingKey(Reading kind);

// Shared by the forms.
std::string JsonText(const std::string& utf8);  // a JSON string literal
std::string HtmlText(const std::string& utf8);  // escaped for HTML
size_t Characters(std::string_view utf8);        // what a column's width counts
const char* HtmlStyle();
// `reply_id`: the meter's reply identifier; a reply from another is named by its own.
std::string OutcomeText(const Request& req, uint32_t reply_id = kReplyCanId);
std::string EventText(const Event& event, uint32_t reply_id = kReplyCanId);
std::string DurationText(const Request& req);
std::string IdTextValue(const IdText& id);
// " (meaning)" after an error line's text; empty when the meaning is the text.
std::string MeaningBeside(const ErrorEntry& e);
const char* CellName(Cell cell);   // as JSON has it: English in either language
const char* PassEndName(PassEnd end);  // as JSON has it: "complete", "stopped", ...
const char* CellShown(Cell cell);  // as a person reads it
char CellLetter(Cell cell);
std::string AdapterLine(const LogReport& report);
// What the identifiers did: "11 answered, 1 refused" (the counts that are
// not 0; supported ones without an outcome are "not read").
std::string ReadCountsText(int answered, int refused, int silent, int not_read);
std::string ScanLine(const LogReport& report);
// The report's first line: how the scan ended, the meter, what its
// identifiers did. "complete · 12ABC-34567 KOMBI HW04 SW0312 · 11 answered".
std::string VerdictText(const LogReport& report);
// "0xF187:" padded to the text report's label column.
std::string IdRowLabel(const IdText& id);
// One line per code of the fault memory: "C1678-9A  status 2F: testFailed,
// ..." (UDS: the status bits by the standard's names), "P0143  status 20"
// (KWP2000: its status byte has another layout and is shown as it is).
std::vector<std::string> FaultCodeLines(const LogReport& report);
// The fault memory's heading: "Fault memory (3 codes)", with UDS's status availability.
std::string FaultMemoryHeading(const LogReport& report);

}  // namespace quelbrix::report
