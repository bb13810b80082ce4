// A CAN network interface of the Linux kernel in the adapter list: found
// among the system's CAN interfaces, its module on a CAN socket.
#include "adapters/adapter_descriptor.h"
#include "adapters/socketcan/socketcan_module.h"
#include "base/error_kind.h"
#include "platform/can_socket.h"

namespace quelbrix {
namespace {

// A virtual bus (vcan) is a developer's, with no adapter behind it: it is
// used only when named with --port, never found.
void FindCanInterfaces(DiscoverySearch& search) {
  for (const ListedCanInterface& interface : search.CanInterfaces()) {
    if (!search.Going()) return;
    if (!interface.virtual_bus) search.Add(interface.name, "SocketCAN", "");
  }
}

constexpr int32_t kErrorKinds[] = {ekNoCanSupport, ekNoCanInterface, ekCanInterfaceDown, ekCanBusOff,
                                    ekCanBusErrors};

std::unique_ptr<AdapterModule> Create(const AdapterEnvironment& env) {
  return std::make_unique<SocketCanModule>(env, CreateSystemCanSocket());
}

}  // namespace

extern const AdapterDescriptor kSocketCanAdapter;
const AdapterDescriptor kSocketCanAdapter{
    "socketcan",
    "SocketCAN",
    "(Linux) a CAN interface of the kernel, set up beforehand (ip link set can0 up type can bitrate 500000)",
    "CAN интерфейс (SocketCAN) не найден!",
    "CAN interface (SocketCAN) not found!",
    "SocketCAN: ",
    kErrorKinds,
    "the kernel's CAN interface",
    {},
    AdapterFinder{FindCanInterfaces, nullptr, nullptr},
    Create,
    true,
};

}  // namespace quelbrix
