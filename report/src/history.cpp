#include "history.h"

#include <algorithm>
#include <tuple>

#include "log_folder.h"
#include "readout_diff.h"
#include "readout_values.h"
#include "render.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

// Enough to tell a log from a foreign file by its first line.
constexpr size_t kFirstBytes = 4096;
// A scan of 50,000 requests logs 4 MB; a report holds some 100 bytes per
// byte of log. A larger file is listed, not read, so that one stray file
// cannot take the listing's memory.
constexpr uint64_t kLargestLog = uint64_t{64} << 20;

// The time stamp of a first line, or what a log cut inside it still holds.
bool BeginsAsLog(const std::string& bytes) {
  if (bytes.empty()) return false;
  for (size_t i = 0; i < std::min<size_t>(bytes.size(), 12); ++i) {
    const char c = bytes[i];
    if (!(i < 10 ? c >= '0' && c <= '9' : c == (i == 10 ? ':' : ' '))) return false;
  }
  return true;
}

// How the file's last pass ended (an earlier pass that failed to open the
// port was retried): its last error when it has one.
std::string OutcomeOf(const LogReport& r) {
  switch (r.end.kind) {
    case PassEnd::kCutShort: return Tr(Rt::OutcomeCutShort);
    case PassEnd::kFailed: return r.end.failure;
    case PassEnd::kNoClose: return Tr(Rt::OutcomeNoClose);
    case PassEnd::kStopped: return StoppedText(r.end);
    case PassEnd::kComplete: break;
  }
  return Tr(Rt::OutcomeComplete);
}

std::tuple<bool, int64_t, int> Key(const HistoryEntry& e) {
  if (!e.name) return {false, 0, 0};
  return {true, e.name->saved, e.name->sequence};
}

}  // namespace

MeterIdentity IdentityOf(const LogReport& report) {
  return {report.id_texts[0].data, report.id_texts[1].data, report.id_texts[2].data};
}

bool SameMeter(const MeterIdentity& a, const MeterIdentity& b) {
  bool in_common = false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i] || !b[i]) continue;  // not read in one of them: not compared
    if (*a[i] != *b[i]) return false;
    in_common = true;
  }
  return in_common;
}

bool IsReadout(const LogReport& report) {
  if (report.error) return false;
  for (const IdText& id : report.id_texts) {
    if (id.data) return true;
  }
  return false;
}

FieldReading ReadField(const LogReport& report, const FieldQuery& query) {
  FieldReading reading;
  const UiLanguage language = ReportLanguage();
  DefinitionError problem;
  const std::shared_ptr<const MeterDefinition> definition = query.definitions->For(report, problem);
  if (!definition) {
    reading.status = FieldReading::Status::kNoDefinition;
    reading.text = Tr(Rt::HistoryNoDefinition);
    return reading;
  }
  const auto [info, def] = FindField(*definition, query.key);
  if (def == nullptr) {
    reading.status = FieldReading::Status::kNoField;
    reading.text = Format(Rt::HistoryNoField, {ShownDefinitionText(query.key)});
    return reading;
  }
  reading.name = FieldNameIn(*def, language);
  reading.unit = def->unit;
  LidReading last;
  if (info->data_identifier) {
    const std::set<uint16_t> wanted{info->id};
    const std::map<uint16_t, LidReading> readings = DataReadingsOf(report, &wanted);
    if (const auto it = readings.find(info->id); it != readings.end()) last = it->second;
  } else {
    std::bitset<256> wanted;
    wanted.set(info->id & 0xFF);
    last = ReadingsOf(report, &wanted)[info->id & 0xFF];
  }
  if (last.kind != Reading::kPositive) {
    reading.status = FieldReading::Status::kNotRead;
    reading.text = "(" + ReadingText(last) + ")";
    return reading;
  }
  const FieldValue value = DecodeField(*def, last.data.data(), last.data.size());
  reading.status = value.present ? FieldReading::Status::kValue : FieldReading::Status::kTooShort;
  reading.text = FieldValueText(*def, value, last.data.size(), language);
  reading.number = value.number;
  return reading;
}

