#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/adapter_registry.h"
#include "adapters/elm327/elm327_probe.h"
#include "adapters/slcan/slcan_probe.h"
#include "base/adapter_options.h"
#include "discovery/discover_adapters.h"
#include "platform/fake/fake_port_list.h"
#include "platform/fake/virtual_clock.h"
#include "platform/usb_hardware_id.h"

namespace quelbrix {
namespace {

constexpr uint32_t kEbusy = 16;
constexpr uint32_t kEacces = 13;

// The devices behind the port names: what each answers to which command at
// which line rate, or why it does not open. Reads that find nothing wait out
// their limit on the virtual clock.
struct Bench {
  struct Device {
    uint32_t open_error = 0;
    std::map<uint32_t, std::map<std::string, std::string>> answers{};  // baud -> command -> answer
    std::string chatter{};  // sent over and over for ever, whatever is asked; empty: none
    bool writes_stall = false;  // its output is held back: every write waits out its limit
  };
  VirtualClock clock;
  std::map<std::string, Device> devices;
  std::map<std::string, std::vector<std::string>> written;  // port -> commands, "38400 ATI\r"
  std::vector<std::string> opened;
};

class BenchPort final : public SerialPort {
 public:
  explicit BenchPort(Bench& bench) : bench_(bench) {}
  bool Open(const std::string& name) override {
    bench_.opened.push_back(name);
    const auto it = bench_.devices.find(name);
    error_ = it == bench_.devices.end() ? 2 : it->second.open_error;  // ENOENT
    if (error_ != 0) return false;
    device_ = &it->second;
    name_ = name;
    return true;
  }
  bool Purge(uint32_t) override { return device_ != nullptr; }
  bool SetEventMask(uint32_t) override { return true; }
  bool GetSettings(Dcb& dcb) override {
    dcb.BaudRate = baud_;
    return device_ != nullptr;
  }
  bool SetSettings(const Dcb& dcb) override {
    baud_ = dcb.BaudRate;
    return device_ != nullptr;
  }
  bool EscapeFunction(LineFunction) override { return true; }
  bool SetQueues(uint32_t, uint32_t) override { return true; }
  bool SetTimeouts(const CommTimeouts& timeouts) override {
    write_limit_ = timeouts.WriteTotalTimeoutConstant;
    return true;
  }
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) override {
    got = 0;
    if (!device_->chatter.empty()) {
      bench_.clock.Advance(1);
      for (; got < size; ++got, ++chatted_) buffer[got] = static_cast<uint8_t>(device_->chatter[chatted_ % device_->chatter.size()]);
      return true;
    }
    if (pending_.empty()) {
      bench_.clock.Advance(timeout_ms);
      return true;
    }
    bench_.clock.Advance(2);
    got = static_cast<uint32_t>(std::min<size_t>(size, pending_.size()));
    std::copy(pending_.begin(), pending_.begin() + got, buffer);
    pending_.erase(0, got);
    return true;
  }
  bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) override {
    const std::string command(reinterpret_cast<const char*>(buffer), size);
    if (device_->writes_stall) {
      bench_.clock.Advance(write_limit_);
      written = 0;
      return false;
    }
    bench_.written[name_].push_back(std::to_string(baud_) + " " + command);
    const auto at_rate = device_->answers.find(baud_);
    if (at_rate != device_->answers.end()) {
      const auto answer = at_rate->second.find(command);
      if (answer != at_rate->second.end()) pending_ += answer->second;
    }
    written = size;
    return true;
  }
  void Close() override { device_ = nullptr; }
  uint32_t LastError() const override { return error_; }

 private:
  Bench& bench_;
  Bench::Device* device_ = nullptr;
  std::string name_;
  std::string pending_;
  uint32_t baud_ = 9600;
  uint32_t error_ = 0;
  uint32_t write_limit_ = 0;
  size_t chatted_ = 0;
};

