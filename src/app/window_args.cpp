#include "app/window_args.h"

namespace quelbrix {

std::optional<WindowOptions> ParseWindowArgs(const std::vector<std::string>& args, std::string& error) {
  WindowOptions options;
  AdapterArgs adapter;
  for (ArgCursor cursor(args); cursor.Next();) {
    const auto step = adapter.Take(cursor, error);
    if (step == AdapterArgs::Step::Failed) return std::nullopt;
    if (step == AdapterArgs::Step::Taken) continue;
    if (cursor.Arg() == "--help" || cursor.Arg() == "-h") {
      options.help = true;
    } else if (cursor.Arg() == "--lang") {
      if (!TakeLanguage(cursor, options.lang, error)) return std::nullopt;
    } else if (bool taken = false; !options.meter.Take(cursor, taken, error) || taken) {
      if (!error.empty()) return std::nullopt;
    } else {
      error = UnknownArgument(cursor.Arg());
      return std::nullopt;
    }
  }
  if (!adapter.Finish(error)) return std::nullopt;
  options.adapter = adapter.Choice();
  return options;
}

std::string WindowHelpText() {
  return Text(TextId::Usage) + std::string("quelbrix ") + AdapterUsageText() + Text(TextId::WindowUsageTail) +
         "\n" + Text(TextId::WindowHelpAbout) + "\n" + AdapterOptionsHelp() + Text(TextId::HelpMeter) +
         Text(TextId::HelpLang) +
         Text(TextId::HelpHelp) + "\n" + Text(TextId::WindowHelpExitStatus);
}

}  // namespace quelbrix
