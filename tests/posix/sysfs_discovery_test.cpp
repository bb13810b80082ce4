// Discovery over the Linux back-end, on sysfs trees laid out as the kernel
// lays them out, with plain files or pseudo-terminals as the ttys.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "adapters/ftdi/find_adapter.h"
#include "platform/port_list.h"
#include "platform/posix/posix_d2xx.h"
#include "base/cp1251.h"

namespace quelbrix {
namespace {
namespace fs = std::filesystem;

struct UsbDevice {
  std::string bus;  // sysfs name, "1-2"
  std::string vendor = "0403";
  std::string product = "USB CAN";
  std::string serial = "QZ0123456789";
  std::string tty = "ttyUSB0";  // empty: no tty bound
};

// Which of the kernel's indexes a tree carries.
enum Index { kUsbSerialBus = 1, kTtyClass = 2, kUsbBus = 4, kAll = 7 };

class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quelbrix_sysfs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    fs::create_directories(Sys());
    fs::create_directories(Dev());
  }
  void TearDown() override {
    for (int fd : held_) close(fd);
    fs::remove_all(base_);
  }

  fs::path Sys() const { return base_ / "sys"; }
  fs::path Dev() const { return base_ / "dev"; }

  static void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text << "\n";
  }
  static void Link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
  }

  // Lays out one USB device; its tty node is a plain file in dev/.
  void Add(const UsbDevice& d, int indexes = kAll) {
    const fs::path usb = Sys() / "devices/pci0000:00/0000:00:14.0/usb1" / d.bus;
    const fs::path iface = usb / (d.bus + ":1.0");
    fs::create_directories(iface);
    Write(usb / "idVendor", d.vendor);
    Write(usb / "idProduct", "6001");
    Write(usb / "manufacturer", "FTDI");
    Write(usb / "product", d.product);
    Write(usb / "serial", d.serial);
    Write(iface / "bInterfaceNumber", "00");
    if (indexes & kUsbBus) {
      Link(usb, Sys() / "bus/usb/devices" / d.bus);
      Link(iface, Sys() / "bus/usb/devices" / (d.bus + ":1.0"));
    }
    if (d.tty.empty()) return;
    const fs::path port = iface / d.tty;
    fs::create_directories(port / "tty" / d.tty);
    Write(port / "tty" / d.tty / "dev", "188:0");
    if (indexes & kUsbSerialBus) Link(port, Sys() / "bus/usb-serial/devices" / d.tty);
    if (indexes & kTtyClass) Link(port / "tty" / d.tty, Sys() / "class/tty" / d.tty);
    if (!fs::exists(Dev() / d.tty)) Write(Dev() / d.tty, "");
  }

  // Holds a tty as another program would.
  void Hold(const std::string& tty) {
    const int fd = open((Dev() / tty).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    held_.push_back(fd);
  }
  bool Lockable(const std::string& tty) {
    const int fd = open((Dev() / tty).c_str(), O_RDWR);
    if (fd < 0) return false;
    const bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return ok;
  }

  SysfsD2XX D2XX() const { return SysfsD2XX(Sys().string(), Dev().string()); }

  std::string Find() {
    SysfsD2XX d2xx = D2XX();
    found = FindAdapter(d2xx);
    return found.line;
  }

  fs::path base_;
  std::vector<int> held_;
  FoundDevice found;
};

TEST_F(SysfsTree, NoDeviceFindsNothing) {
  EXPECT_EQ(Find(), "");
  EXPECT_TRUE(found.port.empty());
  SysfsD2XX d2xx = D2XX();
  uint32_t count = 99;
  EXPECT_EQ(d2xx.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 0u);
  FT_HANDLE handle = nullptr;
  EXPECT_NE(d2xx.FT_Open(0, &handle), FT_OK);
}

TEST_F(SysfsTree, MissingSysfsRootFindsNothing) {
  SysfsD2XX d2xx((base_ / "absent").string(), Dev().string());
  uint32_t count = 99;
  d2xx.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  EXPECT_EQ(count, 0u);
}