// FTDI devices as the D2XX library lists them.
class ListD2XX final : public D2XXUnit {
 public:
  struct Device {
    std::string serial = "QZ0000012345";
    std::string description = "USB CAN adapter";
    std::string port = "ttyUSB0";
  };
  std::vector<Device> devices;
  FT_STATUS FT_ListDevices(void* arg1, void*, uint32_t) override {
    *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(devices.size());
    return FT_OK;
  }
  FT_STATUS FT_Open(int index, FT_HANDLE* handle) override {
    *handle = &devices.at(static_cast<size_t>(index));
    return FT_OK;
  }
  FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) override {
    const Device& d = *static_cast<Device*>(handle);
    snprintf(data->ManufacturerId, kManufacturerIdSize, "%s", d.serial.substr(0, 2).c_str());
    snprintf(data->Description, kDescriptionSize, "%s", d.description.c_str());
    snprintf(data->SerialNumber, kSerialNumberSize, "%s", d.serial.c_str());
    return FT_OK;
  }
  FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, std::string& port) override {
    port = static_cast<Device*>(handle)->port;
    return FT_OK;
  }
  FT_STATUS FT_Close(FT_HANDLE) override { return FT_OK; }
};

ListedPort Usb(const std::string& port, uint16_t vendor, uint16_t product, const std::string& driver,
               const std::string& product_text = "") {
  ListedPort p;
  p.port = port;
  p.vendor_id = vendor;
  p.product_id = product;
  p.driver = driver;
  p.product = product_text;
  return p;
}

ListedPort Rfcomm(const std::string& port) {
  ListedPort p;
  p.port = port;
  p.bluetooth = true;
  return p;
}

const std::string kElmAnswer = "ATI\rELM327 v1.5\r\r>";
const std::string kGarbage("\xff\x00V10\a\rVZZZZ\r\n>", 15);

class DiscoverTest : public ::testing::Test {
 protected:
  Discovery Run(DiscoveryPlan plan = {}) {
    start = bench.clock.TickMs();
    // "/dev/ttyUSB0" opens what "ttyUSB0" does.
    auto same_port = [](const std::string& a, const std::string& b) {
      auto bare = [](const std::string& name) { return name.rfind("/dev/", 0) == 0 ? name.substr(5) : name; };
      return bare(a) == bare(b);
    };
    DiscoverySystem system{d2xx, ports, [this] { return std::make_unique<BenchPort>(bench); }, bench.clock,
                           same_port};
    return DiscoverAdapters(system, plan, AdapterFinders());
  }
  static std::vector<std::string> Lines(const Discovery& d) {
    std::vector<std::string> lines;
    for (const auto& f : d.found) lines.push_back(DeviceLine(f));
    return lines;
  }
  void AddElm(const std::string& port, uint32_t baud) { bench.devices[port].answers[baud]["ATI\r"] = kElmAnswer; }
  void AddSlcan(const std::string& port) { bench.devices[port].answers[115200]["V\r"] = "V1013\r"; }
  // Every byte sent anywhere was an identification command.
  void ExpectOnlyIdentification() {
    for (const auto& [port, commands] : bench.written) {
      for (const std::string& c : commands) {
        const std::string command = c.substr(c.find(' ') + 1);
        EXPECT_TRUE(command == "V\r" || command == "ATI\r") << port << ": " << c;
      }
    }
  }
  Bench bench;
  ListD2XX d2xx;
  FakePortList ports;
  uint32_t start = 0;
};

TEST_F(DiscoverTest, OurAdapterIsTakenAsTodayAndNeverAsked) {
  d2xx.devices.push_back({});
  ports.ports = {Usb("ttyUSB0", 0x0403, 0x6001, "ftdi_sio")};
  bench.devices["ttyUSB0"] = {};
  const Discovery d = Run();
  ASSERT_EQ(d.found.size(), 1u);
  EXPECT_EQ(d.found[0].adapter, "ftdi");
  EXPECT_EQ(d.found[0].options, "kind=1");
  EXPECT_EQ(DeviceLine(d.found[0]), "DEVICE: USB CAN adapter [ttyUSB0]");
  EXPECT_TRUE(bench.opened.empty());
}

