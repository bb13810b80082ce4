#include "app/adapter_choice.h"

#include <utility>
#include <vector>

#include "adapters/adapter_registry.h"
#include "base/adapter_options.h"
#include "discovery/discover_adapters.h"

namespace quelbrix {
namespace {

// The models that run on this system, in the list's order.
std::vector<const AdapterDescriptor*> ModelsHere() {
  std::vector<const AdapterDescriptor*> models;
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    if (RunsHere(*adapter)) models.push_back(adapter);
  }
  return models;
}

// The models that take --<option>, as "slcan or elm327".
std::string TakersOf(const std::string& option) {
  std::vector<std::string> takers;
  for (const AdapterDescriptor* adapter : ModelsHere()) {
    for (const AdapterOption& own : adapter->options) {
      if (option == own.name) takers.push_back(adapter->name);
    }
  }
  return ListOf(takers, Text(TextId::Or));
}

// The first model that takes --<name>, for its check.
const AdapterDescriptor* ModelWithOption(const std::string& name) {
  for (const AdapterDescriptor* adapter : ModelsHere()) {
    for (const AdapterOption& own : adapter->options) {
      if (name == own.name) return adapter;
    }
  }
  return nullptr;
}

bool Takes(const AdapterDescriptor& adapter, std::string_view name) {
  for (const AdapterOption& own : adapter.options) {
    if (name == own.name) return true;
  }
  return false;
}

// Every model option once, in the order the list first names it.
std::vector<const AdapterOption*> DistinctOptions() {
  std::vector<const AdapterOption*> options;
  for (const AdapterDescriptor* adapter : ModelsHere()) {
    for (const AdapterOption& own : adapter->options) {
      bool seen = false;
      for (const AdapterOption* known : options) seen = seen || std::string_view(known->name) == own.name;
      if (!seen) options.push_back(&own);
    }
  }
  return options;
}

// "ftdi|slcan|elm327|socketcan", or with `last` before the last name:
// "ftdi, slcan, elm327 or socketcan"; the models that run here.
std::string AdapterNames(const char* between, const char* last = nullptr) {
  const auto adapters = ModelsHere();
  std::string text;
  for (size_t i = 0; i < adapters.size(); ++i) {
    if (i > 0) text += last != nullptr && i + 1 == adapters.size() ? last : between;
    text += adapters[i]->name;
  }
  return text;
}

// Characters, not bytes, of UTF-8 text: the columns a terminal gives it.
size_t Columns(std::string_view text) {
  size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

// `text` broken into lines that begin at column 17, after `head`.
std::string HelpEntry(const std::string& head, const std::string& text) {
  constexpr size_t kColumn = 17, kWidth = 79;
  std::string out = "  " + head;
  std::string line;
  size_t at = 0;
  bool first = true;
  auto flush = [&] {
    if (first && Columns(out) < kColumn - 1) {
      out += std::string(kColumn - Columns(out), ' ') + line + "\n";
    } else {
      if (first) out += "\n";
      out += std::string(kColumn, ' ') + line + "\n";
    }
    first = false;
    line.clear();
  };
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && kColumn + Columns(line) + 1 + Columns(word) > kWidth) flush();
    if (!line.empty()) line += ' ';
    line += word;
    at = end + 1;
  }
  if (!line.empty() || first) flush();
  return out;
}

}  // namespace

std::string ListOf(const std::vector<std::string>& names, const char* last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? last : ", ";
    text += names[i];
  }
  return text;
}

bool TakeValue(ArgCursor& cursor, std::string& into, std::string& error) {
  std::string english;
  if (cursor.Value(into, english)) return true;
  error = Format(TextId::NeedsValue, {cursor.Arg()});
  return false;
}

std::string UnknownArgument(const std::string& arg) { return Format(TextId::UnknownArgument, {arg}); }

bool TakeLanguage(ArgCursor& cursor, std::optional<UiLanguage>& lang, std::string& error) {
  std::string value;
  if (!TakeValue(cursor, value, error)) return false;
  lang = ParseLanguageOption(value);
  if (!lang) error = Format(TextId::LangTakes, {value});
  return lang.has_value();
}

