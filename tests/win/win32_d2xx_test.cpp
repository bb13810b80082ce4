// The FTD2XX.DLL back-end against the project's stand-in DLL (built twice:
// complete in double/, without FT_GetComPortNumber in partial/), and through
// it the discovery as the Windows program runs it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ftdi/find_adapter.h"
#include "platform/os.h"
#include "platform/win32/win32_d2xx.h"

namespace quelbrix {
namespace {

std::string DllIn(const std::string& folder) { return ExecutableDir() + folder + "\\FTD2XX.DLL"; }

// The stand-in reads its situation from the environment on every call.
class Env {
 public:
  void Set(const std::string& name, const std::string& value) {
    const std::string entry = name + "=" + value;
    ASSERT_EQ(_putenv(entry.c_str()), 0);
    names_.push_back(name);
  }
  ~Env() {
    for (const std::string& name : names_) _putenv((name + "=").c_str());  // removes it
  }

 private:
  std::vector<std::string> names_;
};

struct Discovery {
  std::string line;
  std::string port;
  uint32_t kind = 0;
};

Discovery Discover(const std::string& dll_path) {
  const auto d2xx = CreateDllD2XX(dll_path);
  const FoundDevice found = FindAdapter(*d2xx);
  Discovery d;
  d.line = found.line;
  d.port = found.port;
  d.kind = found.kind;
  return d;
}

TEST(Win32D2XX, WithoutAUsableDllNoDeviceIsListed) {
  // No DLL at all, and one that lacks a function, look the same.
  for (const std::string folder : {"missing", "partial"}) {
    const auto d2xx = CreateDllD2XX(DllIn(folder));
    uint32_t count = 77;
    d2xx->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    EXPECT_EQ(count, 0u) << folder;
    FT_HANDLE handle = nullptr;
    EXPECT_NE(d2xx->FT_Open(0, &handle), FT_OK) << folder;
    const Discovery d = Discover(DllIn(folder));
    EXPECT_EQ(d.line, "") << folder;
    EXPECT_EQ(d.port, "") << folder;
  }
}

// The no-adapter message names why the DLL is unusable: absent (no FTDI
// driver), built for 32-bit programs (error 193: a copy beside the exe), a
// function missing (an old driver); a usable DLL has no problem.
TEST(Win32D2XX, ALoadProblemIsNamed) {
  // A PE file for 32-bit x86: the header's machine is 0x014C.
  const std::string folder = ExecutableDir() + "x86";
  CreateDirectoryA(folder.c_str(), nullptr);
  {
    std::string image(1024, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 0x40;
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    image[0x44] = 0x4C;
    image[0x45] = 0x01;
    FILE* f = fopen((folder + "\\FTD2XX.DLL").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
  }
  using Kind = D2xxLoadProblem::Kind;
  const struct {
    const char* folder;
    Kind kind;
    uint32_t error;  // 0: any (a missing file is error 126 or 2)
    const char* function;
  } cases[] = {{"missing", Kind::kNotFound, 0, ""},
               {"x86", Kind::kNot64Bit, 193, ""},
               {"partial", Kind::kMissingFunction, 0, "FT_GetComPortNumber"},
               {"double", Kind::kNone, 0, ""}};
  for (const auto& c : cases) {
    const D2xxLoadProblem problem = CreateDllD2XX(DllIn(c.folder))->LoadProblem();
    EXPECT_EQ(problem.kind, c.kind) << c.folder;
    if (c.error != 0) {
      EXPECT_EQ(problem.error, c.error) << c.folder;
    }
    EXPECT_EQ(problem.function, c.function) << c.folder;
  }
}

TEST(Win32D2XX, TheCompleteDoubleIsListed) {
  // The same stand-in as "partial" but with all five functions: proves the
  // test above fails for the missing function, not for the folder.
  const auto d2xx = CreateDllD2XX(DllIn("double"));
  uint32_t count = 0;
  EXPECT_EQ(d2xx->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1u);
}

TEST(Win32D2XX, EepromStringsAndPortOfTheFirstDevice) {
  const Discovery d = Discover(DllIn("double"));
  // The stand-in writes the strings only for the Version 2 header.
  EXPECT_EQ(d.line, "DEVICE: USB CAN adapter [COM5]");
  EXPECT_EQ(d.port, "COM5");
  EXPECT_EQ(d.kind, 1u);  // "QZ" and a 12-character serial number
}

TEST(Win32D2XX, PortNumberFromTheDriver) {
  struct Case {
    const char* number;
    const char* port;
    uint32_t kind;
  };
  const Case cases[] = {
      {"5", "COM5", 1},
      {"12", "COM12", 1},
      {"0", "COM0", 1},
      {"-1", "", 0},    // the driver gave the device no port: passed over
      {"fail", "", 0},  // the call failed and wrote nothing: the same
  };
  for (const Case& c : cases) {
    Env env;
    env.Set("QUELBRIX_FTD2XX_COM_PORT", c.number);
    const Discovery d = Discover(DllIn("double"));
    EXPECT_EQ(d.port, c.port) << c.number;
    EXPECT_EQ(d.line, *c.port == '\0' ? std::string() : std::string("DEVICE: USB CAN adapter [") + c.port + "]")
        << c.number;
    EXPECT_EQ(d.kind, c.kind) << c.number;
  }
}

// D2XX's index order may put a chip without a COM port (a JTAG probe) first:
// it is passed over and the adapter behind it found.
TEST(Win32D2XX, ADeviceWithoutAPortIsPassedOver) {
  Env env;
  env.Set("QUELBRIX_FTD2XX_DEVICES", "3");
  env.Set("QUELBRIX_FTD2XX_PORTLESS", "0");
  env.Set("QUELBRIX_FTD2XX_COM_PORT", "7");
  const Discovery d = Discover(DllIn("double"));
  EXPECT_EQ(d.port, "COM8");  // device 1: 7 + 1
  EXPECT_EQ(d.line, "DEVICE: USB CAN adapter [COM8]");
}

TEST(Win32D2XX, ADeviceHeldElsewhereIsPassedOver) {
  Env env;
  env.Set("QUELBRIX_FTD2XX_DEVICES", "3");
  env.Set("QUELBRIX_FTD2XX_BUSY", "0,1");
  env.Set("QUELBRIX_FTD2XX_COM_PORT", "7");
  const Discovery d = Discover(DllIn("double"));
  EXPECT_EQ(d.port, "COM9");  // device 2: 7 + 2
  EXPECT_EQ(d.line, "DEVICE: USB CAN adapter [COM9]");
}

TEST(Win32D2XX, NoDeviceOpens) {
  Env env;
  env.Set("QUELBRIX_FTD2XX_DEVICES", "2");
  env.Set("QUELBRIX_FTD2XX_BUSY", "0,1");
  const Discovery d = Discover(DllIn("double"));
  EXPECT_EQ(d.line, "");
  EXPECT_EQ(d.port, "");
}

TEST(Win32D2XX, DeviceIsClosedAfterDiscovery) {
  // The stand-in refuses a second open of a device still open.
  const auto d2xx = CreateDllD2XX(DllIn("double"));
  ASSERT_NE(FindAdapter(*d2xx).line, "");
  FT_HANDLE handle = nullptr;
  EXPECT_EQ(d2xx->FT_Open(0, &handle), FT_OK);
  FT_HANDLE again = nullptr;
  EXPECT_NE(d2xx->FT_Open(0, &again), FT_OK);
  EXPECT_EQ(d2xx->FT_Close(handle), FT_OK);
}

TEST(Win32D2XX, ComPortNames) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "COM0"}, {5, "COM5"}, {12, "COM12"}, {256, "COM256"}, {-1, ""}, {-2, ""}};
  for (const auto& [number, name] : cases) EXPECT_EQ(ComPortName(number), name) << number;
}

}  // namespace
}  // namespace quelbrix
