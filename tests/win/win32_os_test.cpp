// Small Win32 services: the version resource, the executable's folder, the
// serial port's open failure and read limits, the system's error texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/os.h"
#include "platform/serial_port.h"

#include <windows.h>

namespace quelbrix {
namespace {

TEST(Win32Os, FileVersionFollowsTheFirstTranslation) {
  // version_test.rc: the first translation is 0409 04B0.
  EXPECT_EQ(FileVersion(), "2.3.4.5");
}

TEST(Win32Os, ExecutableDirEndsInABackslash) {
  const std::string dir = ExecutableDir();
  ASSERT_GE(dir.size(), 3u);
  EXPECT_EQ(dir.back(), '\\');
  EXPECT_EQ(dir[1], ':');  // a drive path, as GetModuleFileNameA gives it
}

// COM4 opens as \\.\COM4; a name already in that form is taken as given.
TEST(Win32Serial, PortNamesAndDevicePaths) {
  EXPECT_EQ(SerialPortPath("COM4"), "\\\\.\\COM4");
  EXPECT_EQ(SerialPortPath("COM12"), "\\\\.\\COM12");
  EXPECT_EQ(SerialPortPath("\\\\.\\COM12"), "\\\\.\\COM12");
}

TEST(Win32Serial, OpeningAMissingPortFails) {
  const auto port = CreateSystemSerialPort();
  EXPECT_FALSE(port->Open("COM249"));
  EXPECT_EQ(port->LastError(), 2u);  // ERROR_FILE_NOT_FOUND
  port->Close();  // harmless after a failed open
}

// On a COM port whose far end sends every byte back (tools/test_windows.sh
// runs this suite through tests/win/com_loopback.py, which names the port in
// QUELBRIX_TEST_COM): a silent read lasts its own limit, not the one of the
// record the opening set, as the limit changes either way or stays; a byte
// that is there, or that comes in the middle of the wait (0x80 and above
// come back 300 ms late), ends it.
TEST(Win32Serial, EachReadWaitsForItsOwnLimit) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const char* com = std::getenv("QUELBRIX_TEST_COM");
  if (com == nullptr) GTEST_SKIP() << "needs a COM port that sends bytes back (QUELBRIX_TEST_COM)";
  const auto port = CreateSystemSerialPort();
  ASSERT_TRUE(port->Open(com)) << port->LastError();
  // The record as the serial link's opening sets it.
  ASSERT_TRUE(port->SetTimeouts(CommTimeouts{0xFFFFFFFFu, 0xFFFFFFFFu, 100, 5, 0}));
  const struct {
    uint32_t limit_ms;
    bool byte_sent;
    bool late;
  } steps[] = {{250, false, false}, {250, true, false}, {100, false, false}, {100, false, false},
               {5000, true, false}, {400, false, false}, {5000, true, true}};
  uint8_t sent = 0x40;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.limit_ms) + (step.byte_sent ? " ms, a byte sent" : " ms, silent") +
                 (step.late ? ", back late" : ""));
    if (step.byte_sent) {
      sent = step.late ? 0x80 : static_cast<uint8_t>(sent + 1);
      uint32_t written = 0;
      ASSERT_TRUE(port->Write(&sent, 1, written)) << port->LastError();
      ASSERT_EQ(written, 1u);
    }
    uint8_t b[16] = {};  // room for more than comes: the read must not wait to fill it
    uint32_t got = 7;
    const auto start = steady_clock::now();
    ASSERT_TRUE(port->Read(b, sizeof b, got, step.limit_ms)) << port->LastError();
    const auto spent = steady_clock::now() - start;
    if (step.byte_sent) {
      EXPECT_EQ(got, 1u);
      EXPECT_EQ(b[0], sent);
      if (step.limit_ms > 2000) {
        EXPECT_LT(spent, milliseconds(2000));  // not the whole limit
      }
      if (step.late) {
        EXPECT_GE(spent, milliseconds(250));  // it did come during the wait
      }
    } else {
      EXPECT_EQ(got, 0u);
      EXPECT_GE(spent, milliseconds(step.limit_ms - 20));
      EXPECT_LT(spent, milliseconds(step.limit_ms + 900));  // generous: Wine on a loaded machine
    }
  }
  port->Close();
}

// A log the program's folder did not take: kept under the same name in the
// user's local application data, else in the temporary folder.
TEST(Win32Os, UnwrittenFileIsKeptWhereTheUserMayWrite) {
  char temp[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  ASSERT_GT(n, 0u);
  const std::string base = std::string(temp, n) + "quelbrix-keep-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
  const std::string lost = "Z:\\absent-folder\\141226_101500.log";
  DeleteFileA((std::string(temp, n) + "141226_101500.log").c_str());  // left by an earlier run
  auto read = [](const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[256];
      for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
      std::fclose(f);
    }
    return bytes;
  };

  ASSERT_TRUE(SetEnvironmentVariableA("LOCALAPPDATA", base.c_str()));
  const std::string kept = KeepUnwrittenFile(lost, "0000000000: Open COM5\r\n");
  EXPECT_EQ(kept, base + "\\QUELBRIX\\logs\\141226_101500.log");
  EXPECT_EQ(read(kept), "0000000000: Open COM5\r\n");

  // Local application data that takes no folder (a file in its place).
  const std::string blocked = base + "\\blocked";
  if (FILE* f = std::fopen(blocked.c_str(), "wb")) std::fclose(f);
  ASSERT_TRUE(SetEnvironmentVariableA("LOCALAPPDATA", blocked.c_str()));
  const std::string in_temp = KeepUnwrittenFile(lost, "x\r\n");
  EXPECT_EQ(in_temp, std::string(temp, n) + "141226_101500.log");
  EXPECT_EQ(read(in_temp), "x\r\n");
  DeleteFileA(in_temp.c_str());
  DeleteFileA(kept.c_str());
  DeleteFileA(blocked.c_str());
  RemoveDirectoryA((base + "\\QUELBRIX\\logs").c_str());
  RemoveDirectoryA((base + "\\QUELBRIX").c_str());
  RemoveDirectoryA(base.c_str());
}

// The log's millisecond stamps: the tick moves in steps of 1 ms, not of the
// default timer tick (15.6 ms), once the clock is in use.
TEST(Win32Clock, TicksInSingleMilliseconds) {
  Clock& clock = SystemClock();
  uint32_t smallest = UINT32_MAX;
  uint32_t last = clock.TickMs();
  for (int steps = 0; steps < 20;) {
    const uint32_t now = clock.TickMs();
    if (now == last) continue;
    smallest = std::min(smallest, now - last);
    last = now;
    ++steps;
  }
  EXPECT_EQ(smallest, 1u);
}

// The frame log's wall clock: the system time (precise where Windows has
// it, the plain one on Windows 7), in microseconds since 1970.
TEST(Win32Clock, WallClockIsTheSystemTime) {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  const uint64_t system_us =
      (((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime) - 116444736000000000ull) / 10;
  const uint64_t clock_us = SystemClock().WallClockUs();
  EXPECT_LT(clock_us > system_us ? clock_us - system_us : system_us - clock_us, 100000u);
}

TEST(Win32Os, ErrorTextIsTrimmed) {
  const std::string text = ErrorText(2);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), ' ');
}

}  // namespace
}  // namespace quelbrix
