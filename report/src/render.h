// The three forms of a report: UTF-8 text for the terminal, JSON for
// scripts, and a self-contained HTML page to open, print or mail.
#pragma once

#include <string>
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
const char* HtmlStyle();
std::string OutcomeText(const Request& req);
std::string EventText(const Event& event);
std::string DurationText(const Request& req);
std::string IdTextValue(const IdText& id);
const char* CellName(Cell cell);
char CellLetter(Cell cell);
std::string AdapterLine(const LogReport& report);
std::string ScanLine(const LogReport& report);

}  // namespace quelbrix::report
