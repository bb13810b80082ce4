// One adapter model as the tool knows it: the name a technician types, its
// help, its own options, how discovery finds it, how its module is made with
// the OS resources it needs, and how its log lines read. Each model's folder
// defines one; adapter_list.h lists them all, and everything that differs
// between models is read from there.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "adapters/adapter_module.h"
#include "discovery/discovery_search.h"

namespace quelbrix {

// An option only this model takes (given with --port): --<name> <value>,
// carried to the module as "<name>=<value>" (base/adapter_options.h).
struct AdapterOption {
  const char* name;   // "baud"
  const char* value;  // "N": as usage and help show it
  const char* help;   // what it sets for this model, one line
  // Empty when `value` is acceptable, else why not (naming the option).
  std::string (*check)(std::string_view value);
};

struct AdapterDescriptor {
  const char* name;   // as --adapter takes it: "elm327"
  const char* model;  // as DEVICE lines name it when nothing more is known: "ELM327"
  const char* help;   // what --adapter <name> is, one line
  // What the window says when discovery found none (UTF-8), in Russian and
  // in English.
  const char* not_found;
  const char* not_found_english;
  // Its own lines in the log ("ELM327: ..."; nullptr: none) and the error
  // kinds only it reports (base/error_kind.h), and what they are to a reader.
  const char* log_prefix;
  std::span<const int32_t> error_kinds;
  const char* log_meaning;
  std::span<const AdapterOption> options;
  AdapterFinder finder;
  // The module, with the OS resources it needs made by its own factory.
  std::unique_ptr<AdapterModule> (*create)(const AdapterEnvironment& env);
  // A model of one system's own (SocketCAN): elsewhere the programs neither
  // offer nor look for it, and --adapter names it only to be told so.
  bool linux_only = false;
};

}  // namespace quelbrix
