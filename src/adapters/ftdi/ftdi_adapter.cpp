// Our USB adapter in the adapter list: found through the FTDI driver library
// (FTD2XX), its module on the system's serial port.
#include "adapters/adapter_descriptor.h"
#include "adapters/ftdi/find_adapter.h"
#include "adapters/ftdi/ftdi_kind.h"
#include "adapters/ftdi/ftdi_module.h"
#include "platform/serial_port.h"

namespace quelbrix {
namespace {

// "USB CAN adapter" out of "DEVICE: USB CAN adapter [ttyUSB0]".
std::string Description(const FoundDevice& device) {
  return device.line.substr(8, device.line.rfind(" [") - 8);
}

std::string KindOption(uint8_t kind) { return "kind=" + std::to_string(kind); }

// An FTDI device that is not recognised as ours may be an FTDI-based
// ELM327 or slcan cable: it is asked first and taken as our kind 0 only
// when it answers neither. A recognised adapter (kind 1) is never asked.
void FindFtdi(DiscoverySearch& search) {
  std::vector<FoundDevice> devices = FindAdapters(search.D2xx(), search.Plan().all);
  FoundDevice& device = devices.front();
  for (const RefusedPort& refused : device.refused) search.NoteRefused(refused);
  if (device.line.empty()) {
    search.NoteDenied(std::move(device.denied));
    return;
  }
  const std::string description = Description(device);
  if (device.kind == akTreldox || device.port.empty() || !search.Plan().only.empty()) {
    search.Add(device.port, description, KindOption(device.kind));
  } else {
    ListedPort port;
    port.port = device.port;
    port.product = description;
    search.Take(device.port);
    if (!search.ProbeWithOthers(port)) search.Add(device.port, description, KindOption(device.kind));
  }
  // Our further adapters, listed as ours: the port list would offer them
  // to the ELM327 probe (any FTDI chip may be an ELM327 cable).
  for (size_t i = 1; i < devices.size(); ++i) {
    if (devices[i].kind == akTreldox) search.Add(devices[i].port, Description(devices[i]), KindOption(akTreldox));
  }
}

std::vector<std::string> OwnPorts(DiscoverySearch& search) {
  std::vector<std::string> ports;
  for (const FoundDevice& device : FindAdapters(search.D2xx(), true)) {
    if (!device.port.empty() && device.kind == akTreldox) ports.push_back(device.port);
  }
  return ports;
}

std::string CheckKind(std::string_view value) {
  return value == "0" || value == "1" ? std::string() : std::string("--kind takes 0 or 1");
}

constexpr AdapterOption kOptions[] = {
    {"kind", "0|1", "1 (default) our adapter, 0 any other (gets the DTR pulse when the port opens)", CheckKind},
};

std::unique_ptr<AdapterModule> Create(const AdapterEnvironment& env) {
  return std::make_unique<FtdiModule>(env, CreateSystemSerialPort());
}

}  // namespace

extern const AdapterDescriptor kFtdiAdapter;
const AdapterDescriptor kFtdiAdapter{
    "ftdi",
    "FTDI",
    "our USB adapter",
    "FTDI чип не найден или занят!",
    "FTDI chip not found or busy!",
    nullptr,
    {},
    nullptr,
    kOptions,
    AdapterFinder{FindFtdi, nullptr, OwnPorts},
    Create,
};

}  // namespace quelbrix
