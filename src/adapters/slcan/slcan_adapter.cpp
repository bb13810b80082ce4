// An slcan adapter in the adapter list: found among the listed serial ports
// by its USB ids and its answer to V, its module on the system's serial port.
#include "adapters/adapter_descriptor.h"
#include "adapters/slcan/slcan_module.h"
#include "adapters/slcan/slcan_probe.h"
#include "platform/serial_port.h"
#include "serial/serial_link.h"

namespace quelbrix {
namespace {

bool ProbeAsSlcan(DiscoverySearch& search, const ListedPort& port) {
  const std::optional<ProbeResult> probe = ProbeListedPort(search, port, ProbeSlcan);
  if (!probe) return false;
  std::string name = SlcanCandidateName(port);
  if (name.empty()) name = port.product.empty() ? std::string("slcan") : port.product;
  if (name.find("slcan") == std::string::npos) name += " slcan";
  search.Add(port.port, name, "baud=" + std::to_string(probe->line_baud));
  return true;
}

void FindSlcan(DiscoverySearch& search) {
  for (const ListedPort& port : search.SerialPorts()) {
    if (!search.Going()) return;
    if (!SlcanCandidateName(port).empty() && !search.Taken(port.port)) ProbeAsSlcan(search, port);
  }
}

constexpr AdapterOption kOptions[] = {
    {"baud", "N", "the serial line's rate (default 115200)", CheckLineBaud},
};

std::unique_ptr<AdapterModule> Create(const AdapterEnvironment& env) {
  return std::make_unique<SlcanModule>(env, CreateSystemSerialPort());
}

}  // namespace

extern const AdapterDescriptor kSlcanAdapter;
const AdapterDescriptor kSlcanAdapter{
    "slcan",
    "slcan",
    "an adapter speaking the Lawicel ASCII protocol (CANable, USBtin, CANtact ...)",
    "Адаптер slcan не найден или занят!",
    "slcan adapter not found or busy!",
    "SLCAN: ",
    {},
    "the slcan adapter's answer or state",
    kOptions,
    AdapterFinder{FindSlcan, ProbeAsSlcan, nullptr},
    Create,
};

}  // namespace quelbrix