HistoryEntry HistoryEntryOf(const std::string& path, const LogReport& report, const FieldQuery* field) {
  HistoryEntry e;
  e.path = path;
  e.name = ParseLogName(path);
  if (report.error) {
    e.outcome = report.error->line > 0
                    ? Format(Rt::AtLine, {std::to_string(report.error->line)}) + report.error->message
                    : report.error->message;
    return e;
  }
  e.read_out = IsReadout(report);
  e.meter = IdentityOf(report);
  for (size_t i = 0; i < 3; ++i) e.labels[i] = report.id_texts[i].lid;
  e.adapter = report.adapter.empty() ? AdapterLine(report) : Format(Rt::AdapterOn, {report.adapter, report.port});
  e.end = report.end.kind;
  if (report.uds) {
    // A UDS cluster has no support maps: its requests count.
    for (const Request& req : report.requests) {
      if (req.outcome == Outcome::kPositive) ++e.answered;
      if (req.outcome == Outcome::kNegative) ++e.refused;
      if (req.outcome == Outcome::kNoReply) ++e.silent;
      ++e.supported;
    }
  } else {
    for (Cell cell : report.grid) {
      if (cell == Cell::kAnswered) ++e.answered;
      if (cell == Cell::kRefused) ++e.refused;
      if (cell == Cell::kSilent) ++e.silent;
      if (cell != Cell::kNotSupported) ++e.supported;
    }
  }
  e.outcome = e.read_out ? OutcomeOf(report) : Format(Rt::NoIdentification, {OutcomeOf(report)});
  if (field != nullptr && e.read_out) e.field = ReadField(report, *field);
  return e;
}

HistoryEntry ReadHistoryEntry(const std::string& path, const FieldQuery* field) {
  std::string start;
  if (!ReadFileStart(path, kFirstBytes, start)) {
    HistoryEntry e;
    e.path = path;
    e.name = ParseLogName(path);
    e.outcome = Tr(Rt::CannotOpenFile);
    return e;
  }
  if (!BeginsAsLog(start)) {
    HistoryEntry e;
    e.path = path;
    e.name = ParseLogName(path);
    // A log's name on an empty file: another PC has just created it (logs
    // are created first, then written).
    e.outcome = Tr(!start.empty() ? Rt::NotExchangeLog
                   : e.name     ? Rt::EmptyStillWritten
                                : Rt::EmptyFile);
    return e;
  }
  if (start.size() < kFirstBytes) return HistoryEntryOf(path, ReportLog(path, start), field);
  if (const auto size = FileSize(path); size && *size > kLargestLog) {
    HistoryEntry e;
    e.path = path;
    e.name = ParseLogName(path);
    e.outcome = Format(Rt::LargerThanAnyLog, {std::to_string(*size >> 20)});
    return e;
  }
  return HistoryEntryOf(path, ReportFile(path), field);
}

bool NewerFirst(const HistoryEntry& a, const HistoryEntry& b) {
  const auto ka = Key(a), kb = Key(b);
  if (ka != kb) return ka > kb;
  return a.path > b.path;
}

