// The diff of two read-outs and the history listing, as text, JSON and
// (the diff) HTML.
#pragma once

#include <string>
#include <vector>

#include "history.h"
#include "readout_diff.h"
#include "scan_report.h"

namespace quelbrix::report {

std::string RenderDiffText(const LogReport& old_report, const LogReport& new_report, const ReadoutDiff& diff);
std::string RenderDiffJson(const LogReport& old_report, const LogReport& new_report, const ReadoutDiff& diff);
std::string RenderDiffHtml(const LogReport& old_report, const LogReport& new_report, const ReadoutDiff& diff);

// `dirs` as given, for the heading. The folders that could not be read are
// named on standard error, not again in the listing.
std::string RenderHistoryText(const History& history, const std::vector<std::string>& dirs);
std::string RenderHistoryJson(const History& history, const std::vector<std::string>& dirs);

// One differing identifier as the report's section lists it: "0x05 changed:
// 00 01 E2 40 -> 00 01 E3 40", a changed positive reply's changed bytes
// between `open` and `close` ("[" "]", "<mark>" "</mark>"), the rest passed
// through `escape`.
std::string ChangeLine(const LidDiff& d, const std::string& open, const std::string& close,
                       std::string (*escape)(const std::string&));

// One field of a definition in the diff: "0x05 odometer: 123 456 km ->
// 124 002 km, +546 km" (the value alone when it is the same).
std::string FieldChangeLine(const FieldDiff& f);

// "0x81 WQZ0000000A123456 · 0x82 01 04 00 22 31 · 0x83 12ABC-34567 ..."
std::string MeterLine(const MeterIdentity& meter, const std::array<uint16_t, 3>& labels = {0x81, 0x82, 0x83});

}  // namespace quelbrix::report
