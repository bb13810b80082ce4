// The window's choice of meter definition: what quelbrix-scan --meters
// lists (the shipped definitions, then the user folder's files), one entry
// each as the drop-down shows it, and the definition the command line
// named in the place of the entry it names.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "meter/meter_catalog.h"

namespace quelbrix {

struct MeterMenuEntry {
  std::string key;   // what --meter calls it
  std::string file;  // the user's file (or the command line's); empty: shipped
  std::string text;  // what the list shows, in the window's language
  // What the worker is given: nothing for the built-in default, read as it
  // always is; nothing for a refused definition either.
  std::shared_ptr<const MeterDefinition> definition;
  // A definition that cannot be used: its file, line and what is wrong, in
  // the window's language; empty for one that can.
  std::string refusal;
  // The fields it marks to show in the window after a read-out (at most
  // three): the window's lines for them.
  size_t shown_fields = 0;

  bool SameAs(const MeterMenuEntry& other) const { return key == other.key && file == other.file; }
  bool operator==(const MeterMenuEntry&) const = default;
};

struct MeterMenu {
  std::vector<MeterMenuEntry> entries;
  size_t chosen = 0;
};

// The fields `definition` marks to show, at most the window's three.
size_t ShownFieldCount(const MeterDefinition& definition);

// The entries of `choices` (ListMeters' order); `named`, the definition the
// command line chose (none: the default), takes the place of the entry it
// was read from, or comes last when it is no listed one, and is chosen.
MeterMenu MakeMeterMenu(const std::vector<MeterChoice>& choices, const std::shared_ptr<const MeterDefinition>& named);

}  // namespace quelbrix
