// The POSIX back-end on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/os.h"
#include "platform/posix/posix_serial.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;

// A pty whose slave is reachable as $QUELBRIX_DEV/ttyTEST.
class PtyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
    close(slave);  // the port under test opens it by path
    dev_ = fs::temp_directory_path() / ("qdev-" + std::to_string(getpid()));
    fs::create_directories(dev_);
    fs::remove(dev_ / "ttyTEST");
    fs::create_symlink(name, dev_ / "ttyTEST");
    setenv("QUELBRIX_DEV", dev_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUELBRIX_DEV");
    if (master_ >= 0) close(master_);
    fs::remove_all(dev_);
  }

  // Opens and sets the port up as the link does.
  void OpenReady(PosixSerialPort& port) {
    ASSERT_TRUE(port.Open("ttyTEST")) << ErrorText(port.LastError());
    Dcb dcb;
    ASSERT_TRUE(port.GetSettings(dcb));
    dcb.BaudRate = 833333;
    dcb.Flags = kDcbBinary;
    dcb.ByteSize = 8;
    ASSERT_TRUE(port.SetSettings(dcb)) << ErrorText(port.LastError());
    CommTimeouts t{0xFFFFFFFFu, 0xFFFFFFFFu, 100, 5, 0};
    ASSERT_TRUE(port.SetTimeouts(t));
  }

  int master_ = -1;
  fs::path dev_;
};

// A bare name lies under /dev (or $QUELBRIX_DEV); anything with a '/' is a
// path and is opened as given.
TEST(PortPath, BareNamesUnderDevPathsAsGiven) {
  struct Case {
    const char* dev;  // $QUELBRIX_DEV, nullptr: unset
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {nullptr, "ttyUSB0", "/dev/ttyUSB0"},
      {"/tmp/fixture/dev", "ttyUSB0", "/tmp/fixture/dev/ttyUSB0"},
      {nullptr, "/dev/pts/0", "/dev/pts/0"},
      {"/tmp/fixture/dev", "/dev/pts/0", "/dev/pts/0"},
      {nullptr, "./ttyQ", "./ttyQ"},
      {nullptr, "serial/by-id/usb-FTDI", "serial/by-id/usb-FTDI"},
  };
  for (const Case& c : cases) {
    if (c.dev != nullptr) {
      setenv("QUELBRIX_DEV", c.dev, 1);
    } else {
      unsetenv("QUELBRIX_DEV");
    }
    EXPECT_EQ(PortPath(c.name), c.path) << c.name;
    EXPECT_EQ(SerialPortPath(c.name), c.path) << c.name;
  }
  unsetenv("QUELBRIX_DEV");
}

// --port /dev/pts/N: the pseudo-terminal's own path opens, whatever
// $QUELBRIX_DEV says.
TEST_F(PtyFixture, APathOpensAsGiven) {
  PosixSerialPort port;
  const std::string path = fs::read_symlink(dev_ / "ttyTEST").string();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_TRUE(port.Open(path)) << ErrorText(port.LastError());
  port.Close();
  EXPECT_FALSE(port.Open((dev_ / "absent").string()));
  EXPECT_EQ(port.LastError(), static_cast<uint32_t>(ENOENT));
}

TEST_F(PtyFixture, SecondOpenIsRefusedAsBusyUntilTheFirstCloses) {
  PosixSerialPort first, second;
  ASSERT_TRUE(first.Open("ttyTEST"));
  EXPECT_FALSE(second.Open("ttyTEST"));
  EXPECT_EQ(second.LastError(), static_cast<uint32_t>(EBUSY));
  EXPECT_FALSE(ErrorText(second.LastError()).empty());
  first.Close();
  EXPECT_TRUE(second.Open("ttyTEST"));
}

// Exclusive mode belongs to the tty: whatever way an open ends, the tty is
// left exclusive only while this port holds it. Another program holding the
// port (its flock) must not find its terminal exclusive after our attempt.
TEST_F(PtyFixture, ExclusiveModeOnlyWhileThePortIsOpen) {
  auto exclusive = [](int fd) {
    int on = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
    return on;
  };
  const int other = open((dev_ / "ttyTEST").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(exclusive(other), 0);

  {
    // Another program holds the port with its own flock.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    PosixSerialPort port;
    EXPECT_FALSE(port.Open("ttyTEST"));
    EXPECT_EQ(port.LastError(), static_cast<uint32_t>(EBUSY));
    EXPECT_EQ(exclusive(other), 0);
    ASSERT_EQ(flock(other, LOCK_UN), 0);
  }
  {
    // The modem lines cannot be lowered: the open fails after the lock.
    PosixSerialPort port([](int, unsigned long request, void*) {
      if (request == TIOCMBIC) {
        errno = EIO;
        return -1;
      }
      return 0;
    });
    EXPECT_FALSE(port.Open("ttyTEST"));
    EXPECT_EQ(port.LastError(), static_cast<uint32_t>(EIO));
    EXPECT_EQ(exclusive(other), 0);
  }
  {
    PosixSerialPort port;
    ASSERT_TRUE(port.Open("ttyTEST"));
    EXPECT_EQ(exclusive(other), 1);
    port.Close();
    EXPECT_EQ(exclusive(other), 0);
  }
  close(other);
}

// Another program holds the tty in exclusive mode (TIOCEXCL) but without a
// flock. Root's open() passes exclusive mode by, so the port checks it: the
// open is refused as busy, nothing is written, and the other program's
// exclusive mode outlives the attempt, root or not.
TEST_F(PtyFixture, ATtyAnotherProgramMadeExclusiveIsLeftAsItWas) {
  const int other = open((dev_ / "ttyTEST").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  PosixSerialPort port;
  EXPECT_FALSE(port.Open("ttyTEST"));
  EXPECT_EQ(port.LastError(), static_cast<uint32_t>(EBUSY));
  EXPECT_EQ(port.fd(), -1);
  port.Close();
  int on = -1;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &on), 0);
  EXPECT_EQ(on, 1);
  uint32_t written = 0;
  const uint8_t byte = 'V';
  EXPECT_FALSE(port.Write(&byte, 1, written));
  int waiting = -1;
  ASSERT_EQ(ioctl(master_, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);

  // Once the other program lets go, the port opens, and its close clears
  // only the exclusive mode it set itself.
  ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
  ASSERT_TRUE(port.Open("ttyTEST")) << ErrorText(port.LastError());
  port.Close();
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &on), 0);
  EXPECT_EQ(on, 0);
  close(other);
}

