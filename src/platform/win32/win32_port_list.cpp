// The port list on Windows: the Ports device class as SetupAPI lists it.
// Each COM port's name comes from its device registry key (PortName), its
// USB ids from its hardware id ("USB\VID_1A86&PID_7523&REV_0254"), its
// product from the device description and its driver from the service name.
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>

#include "platform/port_list.h"
#include "platform/usb_hardware_id.h"

namespace quelbrix {
namespace {

// The Ports device class (devguid.h's GUID_DEVCLASS_PORTS).
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  char buffer[1024] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer - 2, nullptr)) {
    return std::string();
  }
  return std::string(buffer);  // a REG_MULTI_SZ's first string
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return std::string();
  char buffer[64] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  const LONG status = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return (status == ERROR_SUCCESS && type == REG_SZ) ? std::string(buffer) : std::string();
}

// COM3 before COM10; other names after, as they come.
long ComNumber(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 1L << 30;
  return std::strtol(name.c_str() + 3, nullptr, 10);
}

class SetupApiPortList final : public PortList {
 public:
  std::vector<ListedPort> SerialPorts() override {
    std::vector<ListedPort> ports;
    HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
      ListedPort port;
      port.port = PortName(set, device);
      if (port.port.empty()) continue;  // a printer port (LPT) has none
      const std::string hardware_id = Property(set, device, SPDRP_HARDWAREID);
      if (const auto ids = ParseUsbHardwareId(hardware_id)) {
        port.vendor_id = ids->vendor_id;
        port.product_id = ids->product_id;
      }
      port.bluetooth = hardware_id.rfind("BTHENUM\\", 0) == 0;
      port.product = Property(set, device, SPDRP_DEVICEDESC);
      port.manufacturer = Property(set, device, SPDRP_MFG);
      port.driver = Property(set, device, SPDRP_SERVICE);
      ports.push_back(std::move(port));
    }
    SetupDiDestroyDeviceInfoList(set);
    std::stable_sort(ports.begin(), ports.end(),
                     [](const ListedPort& a, const ListedPort& b) { return ComNumber(a.port) < ComNumber(b.port); });
    return ports;
  }

  // Windows has no CAN network interfaces.
  std::vector<ListedCanInterface> CanInterfaces() override { return {}; }

  // A COM port another program holds refuses with ERROR_ACCESS_DENIED too:
  // on Windows no refusal says that this user lacks a right.
  std::optional<DeniedDevice> Denied(const ListedPort&, uint32_t) const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<PortList> CreateSystemPortList() { return std::make_unique<SetupApiPortList>(); }

}  // namespace quelbrix
