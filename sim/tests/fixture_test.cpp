// The discovery fixture tree and the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_line.h"
#include "created_paths.h"
#include "temp_dir.h"

namespace quelbrix::sim {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string Contents(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(SimFixture, LaysTheKernelLayoutAndRemovesIt) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const fs::path root = fs::path(tmp.path()) / "root";
  CreatedPaths paths;
  std::string error;
  ASSERT_TRUE(LayFixture({root.string(), "ttyUSB3", "USB CAN adapter", "QZ0000012345", "/dev/pts/77", AdapterKind::kFtdi, ""}, paths, error))
      << error;

  const fs::path device = root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  const std::pair<const char*, const char*> files[] = {
      {"idVendor", "0403\n"},     {"idProduct", "6001\n"},        {"manufacturer", "FTDI\n"},
      {"product", "USB CAN adapter\n"}, {"serial", "QZ0000012345\n"},
  };
  for (const auto& [name, content] : files) EXPECT_EQ(Contents(device / name), content) << name;

  const fs::path port = device / "1-1:1.0/ttyUSB3";
  EXPECT_TRUE(fs::is_directory(port / "tty/ttyUSB3"));
  // Bus and class links lead to the port and tty folders, relative like sysfs.
  const fs::path bus_link = root / "sys/bus/usb-serial/devices/ttyUSB3";
  const fs::path class_link = root / "sys/class/tty/ttyUSB3";
  EXPECT_TRUE(fs::read_symlink(bus_link).is_relative());
  EXPECT_TRUE(fs::read_symlink(class_link).is_relative());
  EXPECT_EQ(fs::canonical(bus_link), fs::canonical(port));
  EXPECT_EQ(fs::canonical(class_link), fs::canonical(port / "tty/ttyUSB3"));
  // From the class link, three folders up is the USB device with its ids.
  EXPECT_EQ(Contents(fs::canonical(class_link) / "../../../../idVendor"), "0403\n");
  EXPECT_EQ(fs::read_symlink(root / "dev/ttyUSB3"), "/dev/pts/77");

  paths.RemoveAll();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(tmp.path()));
}

// Each kind's tree as the kernel lays it: the USB ids above the tty, the
// driver behind it; the rfcomm port virtual; a CAN interface of type 280.
TEST(SimFixture, EachKindHasItsDeviceIdsAndDriver) {
  TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "root";
  struct Case {
    AdapterKind kind;
    std::string tty, vendor, product_id, driver;
  } cases[] = {
      {AdapterKind::kSlcan, "ttyACM0", "16d0\n", "117e\n", "cdc_acm"},
      {AdapterKind::kElm327, "ttyUSB1", "1a86\n", "7523\n", "ch341-uart"},
      {AdapterKind::kElm327, "rfcomm0", "", "", ""},
  };
  for (const Case& c : cases) {
    CreatedPaths paths;
    std::string error;
    FixtureParams params{root.string(), c.tty, DefaultFixtureProduct(c.kind), "S1", "/dev/pts/5", c.kind, "can0"};
    ASSERT_TRUE(LayFixture(params, paths, error)) << error;
    const fs::path tty = fs::canonical(root / "sys/class/tty" / c.tty);
    EXPECT_EQ(Contents(root / "sys/class/net/can0/type"), "280\n");
    EXPECT_EQ(fs::read_symlink(root / "dev" / c.tty), "/dev/pts/5");
    if (c.driver.empty()) {
      EXPECT_EQ(tty, fs::canonical(root / "sys/devices/virtual/tty/rfcomm0"));
    } else {
      EXPECT_EQ(fs::canonical(tty / "device/driver").filename(), c.driver);
      const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
      EXPECT_EQ(Contents(usb / "idVendor"), c.vendor);
      EXPECT_EQ(Contents(usb / "idProduct"), c.product_id);
      EXPECT_EQ(Contents(usb / "product"), DefaultFixtureProduct(c.kind) + "\n");
      EXPECT_TRUE(tty.string().starts_with(fs::canonical(usb).string()));
    }
    paths.RemoveAll();
    EXPECT_FALSE(fs::exists(root));
  }
}

TEST(SimFixture, RefusesToReplaceAnythingAndUndoesItsPartialWork) {
  TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "root";
  fs::create_directories(root / "dev");
  std::ofstream(root / "dev/ttyUSB0") << "someone else's";
  {
    CreatedPaths paths;
    std::string error;
    EXPECT_FALSE(LayFixture({root.string(), "ttyUSB0", "p", "s", "/dev/pts/1", AdapterKind::kFtdi, ""}, paths, error));
    EXPECT_NE(error.find((root / "dev/ttyUSB0").string()), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(root / "sys/class/tty/ttyUSB0"));
  }  // destruction removes what it made
  EXPECT_FALSE(fs::exists(root / "sys"));
  EXPECT_EQ(Contents(root / "dev/ttyUSB0"), "someone else's");
}

TEST(SimCommandLine, OptionsAndErrors) {
  auto parse = [](std::vector<std::string_view> args) { return ParseCommandLine(args); };

  const ParsedCommandLine defaults = parse({});
  ASSERT_TRUE(defaults.options.has_value());
  EXPECT_TRUE(defaults.options->profile.empty());
  EXPECT_FALSE(defaults.options->timing);
  EXPECT_EQ(defaults.options->serial.substr(0, 2), "QZ");
  EXPECT_EQ(defaults.options->serial.size(), 12U);
  EXPECT_EQ(defaults.options->tty, "ttyUSB0");
  EXPECT_EQ(defaults.options->product, "USB CAN adapter");
  const ParsedCommandLine slcan = parse({"--adapter", "slcan"});
  EXPECT_EQ(slcan.options->tty, "ttyACM0");
  EXPECT_EQ(slcan.options->product, "CANable2 b158aa7");
  EXPECT_EQ(parse({"--can-interface", "can/0"}).error, "--can-interface takes a plain name such as can0");

  const ParsedCommandLine all = parse({"--profile", "p.json", "--timing", "--trace=t.txt", "--fixture", "d",
                                       "--product", "CAN box", "--serial=QZ0000000001", "--tty", "ttyUSB2",
                                       "--link", "/tmp/l"});
  ASSERT_TRUE(all.options.has_value()) << all.error;
  const Options& o = *all.options;
  EXPECT_EQ(o.profile, "p.json");
  EXPECT_TRUE(o.timing);
  EXPECT_EQ(o.trace, "t.txt");
  EXPECT_EQ(o.fixture, "d");
  EXPECT_EQ(o.product, "CAN box");
  EXPECT_EQ(o.serial, "QZ0000000001");
  EXPECT_EQ(o.tty, "ttyUSB2");
  EXPECT_EQ(o.link, "/tmp/l");
  EXPECT_TRUE(parse({"--help"}).options->help);

  const std::pair<std::vector<std::string_view>, const char*> errors[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--trace"}, "--trace needs a value"},
      {{"--profile="}, "--profile needs a value"},
      {{"--timing=yes"}, "unknown option --timing=yes"},
      {{"--tty", "usb/ttyUSB0"}, "--tty takes a plain name such as ttyUSB0"},
  };
  for (const auto& [args, message] : errors) {
    const ParsedCommandLine parsed = parse(args);
    EXPECT_FALSE(parsed.options.has_value()) << message;
    EXPECT_EQ(parsed.error, message);
  }
}

}  // namespace
}  // namespace quelbrix::sim