TEST_F(SysfsTree, DeviceHeldByAnotherProgramIsSkipped) {
  Add({.bus = "1-1", .product = "first", .tty = "ttyUSB0"});
  Add({.bus = "1-2", .product = "second", .tty = "ttyUSB1"});
  Hold("ttyUSB0");
  EXPECT_EQ(Find(), "DEVICE: second [ttyUSB1]");
  EXPECT_EQ(found.port, "ttyUSB1");
  EXPECT_EQ(found.kind, akTreldox);
  EXPECT_FALSE(Lockable("ttyUSB0"));  // still the other program's
  EXPECT_TRUE(Lockable("ttyUSB1"));   // released by FT_Close
  // The held one is named for the message when nothing else is found.
  ASSERT_EQ(found.refused.size(), 1u);
  EXPECT_EQ(found.refused[0].port, "ttyUSB0");
  EXPECT_EQ(found.refused[0].error, static_cast<uint32_t>(EBUSY));
  fs::remove(Dev() / "ttyUSB1");  // gone: it would not open either
  EXPECT_EQ(Find(), "");
  ASSERT_EQ(found.refused.size(), 2u);
  EXPECT_EQ(found.refused[1].port, "ttyUSB1");
  EXPECT_EQ(found.refused[1].error, static_cast<uint32_t>(ENOENT));
}

TEST_F(SysfsTree, FirstFreeDeviceIsTakenEvenWhenItIsNoAdapter) {
  Add({.bus = "1-1", .product = "FT232R USB UART", .serial = "A50285BI", .tty = "ttyUSB0"});
  Add({.bus = "1-2", .product = "USB CAN", .tty = "ttyUSB1"});
  EXPECT_EQ(Find(), "DEVICE: FT232R USB UART [ttyUSB0]");
  EXPECT_EQ(found.port, "ttyUSB0");
  EXPECT_EQ(found.kind, akBarventik);
  EXPECT_TRUE(Lockable("ttyUSB0"));
}

TEST_F(SysfsTree, IdentificationBySerialNumber) {
  // The manufacturer id is the serial's first two characters.
  const struct {
    const char* serial;
    int kind;
  } cases[] = {{"QZ0123456789", 1}, {"QZ012345678", 0}, {"QZ01234567890", 0},
               {"qz0123456789", 0}, {"Qz0123456789", 0}, {"", 0}};
  for (const auto& c : cases) {
    fs::remove_all(Sys());
    Add({.bus = "1-1", .serial = c.serial});
    EXPECT_EQ(Find(), "DEVICE: USB CAN [ttyUSB0]") << c.serial;
    EXPECT_EQ(found.kind, c.kind) << c.serial;
    EXPECT_EQ(found.port, "ttyUSB0") << c.serial;
  }
}

TEST_F(SysfsTree, EepromStringsAreTheUsbStrings) {
  Add({.bus = "1-1", .product = "Адаптер CAN", .serial = "QZ0123456789ABCDEF"});
  SysfsD2XX d2xx = D2XX();
  uint32_t count = 0;
  d2xx.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  ASSERT_EQ(count, 1u);
  FT_HANDLE handle = nullptr;
  ASSERT_EQ(d2xx.FT_Open(0, &handle), FT_OK);
  char manufacturer[64] = {}, id[16] = {}, description[64] = {}, serial[16] = {};
  FT_PROGRAM_DATA data;
  data.Manufacturer = manufacturer;
  data.ManufacturerId = id;
  data.Description = description;
  data.SerialNumber = serial;
  EXPECT_EQ(d2xx.FT_EE_Read(handle, &data), FT_OK);
  EXPECT_STREQ(manufacturer, "FTDI");
  EXPECT_STREQ(id, "QZ");
  EXPECT_EQ(std::string(description), Utf8ToCp1251("Адаптер CAN"));  // single-byte, like the UI texts
  EXPECT_STREQ(serial, "QZ0123456789ABC");                            // cut to its buffer
  std::string port;
  EXPECT_EQ(d2xx.FT_GetComPortNumber(handle, port), FT_OK);
  EXPECT_EQ(port, "ttyUSB0");
  EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
  EXPECT_EQ(d2xx.FT_Close(handle), FT_INVALID_HANDLE);
}

