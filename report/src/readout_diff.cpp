/*
 * Boils each of two logs down to one reading per identifier, compares the readings in pairs and
 * words the outcome. DiffReadouts drives it: ReadingsOf and DataReadingsOf take the readings from
 * the requests, Compare judges each pair, and Count keeps the tallies in step with the list of
 * identifiers. Only then can DiffFields run, since it walks that finished list to decode the
 * definition's fields; the fault codes are compared last. Bits of fields that change at every read
 * are masked out of the comparison, and the same mask travels with each LidDiff so that
 * ChangedBytes marks the same bytes. The remaining functions turn the results into text in the
 * report's language.
 */
#include "readout_diff.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "history.h"
#include "kwp_names.h"
#include "readout_values.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

// What a read's answer (or its late one) says of its identifier; none while
// the log ends before its outcome.
std::optional<LidReading> ReadingOf(const Request& req) {
  // The reply in time comes first; a late one counts only when there is no other.
  const Message* answer = req.reply ? &*req.reply : (req.late_reply ? &*req.late_reply : nullptr);
  LidReading reading;
  if (answer != nullptr && !answer->payload.empty() && answer->payload[0] != kNegativeResponse) {
    reading.kind = Reading::kPositive;
    reading.data = ReplyData(answer->payload);
  } else if (answer != nullptr && answer->payload.size() >= 3) {
    // The third byte of a refusal is its code: 7F 21 31 gives 0x31.
    reading.kind = Reading::kNegative;
    reading.code = answer->payload[2];
  } else if (req.outcome == Outcome::kNoReply || answer != nullptr) {
    // An answer with no bytes, or a refusal too short to hold a code, tells nothing of the
    // identifier and counts as silence.
    reading.kind = Reading::kSilent;
  } else {
    return std::nullopt;
  }
  return reading;
}

}  // namespace

// Requests are walked in log order and each outcome overwrites the one before, so the last read
// with a known outcome stands.
std::array<LidReading, 256> ReadingsOf(const LogReport& report, const std::bitset<256>* wanted) {
  std::array<LidReading, 256> readings{};
  std::array<bool, 256> read{};
  for (const Request& req : report.requests) {
    // Only a plain two-byte read, 21 and the identifier, counts; a longer request is passed over.
    if (req.payload.size() != 2 || req.payload[0] != 0x21) continue;
    const uint8_t lid = req.payload[1];
    // In phase 1 this passes over 0x00, 0x20, 0x40 and so on up to 0xE0. Reads of the same
    // identifiers in other phases do count.
    if (req.phase == 1 && (lid & 0x1F) == 0) continue;  // the support maps themselves
    if (wanted != nullptr && !wanted->test(lid)) continue;
    std::optional<LidReading> reading = ReadingOf(req);
    if (!reading) continue;  // the log ends before its outcome: an earlier read, if any, stands
    readings[lid] = std::move(*reading);
    read[lid] = true;
  }
  for (size_t lid = 0; lid < 256; ++lid) {
    if (wanted != nullptr && !wanted->test(lid)) continue;
    // An identifier the grid does not rule out but that has no outcome is marked as not read. That
    // keeps it apart from one that is absent, which Compare would report as found on one side
    // only.
    if (!read[lid] && report.grid[lid] != Cell::kNotSupported) readings[lid].kind = Reading::kNotRead;
  }
  return readings;
}

// No support grid is consulted here, so an identifier without a known outcome simply has no entry,
// and DiffReadouts puts an empty reading in its place.
std::map<uint16_t, LidReading> DataReadingsOf(const LogReport& report, const std::set<uint16_t>* wanted) {
  std::map<uint16_t, LidReading> readings;
  for (const Request& req : report.requests) {
    if (req.payload.size() != 3 || req.payload[0] != 0x22) continue;
    // The high byte comes first: 22 F1 90 gives 0xF190.
    const auto did = static_cast<uint16_t>(req.payload[1] << 8 | req.payload[2]);
    if (wanted != nullptr && wanted->count(did) == 0) continue;
    std::optional<LidReading> reading = ReadingOf(req);
    if (!reading) continue;
    readings[did] = std::move(*reading);
  }
  return readings;
}

namespace {

// The same bytes but for the bits left out.
bool SameData(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<uint8_t>& ignored) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t left_out = i < ignored.size() ? ignored[i] : 0;
    // The XOR leaves the bits that differ and the mask drops those left out: 0x57 against 0x55
    // gives 0x02, which counts as the same when 0x02 is left out.
    if (((a[i] ^ b[i]) & ~left_out) != 0) return false;
  }
  return true;
}

