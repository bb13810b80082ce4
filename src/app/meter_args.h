// Choosing a meter definition on the command line, the same for the window
// and quelbrix-scan: --meter FILE|NAME, and the identifiers --request-id and
// --reply-id that replace the definition's (the UDS cluster at the
// technician's cluster's identifiers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/arg_cursor.h"
#include "meter/meter_catalog.h"

namespace quelbrix {

struct MeterArgs {
  std::string meter;                   // empty: the default meter
  std::optional<uint32_t> request_id;  // replaces the definition's
  std::optional<uint32_t> reply_id;

  // Takes the option at the cursor when it is one of these; false with
  // `error` set for a bad value. `taken` tells whether it was one.
  bool Take(ArgCursor& cursor, bool& taken, std::string& error);
  bool Given() const { return !meter.empty() || request_id || reply_id; }
};

// The definition the arguments choose, read from `user_dir` or the shipped
// ones with the identifiers replaced; none (the built-in default, read
// exactly as it always is) when nothing is chosen or `--meter default`
// alone. False with the line to show (file, line, what is wrong) in
// `error` when the definition is refused.
bool ChooseMeter(const MeterArgs& args, const std::string& user_dir, std::shared_ptr<const MeterDefinition>& meter,
                 std::string& error);

// The lines of quelbrix-scan --meters: every definition to choose from, its
// name in the program's language and where it comes from; a broken one with
// what is wrong. Each line ends in '\n'.
std::string MetersListing(const std::string& user_dir);

}  // namespace quelbrix
