/*
 * Turns shipped texts and user files into loads that carry either a definition or an error, so a
 * broken file still gets its entry in the list. Listing and lookup share the same shipped table
 * and loaders. Lookup tries a path first, then the shipped table, then the user folder, and
 * returns at the first match.
 */
#include "meter/meter_catalog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/utf8_path.h"
#include "meter/shipped_meters.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;

DefinitionLoad Shipped(const ShippedMeter& m) {
  // The default comes from the built-in definition; its shipped text is not parsed here.
  if (m.key == kDefaultMeterKey) {
    DefinitionLoad load;
    load.definition = DefaultMeterDefinition();
    return load;
  }
  return ParseMeterDefinition(m.text, m.key, m.key);
}

// The user folder's *.toml files, in name order.
std::vector<std::string> UserFiles(const std::string& user_dir) {
  std::vector<std::string> files;
  if (user_dir.empty()) return files;
  std::error_code ec;
  // A missing folder sets ec, so the loop never starts; a failed increment ends it, keeping the
  // files already found.
  for (fs::directory_iterator it(PathFromUtf8(user_dir), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".toml" || !it->is_regular_file(ec)) continue;
    files.push_back(Utf8FromPath(it->path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool NamesAFile(std::string_view text) {
  // A bare ".toml" has five characters and counts as a name; "a.toml" has six and counts as a
  // file.
  return text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos ||
         (text.size() > 5 && text.substr(text.size() - 5) == ".toml");
}

}  // namespace

std::vector<MeterChoice> ListMeters(const std::string& user_dir) {
  std::vector<MeterChoice> choices;
  for (const ShippedMeter& m : ShippedMeters()) choices.push_back({std::string(m.key), "", Shipped(m), false});
  for (const std::string& file : UserFiles(user_dir)) {
    MeterChoice c;
    c.load = LoadMeterDefinition(file);
    c.key = Utf8FromPath(PathFromUtf8(file).stem());
    c.file = file;
    // ResolveMeter finds the shipped key first, so this file is reachable only by path.
    c.hidden = FindShippedMeter(c.key) != nullptr;
    choices.push_back(std::move(c));
  }
  return choices;
}

DefinitionLoad ResolveMeter(std::string_view name_or_file, const std::string& user_dir) {
  if (NamesAFile(name_or_file)) return LoadMeterDefinition(std::string(name_or_file));
  if (const ShippedMeter* m = FindShippedMeter(name_or_file)) return Shipped(*m);
  if (!user_dir.empty()) {
    // Joined without a separator, so user_dir must already end in one.
    const std::string file = user_dir + std::string(name_or_file) + ".toml";
    std::error_code ec;
    if (fs::is_regular_file(PathFromUtf8(file), ec)) return LoadMeterDefinition(file);
  }
  DefinitionLoad load;
  load.error = DefinitionError{std::string(name_or_file), 0, DefinitionFault::UnknownMeter, std::string(name_or_file)};
  return load;
}

}  // namespace quelbrix