AdapterArgs::Step AdapterArgs::Take(ArgCursor& cursor, std::string& error) {
  const std::string arg = cursor.Arg();
  if (arg.rfind("--", 0) != 0) return Step::NotMine;
  const std::string name = arg.substr(2);
  const AdapterDescriptor* model_with_option = ModelWithOption(name);
  if (name != "adapter" && name != "port" && model_with_option == nullptr) return Step::NotMine;
  std::string value;
  if (!TakeValue(cursor, value, error)) return Step::Failed;
  if (name == "adapter") {
    const AdapterDescriptor* model = FindAdapterDescriptor(value);
    if (model != nullptr && !RunsHere(*model)) {
      error = Format(TextId::LinuxOnly, {value, model->model});
      return Step::Failed;
    }
    if (model == nullptr) {
      error = Format(TextId::AdapterTakes, {AdapterNames(", ", Text(TextId::Or)), value});
      return Step::Failed;
    }
    choice_.adapter = value;
    choice_.type_given = true;
  } else if (name == "port") {
    choice_.port = value;
  } else {
    error = AdapterOptionRefusal(*model_with_option, name, value, CurrentUiLanguage());
    if (!error.empty()) return Step::Failed;
    choice_.options = WithOption(choice_.options, name, value);
    if (first_option_.empty()) first_option_ = name;
  }
  return Step::Taken;
}

bool AdapterArgs::Finish(std::string& error, bool find) const {
  const AdapterDescriptor& adapter = AdapterOrDefault(choice_.adapter);
  // --find --port asks that one port for the model's answer: only models
  // that answer a probe (ours is never written to).
  if (find && !choice_.port.empty() && adapter.finder.probe == nullptr) {
    std::vector<std::string> probed;
    for (const AdapterDescriptor* model : ModelsHere()) {
      if (model->finder.probe != nullptr) probed.push_back(model->name);
    }
    error = Format(TextId::FindPortGoesWith, {ListOf(probed, Text(TextId::Or))});
    return false;
  }
  for (const AdapterOption* option : DistinctOptions()) {
    if (!OptionValue(choice_.options, option->name)) continue;
    const std::string flag = std::string("--") + option->name;
    if (choice_.port.empty()) {
      error = Format(TextId::OptionNeedsPort, {flag});
      return false;
    }
    if (!Takes(adapter, option->name)) {
      error = Format(TextId::OptionGoesWith, {flag, TakersOf(option->name)});
      return false;
    }
  }
  return true;
}

std::string DiscoveredType(const AdapterChoice& choice) { return choice.type_given ? choice.adapter : std::string(); }

std::string AdapterUsageText() {
  std::string text = "[--adapter " + AdapterNames("|") + "] [--port " + Text(TextId::ValueName) + "]";
  for (const AdapterOption* option : DistinctOptions()) {
    text += std::string(" [--") + option->name + " " + option->value + "]";
  }
  return text;
}

std::string AdapterOptionsHelp() {
  const UiLanguage language = CurrentUiLanguage();
  std::string text = HelpEntry("--adapter " + AdapterNames("|"), Text(TextId::HelpAdapter));
  for (const AdapterDescriptor* adapter : ModelsHere()) {
    text += HelpEntry("", std::string(adapter->name) + ": " + AdapterHelpIn(*adapter, language));
  }
  text += HelpEntry(std::string("--port ") + Text(TextId::ValueName), Text(TextId::HelpPort));
  for (const AdapterOption* option : DistinctOptions()) {
    text += HelpEntry(std::string("--") + option->name + " " + option->value, Text(TextId::HelpWithPort));
    for (const AdapterDescriptor* adapter : ModelsHere()) {
      if (Takes(*adapter, option->name)) {
        text += HelpEntry("", std::string(adapter->name) + ": " + AdapterOptionHelpIn(*adapter, option->name, language));
      }
    }
  }
  return text;
}

TFormServices WithAdapterChoice(const AdapterChoice& choice, TFormServices services) {
  if (choice.port.empty()) return services;
  services.find_adapter = [choice](TScanBlock& block) {
    const AdapterDescriptor& adapter = AdapterOrDefault(choice.adapter);
    block.PortName.Assign(choice.port);
    block.Adapter.Assign(adapter.name);
    block.AdapterOptions.Assign(choice.options);
    // The model, as discovery's lines name what they found: "DEVICE: ELM327 [COM4]".
    return FoundAdapter(DeviceLine(DiscoveredAdapter{adapter.name, block.PortName.Str(), adapter.model, choice.options}));
  };
  return services;
}

}  // namespace quelbrix