// The order of the tests matters: each later one relies on the kinds ruled out above it. Both
// sides absent must be sorted out by the caller, or the pair would come out as only in the new
// read-out.
LidChange Compare(const LidReading& a, const LidReading& b, const std::vector<uint8_t>& ignored = {}) {
  if (a.kind == Reading::kAbsent) return LidChange::kOnlyNew;
  if (b.kind == Reading::kAbsent) return LidChange::kOnlyOld;
  // Stands after the tests for absence, so an identifier absent on one side and unread on the
  // other is still reported as known to one side only.
  if (a.kind == Reading::kNotRead || b.kind == Reading::kNotRead) return LidChange::kNotCompared;
  if (a.kind == Reading::kPositive && b.kind == Reading::kPositive) {
    return SameData(a.data, b.data, ignored) ? LidChange::kUnchanged : LidChange::kChanged;
  }
  if (a.kind == Reading::kPositive) return LidChange::kNowNegative;
  if (b.kind == Reading::kPositive) return LidChange::kPositiveAgain;
  // Both refused or silent: another code, or refused instead of silent, is a change.
  return a.kind == b.kind && (a.kind == Reading::kSilent || a.code == b.code) ? LidChange::kUnchanged
                                                                              : LidChange::kChanged;
}

// The bits of the fields that change at every read, byte by byte.
std::vector<uint8_t> ChangingBits(const IdentifierInfo* info) {
  std::vector<uint8_t> bits;
  if (info == nullptr) return bits;
  for (const FieldDef& field : info->fields) {
    if (!field.changes) continue;
    const std::vector<uint8_t> masks = FieldByteMasks(field);
    // Grows only as far as the furthest changing field: one at byte 3 with two mask bytes makes
    // the vector five long.
    if (bits.size() < field.byte + masks.size()) bits.resize(field.byte + masks.size(), 0);
    for (size_t i = 0; i < masks.size(); ++i) bits[field.byte + i] |= masks[i];
  }
  return bits;
}

// Call it once for each LidDiff added to the list, or the totals no longer match what is listed.
// Ignored identifiers are counted by DiffReadouts and never get here.
void Count(ReadoutDiff& diff, LidChange change) {
  switch (change) {
    case LidChange::kUnchanged: ++diff.unchanged; break;
    case LidChange::kChanged: ++diff.changed; break;
    case LidChange::kOnlyOld: ++diff.only_old; break;
    case LidChange::kOnlyNew: ++diff.only_new; break;
    case LidChange::kNowNegative: ++diff.now_negative; break;
    case LidChange::kPositiveAgain: ++diff.positive_again; break;
    case LidChange::kNotCompared: ++diff.not_compared; break;
  }
}

// The definition's fields of the identifiers the diff holds, in its order.
void DiffFields(ReadoutDiff& diff) {
  const MeterDefinition& definition = *diff.definition;
  for (const LidDiff& d : diff.lids) {
    // Local and data identifiers share one list; this bit tells them apart, and the low 16 bits
    // are the identifier itself.
    const bool data_identifier = (d.lid & kDataIdentifierBit) != 0;
    const IdentifierInfo* info = FindIdentifier(definition, static_cast<uint16_t>(d.lid & 0xFFFF), data_identifier);
    if (info == nullptr || d.change == LidChange::kNotCompared) continue;
    const bool old_read = d.old_reading.kind == Reading::kPositive;
    const bool new_read = d.new_reading.kind == Reading::kPositive;
    for (const FieldDef& field : info->fields) {
      if (field.changes) {
        // Noted even when neither side has a value, as this comes before the test for positive
        // replies.
        diff.left_out.push_back(&field);
        continue;
      }
      if (!old_read && !new_read) continue;  // no value on either side
      FieldDiff f;
      f.info = info;
      f.def = &field;
      f.old_read = old_read;
      f.new_read = new_read;
      f.old_size = d.old_reading.data.size();
      f.new_size = d.new_reading.data.size();
      if (old_read) f.old_value = DecodeField(field, d.old_reading.data.data(), f.old_size);
      if (new_read) f.new_value = DecodeField(field, d.new_reading.data.data(), f.new_size);
      // A field differs when only one side was read, when only one side has a value, or when the
      // values differ. A text is compared as text, other fields by their raw value, so scaling and
      // rounding play no part.
      f.changed = old_read != new_read || f.old_value.present != f.new_value.present ||
                  (field.text != FieldText::None ? f.old_value.text != f.new_value.text
                                                 : f.old_value.raw != f.new_value.raw);
      diff.fields_changed += f.changed ? 1 : 0;
      diff.fields.push_back(std::move(f));
    }
  }
}

}  // namespace

