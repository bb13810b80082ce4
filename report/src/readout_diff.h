// What differs between two read-outs: the identification texts, and per
// local identifier the last answer each log holds.
#pragma once

#include <array>
#include <bitset>
#include <map>
#include <memory>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lid_change.h"
#include "meter/meter_definition.h"
#include "scan_report.h"

namespace quelbrix::report {

// The reading of each of the 256 identifiers: the last read of it in the
// log (reads of 21 LID, not the support maps' reads of the probes).
// `wanted`: only these identifiers (the others absent).
std::array<LidReading, 256> ReadingsOf(const LogReport& report, const std::bitset<256>* wanted = nullptr);
// The same of the data identifiers read by 22 hh ll, by identifier.
std::map<uint16_t, LidReading> DataReadingsOf(const LogReport& report, const std::set<uint16_t>* wanted = nullptr);

// A code of the fault memory that differs between two read-outs.
enum class CodeChange { kNew, kGone, kStatus };
struct CodeDiff {
  uint32_t code = 0;
  int bytes = 2;
  CodeChange change = CodeChange::kNew;
  uint8_t old_status = 0, new_status = 0;
};

// One field of a meter definition in both read-outs.
struct FieldDiff {
  const IdentifierInfo* info = nullptr;
  const FieldDef* def = nullptr;
  bool old_read = false, new_read = false;  // the identifier's reply was positive
  FieldValue old_value, new_value;
  size_t old_size = 0, new_size = 0;        // the replies' data bytes
  bool changed = false;
};

struct ReadoutDiff {
  std::array<std::optional<std::vector<uint8_t>>, 3> old_ids, new_ids;  // 0x81, 0x82, 0x83
  std::array<uint16_t, 3> id_labels{0x81, 0x82, 0x83};  // a UDS cluster's: F190, F18C, F187
  std::vector<LidDiff> lids;  // every identifier either log knows, in order, ignored ones left out
  // The fault memories, when both logs read one: the codes new, gone and
  // changed in status, in code order.
  bool codes_compared = false;
  std::vector<CodeDiff> codes;
  int codes_new = 0, codes_gone = 0, codes_changed = 0;
  int unchanged = 0, changed = 0, only_old = 0, only_new = 0, now_negative = 0, positive_again = 0,
      not_compared = 0, ignored = 0;
  bool same_meter = false;  // SameMeter (history.h), or neither holds an identification reply
  bool ids_one_sided = false;  // an identification reply only one of them holds
  // A read-out stopped before its end: what it did not read is not
  // compared, and the two are neither the same nor different.
  std::optional<ScanEnd> old_stopped, new_stopped;
  // A meter definition's fields, when one decodes both: each that either
  // read-out holds, in the identifiers' order; those that change at every
  // read are left out, and their bits are not compared.
  std::shared_ptr<const MeterDefinition> definition;
  std::vector<FieldDiff> fields;
  std::vector<const FieldDef*> left_out;
  int fields_changed = 0;
  // Identifiers that differ (changed, only in one, turned negative or back).
  // Identifiers that differ (changed, only in one, turned negative or
  // back) and fault codes that came, went or changed in status.
  int Differing() const {
    return changed + only_old + only_new + now_negative + positive_again + codes_new + codes_gone + codes_changed;
  }
  bool Stopped() const { return old_stopped || new_stopped; }
  // Nothing differs, of the same meter, and both ran to their end.
  bool Same() const { return !Stopped() && Differing() == 0 && same_meter; }
};

// `definition`: the meter definition that decodes both, or none.
ReadoutDiff DiffReadouts(const LogReport& old_report, const LogReport& new_report,
                         const std::bitset<256>& ignore = {},
                         std::shared_ptr<const MeterDefinition> definition = nullptr);

// For a changed positive identifier: which byte positions differ (a
// position only one side has differs).
std::vector<bool> ChangedBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// ... leaving out the bits the diff does not compare.
std::vector<bool> ChangedBytes(const LidDiff& diff);

// "12ABC-34567 KOMBI HW04 SW0312", hex when not printable, "(not read)".
std::string IdentificationValue(const std::optional<std::vector<uint8_t>>& data);

// "changed", "only in the old read-out", ...
const char* LidChangeName(LidChange change);
// "new", "gone", "status changed".
const char* CodeChangeName(CodeChange change);

// One reading as a line's text: "57 51 5A", "negative: requestOutOfRange (0x31)",
// "no reply", "supported, not read", "not supported".
std::string ReadingText(const LidReading& reading);

// "3 changed, 1 only in the new read-out, ..., 40 unchanged"; "the same".
std::string DiffSummary(const ReadoutDiff& diff);

}  // namespace quelbrix::report
