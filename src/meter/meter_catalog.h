// The definitions a technician can choose: the shipped ones (built in, in
// their order) and the *.toml files of the user's own folder, by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "meter/meter_definition.h"

namespace quelbrix {

struct MeterChoice {
  std::string key;       // what --meter calls it
  std::string file;      // the user's file; empty for a shipped definition
  DefinitionLoad load;   // the definition, or what is wrong with it
  bool hidden = false;   // a user file named like a shipped definition, which wins
};

// The shipped definitions, then the user folder's (`user_dir`, may be empty
// or missing) in name order; each read, a broken one with its fault.
std::vector<MeterChoice> ListMeters(const std::string& user_dir);

// --meter's argument: a file when it names one (a path with a separator, or
// ending in ".toml"), else a shipped definition's name, else a file of the
// user folder of that name. An unknown name is a fault of its own.
DefinitionLoad ResolveMeter(std::string_view name_or_file, const std::string& user_dir);

}  // namespace quelbrix