// An FTDI device that is not ours is asked before it is taken as kind 0:
// an FTDI-based ELM327 cable is an ELM327; a silent one stays our kind 0.
TEST_F(DiscoverTest, AnFtdiDeviceNotOursIsAskedFirst) {
  d2xx.devices.push_back({"A9001234", "FT232R USB UART", "ttyUSB0"});
  AddElm("ttyUSB0", 38400);
  Discovery d = Run();
  ASSERT_EQ(d.found.size(), 1u);
  EXPECT_EQ(d.found[0].adapter, "elm327");
  EXPECT_EQ(DeviceLine(d.found[0]), "DEVICE: ELM327 v1.5 [ttyUSB0]");

  bench.devices["ttyUSB0"] = {};
  d = Run();
  ASSERT_EQ(d.found.size(), 1u);
  EXPECT_EQ(d.found[0].adapter, "ftdi");
  EXPECT_EQ(d.found[0].options, "kind=0");
  EXPECT_EQ(DeviceLine(d.found[0]), "DEVICE: FT232R USB UART [ttyUSB0]");
  ExpectOnlyIdentification();
}

TEST_F(DiscoverTest, KindsInOrderFirstAnswerUsedAndAllListedForFind) {
  ports.ports = {Usb("ttyACM0", 0x16d0, 0x117e, "cdc_acm", "CANable2"),
                 Usb("ttyUSB1", 0x1a86, 0x7523, "ch341-uart"), Rfcomm("rfcomm0")};
  ports.can_interfaces = {{"can0"}};
  AddSlcan("ttyACM0");
  AddElm("ttyUSB1", 38400);
  AddElm("rfcomm0", 115200);

  Discovery d = Run();
  ASSERT_EQ(d.found.size(), 1u);
  EXPECT_EQ(DeviceLine(d.found[0]), "DEVICE: CANable 2.0 slcan [ttyACM0]");
  EXPECT_EQ(d.found[0].options, "baud=115200");
  EXPECT_EQ(bench.opened, std::vector<std::string>{"ttyACM0"});

  d = Run({.all = true});
  std::vector<std::string> lines;
  for (const auto& f : d.found) lines.push_back(DeviceLine(f));
  EXPECT_EQ(lines, (std::vector<std::string>{"DEVICE: CANable 2.0 slcan [ttyACM0]", "DEVICE: ELM327 v1.5 [ttyUSB1]",
                                             "DEVICE: ELM327 v1.5 [rfcomm0]", "DEVICE: SocketCAN [can0]"}));
  EXPECT_EQ(d.found[1].options, "baud=38400");
  EXPECT_EQ(d.found[2].options, "baud=115200");  // asked at 38400 first, then at 115200
  EXPECT_EQ(bench.written["rfcomm0"], (std::vector<std::string>{"38400 ATI\r", "115200 ATI\r"}));

  d = Run({.all = false, .only = "elm327"});
  ASSERT_EQ(d.found.size(), 1u);
  EXPECT_EQ(d.found[0].port, "ttyUSB1");
  d = Run({.all = false, .only = "socketcan"});
  ASSERT_EQ(d.found.size(), 1u);
  EXPECT_EQ(d.found[0].port, "can0");
  ExpectOnlyIdentification();
}

// A virtual bus (vcan, vxcan) has no adapter behind it: discovery never
// takes one, whatever its name, and a driver's interface beside it is found.
TEST_F(DiscoverTest, AVirtualCanBusIsNeverFound) {
  ports.can_interfaces = {{"vcan0", true}};
  EXPECT_TRUE(Run().found.empty());
  EXPECT_TRUE(Run({.all = true}).found.empty());
  EXPECT_TRUE(Run({.all = false, .only = "socketcan"}).found.empty());

  ports.can_interfaces = {{"can0", true}, {"can1", false}};  // ip link add can0 type vcan
  const Discovery d = Run({.all = true});
  ASSERT_EQ(d.found.size(), 1u);
  EXPECT_EQ(DeviceLine(d.found[0]), "DEVICE: SocketCAN [can1]");
}

// Ports that are no candidates are never opened; a candidate that answers
// as the other kind is not taken.
TEST_F(DiscoverTest, OnlyCandidatesAreAskedAndOnlyTheirOwnAnswerCounts) {
  ports.ports = {Usb("ttyACM0", 0x2341, 0x0043, "cdc_acm", "Arduino Uno"),
                 Usb("ttyACM1", 0x0483, 0x5740, "cdc_acm", "my slcan board"),
                 Usb("ttyUSB3", 0x10c4, 0xea60, "cp210x")};
  AddSlcan("ttyACM0");
  AddSlcan("ttyACM1");
  bench.devices["ttyUSB3"].answers[38400]["ATI\r"] = "ATI\r?\r\r>";
  bench.devices["ttyUSB3"].answers[115200]["V\r"] = "V1013\r";
  const Discovery d = Run({.all = true});
  ASSERT_EQ(d.found.size(), 1u);
  EXPECT_EQ(DeviceLine(d.found[0]), "DEVICE: my slcan board [ttyACM1]");
  EXPECT_EQ(bench.opened, (std::vector<std::string>{"ttyACM1", "ttyUSB3"}));
}