// A chip without a tty (a JTAG probe used through libftdi) "opens" every
// time: it is passed over, so an adapter held elsewhere is reported as not
// found rather than as that chip.
TEST_F(SysfsTree, DeviceWithoutTtyIsPassedOver) {
  Add({.bus = "1-1", .product = "desc", .tty = ""});
  EXPECT_EQ(Find(), "");
  EXPECT_TRUE(found.port.empty());
  Add({.bus = "1-2", .product = "USB CAN", .tty = "ttyUSB0"});
  Hold("ttyUSB0");
  EXPECT_EQ(Find(), "");
  EXPECT_TRUE(found.port.empty());
}

// The permission advice for an adapter this user may not open survives a
// chip without a tty behind it. Root opens any tty, so the search runs in a
// child process as nobody.
TEST_F(SysfsTree, DeviceWithoutTtyKeepsThePermissionAdvice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Add({.bus = "1-1", .product = "USB CAN", .tty = "ttyUSB0"});
  Add({.bus = "1-2", .product = "JTAG probe", .serial = "FT123456", .tty = ""});
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(Dev() / "ttyUSB0", fs::perms::owner_read | fs::perms::owner_write);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    SysfsD2XX d2xx = D2XX();
    const FoundDevice f = FindAdapter(d2xx);
    const std::string text = f.line + "|" + f.port + "|" + (f.denied ? f.denied->path : "none");
    _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "||" + (Dev() / "ttyUSB0").string());
}

TEST_F(SysfsTree, DevicesWithTtyComeBeforeThoseWithout) {
  Add({.bus = "1-1", .product = "unbound", .tty = ""});
  Add({.bus = "1-2", .product = "bound", .tty = "ttyUSB3"});
  EXPECT_EQ(Find(), "DEVICE: bound [ttyUSB3]");
}

TEST_F(SysfsTree, OtherSerialChipsAreIgnored) {
  Add({.bus = "1-1", .vendor = "067b", .product = "PL2303", .tty = "ttyUSB0"});
  Add({.bus = "1-2", .vendor = "10c4", .product = "CP2102", .tty = ""});
  fs::create_directories(Sys() / "class/tty/ttyS0");
  fs::create_directories(Sys() / "class/tty/ttyACM0");
  SysfsD2XX d2xx = D2XX();
  uint32_t count = 99;
  d2xx.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  EXPECT_EQ(count, 0u);
  Add({.bus = "1-3", .product = "ftdi", .tty = "ttyUSB1"});
  EXPECT_EQ(Find(), "DEVICE: ftdi [ttyUSB1]");
}

TEST_F(SysfsTree, TtyNumbersOrderNumerically) {
  Add({.bus = "1-1", .product = "ten", .tty = "ttyUSB10"});
  Add({.bus = "1-2", .product = "two", .tty = "ttyUSB2"});
  const auto devices = D2XX().Enumerate();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].tty, "ttyUSB2");
  EXPECT_EQ(devices[1].tty, "ttyUSB10");
  EXPECT_EQ(Find(), "DEVICE: two [ttyUSB2]");
}

// Any one of the kernel's indexes is enough to find the device.
TEST_F(SysfsTree, EachIndexAloneFindsTheDevice) {
  for (int index : {kUsbSerialBus, kTtyClass, kUsbBus}) {
    fs::remove_all(Sys());
    Add({.bus = "1-4", .tty = "ttyUSB5"}, index);
    EXPECT_EQ(Find(), "DEVICE: USB CAN [ttyUSB5]") << index;
    EXPECT_EQ(D2XX().Enumerate().size(), 1u) << index;  // no duplicates either
  }
}

TEST_F(SysfsTree, MissingTtyNodeDoesNotOpen) {
  Add({.bus = "1-1", .product = "gone", .tty = "ttyUSB0"});
  Add({.bus = "1-2", .product = "here", .tty = "ttyUSB1"});
  fs::remove(Dev() / "ttyUSB0");
  EXPECT_EQ(Find(), "DEVICE: here [ttyUSB1]");
}

