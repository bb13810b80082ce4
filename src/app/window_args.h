// The window's command line: nothing in normal use; the adapter options of
// quelbrix-scan for an adapter discovery does not find.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/adapter_choice.h"
#include "app/meter_args.h"
#include "app/ui_texts.h"

namespace quelbrix {

struct WindowOptions {
  bool help = false;
  std::optional<UiLanguage> lang{};  // --lang; none: the system's
  AdapterChoice adapter{};
  MeterArgs meter{};  // the meter read unless the window's choice says otherwise
};

// Parses the arguments after the program name. On failure returns nullopt
// and puts the reason, naming the option, into `error`.
std::optional<WindowOptions> ParseWindowArgs(const std::vector<std::string>& args, std::string& error);

std::string WindowHelpText();

}  // namespace quelbrix
