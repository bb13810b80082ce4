// What a read-out holds of one local identifier and how two read-outs
// differ in it: the diff's unit, kept by a report's section on the meter's
// previous read-out.
#pragma once

#include <cstdint>
#include <vector>

namespace quelbrix::report {

// What a read-out holds of one local identifier.
enum class Reading {
  kAbsent,     // not in the support maps and never read
  kNotRead,    // supported, but the log holds no outcome of a read (cut short)
  kPositive,   // `data`
  kNegative,   // `code`
  kSilent,     // read, no reply
};

struct LidReading {
  Reading kind = Reading::kAbsent;
  std::vector<uint8_t> data;  // kPositive: the reply's data after 61 LID
  uint8_t code = 0;           // kNegative: the response code
};

enum class LidChange {
  kUnchanged,
  kChanged,        // both positive, other bytes; or both negative, other code
  kOnlyOld,        // supported or read only in the old read-out
  kOnlyNew,        // ... only in the new one
  kNowNegative,    // positive before, negative (or silent) now
  kPositiveAgain,  // negative (or silent) before, positive now
  kNotCompared,    // one of the logs holds no outcome for it
};

// Identifiers of a definition's reads by identifier (22 hh ll) are told
// from local identifiers by this bit: 0x1F187 is data identifier F187.
constexpr uint32_t kDataIdentifierBit = 0x10000;

struct LidDiff {
  uint32_t lid = 0;  // a local identifier, or kDataIdentifierBit | a data identifier
  LidChange change = LidChange::kUnchanged;
  LidReading old_reading, new_reading;
  // Per data byte, the bits the comparison leaves out: those of the fields a
  // meter definition says change at every read (empty: none).
  std::vector<uint8_t> ignored_bits;
};

}  // namespace quelbrix::report
