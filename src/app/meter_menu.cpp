#include "app/meter_menu.h"

#include <cstdio>

#include "app/ui_texts.h"
#include "meter/field_lint.h"

namespace quelbrix {
namespace {

// The file's name without its folder ('/' or, on Windows, '\\').
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NameIn(const MeterDefinition& definition) {
  return CurrentUiLanguage() == UiLanguage::Russian ? definition.name_ru : definition.name_en;
}

std::string Ids(const MeterDefinition& definition) {
  char ids[24];
  std::snprintf(ids, sizeof ids, "0x%03X/0x%03X", static_cast<unsigned>(definition.read_out.request_id),
                static_cast<unsigned>(definition.read_out.reply_id));
  return ids;
}

// A shipped definition by its name; a file of the user's with its file's
// name after it: a copy of a shipped one reads as it does.
std::string EntryText(const MeterDefinition& definition, const std::string& file) {
  const std::string name = NameIn(definition);
  return file.empty() ? name : name + " (" + FileNameOf(file) + ")";
}

MeterMenuEntry EntryOf(const MeterChoice& choice) {
  MeterMenuEntry entry;
  entry.key = choice.key;
  entry.file = choice.file;
  if (!choice.load.definition) {
    entry.refusal = DefinitionErrorText(choice.load.error);
    // In the list the file without its folder, which the message names.
    DefinitionError shown = choice.load.error;
    shown.origin = FileNameOf(shown.origin);
    entry.text = Format(TextId::MeterBroken, {DefinitionErrorText(shown)});
    return entry;
  }
  const MeterDefinition& d = *choice.load.definition;
  entry.text = EntryText(d, choice.file);
  entry.shown_fields = ShownFieldCount(d);
  // The built-in default unchanged is read as it always is: no definition.
  if (!(d.key == kDefaultMeterKey && d.origin == kDefaultMeterKey && ReadsAsDefault(d))) {
    entry.definition = std::make_shared<const MeterDefinition>(d);
  }
  return entry;
}

}  // namespace

size_t ShownFieldCount(const MeterDefinition& definition) {
  size_t shown = 0;
  for (const IdentifierInfo& info : definition.identifiers) {
    for (const FieldDef& field : info.fields) shown += field.show ? 1 : 0;
  }
  return shown < kMaxShownFields ? shown : kMaxShownFields;
}

MeterMenu MakeMeterMenu(const std::vector<MeterChoice>& choices, const std::shared_ptr<const MeterDefinition>& named) {
  MeterMenu menu;
  for (const MeterChoice& choice : choices) menu.entries.push_back(EntryOf(choice));
  if (!named) {
    for (size_t i = 0; i < menu.entries.size(); ++i) {
      if (menu.entries[i].key == kDefaultMeterKey && menu.entries[i].file.empty()) menu.chosen = i;
    }
    return menu;
  }
  // A shipped definition's origin is its name; a file's, its path.
  const std::string file = named->origin == named->key ? std::string() : named->origin;
  for (size_t i = 0; i < menu.entries.size(); ++i) {
    MeterMenuEntry& entry = menu.entries[i];
    if (entry.key != named->key || entry.file != file) continue;
    // With --request-id or --reply-id: the identifiers it is read at.
    const MeterDefinition& listed = entry.definition ? *entry.definition : DefaultMeterDefinition();
    if (Ids(listed) != Ids(*named)) entry.text = Format(TextId::MeterAtIds, {EntryText(*named, file), Ids(*named)});
    entry.definition = named;
    entry.refusal.clear();
    entry.shown_fields = ShownFieldCount(*named);
    menu.chosen = i;
    return menu;
  }
  MeterMenuEntry entry;
  entry.key = named->key;
  entry.file = file;
  entry.text = EntryText(*named, file);
  entry.definition = named;
  entry.shown_fields = ShownFieldCount(*named);
  menu.entries.push_back(std::move(entry));
  menu.chosen = menu.entries.size() - 1;
  return menu;
}

}  // namespace quelbrix
