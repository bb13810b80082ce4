#include "platform/posix/posix_d2xx.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/posix/posix_serial.h"
#include "platform/posix/sysfs_attribute.h"
#include "base/cp1251.h"

namespace quelbrix {
namespace fs = std::filesystem;

namespace {

constexpr char kFtdiVendor[] = "0403";

// "ttyUSB12" -> 12; -1 for any other name.
long TtyUsbNumber(const std::string& name) {
  static constexpr char kPrefix[] = "ttyUSB";
  const size_t n = sizeof kPrefix - 1;
  if (name.size() <= n || name.compare(0, n, kPrefix) != 0) return -1;
  long value = 0;
  for (size_t i = n; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || value > 1000000) return -1;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

bool IsFtdi(const fs::path& usb_device) {
  std::string vendor = ReadSysfsAttribute(usb_device / "idVendor");
  std::transform(vendor.begin(), vendor.end(), vendor.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return vendor == kFtdiVendor;
}

fs::path Resolve(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  return ec ? fs::path() : real;
}

// The USB device (the folder with idVendor) above a tty's sysfs entry.
fs::path UsbDeviceAbove(const fs::path& entry, const fs::path& root) {
  std::error_code ec;
  for (fs::path p = entry.parent_path(); !p.empty() && p != root && p != p.root_path();
       p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec)) return p;
  }
  return fs::path();
}

std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

// Copies text into a zero-terminated buffer of `size` bytes.
void CopyText(char* buffer, size_t size, const std::string& text) {
  if (buffer == nullptr || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}


}  // namespace

// The name of a file's group; empty when unknown.
std::string NodeGroup(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::string();
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::to_string(st.st_gid);  // a group without a name still names the fix
  }
  return found->gr_name;
}

struct SysfsD2XX::OpenDevice {
  Device device;
  int fd = -1;
};

SysfsD2XX::SysfsD2XX(std::string sys_root, std::string dev_dir)
    : sys_root_(std::move(sys_root)), dev_dir_(std::move(dev_dir)) {}

SysfsD2XX::~SysfsD2XX() {
  for (auto& open : open_) {
    if (open->fd >= 0) close(open->fd);
  }
}

std::vector<SysfsD2XX::Device> SysfsD2XX::Enumerate() const {
  const fs::path root = Resolve(sys_root_);
  if (root.empty()) return {};

  std::map<long, std::pair<std::string, fs::path>> ttys;  // number -> (name, USB device)
  auto add_tty = [&](const std::string& name, const fs::path& usb_device) {
    const long number = TtyUsbNumber(name);
    if (number < 0 || usb_device.empty()) return;
    ttys.emplace(number, std::make_pair(name, usb_device));
  };

  // The usb-serial bus and the tty class both lead from a ttyUSB to the USB
  // device above it; either may be all a system (or a fixture) offers.
  for (const char* dir : {"bus/usb-serial/devices", "class/tty"}) {
    for (const fs::path& entry : Entries(root / dir)) {
      const std::string name = entry.filename().string();
      if (TtyUsbNumber(name) < 0) continue;
      const fs::path real = Resolve(entry);
      if (real.empty()) continue;
      add_tty(name, UsbDeviceAbove(real, root));
    }
  }

  // USB devices find chips whose interface has no tty bound.
  std::map<std::string, fs::path> without_tty;  // sysfs name -> USB device
  for (const fs::path& entry : Entries(root / "bus/usb/devices")) {
    const fs::path usb_device = Resolve(entry);
    std::error_code ec;
    if (usb_device.empty() || !fs::exists(usb_device / "idVendor", ec)) continue;
    bool has_tty = false;
    for (const fs::path& iface : Entries(usb_device)) {
      if (iface.filename().string().find(':') == std::string::npos) continue;
      for (const fs::path& child : Entries(iface)) {
        const std::string name = child.filename().string();
        if (TtyUsbNumber(name) < 0) continue;
        has_tty = true;
        add_tty(name, usb_device);
      }
    }
    if (!has_tty) without_tty.emplace(entry.filename().string(), usb_device);
  }

  auto describe = [](const std::string& tty, const fs::path& usb_device) {
    Device d;
    d.tty = tty;
    d.manufacturer = Utf8ToCp1251(ReadSysfsAttribute(usb_device / "manufacturer"));
    d.product = Utf8ToCp1251(ReadSysfsAttribute(usb_device / "product"));
    d.serial = ReadSysfsAttribute(usb_device / "serial");
    return d;
  };
  std::vector<Device> devices;
  for (const auto& [number, tty] : ttys) {
    if (IsFtdi(tty.second)) devices.push_back(describe(tty.first, tty.second));
  }
  for (const auto& [name, usb_device] : without_tty) {
    if (IsFtdi(usb_device)) devices.push_back(describe(std::string(), usb_device));
  }
  return devices;
}

FT_STATUS SysfsD2XX::FT_ListDevices(void* arg1, void* /*arg2*/, uint32_t flags) {
  if (flags != FT_LIST_NUMBER_ONLY) return FT_NOT_SUPPORTED;
  if (arg1 == nullptr) return FT_INVALID_PARAMETER;
  devices_ = Enumerate();
  listed_ = true;
  *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(devices_.size());
  return FT_OK;
}

FT_STATUS SysfsD2XX::FT_Open(int index, FT_HANDLE* handle) {
  denied_.reset();
  refused_.reset();
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  if (!listed_) {
    devices_ = Enumerate();
    listed_ = true;
  }
  if (index < 0 || static_cast<size_t>(index) >= devices_.size()) return FT_DEVICE_NOT_FOUND;

  auto open_device = std::make_unique<OpenDevice>();
  open_device->device = devices_[static_cast<size_t>(index)];
  if (!open_device->device.tty.empty()) {
    const std::string path = dev_dir_ + "/" + open_device->device.tty;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      refused_ = RefusedPort{open_device->device.tty, static_cast<uint32_t>(err)};
      // Found, but not this user's to open: the message names the fix.
      if (err == EACCES || err == EPERM) {
        const Device& d = open_device->device;
        denied_ = DeniedDevice{d.tty, path, NodeGroup(path), d.product, static_cast<uint32_t>(err)};
      }
      return FT_DEVICE_NOT_OPENED;
    }
    // Another program holding the port has its own lock on it, or has made
    // the tty exclusive (which root's open() passes by).
    int exclusive = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)) {
      close(fd);
      refused_ = RefusedPort{open_device->device.tty, static_cast<uint32_t>(EBUSY)};
      return FT_DEVICE_NOT_OPENED;
    }
    open_device->fd = fd;
  }
  *handle = open_device.get();
  open_.push_back(std::move(open_device));
  return FT_OK;
}

