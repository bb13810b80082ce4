#include "app/adapter_choice.h"

#include <utility>
#include <vector>

#include "adapters/adapter_registry.h"
#include "base/adapter_options.h"
#include "discovery/discover_adapters.h"

namespace quelbrix {
namespace {

// The models that take --<option>, as "slcan or elm327".
std::string TakersOf(const std::string& option) {
  std::vector<std::string> takers;
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    for (const AdapterOption& own : adapter->options) {
      if (option == own.name) takers.push_back(adapter->name);
    }
  }
  std::string text;
  for (size_t i = 0; i < takers.size(); ++i) {
    if (i > 0) text += i + 1 == takers.size() ? " or " : ", ";
    text += takers[i];
  }
  return text;
}

// The first model that takes --<name>, for its check.
const AdapterOption* ModelOption(const std::string& name) {
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    for (const AdapterOption& own : adapter->options) {
      if (name == own.name) return &own;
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
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    for (const AdapterOption& own : adapter->options) {
      bool seen = false;
      for (const AdapterOption* known : options) seen = seen || std::string_view(known->name) == own.name;
      if (!seen) options.push_back(&own);
    }
  }
  return options;
}

// "ftdi|slcan|elm327|socketcan", or with `last` before the last name:
// "ftdi, slcan, elm327 or socketcan".
std::string AdapterNames(const char* between, const char* last = nullptr) {
  const auto adapters = AdapterRegistry();
  std::string text;
  for (size_t i = 0; i < adapters.size(); ++i) {
    if (i > 0) text += last != nullptr && i + 1 == adapters.size() ? last : between;
    text += adapters[i]->name;
  }
  return text;
}

// `text` broken into lines that begin at column 17, after `head`.
std::string HelpEntry(const std::string& head, const std::string& text) {
  constexpr size_t kColumn = 17, kWidth = 79;
  std::string out = "  " + head;
  std::string line;
  size_t at = 0;
  bool first = true;
  auto flush = [&] {
    if (first && out.size() < kColumn - 1) {
      out += std::string(kColumn - out.size(), ' ') + line + "\n";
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
    if (!line.empty() && kColumn + line.size() + 1 + word.size() > kWidth) flush();
    if (!line.empty()) line += ' ';
    line += word;
    at = end + 1;
  }
  if (!line.empty() || first) flush();
  return out;
}

}  // namespace

bool TakeLanguage(ArgCursor& cursor, std::optional<UiLanguage>& lang, std::string& error) {
  std::string value;
  if (!cursor.Value(value, error)) return false;
  lang = ParseLanguageOption(value, error);
  return lang.has_value();
}

AdapterArgs::Step AdapterArgs::Take(ArgCursor& cursor, std::string& error) {
  const std::string arg = cursor.Arg();
  if (arg.rfind("--", 0) != 0) return Step::NotMine;
  const std::string name = arg.substr(2);
  const AdapterOption* model_option = ModelOption(name);
  if (name != "adapter" && name != "port" && model_option == nullptr) return Step::NotMine;
  std::string value;
  if (!cursor.Value(value, error)) return Step::Failed;
  if (name == "adapter") {
    if (FindAdapterDescriptor(value) == nullptr) {
      error = "--adapter takes " + AdapterNames(", ", " or ") + ", not " + value;
      return Step::Failed;
    }
    choice_.adapter = value;
    choice_.type_given = true;
  } else if (name == "port") {
    choice_.port = value;
  } else {
    error = model_option->check(value);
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
    std::string probed;
    for (const AdapterDescriptor* model : AdapterRegistry()) {
      if (model->finder.probe == nullptr) continue;
      probed += probed.empty() ? "" : " or ";
      probed += model->name;
    }
    error = "--find with --port goes with --adapter " + probed + " (the port is asked for that adapter's answer)";
    return false;
  }
  for (const AdapterOption* option : DistinctOptions()) {
    if (!OptionValue(choice_.options, option->name)) continue;
    const std::string flag = std::string("--") + option->name;
    if (choice_.port.empty()) {
      error = flag + " goes with --port (discovery takes what the adapter it finds answered at)";
      return false;
    }
    if (!Takes(adapter, option->name)) {
      error = flag + " goes with --adapter " + TakersOf(option->name);
      return false;
    }
  }
  return true;
}

std::string DiscoveredType(const AdapterChoice& choice) { return choice.type_given ? choice.adapter : std::string(); }

std::string AdapterUsageText() {
  std::string text = "[--adapter " + AdapterNames("|") + "] [--port NAME]";
  for (const AdapterOption* option : DistinctOptions()) {
    text += std::string(" [--") + option->name + " " + option->value + "]";
  }
  return text;
}

std::string AdapterOptionsHelp() {
  std::string text = HelpEntry("--adapter " + AdapterNames("|"),
                               "the adapter model (default: the first adapter discovery finds, trying them in "
                               "this order). Without --port the first adapter of this model that discovery "
                               "finds is used:");
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    text += HelpEntry("", std::string(adapter->name) + ": " + adapter->help);
  }
  text += HelpEntry("--port NAME",
                    "use this port: a name under /dev (ttyUSB0, ttyACM0), a path (/dev/serial/by-id/...), or "
                    "COM4 on Windows; for socketcan the interface (can0)");
  for (const AdapterOption* option : DistinctOptions()) {
    text += HelpEntry(std::string("--") + option->name + " " + option->value, "with --port:");
    for (const AdapterDescriptor* adapter : AdapterRegistry()) {
      for (const AdapterOption& own : adapter->options) {
        if (std::string_view(own.name) == option->name) text += HelpEntry("", std::string(adapter->name) + ": " + own.help);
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
