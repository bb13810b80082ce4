// The read-out history: the logs in the log folders, grouped by meter,
// newest first. The logs are the history; nothing else is kept.
//
// A read-out is a log file that reads as an exchange log and holds at least
// one positive reply to the identification reads (61 81, 61 82 or 61 83).
// Passes appended to one file (older versions appended a same-second pass
// after a failed opening) make one read-out, as the report reads them: each
// identification text is the last positive reply in the file.
// A meter is identified by the data of its three identification replies as
// the report decodes them (SameMeter): a reply one read-out lacks (refused,
// silent, or a pass stopped before it) is no change of identity when the
// replies both hold agree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log_name.h"
#include "scan_report.h"

namespace quelbrix::report {

using MeterIdentity = std::array<std::optional<std::vector<uint8_t>>, 3>;  // 0x81, 0x82, 0x83

class DefinitionCache;

// --history --field KEY: the one field each read-out shows, by --meter's
// definition or the one each log names.
struct FieldQuery {
  std::string key;
  DefinitionCache* definitions = nullptr;
};

// That field in one read-out.
struct FieldReading {
  enum class Status { kValue, kTooShort, kNotRead, kNoDefinition, kNoField };
  Status status = Status::kValue;
  std::string name;               // the field's, in the report's language (empty without one)
  std::string text;               // "123 456 km", or what stands for a value that is none
  std::optional<double> number;   // a number field's value
  std::string unit;               // as the definition writes it
};

struct HistoryEntry {
  std::string path;
  std::optional<LogName> name;  // nothing: not named DDMMYY_hhmmss[_N].log
  bool read_out = false;
  MeterIdentity meter;
  std::array<uint16_t, 3> labels{0x81, 0x82, 0x83};  // the identification's identifiers (a UDS cluster's F190, F18C, F187)
  std::string adapter;  // "TRELDOX on ttyUSB0", or the report's line when no port opened
  std::string outcome;  // "complete", "cut short", ..., or why it is not a read-out
  PassEnd end = PassEnd::kComplete;  // how its last pass ended
  int answered = 0;     // identifiers read with a positive reply
  int refused = 0;      // ... with a negative one
  int silent = 0;       // ... without a reply
  int supported = 0;    // identifiers in the support maps, or read
  std::optional<FieldReading> field;  // --field's, for a read-out
};

struct MeterHistory {
  MeterIdentity meter;  // each reply as any of its read-outs holds it
  std::array<uint16_t, 3> labels{0x81, 0x82, 0x83};
  std::vector<HistoryEntry> readouts;  // newest first
};

struct History {
  std::vector<MeterHistory> meters;  // the meter read most recently first
  std::vector<HistoryEntry> others;  // logs that are not read-outs, newest first
  std::vector<std::string> problems;  // folders that could not be listed: "DIR: reason"
  int folders_read = 0;
};

// What the history says of one file, from its report (and --field's value).
HistoryEntry HistoryEntryOf(const std::string& path, const LogReport& report, const FieldQuery* field = nullptr);

// Reads a file for the history: a file that does not begin as a log is
// not read further (a foreign file may be large).
HistoryEntry ReadHistoryEntry(const std::string& path, const FieldQuery* field = nullptr);

MeterIdentity IdentityOf(const LogReport& report);
// Two read-outs are of the same meter when every identification reply both
// hold is the same, and they hold at least one in common. The one rule of
// the history, --previous, the report's section and the window.
bool SameMeter(const MeterIdentity& a, const MeterIdentity& b);
bool IsReadout(const LogReport& report);

// Every *.log file of the folders.
History ReadHistory(const std::vector<std::string>& dirs, const FieldQuery* field = nullptr);

// The field `query` names in the read-out `report`.
FieldReading ReadField(const LogReport& report, const FieldQuery& query);

// Orders newest first: by the time in the name, then N of _N, then path;
// names without a time last.
bool NewerFirst(const HistoryEntry& a, const HistoryEntry& b);

// The newest read-out of the same meter saved before `log` (by its name's
// time and N) in the folders; `log` itself and read-outs of other meters are
// passed over. Nothing when there is none, or `log`'s name has no time.
// `report` is the report of `log`; the found read-out's report goes to
// `previous`.
std::optional<HistoryEntry> FindPrevious(const std::string& log, const LogReport& report,
                                         const std::vector<std::string>& dirs, LogReport& previous);

struct DatedLog {
  LogName name;
  std::string path;
};

// The logs of the folders whose names hold their time, newest first: one
// listing for the reports of many logs of the same folders.
std::vector<DatedLog> ListDatedLogs(const std::vector<std::string>& dirs);

// FindPrevious on such a listing.
std::optional<HistoryEntry> FindPreviousIn(const std::string& log, const LogReport& report,
                                           const std::vector<DatedLog>& listing, LogReport& previous);

}  // namespace quelbrix::report
