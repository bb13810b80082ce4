/*
 * Runs FindAdapter and FindAdapters against a scripted driver library and checks both what they
 * return and the exact sequence of driver calls they make. A test fills the device list and the
 * count, runs the search, then compares the result line, port, kind and denial with the recorded
 * calls. Device handles are pointers into that list, so the fake can tell which entry a read, a
 * port query or a close belongs to. The call log grows until a test clears it, which matters
 * wherever one test searches more than once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ftdi/find_adapter.h"

namespace quelbrix {
namespace {

// A scripted D2XX library that records the calls discovery makes.
class FakeD2XX final : public D2XXUnit {
 public:
  // The defaults describe a device that opens, has a port and is recognised as akTreldox, so a
  // test names only the fields that differ. Designated initialisers must follow the declaration
  // order, so moving a field here can break the tests' initialisers.
  struct Device {
    FT_STATUS open_status = FT_OK;
    std::optional<std::string> manufacturer_id = "QZ";  // nullopt: the read writes nothing
    std::string description = "USB CAN";
    std::string serial = "QZ0123456789";
    std::string port = "COM5";  // empty: the driver gave no port
    FT_STATUS port_status = FT_OK;
    std::optional<DeniedDevice> denied = std::nullopt;  // why the open failed, when the back-end says
  };

  // Reported as it stands, independently of the size of devices. An open beyond the list makes
  // at() throw, so a search that trusted a bogus count would fail loudly.
  uint32_t count = 0;
  std::vector<Device> devices;
  std::vector<std::string> calls;
  // Copy of the structure as the caller filled it, taken before the read writes any text.
  FT_PROGRAM_DATA seen_header;

  FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) override {
    calls.push_back("list");
    EXPECT_EQ(flags, FT_LIST_NUMBER_ONLY);
    EXPECT_EQ(arg2, nullptr);
    *static_cast<uint32_t*>(arg1) = count;
    return FT_OK;
  }
  // The denial is replaced on each open, also by nullopt, so LastOpenDenied speaks of the latest
  // attempt only. The handle is written only on success and points into devices; changing that
  // vector while a handle is in use would leave it dangling.
  FT_STATUS FT_Open(int index, FT_HANDLE* handle) override {
    calls.push_back("open " + std::to_string(index));
    const Device& d = devices.at(static_cast<size_t>(index));
    last_denied = d.denied;
    if (d.open_status == FT_OK) *handle = &devices.at(static_cast<size_t>(index));
    return d.open_status;
  }
  std::optional<DeniedDevice> LastOpenDenied() const override { return last_denied; }
  std::optional<DeniedDevice> last_denied;
  FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) override {
    calls.push_back("read");
    seen_header = *data;
    const Device& d = *static_cast<Device*>(handle);
    if (!d.manufacturer_id) return 4;  // FT_IO_ERROR, nothing written
    // The texts go through the caller's own pointers, so the caller must have set them to buffers
    // large enough for the scripted strings.
    strcpy(data->ManufacturerId, d.manufacturer_id->c_str());
    strcpy(data->Description, d.description.c_str());
    strcpy(data->SerialNumber, d.serial.c_str());
    return FT_OK;
  }
  FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, std::string& port_name) override {
    calls.push_back("port");
    const Device& d = *static_cast<Device*>(handle);
    // A failing driver may still leave something behind.
    port_name = d.port_status == FT_OK ? d.port : "COM0";
    return d.port_status;
  }
  FT_STATUS FT_Close(FT_HANDLE handle) override {
    // Subtracting the start of the list turns the handle back into the index used by the open, so
    // "close 1" pairs with "open 1".
    calls.push_back("close " + std::to_string(static_cast<Device*>(handle) - devices.data()));
    return FT_OK;
  }
};

class FindAdapterTest : public ::testing::Test {
 protected:
  // Replaces the whole result, so nothing from an earlier search in the same test can linger in
  // found.
  std::string Run() {
    found = FindAdapter(d2xx);
    return found.line;
  }
  FakeD2XX d2xx;
  FoundDevice found;
};

TEST_F(FindAdapterTest, NoDeviceCountMeansNoOpenAttempt) {
  for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {  // negative counts too
    d2xx.calls.clear();
    d2xx.count = count;
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(d2xx.calls, std::vector<std::string>{"list"}) << count;
    EXPECT_TRUE(found.port.empty());
    // akBarventik is also the kind when nothing was found, so the kind alone does not tell whether
    // there is a device; the port does.
    EXPECT_EQ(found.kind, akBarventik);
  }
}

TEST_F(FindAdapterTest, DeviceHeldElsewhereIsSkippedAndTheNextTaken) {
  d2xx.count = 3;
  // Entry 0 fails to open and therefore gets no close. Entry 1 opens and ends the search, so COM9
  // is never tried.
  d2xx.devices = {{.open_status = FT_DEVICE_NOT_OPENED}, {.port = "COM7"}, {.port = "COM9"}};
  EXPECT_EQ(Run(), "DEVICE: USB CAN [COM7]");
  EXPECT_EQ(d2xx.calls,
            (std::vector<std::string>{"list", "open 0", "open 1", "read", "port", "close 1"}));
  EXPECT_EQ(found.port, "COM7");
  EXPECT_EQ(found.kind, akTreldox);
  // These fields have to be set before the read, which is why they are checked on the copy taken
  // on entry.
  EXPECT_EQ(d2xx.seen_header.Signature1, 0x00000000u);
  EXPECT_EQ(d2xx.seen_header.Signature2, 0xFFFFFFFFu);
  EXPECT_EQ(d2xx.seen_header.Version, 2u);
  EXPECT_NE(d2xx.seen_header.Manufacturer, nullptr);
}

TEST_F(FindAdapterTest, FirstDeviceThatOpensIsTakenEvenWhenItIsNoAdapter) {
  d2xx.count = 2;
  d2xx.devices = {{.manufacturer_id = "FT", .description = "FT232R USB UART", .port = "COM3"},
                  {.port = "COM4"}};
  EXPECT_EQ(Run(), "DEVICE: FT232R USB UART [COM3]");
  EXPECT_EQ(found.port, "COM3");
  EXPECT_EQ(found.kind, akBarventik);
  EXPECT_EQ(d2xx.calls.back(), "close 0");
}

TEST_F(FindAdapterTest, NoDeviceOpensLeavesEverythingEmpty) {
  d2xx.count = 2;
  d2xx.devices = {{.open_status = FT_DEVICE_NOT_OPENED}, {.open_status = FT_DEVICE_NOT_FOUND}};
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(d2xx.calls, (std::vector<std::string>{"list", "open 0", "open 1"}));
  EXPECT_TRUE(found.port.empty());
}

struct KindCase {
  const char* manufacturer_id;
  const char* serial;
  const char* port;
  // Kind 1 is what other tests here call akTreldox for the same manufacturer and serial.
  int kind;
};

TEST_F(FindAdapterTest, DeviceNotOursToOpenIsReportedOnlyWhenNoneOpens) {
  const DeniedDevice first{"ttyUSB0", "/dev/ttyUSB0", "dialout", "USB CAN", 13};
  const DeniedDevice second{"ttyUSB1", "/dev/ttyUSB1", "dialout", "other", 13};
  d2xx.count = 3;
  d2xx.devices = {{.open_status = FT_DEVICE_NOT_OPENED},  // busy: says nothing
                  {.open_status = FT_DEVICE_NOT_OPENED, .denied = first},
                  {.open_status = FT_DEVICE_NOT_OPENED, .denied = second}};
  EXPECT_EQ(Run(), "");
  ASSERT_TRUE(found.denied.has_value());
  EXPECT_EQ(found.denied->path, "/dev/ttyUSB0");  // the first one refused
  // A device that opens wins, as before; nothing is reported then.
  d2xx.devices[2] = {.port = "COM9"};
  // The refusal of entry 1 was met before entry 2 opened, so the search has to drop a denial it
  // had already come across.
  EXPECT_EQ(Run(), "DEVICE: USB CAN [COM9]");
  EXPECT_FALSE(found.denied.has_value());
}

TEST_F(FindAdapterTest, IdentificationTest) {
  const KindCase cases[] = {
      {"QZ", "QZ0123456789", "COM12", 1},   // 12 characters
      {"QZ", "QZ012345678", "COM12", 0},    // 11
      {"QZ", "QZ01234567890", "COM12", 0},  // 13
      {"qz", "qz0123456789", "COM12", 0},   // case-sensitive
      {"QZA", "QZ0123456789", "COM12", 0},  // the whole text
      {"Q", "QZ0123456789", "COM12", 0},
  };
  for (const KindCase& c : cases) {
    d2xx.count = 1;
    d2xx.devices = {{.manufacturer_id = c.manufacturer_id, .serial = c.serial, .port = c.port}};
    const std::string line = Run();
    SCOPED_TRACE(std::string(c.manufacturer_id) + " " + c.serial + " " + c.port);
    EXPECT_EQ(found.kind, c.kind);
    // The port is used whatever the kind.
    EXPECT_EQ(found.port, c.port);
    EXPECT_EQ(line, std::string("DEVICE: USB CAN [") + c.port + "]");
  }
}

// A chip without a port (a JTAG probe used through libftdi) opens every
// time: it is closed and passed over, so it hides neither the adapter behind
// it nor the permission advice for one this user may not open.
TEST_F(FindAdapterTest, DeviceWithoutAPortIsPassedOver) {
  const DeniedDevice denied{"ttyUSB0", "/dev/ttyUSB0", "dialout", "USB CAN", 13};
  const FakeD2XX::Device portless{.description = "JTAG", .port = ""};
  // With this status the fake leaves "COM0" in the name, so a search that looked only at whether
  // the name is empty would wrongly accept the device.
  const FakeD2XX::Device query_fails{.description = "JTAG", .port = "COM3", .port_status = 4 /* FT_IO_ERROR */};
  const FakeD2XX::Device adapter{.port = "COM7"};
  const FakeD2XX::Device refused{.open_status = FT_DEVICE_NOT_OPENED, .denied = denied};
  struct Case {
    const char* name;
    std::vector<FakeD2XX::Device> devices;
    std::string line;
    bool advice;
  };
  const Case cases[] = {
      {"Alone", {portless}, "", false},
      {"PortQueryFails", {query_fails}, "", false},
      {"BeforeTheAdapter", {portless, adapter}, "DEVICE: USB CAN [COM7]", false},
      {"FailedQueryBeforeTheAdapter", {query_fails, adapter}, "DEVICE: USB CAN [COM7]", false},
      {"BehindADeniedAdapter", {refused, portless}, "", true},
      {"BeforeADeniedAdapter", {portless, refused}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fake; without this the counts of reads and closes below would include
    // earlier cases.
    d2xx.calls.clear();
    d2xx.count = static_cast<uint32_t>(c.devices.size());
    d2xx.devices = c.devices;
    EXPECT_EQ(Run(), c.line);
    EXPECT_EQ(found.port, c.line.empty() ? "" : "COM7");
    EXPECT_EQ(found.denied.has_value(), c.advice);
    if (c.advice) {
      EXPECT_EQ(found.denied->path, "/dev/ttyUSB0");
    }
    // Every device that opened was closed again.
    const auto opened = std::count_if(d2xx.calls.begin(), d2xx.calls.end(),
                                      [](const std::string& call) { return call == "read"; });
    // Failed opens are logged as "open" too, so the reads counted above stand for the successful
    // ones; this relies on discovery reading each opened device exactly once.
    const auto closed = std::count_if(d2xx.calls.begin(), d2xx.calls.end(),
                                      [](const std::string& call) { return call.rfind("close ", 0) == 0; });
    EXPECT_EQ(opened, closed);
  }
}