// The definition is moved into the diff first, because the masks and the fields below are both
// taken from diff.definition.
ReadoutDiff DiffReadouts(const LogReport& old_report, const LogReport& new_report, const std::bitset<256>& ignore,
                         std::shared_ptr<const MeterDefinition> definition) {
  ReadoutDiff diff;
  diff.definition = std::move(definition);
  const auto changing = [&](uint16_t id, bool data_identifier) {
    return diff.definition ? ChangingBits(FindIdentifier(*diff.definition, id, data_identifier)) : std::vector<uint8_t>{};
  };
  for (size_t i = 0; i < 3; ++i) {
    diff.old_ids[i] = old_report.id_texts[i].data;
    diff.new_ids[i] = new_report.id_texts[i].data;
    // The labels come from the new log alone, even when the old one read its texts from other
    // identifiers.
    diff.id_labels[i] = new_report.id_texts[i].lid;
  }
  // The plain comparison also covers two logs that hold no identification at all, which count as
  // the same meter.
  diff.same_meter = diff.old_ids == diff.new_ids || SameMeter(diff.old_ids, diff.new_ids);
  for (size_t i = 0; i < 3; ++i) diff.ids_one_sided |= diff.old_ids[i].has_value() != diff.new_ids[i].has_value();
  if (old_report.end.kind == PassEnd::kStopped) diff.old_stopped = old_report.end;
  if (new_report.end.kind == PassEnd::kStopped) diff.new_stopped = new_report.end;
  const std::array<LidReading, 256> a = ReadingsOf(old_report);
  const std::array<LidReading, 256> b = ReadingsOf(new_report);
  for (size_t lid = 0; lid < 256; ++lid) {
    // Comes before the ignore test, so an ignored identifier is counted only when at least one log
    // knows it.
    if (a[lid].kind == Reading::kAbsent && b[lid].kind == Reading::kAbsent) continue;
    if (ignore.test(lid)) {
      ++diff.ignored;
      continue;
    }
    std::vector<uint8_t> ignored = changing(static_cast<uint16_t>(lid), false);
    // A braced list is evaluated from left to right, so Compare has read the mask before the last
    // member takes it over.
    LidDiff d{static_cast<uint32_t>(lid), Compare(a[lid], b[lid], ignored), a[lid], b[lid], std::move(ignored)};
    Count(diff, d.change);
    diff.lids.push_back(std::move(d));
  }
  // A definition's data identifiers, after the local ones.
  const std::map<uint16_t, LidReading> da = DataReadingsOf(old_report);
  const std::map<uint16_t, LidReading> db = DataReadingsOf(new_report);
  // Serves as a sorted set of the identifiers found in either log; the bool is not used.
  std::map<uint16_t, bool> dids;
  for (const auto& [did, reading] : da) dids[did] = true;
  for (const auto& [did, reading] : db) dids[did] = true;
  for (const auto& [did, unused] : dids) {
    const auto ia = da.find(did);
    const auto ib = db.find(did);
    // An identifier only one log has gets a default reading on the other side, so that Compare
    // sees a pair here too.
    const LidReading ra = ia == da.end() ? LidReading{} : ia->second;
    const LidReading rb = ib == db.end() ? LidReading{} : ib->second;
    std::vector<uint8_t> ignored = changing(did, true);
    LidDiff d{kDataIdentifierBit | did, Compare(ra, rb, ignored), ra, rb, std::move(ignored)};
    Count(diff, d.change);
    diff.lids.push_back(std::move(d));
  }
  // Must wait until both the local and the data identifiers are in the list.
  if (diff.definition) DiffFields(diff);
  // The fault memories, where both were read: a code is one in both when
  // its bytes are the same.
  diff.codes_compared = old_report.fault_memory_read && new_report.fault_memory_read;
  if (diff.codes_compared) {
    // Each code maps to its entry in the old and in the new log. At least one of the two is set,
    // which the code below relies on. Should a log list a code twice, its last entry is used.
    std::map<uint32_t, std::pair<const FaultCode*, const FaultCode*>> codes;
    for (const FaultCode& c : old_report.fault_codes) codes[c.code].first = &c;
    for (const FaultCode& c : new_report.fault_codes) codes[c.code].second = &c;
    for (const auto& [code, sides] : codes) {
      const auto& [was, now] = sides;
      CodeDiff d;
      d.code = code;
      d.bytes = (now != nullptr ? now : was)->bytes;
      if (was != nullptr) d.old_status = was->status;
      if (now != nullptr) d.new_status = now->status;
      if (was == nullptr) {
        d.change = CodeChange::kNew;
        ++diff.codes_new;
      } else if (now == nullptr) {
        d.change = CodeChange::kGone;
        ++diff.codes_gone;
      } else if (was->status != now->status) {
        d.change = CodeChange::kStatus;
        ++diff.codes_changed;
      } else {
        // A code with the same status in both is neither counted nor listed.
        continue;
      }
      diff.codes.push_back(d);
    }
  }
  return diff;
}

