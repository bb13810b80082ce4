// An ELM327 interface in the adapter list: found among the listed serial
// ports (the bridges its cables use, Bluetooth) by its answer to ATI, its
// module on the system's serial port.
#include "adapters/adapter_descriptor.h"
#include "adapters/elm327/elm327_module.h"
#include "adapters/elm327/elm327_probe.h"
#include "base/error_kind.h"
#include "platform/serial_port.h"
#include "serial/serial_link.h"

namespace quelbrix {
namespace {

bool ProbeAsElm327(DiscoverySearch& search, const ListedPort& port) {
  const std::optional<ProbeResult> probe = ProbeListedPort(search, port, ProbeElm327);
  if (!probe) return false;
  search.Add(port.port, probe->identity, "baud=" + std::to_string(probe->line_baud));
  return true;
}

void FindElm327(DiscoverySearch& search) {
  for (const ListedPort& port : search.SerialPorts()) {
    if (!search.Going()) return;
    if (IsElm327Candidate(port) && !search.Taken(port.port)) ProbeAsElm327(search, port);
  }
}

constexpr int32_t kErrorKinds[] = {ekElmNoIso15765, ekElmNoHeader, ekElmNoFilter};

constexpr AdapterOption kOptions[] = {
    {"baud", "N", "the serial line's rate (default 38400, then 115200 and 500000 when the interface does not answer)",
     CheckLineBaud},
};

std::unique_ptr<AdapterModule> Create(const AdapterEnvironment& env) {
  return std::make_unique<Elm327Module>(env, CreateSystemSerialPort());
}

}  // namespace

extern const AdapterDescriptor kElm327Adapter;
const AdapterDescriptor kElm327Adapter{
    "elm327",
    "ELM327",
    "an ELM327 interface or a clone",
    "Адаптер ELM327 не найден или занят!",
    "ELM327 adapter not found or busy!",
    "ELM327: ",
    kErrorKinds,
    "the ELM327 interface's answer or state",
    kOptions,
    AdapterFinder{FindElm327, ProbeAsElm327, nullptr},
    Create,
};

}  // namespace quelbrix