// A pseudo-terminal stands in for the tty, as the simulator provides it.
TEST_F(SysfsTree, PseudoTerminalAsTty) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  Add({.bus = "1-1", .product = "pty", .tty = "ttyUSB0"});
  fs::remove(Dev() / "ttyUSB0");
  fs::create_symlink(name, Dev() / "ttyUSB0");
  const int other = open(name, O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Find(), "");  // held: no device opens
  ASSERT_EQ(flock(other, LOCK_UN), 0);
  // Held in exclusive mode alone, which root's open passes by: no device
  // opens, and the mode stays.
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  EXPECT_EQ(Find(), "");
  int exclusive = 0;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
  close(other);
  EXPECT_EQ(Find(), "DEVICE: pty [ttyUSB0]");
  close(slave);
  close(master);
}

// The port list over the tty class: the kinds discovery asks, in family
// and number order, each with the USB device above it and its driver; the
// rfcomm port without one; other ttys left out. CAN interfaces by type.
TEST_F(SysfsTree, PortListReadsTheTtyClassAndTheNetworkInterfaces) {
  const fs::path usb = Sys() / "devices/pci0000:00/0000:00:14.0/usb1";
  struct Tty {
    std::string bus, vendor, product_id, product, tty, driver;
  } ttys[] = {
      {"1-3", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart"},
      {"1-2", "16d0", "117e", "CANable2", "ttyACM10", "cdc_acm"},
      {"1-1", "04d8", "000a", "USBtin", "ttyACM2", ""},
  };
  for (const Tty& t : ttys) {
    const fs::path tty = usb / t.bus / (t.bus + ":1.0") / "tty" / t.tty;
    fs::create_directories(tty);
    Write(usb / t.bus / "idVendor", t.vendor);
    Write(usb / t.bus / "idProduct", t.product_id);
    Write(usb / t.bus / "product", t.product);
    Link(tty, Sys() / "class/tty" / t.tty);
    if (!t.driver.empty()) {
      fs::create_directories(Sys() / "bus/drivers" / t.driver);
      fs::create_directory_symlink(Sys() / "bus/drivers" / t.driver, tty.parent_path().parent_path() / "driver");
      fs::create_directory_symlink(tty.parent_path().parent_path(), tty / "device");
    }
  }
  fs::create_directories(Sys() / "devices/virtual/tty/rfcomm0");
  Link(Sys() / "devices/virtual/tty/rfcomm0", Sys() / "class/tty/rfcomm0");
  fs::create_directories(Sys() / "devices/virtual/tty/ttyS0");
  Link(Sys() / "devices/virtual/tty/ttyS0", Sys() / "class/tty/ttyS0");
  for (const auto& [name, type] : {std::pair{"can1", "280"}, {"eth0", "1"}, {"can0", "280"}}) {
    fs::create_directories(Sys() / "devices/virtual/net" / name);
    Write(Sys() / "devices/virtual/net" / name / "type", type);
    Link(Sys() / "devices/virtual/net" / name, Sys() / "class/net" / name);
  }
  setenv("QUELBRIX_SYSFS", Sys().c_str(), 1);
  const auto list = CreateSystemPortList();
  unsetenv("QUELBRIX_SYSFS");

  const std::vector<ListedPort> ports = list->SerialPorts();
  std::vector<std::string> seen;
  for (const ListedPort& p : ports) {
    char ids[16];
    snprintf(ids, sizeof ids, "%04x:%04x", p.vendor_id, p.product_id);
    seen.push_back(p.port + " " + ids + " " + p.product + " " + p.driver + (p.bluetooth ? " bt" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ttyACM2 04d8:000a USBtin cdc_acm", "ttyACM10 16d0:117e CANable2 cdc_acm",
                                            "ttyUSB0 1a86:7523 USB Serial ch341-uart", "rfcomm0 0000:0000   bt"}));
  std::vector<std::string> interfaces;
  for (const ListedCanInterface& interface : list->CanInterfaces()) {
    interfaces.push_back(interface.name + (interface.virtual_bus ? " virtual" : ""));
  }
  // No such interfaces in this system: the kernel names no kind, nor virtual.
  EXPECT_EQ(interfaces, (std::vector<std::string>{"can0", "can1"}));
  // A refusal for lack of rights names the node; any other failure does not.
  const auto denied = list->Denied(ports[0], EACCES);
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(denied->path, "/dev/ttyACM2");
  EXPECT_EQ(denied->description, "USBtin");
  EXPECT_FALSE(list->Denied(ports[0], EBUSY).has_value());
}

}  // namespace
}  // namespace quelbrix
