// The port list on Linux, from sysfs ($QUELBRIX_SYSFS stands for /sys): the
// tty class's USB serial ports (ttyUSB, ttyACM) with the USB device above
// them, the Bluetooth serial ports (rfcomm), and the network interfaces of
// type 280 (ARPHRD_CAN), each with the kind of link the kernel names.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

#include "base/cp1251.h"
#include "platform/port_list.h"
#include "platform/posix/can_link.h"
#include "platform/posix/posix_d2xx.h"
#include "platform/posix/posix_serial.h"
#include "platform/posix/sysfs_attribute.h"

namespace quelbrix {
namespace fs = std::filesystem;

namespace {

constexpr char kCanLinkType[] = "280";

uint16_t HexAttribute(const fs::path& file) {
  const std::string text = ReadSysfsAttribute(file);
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  return (text.empty() || *end != '\0' || value > 0xffff) ? 0 : static_cast<uint16_t>(value);
}

fs::path Resolve(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  return ec ? fs::path() : real;
}

std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// The serial port families discovery asks, in the order they are listed;
// -1 for any other tty.
int Family(const std::string& name, long& number) {
  static constexpr const char* kPrefixes[] = {"ttyACM", "ttyUSB", "rfcomm"};
  for (int family = 0; family < 3; ++family) {
    const std::string prefix = kPrefixes[family];
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    number = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9' || number > 1000000) return -1;
      number = number * 10 + (name[i] - '0');
    }
    return family;
  }
  return -1;
}

// The USB device (the folder with idVendor) above a tty's sysfs entry.
fs::path UsbDeviceAbove(const fs::path& entry, const fs::path& root) {
  std::error_code ec;
  for (fs::path p = entry.parent_path(); !p.empty() && p != root && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec)) return p;
  }
  return fs::path();
}

class SysfsPortList final : public PortList {
 public:
  explicit SysfsPortList(std::string root) : root_(std::move(root)) {}

  std::vector<ListedPort> SerialPorts() override {
    const fs::path root = Resolve(root_);
    if (root.empty()) return {};
    std::map<std::tuple<int, long>, ListedPort> ports;
    for (const fs::path& entry : Entries(root / "class/tty")) {
      ListedPort port;
      port.port = entry.filename().string();
      long number = 0;
      const int family = Family(port.port, number);
      if (family < 0) continue;
      const fs::path real = Resolve(entry);
      if (real.empty()) continue;
      // The driver of the tty's device: the interface's (cdc_acm) or the
      // USB-serial port's (ch341-uart, ftdi_sio).
      const fs::path driver = Resolve(real / "device/driver");
      if (!driver.empty()) port.driver = driver.filename().string();
      if (port.driver.empty() && family == 0) port.driver = "cdc_acm";
      port.bluetooth = family == 2;
      const fs::path usb = UsbDeviceAbove(real, root);
      if (!usb.empty()) {
        port.vendor_id = HexAttribute(usb / "idVendor");
        port.product_id = HexAttribute(usb / "idProduct");
        port.manufacturer = Utf8ToCp1251(ReadSysfsAttribute(usb / "manufacturer"));
        port.product = Utf8ToCp1251(ReadSysfsAttribute(usb / "product"));
      }
      if (usb.empty() && !port.bluetooth) continue;  // a USB tty without its device
      ports.emplace(std::make_tuple(family, number), std::move(port));
    }
    std::vector<ListedPort> out;
    for (auto& [key, port] : ports) out.push_back(std::move(port));
    return out;
  }

  std::vector<ListedCanInterface> CanInterfaces() override {
    std::map<std::string, bool> names;  // sorted: can0 before can1
    for (const fs::path& entry : Entries(fs::path(root_) / "class/net")) {
      if (ReadSysfsAttribute(entry / "type") != kCanLinkType) continue;
      // sysfs shows a vcan as it shows an slcan adapter behind slcand (both
      // under devices/virtual): the driver's kind of link tells them apart.
      const std::string name = entry.filename().string();
      names.emplace(name, IsVirtualCanKind(ReadCanLink(name).kind));
    }
    std::vector<ListedCanInterface> out;
    for (const auto& [name, virtual_bus] : names) out.push_back(ListedCanInterface{name, virtual_bus});
    return out;
  }

  std::optional<DeniedDevice> Denied(const ListedPort& port, uint32_t error) const override {
    if (error != EACCES && error != EPERM) return std::nullopt;
    const std::string path = PortPath(port.port);
    return DeniedDevice{port.port, path, NodeGroup(path), port.product, error};
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<PortList> CreateSystemPortList() {
  const char* sys = std::getenv("QUELBRIX_SYSFS");
  return std::make_unique<SysfsPortList>((sys != nullptr && *sys != '\0') ? sys : "/sys");
}

}  // namespace quelbrix