// A held port is passed over at once; a refused one gives the permission
// help only when nothing else is found.
TEST_F(DiscoverTest, HeldPortsAreSkippedRefusedOnesReported) {
  ports.ports = {Usb("ttyUSB0", 0x1a86, 0x7523, "ch341-uart", "USB Serial"),
                 Usb("ttyUSB1", 0x1a86, 0x7523, "ch341-uart")};
  bench.devices["ttyUSB0"].open_error = kEacces;
  bench.devices["ttyUSB1"].open_error = kEbusy;
  Discovery d = Run();
  EXPECT_TRUE(d.found.empty());
  ASSERT_TRUE(d.denied);
  EXPECT_EQ(d.denied->port, "ttyUSB0");
  EXPECT_EQ(d.denied->description, "USB Serial");
  EXPECT_TRUE(bench.written.empty());
  EXPECT_EQ(bench.clock.TickMs() - start, 0u);  // no wait on either
  // What was searched and what would not open, for the message.
  EXPECT_EQ(d.searched, (std::vector<std::string>{"ftdi", "slcan", "elm327", "socketcan"}));
  ASSERT_EQ(d.refused.size(), 2u);
  EXPECT_EQ(d.refused[0].port, "ttyUSB0");
  EXPECT_EQ(d.refused[0].error, kEacces);
  EXPECT_EQ(d.refused[1].port, "ttyUSB1");
  EXPECT_EQ(d.refused[1].error, kEbusy);
  d = Run({.all = false, .only = "elm327"});
  EXPECT_EQ(d.searched, std::vector<std::string>{"elm327"});

  ports.can_interfaces = {{"can0"}};
  d = Run();
  EXPECT_EQ(d.found.size(), 1u);
  EXPECT_FALSE(d.denied);
}

// Nothing answers: every probe waits out its limit, and the whole search
// ends within its bound however many ports there are, even chattering ones.
TEST_F(DiscoverTest, SilentPortsEndWithinTheBound) {
  for (int i = 0; i < 20; ++i) {
    const std::string name = "ttyUSB" + std::to_string(i);
    ports.ports.push_back(Usb(name, 0x067b, 0x2303, "pl2303"));
    bench.devices[name].chatter = i % 2 == 0 ? "?" : "";
  }
  ports.ports.push_back(Usb("ttyACM0", 0xad50, 0x60c4, "cdc_acm"));
  bench.devices["ttyACM0"] = {};
  const Discovery d = Run({.all = true});
  EXPECT_TRUE(d.found.empty());
  EXPECT_LE(bench.clock.TickMs() - start, kDiscoveryLimitMs);
  EXPECT_GE(bench.clock.TickMs() - start, kDiscoveryLimitMs - kElm327ProbeMs);
  EXPECT_EQ(bench.written["ttyACM0"], std::vector<std::string>{"115200 V\r"});
}