const char* CodeChangeName(CodeChange change) {
  switch (change) {
    case CodeChange::kNew: return Tr(Rt::CodeNew);
    case CodeChange::kGone: return Tr(Rt::CodeGone);
    // The status text is returned after the switch, which gives a value outside the enum a name as
    // well.
    case CodeChange::kStatus: break;
  }
  return Tr(Rt::CodeStatusChanged);
}

std::vector<bool> ChangedBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // All positions start as differing and only the shared ones are overwritten. 57 51 against 57 52
  // 5A gives false, true, true.
  std::vector<bool> changed(std::max(a.size(), b.size()), true);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) changed[i] = a[i] != b[i];
  return changed;
}

// Uses the same masking as SameData, so a byte whose only differences were left out is not marked.
// Positions that only one side has stay marked.
std::vector<bool> ChangedBytes(const LidDiff& d) {
  const std::vector<uint8_t>& a = d.old_reading.data;
  const std::vector<uint8_t>& b = d.new_reading.data;
  std::vector<bool> changed = ChangedBytes(a, b);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const uint8_t left_out = i < d.ignored_bits.size() ? d.ignored_bits[i] : 0;
    changed[i] = ((a[i] ^ b[i]) & ~left_out) != 0;
  }
  return changed;
}

std::string IdentificationValue(const std::optional<std::vector<uint8_t>>& data) {
  if (!data) return Tr(Rt::NotRead);
  if (IsPrintable(*data)) return TextOf(*data);
  if (data->empty()) return Tr(Rt::Empty);
  return Hex(*data);
}

const char* LidChangeName(LidChange change) {
  switch (change) {
    case LidChange::kUnchanged: return Tr(Rt::ChangeUnchanged);
    case LidChange::kChanged: return Tr(Rt::ChangeChanged);
    case LidChange::kOnlyOld: return Tr(Rt::ChangeOnlyOld);
    case LidChange::kOnlyNew: return Tr(Rt::ChangeOnlyNew);
    case LidChange::kNowNegative: return Tr(Rt::ChangeNowNegative);
    case LidChange::kPositiveAgain: return Tr(Rt::ChangePositiveAgain);
    case LidChange::kNotCompared: return Tr(Rt::ChangeNotCompared);
  }
  return "";
}

std::string ReadingText(const LidReading& reading) {
  switch (reading.kind) {
    case Reading::kAbsent: return Tr(Rt::ReadingNotSupported);
    case Reading::kNotRead: return Tr(Rt::ReadingNotRead);
    case Reading::kSilent: return Tr(Rt::NoReply);
    case Reading::kPositive: return reading.data.empty() ? Tr(Rt::NoData) : Hex(reading.data);
    case Reading::kNegative: {
      // "0x31" and its end mark take five of the eight characters.
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", reading.code);
      return Format(Rt::ReadingNegative, {ResponseCodeName(reading.code), code});
    }
  }
  return "";
}

std::string DiffSummary(const ReadoutDiff& diff) {
  std::string text;
  auto part = [&](int count, Rt what) {
    // Counts of zero are left out, so the summary names only what occurred.
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    text += Format(what, {std::to_string(count)});
  };
  if (!diff.same_meter) text = Tr(Rt::AnotherMeter);
  std::string stopped;
  // Each pair holds the address of an optional: `*end` is the optional and `**end` the ScanEnd in
  // it. Taking addresses avoids copying the two.
  for (const auto& [end, which] : {std::pair{&diff.old_stopped, Rt::OldStopped}, std::pair{&diff.new_stopped, Rt::NewStopped}}) {
    if (!*end) continue;
    if (!stopped.empty()) stopped += "; ";
    stopped += Format(which, {StoppedText(**end)});
  }
  part(diff.changed, Rt::CountChanged);
  part(diff.now_negative, Rt::CountNowNegative);
  part(diff.positive_again, Rt::CountPositiveAgain);
  part(diff.only_new, Rt::CountOnlyNew);
  part(diff.only_old, Rt::CountOnlyOld);
  part(diff.codes_new, Rt::CountCodesNew);
  part(diff.codes_gone, Rt::CountCodesGone);
  part(diff.codes_changed, Rt::CountCodesChanged);
  part(diff.not_compared, Rt::CountNotCompared);
  part(diff.unchanged, Rt::CountUnchanged);
  part(diff.ignored, Rt::CountIgnored);
  // Same() also holds when some identifiers were not compared or one side lacks an identification
  // text. The stronger wording is kept for when neither is the case.
  if (diff.Same()) text = Format(diff.not_compared == 0 && !diff.ids_one_sided ? Rt::TheSame : Rt::NothingDiffers, {text});
  // Reached with no text when a read-out stopped before anything could be counted, since a stop
  // keeps Same() false.
  if (text.empty()) text = Tr(Rt::NothingToCompare);
  return stopped.empty() ? text : stopped + ": " + text;
}

}  // namespace quelbrix::report
