#include "app/adapter_choice.h"

#include <charconv>
#include <utility>

#include "discovery/discover_adapters.h"

namespace quelbrix {

AdapterArgs::Step AdapterArgs::Take(ArgCursor& cursor, std::string& error) {
  const std::string arg = cursor.Arg();
  std::string value;
  if (arg != "--adapter" && arg != "--port" && arg != "--kind" && arg != "--baud") return Step::NotMine;
  if (!cursor.Value(value, error)) return Step::Failed;
  if (arg == "--adapter") {
    const auto type = ParseAdapterType(value);
    if (!type) {
      error = "--adapter takes ftdi, slcan, elm327 or socketcan, not " + value;
      return Step::Failed;
    }
    choice_.type = *type;
    choice_.type_given = true;
  } else if (arg == "--port") {
    choice_.port = value;
  } else if (arg == "--kind") {
    if (value != "0" && value != "1") {
      error = "--kind takes 0 or 1";
      return Step::Failed;
    }
    choice_.kind = static_cast<uint8_t>(value[0] - '0');
    kind_given_ = true;
  } else {
    uint32_t baud = 0;
    const char* end = value.data() + value.size();
    const auto [stop, ec] = std::from_chars(value.data(), end, baud);
    if (ec != std::errc() || stop != end || baud < kMinLineBaud || baud > kMaxLineBaud) {
      error = "--baud takes a line rate from " + std::to_string(kMinLineBaud) + " to " +
              std::to_string(kMaxLineBaud) + ", not " + value;
      return Step::Failed;
    }
    choice_.baud = baud;
    baud_given_ = true;
  }
  return Step::Taken;
}

bool AdapterArgs::Finish(std::string& error, bool find) const {
  // --find --port asks that one port for the model's answer: only the
  // slcan and ELM327 adapters answer a probe (ours is never written to).
  if (find && !choice_.port.empty() && (choice_.type == atFtdi || choice_.type == atSocketCan)) {
    error = "--find with --port goes with --adapter slcan or elm327 (the port is asked for that "
            "adapter's answer)";
    return false;
  }
  if (kind_given_ && choice_.port.empty()) {
    error = "--kind goes with --port";
    return false;
  }
  if (kind_given_ && choice_.type != atFtdi) {
    error = "--kind goes with --adapter ftdi";
    return false;
  }
  if (baud_given_ && choice_.port.empty()) {
    error = "--baud goes with --port (discovery uses the rate the adapter answered at)";
    return false;
  }
  if (baud_given_ && (choice_.type == atFtdi || choice_.type == atSocketCan)) {
    error = "--baud goes with --adapter slcan or elm327 (the FTDI adapter's line rate is fixed, a CAN interface has none)";
    return false;
  }
  return true;
}

std::optional<uint8_t> DiscoveredType(const AdapterChoice& choice) {
  if (!choice.type_given) return std::nullopt;
  return choice.type;
}

std::string AdapterUsageText() { return "[--adapter ftdi|slcan|elm327|socketcan] [--port NAME [--kind 0|1]] [--baud N]"; }

std::string AdapterOptionsHelp() {
  return "  --adapter ftdi|slcan|elm327|socketcan\n"
         "                 the adapter model (default: the first adapter discovery\n"
         "                 finds, trying them in this order): ftdi our USB adapter;\n"
         "                 slcan an adapter speaking the Lawicel ASCII protocol\n"
         "                 (CANable, USBtin, CANtact ...); elm327 an ELM327 interface or\n"
         "                 a clone; socketcan (Linux) a CAN interface of the kernel,\n"
         "                 set up beforehand (ip link set can0 up type can bitrate\n"
         "                 500000). Without --port the first adapter of this model\n"
         "                 that discovery finds is used\n"
         "  --port NAME    use this serial port: a name under /dev (ttyUSB0, ttyACM0),\n"
         "                 a path (/dev/serial/by-id/...), or COM4 on Windows; for\n"
         "                 socketcan the interface (can0)\n"
         "  --kind 0|1     the FTDI adapter's kind with --port: 1 (default) our adapter,\n"
         "                 0 any other (gets the DTR pulse when the port opens)\n"
         "  --baud N       the serial line's rate for slcan (default 115200) and elm327\n"
         "                 (default 38400, then 115200 when the interface does not\n"
         "                 answer at 38400)\n";
}

TFormServices WithAdapterChoice(const AdapterChoice& choice, TFormServices services) {
  if (choice.port.empty()) return services;
  services.find_adapter = [choice](TScanBlock& block) {
    block.PortName.Assign(choice.port);
    block.AdapterKind = choice.kind;
    block.AdapterType = choice.type;
    block.LineBaud = choice.baud;
    // The model, as discovery's lines name what they found: "DEVICE: ELM327 [COM4]".
    return FoundAdapter(
        DeviceLine(DiscoveredAdapter{choice.type, choice.kind, block.PortName.Str(), ModelName(choice.type)}));
  };
  return services;
}

}  // namespace quelbrix