History ReadHistory(const std::vector<std::string>& dirs, const FieldQuery* field) {
  History history;
  std::vector<std::string> files;
  std::vector<std::string> listed;
  for (const std::string& dir : dirs) {
    // A folder given twice (or by two paths) is read once.
    if (std::any_of(listed.begin(), listed.end(), [&](const std::string& d) { return SameFile(d, dir); })) continue;
    if (auto problem = ListLogFiles(dir, files)) {
      history.problems.push_back(dir + ": " + *problem);
      continue;
    }
    listed.push_back(dir);
    ++history.folders_read;
  }
  std::vector<HistoryEntry> entries;
  entries.reserve(files.size());
  for (const std::string& f : files) entries.push_back(ReadHistoryEntry(f, field));
  std::sort(entries.begin(), entries.end(), NewerFirst);
  // Oldest first, as --previous looks back: a read-out belongs to the meter
  // read most recently before it that it agrees with, and what it holds that
  // the meter's read-outs so far lacked completes the meter's identity. The
  // meter just read moves to the front.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    HistoryEntry& e = *it;
    if (!e.read_out) {
      history.others.push_back(std::move(e));
      continue;
    }
    auto group = std::find_if(history.meters.begin(), history.meters.end(),
                              [&](const MeterHistory& m) { return SameMeter(m.meter, e.meter); });
    if (group == history.meters.end()) group = history.meters.insert(history.meters.end(), MeterHistory{e.meter, e.labels, {}});
    for (size_t i = 0; i < e.meter.size(); ++i) {
      if (!group->meter[i]) group->meter[i] = e.meter[i];
    }
    group->readouts.push_back(std::move(e));
    std::rotate(history.meters.begin(), group, group + 1);
  }
  std::reverse(history.others.begin(), history.others.end());
  for (MeterHistory& m : history.meters) std::reverse(m.readouts.begin(), m.readouts.end());
  return history;
}

std::vector<DatedLog> ListDatedLogs(const std::vector<std::string>& dirs) {
  std::vector<DatedLog> listing;
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    files.clear();
    if (ListLogFiles(dir, files)) continue;
    for (std::string& f : files) {
      if (const std::optional<LogName> name = ParseLogName(f)) listing.push_back(DatedLog{*name, std::move(f)});
    }
  }
  std::sort(listing.begin(), listing.end(), [](const DatedLog& a, const DatedLog& b) {
    return std::tie(a.name.saved, a.name.sequence, a.path) > std::tie(b.name.saved, b.name.sequence, b.path);
  });
  return listing;
}

std::optional<HistoryEntry> FindPreviousIn(const std::string& log, const LogReport& report,
                                           const std::vector<DatedLog>& listing, LogReport& previous) {
  const std::optional<LogName> own = ParseLogName(log);
  if (!own || !IsReadout(report)) return std::nullopt;
  const MeterIdentity meter = IdentityOf(report);
  // The listing is newest first: the earlier logs follow the log's own time.
  const auto first = std::partition_point(listing.begin(), listing.end(), [&](const DatedLog& d) {
    return std::tie(d.name.saved, d.name.sequence) >= std::tie(own->saved, own->sequence);
  });
  // A read-out stopped before its end is the previous one only when no
  // earlier one of the meter ran to its end: it holds less to compare with.
  std::optional<HistoryEntry> stopped;
  for (auto it = first; it != listing.end(); ++it) {
    const std::string& path = it->path;
    // The same file listed from two folders' paths comes once.
    if (SameFile(path, log) || (it != first && SameFile(path, (it - 1)->path))) continue;
    if (const auto size = FileSize(path); size && *size > kLargestLog) continue;
    LogReport candidate = ReportFile(path);
    if (!IsReadout(candidate) || !SameMeter(IdentityOf(candidate), meter)) continue;
    if (candidate.end.kind == PassEnd::kStopped) {
      if (!stopped) {
        stopped = HistoryEntryOf(path, candidate);
        previous = std::move(candidate);
      }
      continue;
    }
    HistoryEntry e = HistoryEntryOf(path, candidate);
    previous = std::move(candidate);
    return e;
  }
  return stopped;
}

std::optional<HistoryEntry> FindPrevious(const std::string& log, const LogReport& report,
                                         const std::vector<std::string>& dirs, LogReport& previous) {
  return FindPreviousIn(log, report, ListDatedLogs(dirs.empty() ? std::vector<std::string>{FolderOf(log)} : dirs),
                        previous);
}

}  // namespace quelbrix::report