SysfsD2XX::OpenDevice* SysfsD2XX::Find(FT_HANDLE handle) const {
  for (const auto& open : open_) {
    if (open.get() == handle) return open.get();
  }
  return nullptr;
}

FT_STATUS SysfsD2XX::FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  const OpenDevice* open = Find(handle);
  if (open == nullptr) return FT_INVALID_HANDLE;
  if (data == nullptr) return FT_INVALID_PARAMETER;
  const Device& d = open->device;
  CopyText(data->Manufacturer, kManufacturerSize, d.manufacturer);
  // FTDI's EEPROM keeps the serial's prefix as the manufacturer id.
  CopyText(data->ManufacturerId, kManufacturerIdSize, d.serial.substr(0, 2));
  CopyText(data->Description, kDescriptionSize, d.product);
  CopyText(data->SerialNumber, kSerialNumberSize, d.serial);
  return FT_OK;
}

FT_STATUS SysfsD2XX::FT_GetComPortNumber(FT_HANDLE handle, std::string& port_name) {
  const OpenDevice* open = Find(handle);
  if (open == nullptr) return FT_INVALID_HANDLE;
  port_name = open->device.tty;
  return FT_OK;
}

FT_STATUS SysfsD2XX::FT_Close(FT_HANDLE handle) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->get() != handle) continue;
    if ((*it)->fd >= 0) {
      flock((*it)->fd, LOCK_UN);
      close((*it)->fd);
    }
    open_.erase(it);
    return FT_OK;
  }
  return FT_INVALID_HANDLE;
}

std::unique_ptr<D2XXUnit> CreateSystemD2XX() {
  const char* sys = std::getenv("QUELBRIX_SYSFS");
  std::string sys_root = (sys != nullptr && *sys != '\0') ? sys : "/sys";
  // The ttys live where the serial link opens them.
  std::string dev_dir = PortPath("");
  while (sys_root.size() > 1 && sys_root.back() == '/') sys_root.pop_back();
  while (dev_dir.size() > 1 && dev_dir.back() == '/') dev_dir.pop_back();
  return std::make_unique<SysfsD2XX>(sys_root, dev_dir);
}

}  // namespace quelbrix