TEST_F(PtyFixture, MissingPortGivesNoSuchFile) {
  PosixSerialPort port;
  EXPECT_FALSE(port.Open("ttyNONE"));
  EXPECT_EQ(port.LastError(), static_cast<uint32_t>(ENOENT));
}

TEST_F(PtyFixture, AcceptsTheAdaptersRateAndReadsItBack) {
  PosixSerialPort port;
  OpenReady(port);
  Dcb back;
  ASSERT_TRUE(port.GetSettings(back));
  EXPECT_EQ(back.BaudRate, 833333u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, 0);
  EXPECT_EQ(back.StopBits, 0);
  EXPECT_TRUE(port.Purge(kPurgeAll));
  EXPECT_TRUE(port.SetEventMask(0));
  EXPECT_TRUE(port.SetQueues(4096, 300));
}

TEST_F(PtyFixture, PseudoTerminalHasNoModemLines) {
  PosixSerialPort port;
  OpenReady(port);
  EXPECT_FALSE(port.EscapeFunction(LineFunction::SetRts));
  EXPECT_EQ(port.LastError(), static_cast<uint32_t>(ENOTTY));
}

// The read's own limit counts, not the record the opening set (100 ms).
TEST_F(PtyFixture, SilentLineGivesNoByteAfterAboutTheReadsLimit) {
  PosixSerialPort port;
  OpenReady(port);
  for (const uint32_t limit_ms : {100u, 250u}) {
    uint8_t b = 0;
    uint32_t got = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.Read(&b, 1, got, limit_ms));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(spent, std::chrono::milliseconds(limit_ms - 5)) << limit_ms;
    // generous: a loaded machine
    EXPECT_LT(spent, std::chrono::milliseconds(limit_ms + 900)) << limit_ms;
  }
}

TEST_F(PtyFixture, BytesCrossBothWaysOneByteAtATime) {
  PosixSerialPort port;
  OpenReady(port);
  const uint8_t out[] = {0x60, 0x0C, 0xE8, 0x0C, 0x00, 0x00, 0x02, 0x10, 0xC0, 0, 0, 0, 0, 0};
  uint32_t written = 0;
  ASSERT_TRUE(port.Write(out, sizeof out, written));
  EXPECT_EQ(written, sizeof out);
  uint8_t seen[32];
  size_t n = 0;
  while (n < sizeof out) {
    const ssize_t r = read(master_, seen + n, sizeof seen - n);
    ASSERT_GT(r, 0);
    n += static_cast<size_t>(r);
  }
  EXPECT_EQ(std::string(seen, seen + n), std::string(out, out + sizeof out));

  const uint8_t in[] = {0x70, 0x0C, 0xEC, 0x0C, 0x08, 0x00, 0x02, 0x50, 0xC0, 0, 0, 0, 0, 0, 0x0D, 0x0A};
  ASSERT_EQ(write(master_, in, sizeof in), static_cast<ssize_t>(sizeof in));
  // Raw mode: CR and LF pass unchanged; each read of one byte takes one byte.
  for (uint8_t want : in) {
    uint8_t b = 0;
    uint32_t got = 0;
    ASSERT_TRUE(port.Read(&b, 1, got, 100));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(b, want);
  }
}

TEST_F(PtyFixture, HangUpOfTheFarEndFailsReadsWithoutWaiting) {
  PosixSerialPort port;
  OpenReady(port);
  close(master_);
  master_ = -1;
  uint8_t b = 0;
  uint32_t got = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port.Read(&b, 1, got, 2000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(got, 0u);
  EXPECT_NE(port.LastError(), 0u);
}

TEST(PosixOs, ErrorTextIsTrimmedSystemText) {
  EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(TrimErrorText("Access is denied. \r\n"), "Access is denied");
  EXPECT_EQ(TrimErrorText("...  "), "");
  EXPECT_EQ(FileVersion(), "1.0.0.1");
  const std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::exists(dir));
}

}  // namespace
}  // namespace quelbrix
