#include "command_line.h"

namespace quelbrix::sim {

std::string Usage() {
  return "usage: quelbrix-sim [--profile FILE] [--timing] [--trace FILE] [--candump FILE]\n"
         "                    [--fixture DIR]\n"
         "                    [--product S] [--serial S] [--tty NAME] [--link PATH] [--help]\n"
         "Plays a USB CAN adapter and, behind it, an instrument cluster on a pseudo-terminal\n"
         "whose path is the first line printed. Ends on SIGINT or SIGTERM.\n"
         "  --profile FILE  meter profile (JSON); default: the shipped default.json\n"
         "  --timing        pace bytes at 833333 baud and frames at 500 kbit/s\n"
         "  --trace FILE    one line per adapter frame and per bus frame\n"
         "  --candump FILE  every bus frame in the candump format (T: sent for the host)\n"
         "  --fixture DIR   lay a sysfs and dev tree for one FTDI device on the terminal\n"
         "  --product S     the fixture's product string (default \"USB CAN adapter\")\n"
         "  --serial S      the fixture's serial number (default QZ0000012345)\n"
         "  --tty NAME      the fixture's tty name (default ttyUSB0)\n"
         "  --link PATH     a symbolic link PATH to the terminal\n";
}

ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
  Options options;
  struct Valued {
    std::string_view name;
    std::string Options::*field;
  };
  const Valued valued[] = {
      {"--profile", &Options::profile}, {"--trace", &Options::trace},
      {"--candump", &Options::candump},
      {"--fixture", &Options::fixture}, {"--product", &Options::product},
      {"--serial", &Options::serial},   {"--tty", &Options::tty},
      {"--link", &Options::link},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--timing") {
      options.timing = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const Valued* option = nullptr;
    for (const Valued& candidate : valued) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) return {std::nullopt, "unknown option " + std::string(arg)};
    if (!value) {
      if (i + 1 == args.size()) return {std::nullopt, std::string(name) + " needs a value"};
      value = args[++i];
    }
    if (value->empty()) return {std::nullopt, std::string(name) + " needs a value"};
    options.*(option->field) = std::string(*value);
  }
  if (options.tty.find('/') != std::string::npos || options.tty == "." || options.tty == "..") {
    return {std::nullopt, "--tty takes a plain name such as ttyUSB0"};
  }
  return {options, {}};
}

}  // namespace quelbrix::sim