// Discovery learns every device, to know each of our adapters: the first as
// FindAdapter finds it, then every later one that opens and has a port,
// each closed again. Without `all` the search stops where FindAdapter does.
TEST_F(FindAdapterTest, EveryDeviceWhenAllAreWanted) {
  const DeniedDevice denied{"ttyUSB0", "/dev/ttyUSB0", "dialout", "USB CAN", 13};
  d2xx.count = 5;
  // Entries 0 and 3 are refused, and entry 2 opens but has no port, which leaves entries 1 and 4.
  // The serial of entry 4 has 12 characters and starts with QZ, so it is recognised.
  d2xx.devices = {{.open_status = FT_DEVICE_NOT_OPENED, .denied = denied},
                  {.manufacturer_id = "FT", .description = "FT232R USB UART", .port = "COM3"},
                  {.description = "JTAG", .port = ""},
                  {.open_status = FT_DEVICE_NOT_OPENED, .denied = denied},
                  {.serial = "QZ9876543210", .port = "COM8"}};
  const std::vector<FoundDevice> all = FindAdapters(d2xx, true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].line, "DEVICE: FT232R USB UART [COM3]");
  EXPECT_EQ(all[0].kind, akBarventik);
  // Entry 0 was refused before this one opened, yet the found device carries no denial.
  EXPECT_FALSE(all[0].denied);
  EXPECT_EQ(all[1].line, "DEVICE: USB CAN [COM8]");
  EXPECT_EQ(all[1].kind, akTreldox);
  EXPECT_EQ(d2xx.calls, (std::vector<std::string>{"list", "open 0", "open 1", "read", "port", "close 1", "open 2",
                                                  "read", "port", "close 2", "open 3", "open 4", "read", "port",
                                                  "close 4"}));
  d2xx.calls.clear();
  const std::vector<FoundDevice> first = FindAdapters(d2xx, false);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].line, "DEVICE: FT232R USB UART [COM3]");
  EXPECT_EQ(d2xx.calls, (std::vector<std::string>{"list", "open 0", "open 1", "read", "port", "close 1"}));
}

TEST_F(FindAdapterTest, EepromReadThatWritesNothingGivesEmptyTexts) {
  d2xx.count = 1;
  d2xx.devices = {{.manufacturer_id = std::nullopt, .port = "COM3"}};
  // The two spaces surround the empty description. A failed read does not reject the device: its
  // port is still queried and used, and with no texts to match the kind is akBarventik.
  EXPECT_EQ(Run(), "DEVICE:  [COM3]");
  EXPECT_EQ(found.port, "COM3");
  EXPECT_EQ(found.kind, akBarventik);
}

}  // namespace
}  // namespace quelbrix
