// What may be wrong with a definition's fields although the file reads: a
// lint for the technician who writes one (quelbrix-report --check-meter).
// Each finding names the field's line; the programs word it. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meter/meter_definition.h"

namespace quelbrix {

struct FieldFinding {
  enum class Kind {
    Overlap,           // shares bits with `other` (same identifier)
    PastLongestReply,  // ends beyond the most data a reply can carry (`bytes`: that most)
    ValueTooWide,      // an enumeration's `value` the field's bits cannot hold
    FlagPastField,     // a flag's bit (`value`) beyond the field's bits
    UnknownUnit,       // a unit the lint does not know (`text`): a slip of the pen?
    TooManyShown,      // more than kMaxShownFields marked `show`; `value`: how many
    ShortReply,        // a reply in a log holds `bytes` data bytes, fewer than the field needs (`value`)
  };
  Kind kind = Kind::Overlap;
  int line = 0;
  std::string key;    // the field's
  std::string other;  // Overlap: the other field's key
  int other_line = 0; // and its line
  int64_t value = 0;
  size_t bytes = 0;
  std::string text;
  uint16_t id = 0;    // the identifier the field belongs to
  bool data_identifier = false;
};

// The window shows at most this many fields after a read-out.
constexpr size_t kMaxShownFields = 3;

// The definition's own faults, in the order of the file's lines.
std::vector<FieldFinding> LintFields(const MeterDefinition& definition);

// The fields of `info` that a reply with `data_size` data bytes does not
// hold.
std::vector<FieldFinding> FieldsBeyondReply(const IdentifierInfo& info, size_t data_size);

// The data bytes a reply to this identifier carries at most (4095 payload
// bytes less the service byte and the identifier it repeats).
size_t MostDataBytes(const IdentifierInfo& info);

}  // namespace quelbrix
