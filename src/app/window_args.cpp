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
      error = "unknown argument: " + cursor.Arg();
      return std::nullopt;
    }
  }
  if (!adapter.Finish(error)) return std::nullopt;
  options.adapter = adapter.Choice();
  return options;
}

std::string WindowHelpText() {
  return "Usage: quelbrix " + AdapterUsageText() + "\n"
         "                [--meter FILE|NAME [--request-id ID] [--reply-id ID]]\n"
         "\n"
         + Text(TextId::WindowHelpPress) +
         "exchange log DDMMYY_hhmmss.log into the log folder. Without options it\n"
         "finds our FTDI adapter by itself.\n"
         "\n" +
         AdapterOptionsHelp() + MeterOptionsHelp() +
         Text(TextId::LanguageHelp) +
         "  -h, --help     this text\n"
         "\n"
         "Exit status: 0 the window was closed, or no adapter was found (a message\n"
         "said so); 2 bad arguments, or the meter definition is refused.\n";
}

}  // namespace quelbrix
