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

// Shared by the forms.
std::string JsonText(const std::string& utf8);  // a JSON string literal
std::string HtmlText(const std::string& utf8);  // escaped for HTML
size_t Characters(std::string_view utf8);        // what a column's width counts
const char* HtmlStyle();
std::string OutcomeText(const Request& req);
std::string EventText(const Event& event);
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

}  // namespace quelbrix::report
