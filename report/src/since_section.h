// The report's section on the meter's previous read-out.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include "history.h"
#include "readout_diff.h"
#include "scan_report.h"

namespace quelbrix::report {

// One line per differing identifier: "0x12 changed: 01 02 -> 01 03".
std::vector<std::string> ChangeLines(const ReadoutDiff& diff);

// Looks up the previous read-out of `report`'s meter in `dirs` (the log's
// own folder when empty) and fills `report.since_previous`; returns the
// diff's count of differing identifiers, or -1 when there is none.
int AddSincePrevious(LogReport& report, const std::vector<std::string>& dirs,
                     const std::bitset<256>& ignore = {});

// The same on a listing of the history's folders (ListDatedLogs), made once
// for many reports.
int AddSincePreviousIn(LogReport& report, const std::vector<DatedLog>& listing, const std::bitset<256>& ignore = {});

}  // namespace quelbrix::report