// Our adapters are known by FTDI discovery, and no probe ever writes to one,
// whatever is looked for: not as the ELM327 that any FTDI chip may be, not
// as the second of two (which is listed as ours), not through --port.
TEST_F(DiscoverTest, OurAdaptersAreNeverWrittenToWhateverIsLookedFor) {
  d2xx.devices = {{}, {"QZ0000054321", "USB CAN adapter", "ttyUSB1"}};
  ports.ports = {Usb("ttyUSB0", 0x0403, 0x6001, "ftdi_sio"), Usb("ttyUSB1", 0x0403, 0x6001, "ftdi_sio"),
                 Usb("ttyUSB2", 0x1a86, 0x7523, "ch341-uart")};
  for (const char* port : {"ttyUSB0", "ttyUSB1"}) {
    AddElm(port, 38400);  // would be taken for an ELM327 if it were asked
    AddSlcan(port);
  }
  AddElm("ttyUSB2", 38400);
  const std::string ours0 = "DEVICE: USB CAN adapter [ttyUSB0]", ours1 = "DEVICE: USB CAN adapter [ttyUSB1]";
  const std::string elm = "DEVICE: ELM327 v1.5 [ttyUSB2]";
  // The plan's fields apart: MinGW's GCC 12 misreads an array of plans at -O2.
  struct Case {
    const char* name;
    bool all;
    const char* only;
    const char* port;
    const char* options;
    std::vector<std::string> lines;
  } cases[] = {
      {"First", false, "", "", "", {ours0}},
      {"Find", true, "", "", "", {ours0, ours1, elm}},
      {"FindOurs", true, "ftdi", "", "", {ours0, ours1}},
      {"Elm327", false, "elm327", "", "", {elm}},
      {"FindElm327", true, "elm327", "", "", {elm}},
      {"FindSlcan", true, "slcan", "", "", {}},
      {"PortOfOurs", true, "elm327", "/dev/ttyUSB1", "baud=38400", {}},
      {"PortOfOthers", true, "elm327", "ttyUSB2", "baud=38400", {elm}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.written.clear();
    const Discovery d = Run({.all = c.all, .only = c.only, .port = c.port, .options = c.options});
    EXPECT_EQ(Lines(d), c.lines);
    for (const DiscoveredAdapter& f : d.found) {
      EXPECT_EQ(OptionValue(f.options, "kind"), f.adapter == "ftdi" ? std::optional<std::string>("1") : std::nullopt)
          << f.port;
    }
    EXPECT_EQ(bench.written.count("ttyUSB0") + bench.written.count("ttyUSB1"), 0u);
  }
}

// --find --port: that port alone, asked at the given rate only (or at the
// model's own rates), for the model's answer.
TEST_F(DiscoverTest, OnePortIsAskedAtItsRateForTheModelNamed) {
  ports.ports = {Usb("ttyUSB0", 0x1a86, 0x7523, "ch341-uart")};
  AddElm("ttyUSB0", 38400);
  AddElm("rfcomm1", 9600);
  bench.devices["ttyACM3"].answers[57600]["V\r"] = "V1013\r";
  Discovery d = Run({.all = true, .only = "elm327", .port = "rfcomm1", .options = "baud=9600"});
  EXPECT_EQ(Lines(d), std::vector<std::string>{"DEVICE: ELM327 v1.5 [rfcomm1]"});
  EXPECT_EQ(d.found.at(0).options, "baud=9600");
  EXPECT_EQ(bench.opened, std::vector<std::string>{"rfcomm1"});

  d = Run({.all = true, .only = "elm327", .port = "rfcomm1"});  // 38400, 115200, then 500000
  EXPECT_TRUE(d.found.empty());
  EXPECT_EQ(bench.written["rfcomm1"], (std::vector<std::string>{"9600 ATI\r", "38400 ATI\r", "115200 ATI\r", "500000 ATI\r"}));

  // A port that does not open: its error, for the message that names it.
  d = Run({.all = true, .only = "elm327", .port = "ttyUSB9"});
  EXPECT_TRUE(d.found.empty());
  EXPECT_NE(d.port_error, 0u);

  d = Run({.all = true, .only = "slcan", .port = "ttyACM3", .options = "baud=57600"});
  EXPECT_EQ(Lines(d), std::vector<std::string>{"DEVICE: slcan [ttyACM3]"});
  EXPECT_EQ(d.found.at(0).options, "baud=57600");
  EXPECT_EQ(bench.written.count("ttyUSB0"), 0u);
}

// A channel left open on a busy bus sends frame lines ahead of the version:
// they are passed over, however many arrive within the probe's time.
TEST_F(DiscoverTest, SlcanAnswerBehindFrameLinesIsFound) {
  ports.ports = {Usb("ttyACM0", 0xad50, 0x60c4, "cdc_acm")};
  std::string frames;
  for (int i = 0; i < 60; ++i) {
    frames += i % 4 == 0 ? "t1238112233445566778\r" : i % 4 == 1 ? "T1ABCDEF02A0B1C2\r"
              : i % 4 == 2 ? "r7DF0\r" : "R18DAF1108\r";
  }
  ASSERT_GT(frames.size(), 800u);
  bench.devices["ttyACM0"].answers[115200]["V\r"] = frames + "V1013\r";
  const Discovery d = Run();
  EXPECT_EQ(Lines(d), std::vector<std::string>{"DEVICE: CANable slcan [ttyACM0]"});
  EXPECT_EQ(bench.written["ttyACM0"], std::vector<std::string>{"115200 V\r"});
}

// Ports that will not give an answer, twenty of each candidate kind: the
// whole discovery ends within its bound, whatever they do. A port that
// answers garbage at once comes first, so that no probe's limits line up
// with the bound's end.
TEST_F(DiscoverTest, FaultyPortsNeverStretchTheBound) {
  struct Case {
    const char* name;
    Bench::Device device;
    bool written;
  } cases[] = {
      {"Held", {.open_error = kEbusy}, false},
      {"FrameLinesForEver", {.chatter = "t12380011223344556677\rT1ABCDEF00\r"}, true},
      {"Garbage", {.chatter = kGarbage}, true},
      {"WritesHeldBack", {.writes_stall = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports.ports = {Rfcomm("rfcomm0")};
    bench.devices.clear();
    bench.devices["rfcomm0"].chatter = kGarbage;
    bench.written.clear();
    for (int i = 0; i < 20; ++i) {
      const std::string acm = "ttyACM" + std::to_string(i), usb = "ttyUSB" + std::to_string(i);
      ports.ports.push_back(Usb(acm, 0xad50, 0x60c4, "cdc_acm"));
      ports.ports.push_back(Usb(usb, 0x067b, 0x2303, "pl2303"));
      bench.devices[acm] = c.device;
      bench.devices[usb] = c.device;
    }
    const Discovery d = Run({.all = true});
    EXPECT_TRUE(d.found.empty());
    EXPECT_FALSE(d.denied);
    EXPECT_LE(bench.clock.TickMs() - start, kDiscoveryLimitMs);
    EXPECT_EQ(bench.written.size() > bench.written.count("rfcomm0"), c.written);
  }
}

TEST(AdapterAnswers, VersionsAreReadOutOfWhatArrives) {
  struct Case {
    std::string answer, slcan, elm;
  } cases[] = {
      {"V1013\r", "V1013", ""},
      {"\aV0101\r", "V0101", ""},        // a half command refused before
      {"V10\r", "", ""},                 // too short
      {"xV1013\r", "", ""},              // not at a line's start
      {"VXYZW\r", "", ""},
      {"ATI\rELM327 v1.5\r\r>", "", "ELM327 v1.5"},
      {"ELM327 v2.1\r\n>", "", "ELM327 v2.1"},
      {"ATI\r?\r\r>", "", ""},
      {"t12380011223344556677\rT1ABCDEF02A0B1\rr7DF0\rR18DAF1108\rV1013\r", "V1013", ""},
      {"t1238001122334455V1013\r", "", ""},  // inside a frame line
      {"V1013", "", ""},                     // not yet whole
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlcanVersionIn(c.answer), c.slcan) << c.answer;
    EXPECT_EQ(Elm327VersionIn(c.answer), c.elm) << c.answer;
  }
}

TEST(UsbHardwareId, IdsAreReadFromWindowsHardwareIds) {
  struct Case {
    std::string id;
    bool ok;
    uint16_t vendor, product;
  } cases[] = {
      {"USB\\VID_1A86&PID_7523&REV_0254", true, 0x1a86, 0x7523},
      {"USB\\VID_1a86&PID_7523", true, 0x1a86, 0x7523},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", true, 0x0403, 0x6001},
      {"USB\\VID_16D0&PID_117E&MI_00", true, 0x16d0, 0x117e},
      {"BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002", false, 0, 0},
      {"USB\\VID_1A86", false, 0, 0},
      {"USB\\VID_1A8&PID_7523", false, 0, 0},
      {"USB\\VID_1A86X&PID_7523", false, 0, 0},
      {"ACPI\\PNP0501", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto ids = ParseUsbHardwareId(c.id);
    ASSERT_EQ(ids.has_value(), c.ok) << c.id;
    if (!ids) continue;
    EXPECT_EQ(ids->vendor_id, c.vendor) << c.id;
    EXPECT_EQ(ids->product_id, c.product) << c.id;
  }
}

}  // namespace
}  // namespace quelbrix
